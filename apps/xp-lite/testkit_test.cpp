#include "testkit.h"

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "testheap.h"

// The one tree listing: folders and files by their path below the folder,
// whether or not the folder is named with a separator at its end.
TEST(TestKit, TreeUnderListsEverythingBelowByRelativePath) {
  TempFolder t;
  t.write("top/a.jpg", "a");
  t.write("top/thumbs/3/t3fa9c01b2d4e.jpg", "thumb");
  t.write("top/thumbs/3/deeper/x.txt", "x");
  t.mkdir("top/empty");
  const std::vector<std::string> tree = {"a.jpg", "empty/", "thumbs/", "thumbs/3/", "thumbs/3/deeper/",
                                         "thumbs/3/deeper/x.txt", "thumbs/3/t3fa9c01b2d4e.jpg"};
  EXPECT_EQ(treeUnder(t.at("top")), tree);
  EXPECT_EQ(treeUnder(t.at("top") + platform::kSeparator), tree);
  EXPECT_EQ(filesUnder(t.at("top")),
            (std::vector<std::string>{"a.jpg", "thumbs/3/deeper/x.txt", "thumbs/3/t3fa9c01b2d4e.jpg"}));
  EXPECT_EQ(contentsUnder(t.at("top")), (std::map<std::string, std::string>{{"a.jpg", "a"},
                                                                            {"thumbs/3/deeper/x.txt", "x"},
                                                                            {"thumbs/3/t3fa9c01b2d4e.jpg", "thumb"}}));
  EXPECT_TRUE(treeUnder(t.at("top/empty")).empty());
}

// The counting heap sees what is held and fails one allocation of a given
// size, once. The operator is called by name: a new-expression whose block
// is never used may be left out by the compiler.
TEST(TestKit, CountingHeapCountsAndFailsOneAllocationOfASize) {
  const long long before = testheap::bytesInUse();
  void* held = ::operator new(12345);
  EXPECT_EQ(testheap::bytesInUse() - before, 12345);
  ::operator delete(held);
  EXPECT_EQ(testheap::bytesInUse(), before);

  testheap::failAllocationOf(4321);
  EXPECT_EQ(testheap::allocationToFail(), 4321u);
  void* other = ::operator new(4320, std::nothrow);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(::operator new(4321, std::nothrow), nullptr);
  EXPECT_EQ(testheap::allocationToFail(), 0u);
  void* again = ::operator new(4321, std::nothrow);
  EXPECT_NE(again, nullptr);
  ::operator delete(other);
  ::operator delete(again);
  EXPECT_THROW(
      {
        testheap::failAllocationOf(999);
        void* never = ::operator new(999);
        ::operator delete(never);
      },
      std::bad_alloc);
  EXPECT_EQ(testheap::bytesInUse(), before);
}
