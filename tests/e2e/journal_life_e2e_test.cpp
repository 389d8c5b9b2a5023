// The journal of a rewrite in place, from its making to its removal, under
// real faults: a kill while the file streams into it leaves nothing in the
// state folder; a shortage of descriptors is an error, never a rewrite
// without a journal; a rerun from another environment finds the journal
// the mark names; a mark this version cannot read is refused, never taken
// for none or written over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "linked_pair.h"
#include "mapfix_runner.h"
#include "open_files_linux.h"
#include "sanitizer_build.h"
#include "state_home.h"
#include "tmpfs_mount.h"

namespace mapfix_test {
namespace {

constexpr const char* kMark = "user.mapfix.journal";

const std::string& OldContent() {
  static const std::string content = LoneLfMapLines(std::size_t{8} << 20);
  return content;
}
const std::string& NewContent() {
  static const std::string content = Rewritten(OldContent());
  return content;
}

// Whether the process holds a file in the folder open: the journal, named
// or not.
bool HoldsFileIn(pid_t pid, const std::string& folder) {
  for (const std::string& target : OpenFilesOf(pid)) {
    if (target.starts_with(folder + "/")) return true;
  }
  return false;
}

std::string Listed(const std::vector<std::string>& entries) {
  std::string listed;
  for (const std::string& name : entries) listed += " " + name;
  return listed;
}

class KilledWhileStreaming : public ::testing::TestWithParam<int> {};

// Killed while the new content streams into the journal, before it is
// sealed: the file is untouched and unmarked, the state folder holds
// nothing, and the next run gives exactly the new content.
TEST_P(KilledWhileStreaming, LeavesNoJournal) {
  const int signal_number = GetParam();
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
  bool landed = false;
  for (int attempt = 0; attempt < 20 && !landed; ++attempt) {
    WriteFileBytes(pair.path, OldContent());
    TMapfixProcess process({"-m", pair.path});
    bool open = false;
    for (int look = 0; look < 20000 && !open && !process.HasEnded(); ++look) {
      open = HoldsFileIn(process.Pid(), state.Folder());
      if (!open) ::usleep(50);
    }
    if (open) process.Signal(signal_number);
    const TRunResult killed = process.Wait();
    // Where it meant to: the journal open, the file not yet marked.
    landed = open && killed.signal == signal_number && JournalMark(pair.path).empty();
  }
  if (!landed) GTEST_SKIP() << "no kill came while the journal was written";
  EXPECT_TRUE(HoldsBytes(pair.path, OldContent()));
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{})
      << "the state folder holds" << Listed(state.FolderEntries());
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.alias})));
  EXPECT_TRUE(HoldsBytes(pair.path, NewContent()));
  EXPECT_EQ(JournalMark(pair.path), "");
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWhileStreaming,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// Every descriptor limit, from one that stops the run at its first open to
// one that leaves room for all it needs: a limit that falls where the state
// folder or the journal is opened fails the rewrite before the file is
// touched. A run that goes on must have its journal: it is killed once the
// file grows, and the next run must give exactly the new content.
TEST(ShortOfDescriptors, FailsOrRewritesWithAJournal) {
#ifdef MAPFIX_TEST_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer opens files of its own while checking";
#endif
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
  int refused = 0;
  for (rlim_t limit = 4; limit <= 14; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    WriteFileBytes(pair.path, OldContent());
    TRunOptions options;
    options.limits = {TLimit{RLIMIT_NOFILE, limit}};
    TMapfixProcess process({"-m", pair.path}, options);
    bool grown = false;
    for (int look = 0; look < 200000 && !grown && !process.HasEnded(); ++look) {
      struct stat status {};
      grown = ::stat(pair.path.c_str(), &status) == 0 &&
              static_cast<std::size_t>(status.st_size) > OldContent().size();
    }
    if (grown) process.Signal(SIGKILL);
    const TRunResult run = process.Wait();
    if (!grown && run.exit_status != 0) {
      ++refused;
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_TRUE(HoldsBytes(pair.path, OldContent()));
      EXPECT_EQ(JournalMark(pair.path), "");
    }
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.alias})));
    EXPECT_TRUE(HoldsBytes(pair.path, NewContent()));
    EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
  }
  EXPECT_GT(refused, 0);
}

// Killed while the file may be a mix; the next run has another state
// folder in its environment, and still finishes from the journal the mark
// names.
TEST(KilledInPlace, IsFinishedFromAnotherEnvironment) {
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
  const auto active = [&pair] {
    const std::string mark = JournalMark(pair.path);
    return mark.find(" active ") != std::string::npos || mark.starts_with("v1 ");
  };
  bool marked = false;
  for (int attempt = 0; attempt < 40 && !marked; ++attempt) {
    WriteFileBytes(pair.path, OldContent());
    TMapfixProcess process({"-m", pair.path});
    for (int look = 0; look < 20000 && !active() && !process.HasEnded(); ++look) ::usleep(50);
    process.Signal(SIGKILL);
    process.Wait();
    marked = active();
  }
  if (!marked) GTEST_SKIP() << "no kill came while the file was marked";
  const std::vector<std::string> left = state.FolderEntries();
  ASSERT_EQ(left.size(), 1u);
  {
    const TStateHome elsewhere;
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.alias})));
    EXPECT_EQ(elsewhere.FolderEntries(), std::vector<std::string>{});
  }
  EXPECT_TRUE(HoldsBytes(pair.path, NewContent()));
  EXPECT_EQ(JournalMark(pair.path), "");
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
}

// A mark this version cannot read may be a later version's journal, and
// anyone who may write the file can set one: the rewrite in place refuses
// it with the create error, leaving file and mark as they are.
struct TUnreadableCase {
  const char* name;
  std::string mark;
};

void PrintTo(const TUnreadableCase& c, std::ostream* out) { *out << c.name; }

class UnreadableMark : public ::testing::TestWithParam<TUnreadableCase> {};

TEST_P(UnreadableMark, IsRefusedWithTheFileAsItWas) {
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
  const std::string& mark = GetParam().mark;
  if (::setxattr(pair.path.c_str(), kMark, mark.data(), mark.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user extended attribute of " << mark.size()
                 << " bytes";
  }
  EXPECT_TRUE(
      ShowsFileError(RunMapfix({"-m", pair.path}), "EFCreateError", CreateMessage(pair.path)));
  EXPECT_TRUE(HoldsBytes(pair.alias, OldContent()));
  EXPECT_EQ(JournalMark(pair.path), mark);
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Marks, UnreadableMark,
    ::testing::Values(TUnreadableCase{"Garbage", "junk"},
                      TUnreadableCase{"LaterVersion", "v3 0 0123456789abcdef active 1 /var/tmp"},
                      TUnreadableCase{"UnknownPhase", "v2 0 0123456789abcdef sealed /var/tmp"},
                      TUnreadableCase{"RelativeFolder", "v2 0 0123456789abcdef done var/tmp"},
                      TUnreadableCase{"Over128Bytes", "v9 " + std::string(300, 'x')},
                      // More than a path and the rest: where a file system
                      // keeps a value that long.
                      TUnreadableCase{"LongerThanAnyMark",
                                      "v2 0 0123456789abcdef done /" + std::string(5000, 'x')}),
    [](const ::testing::TestParamInfo<TUnreadableCase>& param) {
      return std::string(param.param.name);
    });

// A mark that names its folder by a long path is read whole: a pending one
// whose journal is not there is only taken away, and the rewrite goes on.
TEST(LongMark, IsReadWhole) {
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
  std::string folder = scratch.Path();
  while (folder.size() < 3000) folder += "/" + std::string(200, 'f');
  const std::string mark =
      "v2 " + std::to_string(::geteuid()) + " 0123456789abcdef pending " + folder;
  if (::setxattr(pair.path.c_str(), kMark, mark.data(), mark.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.path})));
  EXPECT_TRUE(HoldsBytes(pair.alias, NewContent()));
  EXPECT_EQ(JournalMark(pair.path), "");
}

// Anyone who may write a file may write its mark, and so the folder it
// names: a mark that leads to another of the user's folders, where a file
// bears a journal's name, never makes a run touch that file.
TEST(PlantedMark, NeverLeadsOutOfTheStateFolders) {
  const TStateHome state;
  TScratchDir scratch;
  const std::string victim_folder = scratch.File("kept");
  ASSERT_EQ(::mkdir(victim_folder.c_str(), 0700), 0);
  const std::string victim = victim_folder + "/0123456789abcdef.journal";
  for (const std::string phase : {"pending", "done", "active 1"}) {
    SCOPED_TRACE(phase);
    WriteFileBytes(victim, "a file of the user's own\n");
    const std::string path = scratch.File("tiles.map");
    WriteFileBytes(path,
                   "A\x1b"
                   "B\n");
    const std::string mark =
        "v2 " + std::to_string(::geteuid()) + " 0123456789abcdef " + phase + " " + victim_folder;
    if (::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0) != 0) {
      GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    (void)RunMapfix({"-m", path});
    EXPECT_TRUE(HoldsBytes(victim, "a file of the user's own\n"));
  }
}

// No room to make the state folder: the rewrite fails with the write error
// before the file is touched, rather than go on without a journal. The
// file lies on a tmpfs of its own too, so that the folder is one a file of
// that kind may use.
TEST(NoRoomForTheStateFolder, FailsBeforeTheFileIsTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  TScratchDir scratch;
  ASSERT_EQ(::mkdir(scratch.File("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(scratch.File("files").c_str(), 0755), 0);
  // Its root and one file: no entry more.
  const TTmpfsMount state_mount(scratch.File("state"), std::size_t{1} << 20, 2);
  const TTmpfsMount file_mount(scratch.File("files"), std::size_t{64} << 20);
  if (!state_mount.Mounted() || !file_mount.Mounted()) GTEST_SKIP() << "tmpfs not mounted";
  WriteFileBytes(scratch.File("state/filler"), "x");
  const TScopedVariable state_home("XDG_STATE_HOME", scratch.File("state").c_str());
  const std::string path = scratch.File("files/big.map");
  const std::string alias = scratch.File("files/alias.map");
  WriteFileBytes(path, OldContent());
  ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0);
  const TFileMark before = MarkOf(path);
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(alias, OldContent()));
  EXPECT_TRUE(IsUntouched(before, MarkOf(path)));
  EXPECT_EQ(JournalMark(path), "");
}

}  // namespace
}  // namespace mapfix_test
