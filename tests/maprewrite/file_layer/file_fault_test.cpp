// Every system call of a load and a save made to fail: the error shown is
// the right one, and the file keeps its old content byte for byte with
// nothing left beside it; or, where the failure only sends the save down
// its other road, the file has the new content.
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
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

// Lone LFs, so the saved content differs and is longer; the ESC byte shows
// that the bytes of a line pass unchanged.
const std::string kOld = "first\x1bline\nsecond line\n\nlast";
const std::string kNew = "first\x1bline\r\nsecond line\r\n\r\nlast\r\n";

struct TOutcome {
  std::string class_name;  // empty when nothing was raised
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const TOutcome& outcome) {
  return out << (outcome.class_name.empty() ? "no error" : outcome.class_name) << " "
             << outcome.message;
}

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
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
    const fw::TFileSystem files(calls, "mapfix");
    fw::TStringList lines;
    TOutcome outcome;
    try {
      if (load) {
        lines.LoadFile(files, path_);
        if (log != nullptr) *log = calls.Log();
        return outcome;
      }
      lines.LoadFile(files, path_);
      calls.Restart(fault);
      if (no_unnamed_files_) calls.RefuseUnnamedFiles();
      try {
        lines.SaveFile(files, path_);
      } catch (...) {
        if (log != nullptr) *log = calls.Log();
        throw;
      }
      if (log != nullptr) *log = calls.Log();
    } catch (const fw::Exception& error) {
      outcome.class_name = error.ClassName();
      outcome.message = error.Message();
    }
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

std::string CreateMessage(const std::string& path) {
  return "Unable to create file \"" + path + "\"";
}
std::string OpenMessage(const std::string& path) { return "Unable to open file \"" + path + "\""; }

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
        // The last look at the file and its name, right before the rename.
        TCase{"LastLookAtTheFile", {TSystemCall::kFstat, 4}, false, false, "EFCreateError"},
        TCase{"LastLookAtTheName", {TSystemCall::kFstatAt, 3}, false, false, "EFCreateError"},
        // Failures that only change the road.
        TCase{"ShortWrite", {TSystemCall::kPwrite, 2, 0, kShort}},
        TCase{"DirectoryFlush", {TSystemCall::kFsync, 2}},
        // After the flush and the rename a close has nothing left to report.
        TCase{"CloseAfterTheRename", {TSystemCall::kClose, 2}},
        TCase{"DirectoryNotWritable", {TSystemCall::kOpenAt, 2, EACCES}, false, false, "", true},
        TCase{"OwnerNotPermitted", {TSystemCall::kFchown, 1, EPERM}, false, false, "", true},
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
        TCase{"JournalFolderFlush", {TSystemCall::kFsync, 3}, false, true, "EWriteError"},
        TCase{"MarkNoRoom", {TSystemCall::kFsetxattr, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"MarkFlush", {TSystemCall::kFsync, 4}, false, true, "EWriteError"},
        // Without the user's folder the private one under /var/tmp takes the
        // journal; a file system that takes no mark is rewritten without one.
        TCase{"StateFolderRefused", {TSystemCall::kOpenAt, 2, EACCES}, false, true, "", true},
        TCase{"StateFolderNotMade", {TSystemCall::kMkdirAt, 1, EACCES}, false, true, "", true},
        TCase{"StateFolderNotFlushed", {TSystemCall::kFsync, 1}, false, true, "", true},
        TCase{"NoMarkHere", {TSystemCall::kFsetxattr, 1, ENOTSUP}, false, true, "", true},
        TCase{"NoGeneration", {TSystemCall::kIoctl, 1, ENOTTY}, false, true, "", true},
        // Then the room for the new content is reserved.
        TCase{"InPlaceOldBytesUnread", {TSystemCall::kPread, 5}, false, true, "EWriteError"},
        TCase{"InPlaceNoRoom", {TSystemCall::kFallocate, 1, ENOSPC}, false, true, "EWriteError"},
        TCase{"InPlaceQuota", {TSystemCall::kFallocate, 1, EDQUOT}, false, true, "EWriteError"},
        TCase{
            "InPlaceNoFallocate", {TSystemCall::kFallocate, 1, EOPNOTSUPP}, false, true, "", true},
        TCase{"InPlaceExtensionFlush", {TSystemCall::kFsync, 5}, false, true, "EWriteError"},
        // A failing overwrite puts the old bytes back.
        TCase{"InPlaceOverwrite", {TSystemCall::kPwrite, 7}, false, true, "EWriteError"},
        TCase{"InPlaceZeroWrite", {TSystemCall::kPwrite, 7, 0, kZero}, false, true, "EWriteError"},
        TCase{"InPlaceShortWrite", {TSystemCall::kPwrite, 7, 0, kShort}, false, true, "", true},
        TCase{"InPlaceFinalFlush", {TSystemCall::kFsync, 6}, false, true, "EWriteError"},
        // Once the new content is on disk, a mark that stays is only found
        // complete by the next run.
        TCase{"MarkNotRemoved", {TSystemCall::kFremovexattr, 1}, false, true, "", true},
        TCase{"UnmarkFlush", {TSystemCall::kFsync, 7}, false, true, "", true}),
    [](const ::testing::TestParamInfo<TCase>& param) { return std::string(param.param.name); });

// Whatever single call fails, the outcome is one of two: an error with the
// old content, or success with the new. Never an error with the new content
// (a late failure reported after the point of no return), never success
// with the old (a failure swallowed), never a mix, never a stray file.
// kInForm: the file holds its new content already, so nothing is written
// unless a failing read makes the comparison inconclusive.
enum class TRoad { kNewFile, kNamedNewFile, kInPlace, kInForm };

class EveryCall : public FileFaults, public ::testing::WithParamInterface<TRoad> {};

TEST_P(EveryCall, FailingLeavesTheOldContentOrSucceedsWithTheNew) {
  const bool in_place = GetParam() == TRoad::kInPlace;
  no_unnamed_files_ = GetParam() == TRoad::kNamedNewFile;
  if (in_place) MakeSecondLink();
  const std::string& old = GetParam() == TRoad::kInForm ? kNew : kOld;
  WriteFileBytes(path_, old);
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  ASSERT_EQ(ReadFileBytes(path_), kNew);

  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (const TSystemCall call : log) {
    const int nth = ++seen[static_cast<std::size_t>(call)];
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    WriteFileBytes(path_, old);
    const TOutcome outcome = Run(TFault{call, nth, EIO});
    const std::string content = ReadFileBytes(path_);
    if (outcome.class_name.empty()) {
      EXPECT_EQ(content, kNew);
    } else {
      EXPECT_EQ(content, old) << outcome;
    }
    // A removal that fails is the one thing that can leave a file behind.
    if (call != TSystemCall::kUnlinkAt) ExpectNothingBeside(in_place);
    for (const std::string& name : scratch_.Entries()) {
      if (name != "map" && name != "link") ::unlink(scratch_.File(name).c_str());
    }
  }
}

// The load first looks for what a killed run left, which only a mark on the
// file or a leftover beside it turns into work: a failure there leaves the
// file as it is, and may go unreported. Every failure of the read itself is
// an error.
TEST_P(EveryCall, EveryLoadFailureIsAnError) {
  std::size_t finishing = 0;
  {
    TFailingSystemCalls calls;
    fw::FinishInterruptedReplacement(fw::TFileSystem(calls, "mapfix"), path_);
    finishing = calls.Log().size();
  }
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, true, &log).class_name, "");
  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const TSystemCall call = log[i];
    const int nth = ++seen[static_cast<std::size_t>(call)];
    if (call == TSystemCall::kClose) continue;  // the file was read whole by then
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    const TOutcome outcome = Run(TFault{call, nth, EIO}, true);
    // Whether the file is on overlayfs only decides when it is copied up;
    // one not known to be is copied up by the save, as anywhere else.
    if (i >= finishing && call != TSystemCall::kFstatfs) {
      EXPECT_NE(outcome.class_name, "");
    }
    EXPECT_EQ(ReadFileBytes(path_), kOld);
  }
}

// The only promise no fault can show: before mapfix reports success, the
// new file is flushed before its rename makes it visible, and the directory
// after, so the rename itself survives a power cut.
TEST_F(FileFaults, FlushesTheNewFileBeforeTheRenameAndTheDirectoryAfter) {
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  const auto first = [&log](TSystemCall call, std::size_t from) {
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i] == call) return i;
    }
    return log.size();
  };
  const std::size_t write = first(TSystemCall::kPwrite, 0);
  const std::size_t file_flush = first(TSystemCall::kFsync, write);
  const std::size_t rename = first(TSystemCall::kRename, file_flush);
  const std::size_t directory_flush = first(TSystemCall::kFsync, rename);
  EXPECT_LT(write, log.size());
  EXPECT_LT(file_flush, rename);
  EXPECT_LT(rename, log.size());
  EXPECT_LT(directory_flush, log.size());
}

TEST_F(FileFaults, InPlaceTheLastOverwriteIsFlushed) {
  MakeSecondLink();
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  std::size_t last_write = 0;
  std::size_t last_flush = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == TSystemCall::kPwrite) last_write = i;
    if (log[i] == TSystemCall::kFsync) last_flush = i;
  }
  EXPECT_GT(last_write, 0u);
  EXPECT_GT(last_flush, last_write);
}

// In place the journal is whole on disk, with its name, before the file is
// marked; the mark is on disk before the first byte of the file changes,
// and goes only once the new content is flushed; the journal goes last.
TEST_F(FileFaults, InPlaceTheJournalIsFlushedBeforeTheFileChangesAndRemovedAfter) {
  MakeSecondLink();
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  const auto first = [&log](TSystemCall call, std::size_t from = 0) {
    return static_cast<std::size_t>(
        std::find(log.begin() + static_cast<long>(from), log.end(), call) - log.begin());
  };
  const std::size_t mark = first(TSystemCall::kFsetxattr);
  const std::size_t unmark = first(TSystemCall::kFremovexattr);
  const std::size_t removal = first(TSystemCall::kUnlinkAt);
  ASSERT_LT(unmark, log.size());
  ASSERT_LT(removal, log.size());
  std::vector<std::size_t> flushes;
  std::size_t first_change = log.size();
  std::size_t last_change = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == TSystemCall::kFsync) flushes.push_back(i);
    if (i > mark && (log[i] == TSystemCall::kPwrite || log[i] == TSystemCall::kFallocate ||
                     log[i] == TSystemCall::kFtruncate)) {
      first_change = std::min(first_change, i);
      last_change = i;
    }
  }
  const auto flushes_between = [&flushes](std::size_t from, std::size_t to) {
    return std::count_if(flushes.begin(), flushes.end(),
                         [&](std::size_t i) { return from < i && i < to; });
  };
  EXPECT_GE(flushes_between(0, mark), 2);  // the journal, then its folder
  EXPECT_EQ(flushes_between(mark, first_change), 1);
  EXPECT_GT(unmark, last_change);
  EXPECT_EQ(flushes_between(last_change, unmark), 1);
  EXPECT_EQ(flushes_between(unmark, removal), 1);
}

// Removed by someone else between the load and the save: the removal
// stands, and nothing is created.
TEST_F(FileFaults, AFileRemovedBeforeTheSaveStaysRemoved) {
  const fw::TFileSystem files(fw::SystemsOwnCalls(), "mapfix");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  try {
    lines.SaveFile(files, path_);
    ADD_FAILURE() << "saved";
  } catch (const fw::Exception& error) {
    EXPECT_EQ(error.ClassName(), "EFCreateError");
    EXPECT_EQ(error.Message(), CreateMessage(path_));
  }
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryCall,
                         ::testing::Values(TRoad::kNewFile, TRoad::kNamedNewFile, TRoad::kInPlace,
                                           TRoad::kInForm),
                         [](const ::testing::TestParamInfo<TRoad>& param) {
                           switch (param.param) {
                             case TRoad::kNewFile:
                               return std::string("NewFile");
                             case TRoad::kNamedNewFile:
                               return std::string("NamedNewFile");
                             case TRoad::kInPlace:
                               return std::string("InPlace");
                             case TRoad::kInForm:
                               break;
                           }
                           return std::string("InForm");
                         });

}  // namespace
}  // namespace mapfix_test
