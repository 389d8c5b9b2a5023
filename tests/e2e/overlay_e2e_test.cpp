// A file in the lower layer of an overlayfs mount: its copy-up is the file
// system's own doing, not another program's change, so the first run
// rewrites it; a file with two names there would be split by the copy-up,
// so it is refused before anything is written. Needs root to mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

const std::string kOld =
    "A\x1b"
    "B\nC";
const std::string kNew = "A,B\r\nC\r\n";

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* part : {"lower", "upper", "work", "merged"}) {
      ASSERT_EQ(::mkdir(scratch_.File(part).c_str(), 0755), 0);
    }
    WriteFileBytes(scratch_.File("lower/map"), kOld);
    WriteFileBytes(scratch_.File("lower/pair"), kOld);
    ASSERT_EQ(::link(scratch_.File("lower/pair").c_str(), scratch_.File("lower/alias").c_str()), 0);
    const std::string options = "lowerdir=" + scratch_.File("lower") +
                                ",upperdir=" + scratch_.File("upper") +
                                ",workdir=" + scratch_.File("work");
    mounted_ = ::mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) == 0;
    if (!mounted_) GTEST_SKIP() << "cannot mount an overlayfs here (needs root and the module)";
  }
  void TearDown() override {
    if (mounted_) ::umount2(merged_.c_str(), MNT_DETACH);
  }

  TStateHome state_;
  TScratchDir scratch_;
  std::string merged_ = scratch_.File("merged");
  bool mounted_ = false;
};

TEST_F(Overlay, AFileOfTheLowerLayerIsRewrittenByTheFirstRun) {
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", merged_ + "/map"})));
  EXPECT_EQ(ReadFileBytes(merged_ + "/map"), kNew);
  EXPECT_EQ(ReadFileBytes(scratch_.File("lower/map")), kOld);
}

TEST_F(Overlay, ALinkedPairOfTheLowerLayerIsRefusedBeforeItIsSplit) {
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", merged_ + "/pair"}), "EFCreateError",
                             CreateMessage(merged_ + "/pair")));
  EXPECT_EQ(ReadFileBytes(merged_ + "/pair"), kOld);
  EXPECT_EQ(ReadFileBytes(merged_ + "/alias"), kOld);
  struct stat copied {};
  EXPECT_NE(::lstat(scratch_.File("upper/pair").c_str(), &copied), 0) << "copied up";
}

TEST_F(Overlay, AFileMadeInTheMountIsRewritten) {
  WriteFileBytes(merged_ + "/new", kOld);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", merged_ + "/new"})));
  EXPECT_EQ(ReadFileBytes(merged_ + "/new"), kNew);
}

}  // namespace
}  // namespace mapfix_test
