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
#include "load_and_save_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_system.h"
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

  // A row whose call never came would pass without testing anything.
  ASSERT_TRUE(outcome.struck) << "the call the row fails was never made";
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
using enum TSystemCall;
using enum TSubject;

// A row names its call by what the call acts on, and where that is not
// enough by the call it follows, rather than by its place among all the
// calls of its kind: a call added or taken away elsewhere leaves the row
// on its call, and one that no longer comes fails the row.
constexpr const char* kJournalMark = "user.mapfix.journal";
constexpr const char* kReplacingMark = "user.mapfix.replacing";
constexpr const char* kOrigin = "user.origin";  // the fixture's own attribute

INSTANTIATE_TEST_SUITE_P(
    Calls, FileFault,
    ::testing::Values(
        // Loading opens the file; it is read as it is saved, and a read that
        // fails is a read error then, with nothing written.
        TCase{"LoadOpen", On(kTheFile, kOpen, 1, EACCES), true, false, "EFOpenError"},
        TCase{"LoadFstat", On(kTheFile, kFstat), true, false, "EFOpenError"},
        TCase{"LoadLock", On(kTheFile, kFlock, 2, EWOULDBLOCK), true, false, "EFOpenError"},
        TCase{"Read", On(kTheFile, kPread), false, false, "EReadError"},
        TCase{"ReadOfTheSamePart", On(kTheFile, kPread, 3), false, false, "EReadError"},
        TCase{"ReadAtTheEnd", On(kTheFile, kPread, 4), false, false, "EReadError"},
        TCase{"InPlaceRead", On(kTheFile, kPread), false, true, "EReadError"},
        TCase{"InPlaceReadAtTheEnd", On(kTheFile, kPread, 4), false, true, "EReadError"},
        // Saving, the claim on the file: the create error, nothing written.
        TCase{"SaveOpen", On(kTheFile, kOpen, 1, EACCES), false, false, "EFCreateError"},
        TCase{"SaveReadOnlyMount", On(kTheFile, kOpen, 1, EROFS), false, false, "EFCreateError"},
        TCase{"SaveFstat", On(kTheFile, kFstat), false, false, "EFCreateError"},
        TCase{"SaveLock", On(kTheFile, kFlock, 1, EWOULDBLOCK), false, false, "EFCreateError"},
        // Saving through a new file: any failure before the rename.
        TCase{"TemporaryFull", On(kBeside, kOpenAt, 1, ENOSPC), false, false, "EWriteError"},
        TCase{"Write", On(kBeside, kPwrite, 1, ENOSPC), false, false, "EWriteError"},
        TCase{"WriteQuota", On(kBeside, kPwrite, 2, EDQUOT), false, false, "EWriteError"},
        TCase{"ZeroWrite", On(kBeside, kPwrite, 3, 0, kZero), false, false, "EWriteError"},
        TCase{"Flush", On(kBeside, kFsync), false, false, "EWriteError"},
        TCase{"Named", On(kBeside, kLinkAt, 1, ENOSPC), false, false, "EWriteError"},
        TCase{"Rename", On(kTheFile, kRename), false, false, "EWriteError"},
        // The old file's pointer to the new one's name, flushed before the
        // name is given.
        TCase{"OldFileMarkNotSet", Named(kReplacingMark, kTheFile, kFsetxattr, 1, ENOSPC), false,
              false, "EFCreateError"},
        TCase{"OldFileMarkNotFlushed", On(kTheFile, kFsync), false, false, "EFCreateError"},
        // The last look at the file and its name, once interrupts wait, right
        // before the rename.
        TCase{"LastLookAtTheFile", After(kSigprocmask, kAny, On(kTheFile, kFstat)), false, false,
              "EFCreateError"},
        TCase{"LastLookAtTheName", After(kSigprocmask, kAny, On(kTheFile, kFstatAt)), false, false,
              "EFCreateError"},
        // Failures that only change the road.
        TCase{"ShortWrite", On(kBeside, kPwrite, 2, 0, kShort)},
        TCase{"DirectoryFlush", On(kItsDirectory, kFsync)},
        // After the flush and the rename a close has nothing left to report.
        TCase{"CloseAfterTheRename", After(kRename, kAny, On(kTheFile, kClose))},
        TCase{"DirectoryNotWritable", On(kBeside, kOpenAt, 1, EACCES), false, false, "", true},
        // A change of owner refused loses nothing where the new file already
        // has the owner and group; any other failure to give it, or a mode
        // the new file lacks, keeps the file from a new one.
        TCase{"OwnerNotPermittedButAlreadyHeld", On(kBeside, kFchown, 1, EPERM)},
        TCase{"OwnerNotGiven", On(kBeside, kFchown, 1, EIO), false, false, "", true},
        TCase{"NoModesHere", On(kBeside, kFchmod, 1, ENOSYS), false, false, "", true},
        TCase{"ModeNotPermitted", On(kBeside, kFchmod, 1, EPERM), false, false, "", true},
        TCase{"AttributesNotListed", On(kTheFile, kFlistxattr), false, false, "", true},
        TCase{"AttributeNotRead", Named(kOrigin, kTheFile, kFgetxattr), false, false, "", true},
        // Whether a mark names a leftover beside the file, unknown.
        TCase{"ReplacingMarkNotRead", Named(kReplacingMark, kTheFile, kFgetxattr), false, false, "",
              true},
        TCase{"AttributeNotCopied", Named(kOrigin, kBeside, kFsetxattr, 1, ENOTSUP), false, false,
              "", true},
        TCase{"DirectoryNotOpened", On(kItsDirectory, kOpenAt, 1, EACCES), false, false, "", true},
        TCase{"NameNotResolved", On(kTheFile, kFstatAt, 1, EACCES), false, false, "", true},
        TCase{"NameNotChecked", On(kTheFile, kFstatAt, 2, EACCES), false, false, "", true},
        // Without its mark a leftover could not be told from another file.
        TCase{"NewFileNotMarked", Named(kReplacingMark, kBeside, kFsetxattr, 1, ENOTSUP)},
        TCase{"FlagsNotRead", On(kTheFile, kIoctl), false, false, "", true},
        TCase{"FlagsNotKeptByTheNewFile", On(kBeside, kIoctl, 1, EOPNOTSUPP), false, false, "",
              true, true},
        TCase{"FlagNotSet", On(kBeside, kIoctl, 2, EPERM), false, false, "", true, true},
        TCase{"MountUnknown", On(kTheFile, kStatx, 1, ENOSYS)},
        // In place: the new content is journalled in the state folder, and
        // the file marked, before the file is touched.
        TCase{"JournalNotCreated", On(kElsewhere, kOpenAt, 1, ENOSPC), false, true, "EWriteError"},
        TCase{"JournalWrite", On(kElsewhere, kPwrite, 2, ENOSPC), false, true, "EWriteError"},
        TCase{"JournalZeroWrite", On(kElsewhere, kPwrite, 3, 0, kZero), false, true, "EWriteError"},
        TCase{"JournalSums", On(kElsewhere, kPwrite, 5, ENOSPC), false, true, "EWriteError"},
        TCase{"JournalReadBack", On(kElsewhere, kPread), false, true, "EReadError"},
        // The seal reads the old units once more, to their end.
        TCase{"SealOldUnits", After(kSigprocmask, kAny, On(kTheFile, kPread, 2)), false, true,
              "EReadError"},
        TCase{"SealOldUnitsAtTheEnd", After(kSigprocmask, kAny, On(kTheFile, kPread, 3)), false,
              true, "EReadError"},
        TCase{"JournalHeader", On(kElsewhere, kPwrite, 1, ENOSPC), false, true, "EWriteError"},
        TCase{"JournalNotLocked", On(kElsewhere, kFlock, 1, ENOLCK), false, true, "EWriteError"},
        TCase{"JournalFlush", On(kElsewhere, kFsync), false, true, "EWriteError"},
        TCase{"PendingMarkFlush", On(kTheFile, kFsync), false, true, "EWriteError"},
        TCase{"JournalNotNamed", On(kElsewhere, kLinkAt, 1, ENOSPC), false, true, "EWriteError"},
        TCase{"JournalFolderFlush", After(kLinkAt, kElsewhere, On(kFolderElsewhere, kFsync)), false,
              true, "EWriteError"},
        TCase{"MarkNoRoom", Named(kJournalMark, kTheFile, kFsetxattr, 1, ENOSPC), false, true,
              "EWriteError"},
        TCase{"ActiveMarkNoRoom", Named(kJournalMark, kTheFile, kFsetxattr, 2, ENOSPC), false, true,
              "EWriteError"},
        TCase{"MarkFlush", After(kLinkAt, kElsewhere, On(kTheFile, kFsync)), false, true,
              "EWriteError"},
        // Without the user's folder the private one under /var/tmp takes the
        // journal; a file system that takes no mark is rewritten without one.
        TCase{"StateFolderRefused", On(kFolderElsewhere, kOpenAt, 1, EACCES), false, true, "",
              true},
        TCase{"StateFolderNotMade", On(kFolderElsewhere, kMkdirAt, 1, EACCES), false, true, "",
              true},
        // A folder made but not flushed is a failing disk, not a folder
        // that is not there: the rewrite does not go on without its journal.
        TCase{"StateFolderNotFlushed", After(kMkdirAt, kAny, On(kFolderElsewhere, kFsync)), false,
              true, "EWriteError"},
        TCase{"StateFolderNoRoom", On(kFolderElsewhere, kMkdirAt, 1, ENOSPC), false, true,
              "EWriteError"},
        TCase{"StateFolderNoDescriptor", On(kFolderElsewhere, kOpenAt, 1, EMFILE), false, true,
              "EWriteError"},
        TCase{"NoMarkHere", Named(kJournalMark, kTheFile, kFsetxattr, 1, ENOTSUP), false, true, "",
              true},
        TCase{"NoGeneration", On(kTheFile, kIoctl, 1, ENOTTY), false, true, "", true},
        // Then the room for the new content is reserved.
        TCase{"InPlaceOldBytesUnread", After(kSigprocmask, kAny, On(kTheFile, kPread)), false, true,
              "EWriteError"},
        TCase{"InPlaceNoRoom", On(kTheFile, kFallocate, 1, ENOSPC), false, true, "EWriteError"},
        TCase{"InPlaceQuota", On(kTheFile, kFallocate, 1, EDQUOT), false, true, "EWriteError"},
        TCase{"InPlaceNoFallocate", On(kTheFile, kFallocate, 1, EOPNOTSUPP), false, true, "", true},
        TCase{"InPlaceExtensionFlush", After(kFallocate, kTheFile, On(kTheFile, kFsync)), false,
              true, "EWriteError"},
        // A failing overwrite puts the old bytes back.
        TCase{"InPlaceOverwrite", On(kTheFile, kPwrite), false, true, "EWriteError"},
        TCase{"InPlaceZeroWrite", On(kTheFile, kPwrite, 1, 0, kZero), false, true, "EWriteError"},
        TCase{"InPlaceShortWrite", On(kTheFile, kPwrite, 1, 0, kShort), false, true, "", true},
        TCase{"InPlaceFinalFlush", After(kPwrite, kTheFile, On(kTheFile, kFsync)), false, true,
              "EWriteError"},
        // Once the new content is on disk, a mark that stays is only found
        // complete by the next run.
        TCase{"MarkNotRemoved", Named(kJournalMark, kTheFile, kFremovexattr), false, true, "",
              true},
        TCase{"DoneMarkFlush", After(kPwrite, kTheFile, On(kTheFile, kFsync, 2)), false, true, "",
              true},
        TCase{"UnmarkFlush", After(kFremovexattr, kTheFile, On(kTheFile, kFsync)), false, true, "",
              true}),
    [](const ::testing::TestParamInfo<TCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
