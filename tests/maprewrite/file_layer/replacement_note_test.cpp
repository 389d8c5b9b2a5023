// On a file system that keeps no marks the new file is noted in the state
// folder before it is named. A note that cannot be written for a shortage
// stops the save before anything is named; a written one is gone at the
// end.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "file_claim.h"
#include "given_home.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

enum class TNoteStep { kNone, kOpen, kWrite, kFlush };

// The system's calls, on a file system that refuses mapfix's marks as one
// without extended attributes does, and with a note that fails at one step.
class TNoMarkCalls : public fw::TSystemCalls {
 public:
  TNoMarkCalls(TNoteStep step, int error, std::string home)
      : step_(step), error_(error), home_(std::move(home)) {}

  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    const bool note = (flags & O_CREAT) != 0 && std::string(path).ends_with(".replacing");
    if (note && step_ == TNoteStep::kOpen) return Fail();
    const int fd = fw::TSystemCalls::OpenAt(dir_fd, path, flags, mode);
    if (note) note_fd_ = fd;
    return fd;
  }
  ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) override {
    if (fd == note_fd_ && step_ == TNoteStep::kWrite) return Fail();
    return fw::TSystemCalls::Pwrite(fd, buffer, count, offset);
  }
  int Fsync(int fd) override {
    if (fd == note_fd_ && step_ == TNoteStep::kFlush) return Fail();
    return fw::TSystemCalls::Fsync(fd);
  }
  int Close(int fd) override {
    if (fd == note_fd_) note_fd_ = -1;
    return fw::TSystemCalls::Close(fd);
  }
  ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size) override {
    if (Ours(name)) return Fail(ENOTSUP);
    return fw::TSystemCalls::Fgetxattr(fd, name, value, size);
  }
  int Fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    if (Ours(name)) return Fail(ENOTSUP);
    return fw::TSystemCalls::Fsetxattr(fd, name, value, size, flags);
  }
  int Fremovexattr(int fd, const char* name) override {
    if (Ours(name)) return Fail(ENOTSUP);
    return fw::TSystemCalls::Fremovexattr(fd, name);
  }
  int Getpwuid(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
               struct passwd** found) override {
    return GiveEntry(user, home_, entry, buffer, size, found);
  }

 private:
  static bool Ours(const char* name) { return std::strncmp(name, "user.mapfix.", 12) == 0; }
  int Fail(int error = 0) const {
    errno = error != 0 ? error : error_;
    return -1;
  }

  TNoteStep step_;
  int error_;
  int note_fd_ = -1;
  std::string home_;
};

struct TNoteCase {
  const char* name;
  TNoteStep step;
  int error;
  const char* raised;  // empty: the save succeeds
};

void PrintTo(const TNoteCase& c, std::ostream* out) { *out << c.name; }

class ReplacementNote : public Claim, public ::testing::WithParamInterface<TNoteCase> {};

TEST_P(ReplacementNote, IsWrittenBeforeTheNameOrTheSaveFails) {
  const TNoteCase& c = GetParam();
  const TStateHome state;
  const TGivenHome home(state.Path());
  TNoMarkCalls calls(c.step, c.error, home.Path());
  const fw::TFileSystem files(calls, "mapfix");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  EXPECT_EQ(SaveOutcome(files, lines, path_), c.raised);
  EXPECT_EQ(ReadFileBytes(path_), std::string(c.raised).empty() ? kNew : kOld);
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"map"});
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{}) << "a note was left";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplacementNote,
    ::testing::Values(TNoteCase{"Written", TNoteStep::kNone, 0, ""},
                      TNoteCase{"OutOfDescriptors", TNoteStep::kOpen, EMFILE, "EFCreateError"},
                      TNoteCase{"FolderFull", TNoteStep::kOpen, ENOSPC, "EFCreateError"},
                      TNoteCase{"OverQuota", TNoteStep::kWrite, EDQUOT, "EFCreateError"},
                      TNoteCase{"NotFlushed", TNoteStep::kFlush, EIO, "EFCreateError"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
