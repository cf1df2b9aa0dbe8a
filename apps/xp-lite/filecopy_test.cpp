/*
 * Runs copyFile on real files in a temporary folder. One test compares contents at sizes around
 * the 64 KiB piece; the other makes the open, the create and each write fail and checks what comes
 * back.
 */
#include "filecopy.h"

#include <gtest/gtest.h>

#include "platform.h"
#include "testkit.h"

namespace {

TEST(CopyFile, CopiesEveryByteAndReplacesWhatWasThere) {
  TempFolder t;
  std::string big;
  // i * 7 alone repeats every 256 bytes, so both full pieces would be equal. i / 251 shifts the
  // second one (65536 / 251 = 261, which is 5 modulo 256), so a swapped or repeated piece shows.
  for (size_t i = 0; i < 2 * 65536 + 123; ++i) big += static_cast<char>(i * 7 + i / 251);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"a piece exactly", std::string(65536, 'p')},
      {"across pieces", big},
  };
  for (const auto& c : cases) {
    const std::string from = t.write("from.bin", c.bytes);
    // A longer file in the way is truncated, not written over in part.
    const std::string to = t.write("照片 副本/to.bin", std::string(3 * 65536, 'o'));
    Status st = copyFile(from, to);
    ASSERT_TRUE(st.isOk()) << c.what << ": " << st.text();
    EXPECT_TRUE(contentOf(to) == c.bytes) << c.what;
    EXPECT_TRUE(contentOf(from) == c.bytes) << c.what;
  }
}

TEST(CopyFile, TheFirstFailureIsReturnedUnchanged) {
  TempFolder t;
  const std::string from = t.write("from.bin", std::string(3 * 65536, 'f'));
  const std::string to = t.at("to.bin");

  Status st = copyFile(t.at("missing.bin"), to);
  EXPECT_TRUE(st.failed());
  platform::FileInfo info;
  EXPECT_TRUE(platform::statPath(to, &info).failed()) << "nothing is created for a source that is not there";

  EXPECT_TRUE(copyFile(from, t.at("no folder/to.bin")).failed());

  // The source is exactly three pieces of 64 KiB, so write faults 1, 2 and 3 hit the first, middle
  // and last piece.
  const struct {
    const char* kind;
    int64_t at;
  } faults[] = {{"create", 1}, {"write", 1}, {"write", 2}, {"write", 3}};
  for (const auto& f : faults) {
    platform::FaultPlan plan;
    plan.mode = platform::FaultPlan::Fail;
    plan.at = f.at;
    plan.kind = f.kind;
    plan.pathPart = "to.bin";
    platform::setFaultPlan(plan);
    st = copyFile(from, to);
    platform::setFaultPlan({});
    EXPECT_EQ(st.text(), std::string(f.kind) + " " + to + ": injected fault") << f.kind << " " << f.at;
  }
}

}  // namespace
