// A table of system calls of a load and a save made to fail: the error shown
// is the right one, and the file keeps its old content byte for byte with
// nothing left beside it; or, where the failure only sends the save down its
// other road, the file has the new content.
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
#include "file_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

// One fault and what it must lead to.
struct TCase {
  const char* name;
  TFault fault;
  bool load = false;         // the fault strikes the load, not the save
  bool second_link = false;  // sends the save down the in-place road
  const char* raised = "";   // the class raised; empty: the save succeeds
  bool same_inode = false;   // on success: the file was rewritten in place
  bool needs_flag = false;   // the fault strikes only where the file has a flag
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.name; }

class FileFault : public FileFaults, public ::testing::WithParamInterface<TCase> {};

TEST_P(FileFault, RaisesItsErrorAndKeepsTheOldContent) {
  const TCase& c = GetParam();
  if (c.second_link) MakeSecondLink();
  if ((c.fault.call == TSystemCall::kFgetxattr || c.fault.call == TSystemCall::kFsetxattr) &&
      !has_attribute_) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  if (c.needs_flag && !has_flag_) GTEST_SKIP() << "no inode flags here";
  const ino_t inode = InodeOf(path_);
  const TOutcome outcome = Run(c.fault, c.load);

  EXPECT_EQ(outcome.class_name, c.raised) << outcome;
  const std::string class_name = c.raised;
  const std::string expected_message = class_name == "EFOpenError"     ? OpenMessage(path_)
                                       : class_name == "EFCreateError" ? CreateMessage(path_)
                                       : class_name == "EWriteError"   ? "Stream write error"
                                       : class_name == "EReadError"    ? "Stream read error"
                                                                       : "";
  EXPECT_EQ(outcome.message, expected_message);
  if (class_name.empty()) {
    EXPECT_EQ(ReadFileBytes(path_), kNew);
    if (c.same_inode) {
      EXPECT_EQ(InodeOf(path_), inode);
    }
  } else {
    EXPECT_EQ(ReadFileBytes(path_), kOld);
    EXPECT_EQ(InodeOf(path_), inode);
  }
  ExpectNothingBeside(c.second_link);
}

constexpr TFaultEffect kShort = TFaultEffect::kShortWrite;
constexpr TFaultEffect kZero = TFaultEffect::kZeroWrite;

INSTANTIATE_TEST_SUITE_P(
    Calls, FileFault,
    ::testing::Values(
        // Loading opens the file; it is read as it is saved, and a read that
        // fails is a read error then, with nothing written.
        TCase{"LoadOpen", {TSystemCall::kOpen, 1, EACCES}, true, false, "EFOpenError"},
        TCase{"LoadFstat", {TSystemCall::kFstat, 1}, true, false, "EFOpenError"},
        TCase{"LoadLock", {TSystemCall::kFlock, 2, EWOULDBLOCK}, true, false, "EFOpenError"},
        TCase{"Read", {TSystemCall::kPread, 1}, false, false, "EReadError"},
        TCase{"ReadOfTheSamePart", {TSystemCall::kPread, 3}, false, false, "EReadError"},
        TCase{"ReadAtTheEnd", {TSystemCall::kPread, 4}, false, false, "EReadError"},
        TCase{"InPlaceRead", {TSystemCall::kPread, 1}, false, true, "EReadError"},
        TCase{"InPlaceReadAtTheEnd", {TSystemCall::kPread, 4}, false, true, "EReadError"},
        // Saving, the claim on the file: the create error, nothing written.
        TCase{"SaveOpen", {TSystemCall::kOpen, 1, EACCES}, false, false, "EFCreateError"},
        TCase{"SaveReadOnlyMount", {TSystemCall::kOpen, 1, EROFS}, false, false, "EFCreateError"},
        TCase{"SaveFstat", {TSystemCall::kFstat, 1}, false, false, "EFCreateError"},
        TCase{"SaveLock", {TSystemCall::kFlock, 1, EWOULDBLOCK}, false, false, "EFCreateError"},
        // Saving through a new file: any failure before the rename.
        TCase{"TemporaryFull", {TSystemCall::kOpenAt, 2, ENOSPC}, false, false, "EWriteError"},
        TCase{"Write", {TSystemCall::kPwrite, 1, ENOSPC}, false, false, "EWriteError"},
        TCase{"WriteQuota", {TSystemCall::kPwrite, 2, EDQUOT}, false, false, "EWriteError"},
        TCase{"ZeroWrite", {TSystemCall::kPwrite, 3, 0, kZero}, false, false, "EWriteError"},
        TCase{"Flush", {TSystemCall::kFsync, 1}, false, false, "EWriteError"},
        TCase{"Named", {TSystemCall::kLinkAt, 1, ENOSPC}, false, false, "EWriteError"},
        TCase{"Rename", {TSystemCall::kRename, 1}, false, false, "EWriteError"},
        // The old file's pointer to the new one's name, flushed before the
        // name is given.
        TCase{"OldFileMarkNotSet",
              {TSystemCall::kFsetxattr, 3, ENOSPC},
              false,
              false,
              "EFCreateError"},
        TCase{"OldFileMarkNotFlushed", {TSystemCall::kFsync, 2}, false, false, "EFCreateError"},
        // The last look at the file and its name, right before the rename.
        TCase{"LastLookAtTheFile", {TSystemCall::kFstat, 4}, false, false, "EFCreateError"},
        TCase{"LastLookAtTheName", {TSystemCall::kFstatAt, 3}, false, false, "EFCreateError"},
        // Failures that only change the road.
        TCase{"ShortWrite", {TSystemCall::kPwrite, 2, 0, kShort}},
        TCase{"DirectoryFlush", {TSystemCall::kFsync, 3}},
        // After the flush and the rename a close has nothing left to report.
        TCase{"CloseAfterTheRename", {TSystemCall::kClose, 2}},
        TCase{"DirectoryNotWritable", {TSystemCall::kOpenAt, 2, EACCES}, false, false, "", true},
        // A change of owner refused loses nothing where the new file already
        // has the owner and group; any other failure to give it, or a mode
        // the new file lacks, keeps the file from a new one.
        TCase{"OwnerNotPermittedButAlreadyHeld", {TSystemCall::kFchown, 1, EPERM}},
        TCase{"OwnerNotGiven", {TSystemCall::kFchown, 1, EIO}, false, false, "", true},
        TCase{"NoModesHere", {TSystemCall::kFchmod, 1, ENOSYS}, false, false, "", true},
        TCase{"ModeNotPermitted", {TSystemCall::kFchmod, 1, EPERM}, false, false, "", true},
        TCase{"AttributesNotListed", {TSystemCall::kFlistxattr, 1, EIO}, false, false, "", true},
        TCase{"AttributeNotRead", {TSystemCall::kFgetxattr, 1, EIO}, false, false, "", true},
        TCase{"AttributeNotCopied", {TSystemCall::kFsetxattr, 1, ENOTSUP}, false, false, "", true},
        TCase{"DirectoryNotOpened", {TSystemCall::kOpenAt, 1, EACCES}, false, false, "", true},
        TCase{"NameNotResolved", {TSystemCall::kFstatAt, 1, EACCES}, false, false, "", true},
        TCase{"NameNotChecked", {TSystemCall::kFstatAt, 2, EACCES}, false, false, "", true},
        // Without its mark a leftover could not be told from another file.
        TCase{"NewFileNotMarked", {TSystemCall::kFsetxattr, 2, ENOTSUP}},
        TCase{"FlagsNotRead", {TSystemCall::kIoctl, 1, EIO}, false, false, "", true},
        TCase{"FlagsNotKeptByTheNewFile",
              {TSystemCall::kIoctl, 2, EOPNOTSUPP},
              false,
              false,
              "",
              true,
              true},
        TCase{"FlagNotSet", {TSystemCall::kIoctl, 3, EPERM}, false, false, "", true, true},
        TCase{"MountUnknown", {TSystemCall::kStatx, 1, ENOSYS}},
        // In place: the new content is journalled in the state folder, and
        // the file marked, before the file is touched.
        TCase{"JournalNotCreated", {TSystemCall::kOpenAt, 5, ENOSPC}, false, true, "EWriteError"},
        TCase{"JournalWrite", {TSystemCall::kPwrite, 2, ENOSPC}, false, true, "EWriteError"},
        TCase{"JournalZeroWrite", {TSystemCall::kPwrite, 3, 0, kZero}, false, true, "EWriteError"},
        TCase{"JournalSums", {TSystemCall::kPwrite, 5, ENOSPC}, false, true, "EWriteError"},
        TCase{"JournalReadBack", {TSystemCall::kPread, 7}, false, true, "EReadError"},
        TCase{"JournalHeader", {TSystemCall::kPwrite, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"JournalNotLocked", {TSystemCall::kFlock, 2, ENOLCK}, false, true, "EWriteError"},
        TCase{"JournalFlush", {TSystemCall::kFsync, 2}, false, true, "EWriteError"},
        TCase{"PendingMarkFlush", {TSystemCall::kFsync, 3}, false, true, "EWriteError"},
        TCase{"JournalNotNamed", {TSystemCall::kLinkAt, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"JournalFolderFlush", {TSystemCall::kFsync, 4}, false, true, "EWriteError"},
        TCase{"MarkNoRoom", {TSystemCall::kFsetxattr, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"ActiveMarkNoRoom", {TSystemCall::kFsetxattr, 2, ENOSPC}, false, true, "EWriteError"},
        TCase{"MarkFlush", {TSystemCall::kFsync, 5}, false, true, "EWriteError"},
        // Without the user's folder the private one under /var/tmp takes the
        // journal; a file system that takes no mark is rewritten without one.
        TCase{"StateFolderRefused", {TSystemCall::kOpenAt, 2, EACCES}, false, true, "", true},
        TCase{"StateFolderNotMade", {TSystemCall::kMkdirAt, 1, EACCES}, false, true, "", true},
        // A folder made but not flushed is a failing disk, not a folder
        // that is not there: the rewrite does not go on without its journal.
        TCase{"StateFolderNotFlushed", {TSystemCall::kFsync, 1}, false, true, "EWriteError"},
        TCase{"StateFolderNoRoom", {TSystemCall::kMkdirAt, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"StateFolderNoDescriptor",
              {TSystemCall::kOpenAt, 2, EMFILE},
              false,
              true,
              "EWriteError"},
        TCase{"NoMarkHere", {TSystemCall::kFsetxattr, 1, ENOTSUP}, false, true, "", true},
        TCase{"NoGeneration", {TSystemCall::kIoctl, 1, ENOTTY}, false, true, "", true},
        // Then the room for the new content is reserved.
        TCase{"InPlaceOldBytesUnread", {TSystemCall::kPread, 5}, false, true, "EWriteError"},
        TCase{"InPlaceNoRoom", {TSystemCall::kFallocate, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"InPlaceQuota", {TSystemCall::kFallocate, 1, EDQUOT}, false, true, "EWriteError"},
        TCase{
            "InPlaceNoFallocate", {TSystemCall::kFallocate, 1, EOPNOTSUPP}, false, true, "", true},
        TCase{"InPlaceExtensionFlush", {TSystemCall::kFsync, 6}, false, true, "EWriteError"},
        // A failing overwrite puts the old bytes back.
        TCase{"InPlaceOverwrite", {TSystemCall::kPwrite, 7}, false, true, "EWriteError"},
        TCase{"InPlaceZeroWrite", {TSystemCall::kPwrite, 7, 0, kZero}, false, true, "EWriteError"},
        TCase{"InPlaceShortWrite", {TSystemCall::kPwrite, 7, 0, kShort}, false, true, "", true},
        TCase{"InPlaceFinalFlush", {TSystemCall::kFsync, 7}, false, true, "EWriteError"},
        // Once the new content is on disk, a mark that stays is only found
        // complete by the next run.
        TCase{"MarkNotRemoved", {TSystemCall::kFremovexattr, 1}, false, true, "", true},
        TCase{"DoneMarkFlush", {TSystemCall::kFsync, 8}, false, true, "", true},
        TCase{"UnmarkFlush", {TSystemCall::kFsync, 10}, false, true, "", true}),
    [](const ::testing::TestParamInfo<TCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
