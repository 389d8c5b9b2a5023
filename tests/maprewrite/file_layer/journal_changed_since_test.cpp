// A file changed after its rewrite in place was cut short: the file, its mark
// and the journal are left alone.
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

// The file was changed after the kill: a journal never undoes that. The
// file, its mark and the journal stay as they are, for the user to judge.
class ChangedSince : public Recovery, public ::testing::WithParamInterface<TLeftCase> {};

TEST_P(ChangedSince, IsLeftAloneWithItsJournal) {
  LeaveJournal();
  const std::string left = GetParam().content();
  Overwrite(path_, left);
  const std::string journal = ReadFileBytes(Journal());
  EXPECT_EQ(Finish(alias_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), left);
  EXPECT_NE(JournalMark(path_), "");
  EXPECT_EQ(ReadFileBytes(Journal()), journal);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedSince,
    ::testing::Values(TLeftCase{"LineAppended", [] { return Old() + "line\n"; }},
                      TLeftCase{"AppendedToTheMix",
                                [] { return Mixed([](std::size_t u) { return u < 2; }) + "x"; }},
                      TLeftCase{"AnOldUnitEdited",
                                [] {
                                  std::string text = Mixed([](std::size_t u) { return u < 2; });
                                  text[4 * kUnit + 3] = 'Z';
                                  return text;
                                }},
                      TLeftCase{"TheNewContentEdited",
                                [] {
                                  std::string text = New();
                                  text[10] = 'Z';
                                  return text;
                                }},
                      TLeftCase{"Emptied", [] { return std::string(); }}),
    [](const ::testing::TestParamInfo<TLeftCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
