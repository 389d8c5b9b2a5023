// The map rewrite through the real binary: the bytes a file holds before
// and after, and what mapfix shows when the file cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

// Nothing written, nothing flushed: the same inode with the same times, so
// that no backup, build or editor sees a change.
TEST(MapRewrite, LeavesAFileOfCrLfLinesAlone) {
  TScratchDir scratch;
  const std::string path = scratch.File("clean.map");
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + ",x,y\r\n";
  WriteFileBytes(path, content);
  const TFileMark before = MarkOf(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the coarse clock's tick
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), content);
  EXPECT_TRUE(IsUntouched(before, MarkOf(path)));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clean.map"});
}

TEST(MapRewrite, AMissingFileIsNotCreated) {
  TScratchDir scratch;
  TRunOptions options;
  options.working_directory = scratch.Path();
  for (const char* name : {"in.txt", "50%d.txt", "sub/missing.map"}) {
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", name}, options), "EFOpenError", OpenMessage(name)));
  }
  EXPECT_TRUE(scratch.Entries().empty());
}

TEST(MapRewrite, AnEmptyNameFailsToOpenAndCreatesNothing) {
  TScratchDir scratch;
  TRunOptions options;
  options.working_directory = scratch.Path();
  EXPECT_TRUE(ShowsFileError(RunMapfix({"--map="}, options), "EFOpenError", OpenMessage("")));
  EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace mapfix_test
