// A rewrite in place cut short after its journal was flushed and the file
// marked: the next load, through any name of the file, finishes it.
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

class Interrupted : public Recovery,
                    public ::testing::WithParamInterface<std::tuple<TLeftCase, bool>> {};

TEST_P(Interrupted, IsFinishedByTheNextLoadThroughAnyName) {
  const auto& [left, through_alias] = GetParam();
  LeaveJournal();
  Overwrite(path_, left.content());
  EXPECT_EQ(Finish(through_alias ? alias_ : path_), "");
  EXPECT_EQ(ReadFileBytes(path_), New());
  EXPECT_TRUE(NoJournal());
  // Nothing more to do the next time, nor through the other name.
  Overwrite(path_, "edited since\r\n");
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(Finish(alias_), "");
  EXPECT_EQ(ReadFileBytes(path_), "edited since\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Interrupted,
    ::testing::Combine(
        ::testing::Values(TLeftCase{"Untouched", [] { return Old(); }},
                          TLeftCase{"Extended", [] { return Extended(); }},
                          TLeftCase{"HalfOverwritten",
                                    [] { return Mixed([](std::size_t u) { return u < 3; }); }},
                          // A power cut may keep any units of the overwrite, in any order.
                          TLeftCase{"EveryOtherUnit",
                                    [] { return Mixed([](std::size_t u) { return u % 2 == 1; }); }},
                          TLeftCase{"Overwritten", [] { return New(); }}),
        ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "ThroughAnotherName" : "");
    });

}  // namespace
}  // namespace mapfix_test
