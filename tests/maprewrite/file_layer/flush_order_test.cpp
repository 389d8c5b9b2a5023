// What no single fault shows: the order of flushes and renames a load and a
// save make, and a file removed before the save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "load_and_save_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// The only promise no fault can show: before mapfix reports success, the
// new file is flushed before its rename makes it visible, and the directory
// after, so the rename itself survives a power cut.
TEST_F(FileFaults, FlushesTheNewFileBeforeTheRenameAndTheDirectoryAfter) {
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  const auto first = [&log](TSystemCall call, std::size_t from) {
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i] == call) return i;
    }
    return log.size();
  };
  const std::size_t write = first(TSystemCall::kPwrite, 0);
  const std::size_t file_flush = first(TSystemCall::kFsync, write);
  const std::size_t rename = first(TSystemCall::kRename, file_flush);
  const std::size_t directory_flush = first(TSystemCall::kFsync, rename);
  EXPECT_LT(write, log.size());
  EXPECT_LT(file_flush, rename);
  EXPECT_LT(rename, log.size());
  EXPECT_LT(directory_flush, log.size());
}

TEST_F(FileFaults, InPlaceTheLastOverwriteIsFlushed) {
  MakeSecondLink();
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  std::size_t last_write = 0;
  std::size_t last_flush = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == TSystemCall::kPwrite) last_write = i;
    if (log[i] == TSystemCall::kFsync) last_flush = i;
  }
  EXPECT_GT(last_write, 0u);
  EXPECT_GT(last_flush, last_write);
}

// In place the journal is whole on disk before the file is marked pending;
// that mark is on disk before the journal gets its name, the name before
// the mark turns active, and the active mark before the first byte of the
// file changes. Once the new content is flushed the mark turns done, the
// journal goes, and the mark last: each step flushed before the next.
TEST_F(FileFaults, InPlaceTheJournalIsFlushedBeforeTheFileChangesAndRemovedAfter) {
  MakeSecondLink();
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  const auto first = [&log](TSystemCall call, std::size_t from = 0) {
    return static_cast<std::size_t>(
        std::find(log.begin() + static_cast<long>(from), log.end(), call) - log.begin());
  };
  const std::size_t pending = first(TSystemCall::kFsetxattr);
  const std::size_t named = first(TSystemCall::kLinkAt, pending);
  const std::size_t active = first(TSystemCall::kFsetxattr, pending + 1);
  const std::size_t done = first(TSystemCall::kFsetxattr, active + 1);
  const std::size_t removal = first(TSystemCall::kUnlinkAt, done);
  const std::size_t unmark = first(TSystemCall::kFremovexattr, removal);
  ASSERT_LT(unmark, log.size());
  std::vector<std::size_t> flushes;
  std::size_t first_change = log.size();
  std::size_t last_change = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == TSystemCall::kFsync) flushes.push_back(i);
    if (i > active && i < done &&
        (log[i] == TSystemCall::kPwrite || log[i] == TSystemCall::kFallocate ||
         log[i] == TSystemCall::kFtruncate)) {
      first_change = std::min(first_change, i);
      last_change = i;
    }
  }
  ASSERT_LT(first_change, done);
  const auto flushes_between = [&flushes](std::size_t from, std::size_t to) {
    return std::count_if(flushes.begin(), flushes.end(),
                         [&](std::size_t i) { return from < i && i < to; });
  };
  EXPECT_GE(flushes_between(0, pending), 2);  // the folder made, the journal
  EXPECT_EQ(flushes_between(pending, named), 1);
  EXPECT_EQ(flushes_between(named, active), 1);
  EXPECT_EQ(flushes_between(active, first_change), 1);
  EXPECT_EQ(flushes_between(last_change, done), 1);
  EXPECT_EQ(flushes_between(done, removal), 1);
  EXPECT_EQ(flushes_between(removal, unmark), 1);
  EXPECT_EQ(flushes_between(unmark, log.size()), 1);
}

// Removed by someone else between the load and the save: the removal
// stands, and nothing is created.
TEST_F(FileFaults, AFileRemovedBeforeTheSaveStaysRemoved) {
  const fw::TFileSystem files(fw::SystemsOwnCalls(), "mapfix");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  try {
    lines.SaveFile(files, path_);
    ADD_FAILURE() << "saved";
  } catch (const fw::Exception& error) {
    EXPECT_EQ(error.ClassName(), "EFCreateError");
    EXPECT_EQ(error.Message(), CreateMessage(path_));
  }
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mapfix_test
