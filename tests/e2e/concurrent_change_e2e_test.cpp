// Another program changes the file while mapfix rewrites it: appends to it
// without a lock, renames another file over its name, or removes it, at
// random moments of a large rewrite. Whatever the moment, its change is
// never undone: mapfix either read it, or fails with the create error and
// leaves the file as the other program left it, or finished before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

constexpr int kAttempts = 6;

const std::string& OldContent() {
  static const std::string content = LoneLfMapLines(std::size_t{16} << 20);
  return content;
}
const std::string& NewContent() {
  static const std::string content = Rewritten(OldContent());
  return content;
}

class ConcurrentChange : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(path_, OldContent());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Succeeded(RunMapfix({"-m", path_})));
    run_time_ = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  }

  // A moment from just before mapfix starts to a little after it would end.
  useconds_t Moment() {
    std::uniform_int_distribution<long> moment(0, run_time_ + run_time_ / 4);
    return static_cast<useconds_t>(moment(random_));
  }

  static bool ShowsCreateError(const TRunResult& result, const std::string& path) {
    return ShowsFileError(result, "EFCreateError", CreateMessage(path));
  }

  TScratchDir scratch_;
  std::string path_ = scratch_.File("big.map");
  long run_time_ = 0;
  std::mt19937 random_{2024};
};

// An append that lands on the file after its last look can only land on
// the old inode once the new file has its name: the one window left. The
// appender sees that case itself (its inode no longer has the name), and
// only then may its line be missing.
TEST_F(ConcurrentChange, AnAppendWithoutALockIsNeverLost) {
  int failed = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(path_, OldContent());
    const std::string line = "appended line " + std::to_string(attempt) + "\n";
    TMapfixProcess process({"-m", path_});
    ::usleep(Moment());
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    struct stat written {};
    ASSERT_EQ(::fstat(fd, &written), 0);
    const bool on_the_named_file = StatusOf(path_).st_ino == written.st_ino;
    ::close(fd);
    const TRunResult result = process.Wait();

    const std::string content = ReadFileBytes(path_);
    if (result.exit_status == 0 && result.out.empty()) {
      // Read along with the rest (the old content ends with a line break),
      // or appended to the new file.
      const bool kept = content == NewContent() + Rewritten(line) || content == NewContent() + line;
      EXPECT_TRUE(kept || (!on_the_named_file && content == NewContent()))
          << content.size() << " bytes";
    } else {
      ++failed;
      EXPECT_TRUE(ShowsCreateError(result, path_));
      EXPECT_TRUE(HoldsBytes(path_, OldContent() + line));
    }
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"big.map"});
  }
  RecordProperty("refused", failed);
}

TEST_F(ConcurrentChange, AFileRenamedOverTheNameIsNeverOverwritten) {
  const std::string newcomer = "newcomer\x1b line\n";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(path_, OldContent());
    WriteFileBytes(scratch_.File("other.map"), newcomer);
    TMapfixProcess process({"-m", path_});
    ::usleep(Moment());
    ASSERT_EQ(::rename(scratch_.File("other.map").c_str(), path_.c_str()), 0);
    const TRunResult result = process.Wait();

    const std::string content = ReadFileBytes(path_);
    if (result.exit_status == 0 && result.out.empty()) {
      // Finished before the rename, or read the newcomer.
      EXPECT_TRUE(content == newcomer || content == Rewritten(newcomer)) << content.size();
    } else {
      EXPECT_TRUE(ShowsCreateError(result, path_));
      EXPECT_EQ(content, newcomer);
    }
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"big.map"});
  }
}

TEST_F(ConcurrentChange, ARemovedFileIsNeverBroughtBack) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(path_, OldContent());
    TMapfixProcess process({"-m", path_});
    ::usleep(Moment());
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    const TRunResult result = process.Wait();

    if (result.exit_status != 0 || !result.out.empty()) {
      EXPECT_TRUE(ShowsCreateError(result, path_) ||
                  ShowsFileError(result, "EFOpenError", OpenMessage(path_)))
          << result.out;
    }
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace mapfix_test
