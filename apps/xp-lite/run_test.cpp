#include "run.h"

#include <gtest/gtest.h>

#include <array>

#include "festivals.h"
#include "names.h"
#include "platform.h"
#include "testjpeg.h"
#include "testkit.h"

namespace {

// A run that fails once it holds the output folder returns its exit code
// instead of ending the process, with the folder's lock released and the
// stage ended by the phase that failed: what it staged is gone.
TEST(RunFailure, ReturnsThroughThePhasesWithEveryGuardUnwound) {
  initNamePatterns();
  buildFestivalTable();
  const std::string photo = testJPEG(32, 24, [](int, int) { return std::array<uint8_t, 3>{120, 120, 120}; });
  const struct {
    const char* what;
    std::vector<std::string> files;  // in the photo folder
    platform::FaultPlan fault;
  } cases[] = {
      {"no photo in the folder", {"a.txt"}, {}},
      {"the index cannot be staged",
       {"a.jpg"},
       {platform::FaultPlan::Fail, 1, 0, "create", "index.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    for (const std::string& name : c.files) t.write("照片/" + name, photo);
    platform::setFaultPlan(c.fault);
    const int code = runMain({"-quiet", "-in", t.at("照片"), "-out", t.at("album")});
    platform::setFaultPlan(platform::FaultPlan());
    EXPECT_EQ(code, kRunFailed);
    platform::FolderLock lock;
    bool busy = true;
    EXPECT_TRUE(platform::lockFolder(t.at("album"), &lock, &busy).isOk());
    EXPECT_FALSE(busy);
    for (const std::string& file : filesUnder(t.at("album"))) {
      EXPECT_EQ(file.find("recollect.html"), std::string::npos) << file;
    }
  }
}

}  // namespace
