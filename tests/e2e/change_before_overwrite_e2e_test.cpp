// Another program changes the file in the moments before a rewrite in place
// overwrites it: after the old content is set aside, the journal sealed and
// the file marked, while the flushes run. For a large file that is a long
// while. mapfix is stopped after each flush between the mark and the first
// overwrite, and another process appends to the file, overwrites some of
// its bytes or truncates it, through its other name: the run refuses with
// the create error, the file stays as the other program left it, and
// neither the mark nor a journal remains.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "linked_pair.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "system_call_stop.h"

namespace mapfix_test {
namespace {

const std::string& OldContent() {
  static const std::string content = LoneLfMapLines(std::size_t{64} << 10);
  return content;
}

struct TChange {
  const char* name;
  // The program, given the name mapfix was given and the file's other one.
  std::function<std::vector<std::string>(const std::string& path, const std::string& alias)>
      program;
  // Whether the program leaves the file itself alone (it takes the name).
  bool file_kept = false;
};

void PrintTo(const TChange& change, std::ostream* out) { *out << change.name; }

// The flushes, counted from the run's first, that come after the file is
// marked and before its first byte is overwritten, from the calls that a
// run recorded.
std::vector<int> FlushesBeforeTheOverwrite(const std::vector<std::string>& calls) {
  std::vector<int> found;
  int flushes = 0;
  std::string marked;  // the descriptor of the marked file
  for (const std::string& call : calls) {
    if (call.starts_with("fsync(")) {
      ++flushes;
      if (!marked.empty()) found.push_back(flushes);
    } else if (marked.empty() && call.starts_with("fsetxattr(") &&
               call.find("\"user.mapfix.journal\"") != std::string::npos) {
      marked = call.substr(10, call.find(',') - 10);
    } else if (!marked.empty() && call.starts_with("pwrite64(" + marked + ",")) {
      break;
    }
  }
  return found;
}

class ChangeBeforeTheOverwrite : public ::testing::TestWithParam<TChange> {
 protected:
  void SetUp() override {
    if (!CanTrace()) GTEST_SKIP() << "needs strace, and leave to trace a process";
    // A second name keeps the rewrite on the file's own inode.
    ASSERT_TRUE(MakeLinked(path_, alias_, OldContent()));
  }

  // No journal with anything in it: one that could not be removed is
  // emptied, and no mark names it.
  [[nodiscard]] bool NoJournal() const {
    for (const std::string& name : state_.FolderEntries()) {
      if (!ReadFileBytes(state_.Folder() + "/" + name).empty()) return false;
    }
    return true;
  }

  TStateHome state_;
  TScratchDir scratch_;
  std::string path_ = scratch_.File("a/big.map");
  std::string alias_ = scratch_.File("b/alias.map");
  std::string log_ = scratch_.File("calls");
};

TEST_P(ChangeBeforeTheOverwrite, IsRefusedAndKept) {
  // The first run makes the state folder, and flushes more than the rest.
  ASSERT_TRUE(Succeeded(RunMapfix({"-m", path_})));
  WriteFileBytes(path_, OldContent());
  ASSERT_TRUE(Succeeded(RunMapfix({"-m", path_}, Recording("fsync,fsetxattr,pwrite64", log_))));
  const std::vector<int> flushes = FlushesBeforeTheOverwrite(LinesOf(log_));
  ASSERT_FALSE(flushes.empty()) << "no flush between the mark and the first overwrite";
  for (const int flush : flushes) {
    SCOPED_TRACE("stopped after flush " + std::to_string(flush));
    // The two names of one file again, whatever the last change made of them.
    ::unlink(path_.c_str());
    WriteFileBytes(alias_, OldContent());
    ASSERT_EQ(::link(alias_.c_str(), path_.c_str()), 0);
    ::unlink(log_.c_str());
    TMapfixProcess run({"-m", path_}, StoppingAfter("fsync", flush, log_));
    pid_t tracee = 0;
    ASSERT_TRUE(WaitUntilStopped(run, log_, tracee));
    ASSERT_NE(JournalMark(path_), "");
    ASSERT_TRUE(RunProgram(GetParam().program(path_, alias_)));
    const std::string changed = ReadFileBytes(path_);
    ::kill(tracee, SIGCONT);
    EXPECT_TRUE(ShowsFileError(run.Wait(), "EFCreateError", CreateMessage(path_)));
    EXPECT_TRUE(HoldsBytes(path_, changed));
    // The file itself, without the zeros of its extension.
    if (GetParam().file_kept) {
      EXPECT_TRUE(HoldsBytes(alias_, OldContent()));
    }
    EXPECT_EQ(JournalMark(path_), "");
    EXPECT_EQ(JournalMark(alias_), "");
    EXPECT_TRUE(NoJournal());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeBeforeTheOverwrite,
    ::testing::Values(
        // echo line >> FILE
        TChange{"Append",
                [](const std::string&, const std::string& alias) {
                  return std::vector<std::string>{"sh", "-c", "printf 'late line\\n' >> \"$1\"",
                                                  "sh", alias};
                }},
        TChange{"OverwriteInPlace",
                [](const std::string&, const std::string& alias) {
                  return std::vector<std::string>{"dd",           "if=/dev/zero", "of=" + alias,
                                                  "bs=1",         "seek=3",       "count=5",
                                                  "conv=notrunc", "status=none"};
                }},
        TChange{"Truncate",
                [](const std::string&, const std::string& alias) {
                  return std::vector<std::string>{"truncate", "-s", "7", alias};
                }},
        // An editor's save: a new file renamed over the name.
        TChange{"RenamedOver",
                [](const std::string& path, const std::string&) {
                  return std::vector<std::string>{
                      "sh", "-c", "printf 'saved\\n' > \"$1.new\" && mv \"$1.new\" \"$1\"", "sh",
                      path};
                },
                true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
