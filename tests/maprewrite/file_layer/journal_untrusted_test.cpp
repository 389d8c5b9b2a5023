// Only a journal that the mark names, of this user, in a private folder, is
// ever applied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "journal_recovery.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "shell/error_classes.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// Only the journal the mark names, whole, of this user, in a private folder
// and with no other name, is applied; anything else stops the load with
// the file as it is.
struct TTrustCase {
  const char* name;
  // Runs after the file is marked and half rewritten, and spoils one thing. An ASSERT that fails
  // inside it ends only the lambda, so the checks after the call still run.
  std::function<void(const std::string& path, const std::string& journal,
                     const std::string& folder)>
      plant;
};

// Without this GoogleTest would print the case as raw bytes.
void PrintTo(const TTrustCase& c, std::ostream* out) { *out << c.name; }

class Untrusted : public Recovery, public ::testing::WithParamInterface<TTrustCase> {};

TEST_P(Untrusted, IsNeverApplied) {
  LeaveJournal();
  // The first two units are new and the rest old, a state that recovery would finish. So a refusal
  // can come only from what the plant changed.
  const std::string mix = Mixed([](std::size_t u) { return u < 2; });
  // Written in place, because the mark belongs to the inode and has to survive.
  Overwrite(path_, mix);
  // The journal's path is worked out before the plant runs, while it is still the folder's single
  // entry.
  GetParam().plant(path_, Journal(), state_.Folder());
  EXPECT_EQ(Finish(path_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), mix);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, Untrusted,
    ::testing::Values(
        TTrustCase{"JournalMissing",
                   [](const std::string&, const std::string& journal, const std::string&) {
                     ASSERT_EQ(::unlink(journal.c_str()), 0);
                   }},
        TTrustCase{"JournalByteChanged",
                   [](const std::string&, const std::string& journal, const std::string&) {
                     std::string bytes = ReadFileBytes(journal);
                     // Flipping one bit changes the byte whatever it held, and the journal keeps
                     // its size.
                     bytes[200] = static_cast<char>(bytes[200] ^ 0x40);
                     WriteFileBytes(journal, bytes);
                   }},
        TTrustCase{"JournalCut",
                   [](const std::string&, const std::string& journal, const std::string&) {
                     ASSERT_EQ(::truncate(journal.c_str(), 100), 0);
                   }},
        TTrustCase{"JournalWithASecondName",
                   [](const std::string& path, const std::string& journal, const std::string&) {
                     // The extra name lies beside the map, so the state folder still shows one
                     // entry and only the link count gives it away.
                     ASSERT_EQ(::link(journal.c_str(), (path + ".elsewhere").c_str()), 0);
                   }},
        TTrustCase{"FolderWritableByOthers",
                   [](const std::string&, const std::string&, const std::string& folder) {
                     ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
                   }},
        TTrustCase{"MarkOfAnotherUser",
                   [](const std::string& path, const std::string&, const std::string&) {
                     std::string mark = JournalMark(path);
                     // The search starts after "v1 ". In "v1 1000 ..." the blank is at 7, so the
                     // four digits from 3 become 1001.
                     const std::size_t blank = mark.find(' ', 3);
                     mark.replace(3, blank - 3, std::to_string(::geteuid() + 1));
                     ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
                   }},
        TTrustCase{"MarkNamingAnotherJournal",
                   [](const std::string& path, const std::string&, const std::string&) {
                     std::string mark = JournalMark(path);
                     const std::size_t name = mark.find(' ', 3) + 1;
                     // Sixteen characters replace sixteen, so the mark stays well formed. A
                     // malformed one would be ignored and the load would not stop.
                     mark.replace(name, 16, "0123456789abcdef");
                     ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
                   }},
        // cp --preserve=xattr of a file in the middle of its rewrite.
        TTrustCase{"MarkCopiedToAnotherFile",
                   [](const std::string& path, const std::string&, const std::string&) {
                     const std::string mark = JournalMark(path);
                     const std::string mix = ReadFileBytes(path);
                     // The fixture's alias keeps the old inode in use, so the file written next
                     // gets a different one, with the same bytes and mark.
                     ASSERT_EQ(::unlink(path.c_str()), 0);
                     WriteFileBytes(path, mix);
                     ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
                   }}),
    [](const ::testing::TestParamInfo<TTrustCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
