// What only POSIX has: FIFOs and devices that never end, and a file's inode
// and times to the nanosecond.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

// Opening must neither block on a FIFO nor read a device without end.
TEST(MapRewrite, RefusesWhatIsNotARegularFileWithoutHanging) {
  TScratchDir scratch;
  const std::string fifo = scratch.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(scratch.File("dir").c_str(), 0755), 0);
  for (const std::string& name : {fifo, scratch.File("dir"), std::string("/dev/zero"),
                                  std::string("/dev/null"), scratch.Path() + "/"}) {
    SCOPED_TRACE(name);
    TMapfixProcess process({"-m", name});
    const bool ended = process.EndsWithin(10000);
    EXPECT_TRUE(ended) << "still running after 10 s";
    if (!ended) continue;  // the destructor kills it
    EXPECT_TRUE(ShowsFileError(process.Wait(), "EFOpenError", OpenMessage(name)));
  }
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"dir", "pipe"}));
}

TEST(MapRewrite, HelpWithMapTouchesNoFile) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string content =
      "A\x1b"
      "B\n";
  WriteFileBytes(path, content);
  const struct stat before = StatusOf(path);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-h", "-m", path},
        std::vector<std::string>{"-m", path, "--help"}}) {
    const TRunResult result = RunMapfix(arguments);
    EXPECT_EQ(result.out, "Usage: -h or --help\r\nUsage: -m <value> or --map=<value>\r\n");
    EXPECT_EQ(result.exit_status, 0);
  }
  const struct stat after = StatusOf(path);
  EXPECT_EQ(ReadFileBytes(path), content);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

}  // namespace
}  // namespace mapfix_test
