// Where the file system keeps no marks, the note that stands for the mark
// lies under the home that the user database gives, not beside the journal
// in the state folder that the environment names, and names the journal's
// folder. A note where earlier versions wrote it, beside its journal, is
// still found, and the file finished from it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "folder_names.h"
#include "journal_recovery.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

struct TNotePlace {
  const char* name;
  bool beside_the_journal;  // where earlier versions wrote it
};

void PrintTo(const TNotePlace& c, std::ostream* out) { *out << c.name; }

class NoteFolder : public Recovery, public ::testing::WithParamInterface<TNotePlace> {
 protected:
  void SetUp() override {
    Recovery::SetUp();
    calls_.KeepNoMarks();
    calls_.GiveHome(system_home_.Path());
  }
  [[nodiscard]] std::string Notes() const { return system_home_.File(".local/state/mapfix"); }

  // A home of its own, apart from the state home that XDG_STATE_HOME names.
  TScratchDir system_home_;
  TFailingSystemCalls calls_;
  const fw::TFileSystem noted_{calls_, "mapfix"};
};

// A kill in the middle of the overwrite, and the next load through the
// other name finishes the file and leaves nothing in either folder.
TEST_P(NoteFolder, LeadsTheNextRunToTheJournal) {
  LeaveJournalWith(noted_);
  const std::vector<std::string> notes = NamesIn(Notes());
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_TRUE(notes[0].ends_with(".rewriting")) << notes[0];
  ASSERT_NE(Journal(), "");
  EXPECT_EQ(state_.FolderEntries().size(), 1u) << "only the journal lies in the state home";
  if (GetParam().beside_the_journal) {
    ASSERT_EQ(
        ::rename((Notes() + "/" + notes[0]).c_str(), (state_.Folder() + "/" + notes[0]).c_str()),
        0);
  }
  Overwrite(path_, Mixed([](std::size_t u) { return u % 2 == 0; }));
  EXPECT_EQ(FinishWith(noted_, alias_), "");
  EXPECT_EQ(ReadFileBytes(path_), New());
  EXPECT_EQ(NamesIn(Notes()), std::vector<std::string>{});
  EXPECT_EQ(state_.FolderEntries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Places, NoteFolder,
                         ::testing::Values(TNotePlace{"UnderTheSystemsHome", false},
                                           TNotePlace{"BesideTheJournal", true}),
                         [](const ::testing::TestParamInfo<TNotePlace>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace mapfix_test
