// Where a file system keeps no marks, a note stands for the mark, in the
// state folder under the home that the user database gives. A lookup there
// that fails leaves that folder unknown: a save stops before it writes
// anything, and a load refuses a file whose note it could not look for. A
// user the database has no entry for is no failure: the note then lies in
// the fallback.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "given_home.h"
#include "load_and_save_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {
namespace {

// On a file system that keeps no marks, with a lookup in the user database
// that fails with the error once asked to (0: no entry for the user).
class TLookupCalls : public TFailingSystemCalls {
 public:
  TLookupCalls(const std::string& home, int error) : error_(error) {
    KeepNoMarks();
    GiveHome(home);
  }
  void FailLookups() { failing_ = true; }
  // How many lookups it failed.
  [[nodiscard]] int Failed() const { return failed_; }

  int Getpwuid(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
               struct passwd** found) override {
    if (!failing_) return TFailingSystemCalls::Getpwuid(user, entry, buffer, size, found);
    ++failed_;
    *found = nullptr;
    return error_;
  }

 private:
  int error_;
  bool failing_ = false;
  int failed_ = 0;
};

enum class TStep { kLoad, kSaveInPlace, kSaveNewFile };

struct TLookupCase {
  const char* name;
  TStep step;  // the one the lookups fail in
  int error;
  const char* raised;  // empty: it succeeds
};

void PrintTo(const TLookupCase& c, std::ostream* out) { *out << c.name; }

class UserDatabase : public FileFaults, public ::testing::WithParamInterface<TLookupCase> {
 protected:
  void TearDown() override {
    // The fallback of a folder name of the test's own, which nobody else
    // has: what the runs left there, if anything, is the test's.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(fallback_, error) || error) << fallback_;
    ::rmdir(fallback_.c_str());
  }

  // A name no other run uses, so that its fallback in /var/tmp is ours.
  const std::string folder_name_ = "mapfix-lookup-" + std::to_string(::getpid());
  const std::string fallback_ = "/var/tmp/" + folder_name_ + "-" + std::to_string(::geteuid());
  const TGivenHome home_{state_.Path()};
};

TEST_P(UserDatabase, FailingLookupStopsBeforeAnythingIsWritten) {
  const TLookupCase& c = GetParam();
  ASSERT_FALSE(std::filesystem::exists(fallback_));
  if (c.step == TStep::kSaveInPlace) MakeSecondLink();
  TLookupCalls calls(home_.Path(), c.error);
  const fw::TFileSystem files(calls, folder_name_);
  const TFileMark before = MarkOf(path_);
  std::string raised;
  try {
    fw::TStringList lines;
    if (c.step == TStep::kLoad) calls.FailLookups();
    lines.LoadFile(files, path_);
    calls.FailLookups();
    lines.SaveFile(files, path_);
  } catch (const fw::Exception& error) {
    raised = error.ClassName();
  }
  EXPECT_GT(calls.Failed(), 0) << "no lookup was made in the step";
  EXPECT_EQ(raised, c.raised);
  if (raised.empty()) {
    EXPECT_TRUE(HoldsBytes(path_, kNew));
  } else {
    EXPECT_TRUE(IsUntouched(before, MarkOf(path_)));
    EXPECT_TRUE(HoldsBytes(path_, kOld));
  }
  ExpectNothingBeside(c.step == TStep::kSaveInPlace);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(state_.Path() + "/" + folder_name_, error) || error);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, UserDatabase,
    ::testing::Values(
        TLookupCase{"LoadOutOfMemory", TStep::kLoad, ENOMEM, "EFOpenError"},
        TLookupCase{"LoadOnAFailingDisk", TStep::kLoad, EIO, "EFOpenError"},
        TLookupCase{"LoadWithoutAnEntry", TStep::kLoad, 0, ""},
        TLookupCase{"InPlaceOutOfDescriptors", TStep::kSaveInPlace, EMFILE, "EWriteError"},
        TLookupCase{"InPlaceOnAFailingDisk", TStep::kSaveInPlace, EIO, "EWriteError"},
        TLookupCase{"InPlaceWithoutAnEntry", TStep::kSaveInPlace, 0, ""},
        TLookupCase{"NewFileOutOfMemory", TStep::kSaveNewFile, ENOMEM, "EFCreateError"},
        TLookupCase{"NewFileOutOfFiles", TStep::kSaveNewFile, ENFILE, "EFCreateError"},
        TLookupCase{"NewFileWithoutAnEntry", TStep::kSaveNewFile, 0, ""}),
    [](const ::testing::TestParamInfo<TLookupCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
