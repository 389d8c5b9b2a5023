// Every limit a user can set with ulimit ends a rewrite in one of two ways:
// the file rewritten, or the error shown with status 1, the old bytes kept
// and nothing left beside the file. Never a kill half-way through, never a
// crash. The limits are set in the child, between fork and exec.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "sanitizer_build.h"

namespace mapfix_test {
namespace {

constexpr rlim_t kKiB = 1024;
constexpr rlim_t kMiB = kKiB * kKiB;

// Lone LF lines with an ESC in each, so the rewrite grows the file a little.
std::string LinesOf(std::size_t size) {
  std::string content;
  content.reserve(size + 32);
  for (int i = 0; content.size() < size; ++i) content += "field\x1b" + std::to_string(i) + "\n";
  return content;
}

// A limit given relative to the content, for file sizes between the old and
// the new length.
enum class TFrom { kBytes, kBetweenOldAndNew, kNewSize };

enum class TOutcome { kRewritten, kOpenError, kWriteError, kCreateError };

struct TLimitCase {
  const char* name;
  decltype(RLIMIT_AS) resource;
  rlim_t value;
  TFrom from;
  std::size_t size;
  TOutcome outcome;
  bool hard_link = false;  // a second name, so the rewrite is in place
  bool own_user = false;   // as a user that runs no other process
  // Why a sanitizer's run-time cannot live within the limit; none if it can.
  const char* sanitizer_conflict = nullptr;
  std::vector<TLimit> also = {};
};

constexpr const char* kMemory = "the sanitizer needs more memory than the limit leaves";
constexpr const char* kFiles = "the sanitizer opens files of its own while checking";
constexpr const char* kThreads = "the leak check at exit needs a thread of its own";

void PrintTo(const TLimitCase& c, std::ostream* out) { *out << c.name; }

// Root is exempt from the limit on processes and may switch users; an
// ordinary user runs other processes already, which count against it.
struct TUser {
  uid_t uid;
  gid_t gid;
};
std::optional<TUser> UserOfItsOwn() {
  if (::geteuid() != 0) return std::nullopt;
  // Not nobody: other tests run as nobody at the same time, and their
  // processes would count against the limit.
  const auto id = static_cast<uid_t>(50000 + ::getpid() % 10000);
  return TUser{id, id};
}

class ResourceLimit : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(ResourceLimit, EndsInARewriteOrAnErrorThatKeepsTheFile) {
  const TLimitCase& c = GetParam();
#ifdef MAPFIX_TEST_UNDER_SANITIZER
  if (c.sanitizer_conflict != nullptr) GTEST_SKIP() << c.sanitizer_conflict;
#endif
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string old_content = c.size == 0 ? std::string(
                                                    "A\x1b"
                                                    "B\nC")
                                              : LinesOf(c.size);
  const std::string new_content = Rewritten(old_content);
  WriteFileBytes(path, old_content);
  std::vector<std::string> listing{"data.map"};
  if (c.hard_link) {
    ASSERT_EQ(::link(path.c_str(), scratch.File("link.map").c_str()), 0);
    listing.emplace_back("link.map");
  }

  TRunOptions options;
  rlim_t value = c.value;
  if (c.from == TFrom::kBetweenOldAndNew) value = (old_content.size() + new_content.size()) / 2;
  if (c.from == TFrom::kNewSize) value = new_content.size();
  options.limits = c.also;
  options.limits.push_back({c.resource, value});
  if (c.own_user) {
    if (const std::optional<TUser> user = UserOfItsOwn()) {
      ASSERT_EQ(::chown(scratch.Path().c_str(), user->uid, user->gid), 0);
      ASSERT_EQ(::chown(path.c_str(), user->uid, user->gid), 0);
      options.user = user->uid;
      options.group = user->gid;
    }
  }

  const TRunResult result = RunMapfix({"-m", path}, options);
  switch (c.outcome) {
    case TOutcome::kRewritten:
      EXPECT_TRUE(Succeeded(result));
      EXPECT_TRUE(HoldsBytes(path, new_content));
      break;
    case TOutcome::kOpenError:
      EXPECT_TRUE(ShowsFileError(result, "EFOpenError", OpenMessage(path)));
      EXPECT_TRUE(HoldsBytes(path, old_content));
      break;
    case TOutcome::kWriteError:
      EXPECT_TRUE(ShowsFileError(result, "EWriteError", kWriteMessage));
      EXPECT_TRUE(HoldsBytes(path, old_content));
      break;
    case TOutcome::kCreateError:
      EXPECT_TRUE(ShowsFileError(result, "EFCreateError", CreateMessage(path)));
      EXPECT_TRUE(HoldsBytes(path, old_content));
      break;
  }
  if (c.hard_link) {
    EXPECT_TRUE(HoldsBytes(scratch.File("link.map"), ReadFileBytes(path)));
  }
  EXPECT_EQ(scratch.Entries(), listing);
}

// Sizes: 0 is a one-line file of a few bytes; the rest are many times the
// pieces a file is read in.
INSTANTIATE_TEST_SUITE_P(
    Limits, ResourceLimit,
    ::testing::Values(
        // ulimit -f: the write that crosses it fails instead of the signal
        // killing mapfix with its new file half written.
        TLimitCase{"FileSizeBelowTheOldSize", RLIMIT_FSIZE, 64 * kKiB, TFrom::kBytes, 1 << 20,
                   TOutcome::kWriteError},
        TLimitCase{"FileSizeBetweenTheOldAndTheNewSize", RLIMIT_FSIZE, 0, TFrom::kBetweenOldAndNew,
                   1 << 20, TOutcome::kWriteError},
        TLimitCase{"FileSizeOfExactlyTheNewContent", RLIMIT_FSIZE, 0, TFrom::kNewSize, 1 << 20,
                   TOutcome::kRewritten},
        TLimitCase{"FileSizeBetweenTheOldAndTheNewSizeInPlace", RLIMIT_FSIZE, 0,
                   TFrom::kBetweenOldAndNew, 1 << 20, TOutcome::kWriteError, true},
        // ulimit -n: 3 leaves the dynamic loader no descriptor, so mapfix
        // never starts; 4 leaves one, enough for the file but not for its
        // directory, which the load's checks hold with it; 5 none for the
        // new file.
        TLimitCase{"OpenFilesForTheFileAlone", RLIMIT_NOFILE, 4, TFrom::kBytes, 0,
                   TOutcome::kOpenError, false, false, kFiles},
        TLimitCase{"OpenFilesForTheFileAndItsDirectory", RLIMIT_NOFILE, 5, TFrom::kBytes, 0,
                   TOutcome::kCreateError, false, false, kFiles},
        TLimitCase{"OpenFilesEnoughForTheNewFile", RLIMIT_NOFILE, 8, TFrom::kBytes, 1 << 20,
                   TOutcome::kRewritten, false, false, kFiles},
        // ulimit -v: a file of twice the address space, on either road, as
        // the rewrite holds a few pieces of it at a time. (Below about 6 MiB
        // the loader cannot map the libraries: mapfix never starts.)
        TLimitCase{"AddressSpaceHalfTheFile", RLIMIT_AS, 32 * kMiB, TFrom::kBytes, 64 << 20,
                   TOutcome::kRewritten, false, false, kMemory},
        TLimitCase{"AddressSpaceHalfTheFileInPlace", RLIMIT_AS, 32 * kMiB, TFrom::kBytes, 64 << 20,
                   TOutcome::kRewritten, true, false, kMemory},
        TLimitCase{"AddressSpaceWithALargeStack",
                   RLIMIT_AS,
                   64 * kMiB,
                   TFrom::kBytes,
                   16 << 20,
                   TOutcome::kRewritten,
                   false,
                   false,
                   kMemory,
                   {{RLIMIT_STACK, 8 * kMiB}}},
        // ulimit -d counts the heap and every private mapping.
        TLimitCase{"DataAQuarterOfTheFile", RLIMIT_DATA, 16 * kMiB, TFrom::kBytes, 64 << 20,
                   TOutcome::kRewritten, false, false, kMemory},
        // ulimit -s: no buffer on the stack may be larger than a small
        // limit leaves.
        TLimitCase{"SmallStack", RLIMIT_STACK, 64 * kKiB, TFrom::kBytes, 0, TOutcome::kRewritten},
        TLimitCase{"SmallStackLargeFile", RLIMIT_STACK, 64 * kKiB, TFrom::kBytes, 16 << 20,
                   TOutcome::kRewritten},
        // ulimit -u counts threads: the rewrite needs none.
        TLimitCase{"ProcessesAndThreads", RLIMIT_NPROC, 1, TFrom::kBytes, 16 << 20,
                   TOutcome::kRewritten, false, true, kThreads}),
    [](const ::testing::TestParamInfo<TLimitCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
