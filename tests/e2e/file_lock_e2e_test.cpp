// Another process holding a lock on the file: a writer's lock stops the
// load, a reader's lock stops the save; either way the file is unchanged.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <string>
#include <vector>

#include "file_error_display.h"
#include "lock_holder.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

const std::string kOld =
    "A\x1b"
    "B\n";

class HeldFile : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, kOld); }

  void ExpectUnchanged() {
    EXPECT_EQ(ReadFileBytes(path_), kOld);
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"data.map"});
  }

  TScratchDir scratch_;
  std::string path_ = scratch_.File("data.map");
};

TEST_F(HeldFile, ExclusiveLockFailsTheLoad) {
  {
    const TLockHolder holder(path_, LOCK_EX);
    ASSERT_TRUE(holder.Holds());
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EFOpenError", OpenMessage(path_)));
    ExpectUnchanged();
  }
  // Once the lock is gone, the same run succeeds.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path_})));
  EXPECT_EQ(ReadFileBytes(path_), "A,B\r\n");
}

TEST_F(HeldFile, SharedLockFailsTheSave) {
  const TLockHolder holder(path_, LOCK_SH);
  ASSERT_TRUE(holder.Holds());
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EFCreateError", CreateMessage(path_)));
  ExpectUnchanged();
}

}  // namespace
}  // namespace mapfix_test
