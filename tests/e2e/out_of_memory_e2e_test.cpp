// Memory running out in the middle of a rewrite is an error like any other:
// shown, status 1, and the file as it was.
#include <gtest/gtest.h>

#include <string>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "sanitizer_build.h"

namespace mapfix_test {
namespace {

TEST(OutOfMemory, IsShownAndLeavesTheFileAsItWas) {
#ifdef MAPFIX_TEST_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  // Lone LF lines, so the rewrite needs more memory than the file's size.
  std::string content;
  for (int i = 0; content.size() < (64U << 20); ++i) content += "field\x1b" + std::to_string(i) + "\n";
  WriteFileBytes(path, content);

  TRunOptions options;
  options.limits = {{RLIMIT_AS, 96U << 20}};
  const TRunResult result = RunMapfix({"-m", path}, options);
  EXPECT_TRUE(ShowsFileError(result, "EOutOfMemory", "Out of memory"));
  EXPECT_TRUE(HoldsBytes(path, content));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"big.map"});

  // The same file rewrites once memory allows.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, Rewritten(content)));
}

}  // namespace
}  // namespace mapfix_test
