// What the tests of finishing a rewrite in place from its journal share: the
// contents a kill can leave, a journal written by hand, and the fixture.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "given_home.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "shell/error_classes.h"
#include "state_home.h"

namespace mapfix_test {

using fw::TSystemCall;
constexpr const char* kMark = "user.mapfix.journal";
constexpr std::size_t kUnit = fw::kJournalUnit;

// Several units, with lines that grow.
inline const std::string& Old() {
  static const std::string text = LoneLfMapLines(5 * kUnit + 77);
  return text;
}
inline const std::string& New() {
  static const std::string text = Rewritten(Old());
  return text;
}
// The old content extended with zeros to the new size, as the rewrite
// leaves it before the first old byte is overwritten.
inline std::string Extended() { return Old() + std::string(New().size() - Old().size(), '\0'); }
// Extended, with the units for which pick says so in their new form.
inline std::string Mixed(const std::function<bool(std::size_t unit)>& pick) {
  std::string text = Extended();
  for (std::size_t at = 0; at < text.size(); at += kUnit) {
    if (pick(at / kUnit)) text.replace(at, std::min(kUnit, text.size() - at), New(), at, kUnit);
  }
  return text;
}

// Overwrites the file's bytes in place, so that it keeps its inode and mark.
inline void Overwrite(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Begins the journal of a rewrite of the file open at fd, which holds its
// old content, to new_content, writes that content into it and seals it:
// how it began, or none when a step failed. The journal writes through
// files, as the test does here.
inline std::optional<fw::TRewriteJournal::TBegun> WriteJournal(const fw::TFileSystem& files,
                                                               fw::TRewriteJournal& journal, int fd,
                                                               const struct stat& status,
                                                               const std::string& new_content) {
  const fw::TResult<fw::TRewriteJournal::TBegun> begun = journal.Begin(fd, status);
  if (!begun) return std::nullopt;
  if (*begun != fw::TRewriteJournal::TBegun::kJournalled) return *begun;
  if (!fw::WriteFullyAt(files.Calls(), journal.Fd(), new_content,
                        fw::TRewriteJournal::kContentOffset)) {
    return std::nullopt;
  }
  // A kRead failure: the file or the journal could not be read back.
  const fw::TResult<fw::TRewriteJournal::TBegun> sealed = journal.Seal(new_content.size());
  if (!sealed) return std::nullopt;
  return *sealed;
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(path_, Old());
    ASSERT_EQ(::mkdir(scratch_.File("b").c_str(), 0700), 0);
    ASSERT_EQ(::link(path_.c_str(), alias_.c_str()), 0);
  }

  // What a kill right after the file was marked leaves: the journal of the
  // rewrite of the old content to the new.
  void LeaveJournal() {
    LeaveJournalWith(files_);
    ASSERT_NE(JournalMark(path_), "");
    ASSERT_EQ(state_.FolderEntries().size(), 1u);
  }
  // The same through files, which may keep the mark elsewhere.
  void LeaveJournalWith(const fw::TFileSystem& files) const {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    {
      fw::TRewriteJournal journal(files);
      ASSERT_EQ(WriteJournal(files, journal, fd, status, New()),
                fw::TRewriteJournal::TBegun::kJournalled);
    }
    ::close(fd);
  }

  // Into log, the calls that writing the journal of the file open at fd
  // makes when none fails, with unnamed files refused where asked; the
  // journal is then removed.
  static void CallsOfWritingAJournal(bool unnamed_refused, int fd, const struct stat& status,
                                     std::vector<TSystemCall>& log) {
    TFailingSystemCalls calls;
    if (unnamed_refused) calls.RefuseUnnamedFiles();
    const fw::TFileSystem files(calls, "mapfix");
    fw::TRewriteJournal journal(files);
    ASSERT_EQ(WriteJournal(files, journal, fd, status, New()),
              fw::TRewriteJournal::TBegun::kJournalled);
    log = calls.Log();
    EXPECT_TRUE(journal.Remove());
  }

  // Writes the journal with the fault in force, and leaves it as a kill
  // would leave it: how it began, and whether the fault struck.
  static std::pair<std::optional<fw::TRewriteJournal::TBegun>, bool> WriteJournalFailing(
      TFault fault, bool unnamed_refused, int fd, const struct stat& status) {
    TFailingSystemCalls calls(fault);
    if (unnamed_refused) calls.RefuseUnnamedFiles();
    const fw::TFileSystem files(calls, "mapfix");
    std::optional<fw::TRewriteJournal::TBegun> begun;
    {
      fw::TRewriteJournal journal(files);
      begun = WriteJournal(files, journal, fd, status, New());
    }
    return {begun, calls.Struck()};
  }

  // The one journal in the state folder; empty where there is not one.
  [[nodiscard]] std::string Journal() const {
    std::vector<std::string> entries = state_.FolderEntries();
    std::erase_if(entries, [](const std::string& name) { return !name.ends_with(".journal"); });
    return entries.size() == 1 ? state_.Folder() + "/" + entries[0] : "";
  }

  // No mark, and no journal with anything in it: one that could not be
  // removed is emptied, and no mark names it.
  [[nodiscard]] bool NoJournal() const {
    for (const std::string& name : state_.FolderEntries()) {
      if (!ReadFileBytes(state_.Folder() + "/" + name).empty()) return false;
    }
    return JournalMark(path_).empty() && scratch_.Entries() == std::vector<std::string>{"b", "map"};
  }

  void RemoveEmptiedJournals() const {
    for (const std::string& name : state_.FolderEntries()) {
      ::unlink((state_.Folder() + "/" + name).c_str());
    }
  }

  // The outcome: empty when finishing raised nothing.
  [[nodiscard]] std::string Finish(const std::string& path) const {
    return FinishWith(files_, path);
  }
  static std::string FinishWith(const fw::TFileSystem& files, const std::string& path) {
    try {
      fw::FinishInterruptedRewrite(files, path).OrRaise(path);
    } catch (const fw::Exception& error) {
      return std::string(error.ClassName());
    }
    return "";
  }

  TStateHome state_;
  // For calls that keep no marks to give as the user's home: their notes
  // then lie in the state home too, never in the real home.
  TGivenHome home_{state_.Path()};
  const fw::TFileSystem files_{fw::SystemsOwnCalls(), "mapfix"};
  TScratchDir scratch_;
  std::string path_ = scratch_.File("map");
  std::string alias_ = scratch_.File("b/alias");
};

// What the kill left in the file, and through which name the next run goes.
struct TLeftCase {
  const char* name;
  std::function<std::string()> content;
};

inline void PrintTo(const TLeftCase& c, std::ostream* out) { *out << c.name; }

}  // namespace mapfix_test
