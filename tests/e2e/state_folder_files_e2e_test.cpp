// What lies in mapfix's own state folders is never taken for a map: a run
// over such a file, by any name and on either road, fails with the open
// error and changes nothing there, so that `find ~ -type f -exec mapfix -m`
// cannot rewrite a journal that a file still waits for. So are the folders
// in their default places of another environment and of other users (a find
// over /home by root). A folder that only looks like one is rewritten as
// any other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "in_place_journal.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "stopped_while_marked.h"

namespace mapfix_test {
namespace {

const std::string kMap =
    "A\x1b"
    "B\nC";
const std::string kInForm = "A,B\r\nC\r\n";

enum class TWhere {
  kStateFolder,        // in the state folder
  kSecondNameOutside,  // there, with a second name outside: the in-place road
  kLinkFromOutside,    // there, named through a symbolic link outside
  kRelative,           // there, named relative to it as the working directory
  kLookAlike,          // in a folder named like it that is not it
  kStateHome,          // beside the state folder, in the folder that holds it
  kDefaultElsewhere,   // in HOME/.local/state/mapfix while XDG_STATE_HOME is elsewhere
  kOthersDefault,      // in another user's HOME/.local/state/mapfix (a run by root)
  kOthersFallback,     // in another user's /var/tmp/mapfix-UID (a run by root)
};

struct TFolderCase {
  const char* name;
  TWhere where;
  const char* base;     // the file's name in its folder
  const char* content;  // nullptr: a map that needs rewriting
};

void PrintTo(const TFolderCase& c, std::ostream* out) { *out << c.name; }

bool IsRefused(TWhere where) { return where != TWhere::kLookAlike && where != TWhere::kStateHome; }

// A folder that goes with the test.
struct TRemovedAtEnd {
  std::string path;
  ~TRemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

class StateFolderFiles : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(StateFolderFiles, AreRefusedUntouched) {
  const TFolderCase& c = GetParam();
  const std::string content = c.content == nullptr ? kMap : c.content;
  const bool others = c.where == TWhere::kOthersDefault || c.where == TWhere::kOthersFallback;
  if (others && ::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  const uid_t other = 63919;  // no other test's
  const TStateHome state;
  ASSERT_EQ(::mkdir(state.Folder().c_str(), 0700), 0);
  TScratchDir outside;
  std::string folder = state.Folder();
  std::optional<TScopedVariable> home;
  std::optional<TRemovedAtEnd> removed;
  switch (c.where) {
    case TWhere::kLookAlike:
      folder = outside.File("mapfix");
      break;
    case TWhere::kStateHome:
      folder = state.Path();
      break;
    case TWhere::kDefaultElsewhere:
    case TWhere::kOthersDefault:
      home.emplace("HOME", outside.Path().c_str());
      for (const char* parent : {"/.local", "/.local/state"}) {
        ASSERT_EQ(::mkdir((outside.Path() + parent).c_str(), 0755), 0);
      }
      folder = outside.File(".local/state/mapfix");
      break;
    case TWhere::kOthersFallback:
      folder = "/var/tmp/mapfix-" + std::to_string(other);
      std::filesystem::remove_all(folder);
      removed.emplace(TRemovedAtEnd{folder});
      break;
    default:
      break;
  }
  if (folder != state.Folder() && folder != state.Path()) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  const std::string path = folder + "/" + c.base;
  WriteFileBytes(path, content);
  if (others) {
    ASSERT_EQ(::chown(path.c_str(), other, other), 0);
    ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
  }
  std::string name = path;
  TRunOptions options;
  switch (c.where) {
    case TWhere::kSecondNameOutside:
      ASSERT_EQ(::link(path.c_str(), outside.File("other").c_str()), 0);
      break;
    case TWhere::kLinkFromOutside:
      name = outside.File("link");
      ASSERT_EQ(::symlink(path.c_str(), name.c_str()), 0);
      break;
    case TWhere::kRelative:
      name = c.base;
      options.working_directory = folder;
      break;
    default:
      break;
  }
  const TFileMark before = MarkOf(path);
  const std::vector<std::string> entries = state.FolderEntries();

  const TRunResult result = RunMapfix({"-m", name}, options);
  if (IsRefused(c.where)) {
    EXPECT_TRUE(ShowsFileError(result, "EFOpenError", OpenMessage(name)));
    EXPECT_TRUE(HoldsBytes(path, content));
    EXPECT_TRUE(IsUntouched(before, MarkOf(path)));
    EXPECT_EQ(state.FolderEntries(), entries);
  } else {
    EXPECT_TRUE(Succeeded(result));
    EXPECT_TRUE(HoldsBytes(path, Rewritten(content)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, StateFolderFiles,
    ::testing::Values(
        TFolderCase{"Journal", TWhere::kStateFolder, "0123456789abcdef.journal", nullptr},
        TFolderCase{"AnyFile", TWhere::kStateFolder, "notes", nullptr},
        TFolderCase{"FileInForm", TWhere::kStateFolder, "notes", "A,B\r\nC\r\n"},
        TFolderCase{"EmptyFile", TWhere::kStateFolder, "empty", ""},
        TFolderCase{"InPlaceRoad", TWhere::kSecondNameOutside, "0123456789abcdef.journal", nullptr},
        TFolderCase{"ThroughLink", TWhere::kLinkFromOutside, "notes", nullptr},
        TFolderCase{"RelativeName", TWhere::kRelative, "notes", nullptr},
        TFolderCase{"FolderNamedLikeIt", TWhere::kLookAlike, "notes", nullptr},
        TFolderCase{"BesideTheFolder", TWhere::kStateHome, "notes", nullptr},
        TFolderCase{"DefaultFolderOfAnotherRun", TWhere::kDefaultElsewhere,
                    "0123456789abcdef.journal", nullptr},
        TFolderCase{"AnotherUsersFolder", TWhere::kOthersDefault, "0123456789abcdef.journal",
                    nullptr},
        TFolderCase{"AnotherUsersFallback", TWhere::kOthersFallback, "0123456789abcdef.journal",
                    nullptr}),
    [](const ::testing::TestParamInfo<TFolderCase>& param) {
      return std::string(param.param.name);
    });

// The folder under /var/tmp, for a user with no state folder of their own.
TEST(StateFolderFiles, InTheFallbackAreRefusedUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  const uid_t user = 63917;  // no other test's
  const std::string fallback = "/var/tmp/mapfix-" + std::to_string(user);
  std::filesystem::remove_all(fallback);
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  ASSERT_EQ(::chown(fallback.c_str(), user, user), 0);
  const std::string path = fallback + "/0123456789abcdef.journal";
  WriteFileBytes(path, kMap);
  ASSERT_EQ(::chown(path.c_str(), user, user), 0);
  const TFileMark before = MarkOf(path);
  {
    const TScopedVariable no_state("XDG_STATE_HOME", nullptr);
    const TScopedVariable no_home("HOME", nullptr);
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}, AsUser(user, user)), "EFOpenError",
                               OpenMessage(path)));
  }
  EXPECT_TRUE(HoldsBytes(path, kMap));
  EXPECT_TRUE(IsUntouched(before, MarkOf(path)));
  std::filesystem::remove_all(fallback);
}

// A rewrite in place killed while its file was marked; then mapfix is run
// over every file of the state folder, as a find over the home would: each
// is refused, and the journal still finishes the file.
TEST(StateFolderFiles, AJournalWaitingSurvivesARunOverTheFolder) {
  const TStateHome state;
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  const std::string old_content = LoneLfMapLines(std::size_t{4} << 20);
  const std::string new_content = Rewritten(old_content);
  WriteFileBytes(path, old_content);
  ASSERT_EQ(::link(path.c_str(), scratch.File("alias.map").c_str()), 0);
  if (!StoppedWhileMarked(path, old_content, TRunOptions{}, 40, [] {})) {
    GTEST_SKIP() << "no kill came while the file was marked";
  }
  const std::vector<std::string> entries = state.FolderEntries();
  ASSERT_FALSE(entries.empty());
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    const std::string journal = state.Folder() + "/" + entry;
    const std::string bytes = ReadFileBytes(journal);
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", journal}), "EFOpenError", OpenMessage(journal)));
    EXPECT_TRUE(HoldsBytes(journal, bytes));
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, new_content));
  EXPECT_EQ(JournalMark(path), "");
}

// A folder that the state folder's name leads to only through a link is
// not taken for one: what lies there is rewritten as anywhere else, so no
// journal may go there either. It goes to the folder under /var/tmp.
TEST(StateFolderFiles, AFolderReachedThroughALinkHoldsNoJournal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  const uid_t user = 63918;  // no other test's
  const std::string fallback = "/var/tmp/mapfix-" + std::to_string(user);
  std::filesystem::remove_all(fallback);
  TScratchDir scratch;
  const std::string home = scratch.File("state");
  const std::string real = home + "/real";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (home + "/mapfix").c_str()), 0);
  for (const std::string& owned : {scratch.Path(), home, real, home + "/mapfix"}) {
    ASSERT_EQ(::lchown(owned.c_str(), user, user), 0);
  }
  const std::string path = scratch.File("big.map");
  const std::string old_content = LoneLfMapLines(std::size_t{4} << 20);
  WriteFileBytes(path, old_content);
  ASSERT_EQ(::chown(path.c_str(), user, user), 0);
  ASSERT_EQ(::link(path.c_str(), scratch.File("alias.map").c_str()), 0);
  const TScopedVariable state("XDG_STATE_HOME", home.c_str());
  const TRunOptions as_user = AsUser(user, user);
  if (!StoppedWhileMarked(path, old_content, as_user, 40,
                          [&] { EXPECT_TRUE(std::filesystem::is_empty(real)); })) {
    GTEST_SKIP() << "no stop came while the file was marked";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, as_user)));
  EXPECT_TRUE(HoldsBytes(path, Rewritten(old_content)));
  EXPECT_EQ(JournalMark(path), "");
  const std::string map = real + "/notes";
  WriteFileBytes(map, kMap);
  ASSERT_EQ(::chown(map.c_str(), user, user), 0);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", map}, as_user)));
  EXPECT_TRUE(HoldsBytes(map, kInForm));
  std::filesystem::remove_all(fallback);
}

}  // namespace
}  // namespace mapfix_test
