// What the fault tests of a load and a save share: the content before and
// after, and the fixture that makes the file and fails its calls.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {

using fw::TSystemCall;

// Lone LFs, so the saved content differs and is longer; the ESC byte shows
// that the bytes of a line pass unchanged.
const std::string kOld = "first\x1bline\nsecond line\n\nlast";
const std::string kNew = "first\x1bline\r\nsecond line\r\n\r\nlast\r\n";

struct TOutcome {
  std::string class_name;  // empty when nothing was raised
  std::string message;
  bool struck = false;  // the fault given was made, and failed the call
};

inline std::ostream& operator<<(std::ostream& out, const TOutcome& outcome) {
  return out << (outcome.class_name.empty() ? "no error" : outcome.class_name) << " "
             << outcome.message;
}

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(path_, kOld);
    // An attribute makes the save copy one; file systems without them
    // still run every other step.
    has_attribute_ = ::setxattr(path_.c_str(), "user.origin", "x", 1, 0) == 0;
    // So does an inode flag that the owner may set.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    has_flag_ = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
  }

  // Loads the file and saves it under the fault, or loads it under the
  // fault when load is true; the calls are counted from the step under it.
  TOutcome Run(std::optional<TFault> fault, bool load = false,
               std::vector<TSystemCall>* log = nullptr) {
    TFailingSystemCalls calls(load ? fault : std::nullopt);
    calls.Watch(path_);
    const fw::TFileSystem files(calls, "mapfix");
    fw::TStringList lines;
    TOutcome outcome;
    try {
      lines.LoadFile(files, path_);
      if (!load) {
        calls.Restart(fault);
        if (no_unnamed_files_) calls.RefuseUnnamedFiles();
        lines.SaveFile(files, path_);
      }
    } catch (const fw::Exception& error) {
      outcome.class_name = error.ClassName();
      outcome.message = error.Message();
    }
    if (log != nullptr) *log = calls.Log();
    outcome.struck = calls.Struck();
    return outcome;
  }

  void MakeSecondLink() { ASSERT_EQ(::link(path_.c_str(), scratch_.File("link").c_str()), 0); }

  // Only the file itself, and its second name when it has one.
  void ExpectNothingBeside(bool second_link) {
    std::vector<std::string> expected{"map"};
    if (second_link) expected.insert(expected.begin(), "link");
    EXPECT_EQ(scratch_.Entries(), expected);
  }

  TStateHome state_;
  TScratchDir scratch_;
  std::string path_ = scratch_.File("map");
  bool has_attribute_ = false;
  bool has_flag_ = false;
  bool no_unnamed_files_ = false;  // as on a file system without O_TMPFILE
};

}  // namespace mapfix_test
