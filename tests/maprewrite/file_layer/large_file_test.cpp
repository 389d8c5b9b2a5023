// A file many times larger than the pieces it is read in, through the same
// steps as the map rewrite, against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "line_model.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

// Lines of any length up to a few hundred bytes, with every kind of break
// and ESC bytes among the rest, so that the seams between pieces fall at
// random places among them.
std::string LargeMap(std::size_t size) {
  std::mt19937 random(8086);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> kind(0, 9);
  const char* const breaks[] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r", "\n\n", "\r\r\n"};
  std::string text;
  text.reserve(size + 400);
  while (text.size() < size) {
    const int k = kind(random);
    text.append(static_cast<std::size_t>(length(random)),
                k == 0 ? '\x1b' : static_cast<char>('a' + k));
    text += breaks[kind(random) % 8];
    if (k == 1) text += '\x1b';
  }
  text.resize(size);  // a last line without a break
  return text;
}

class LargeFile : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, original_); }

  // The tool's rewrite, made through the given calls.
  void Rewrite(fw::TSystemCalls& calls) const {
    const fw::TFileSystem files(calls, "");
    fw::TStringList lines;
    lines.LoadFile(files, path_);
    lines.SetText(fw::ReplaceAll(lines.GetText(), "\x1b", ","));
    lines.SaveFile(files, path_);
  }

  const std::string original_ = LargeMap(std::size_t{24} << 20);
  TScratchDir scratch_;
  const std::string path_ = scratch_.File("large.map");
};

TEST_F(LargeFile, IsLoadedReplacedAndSavedAsTheModelSays) {
  std::string expected = fuzz::ModelJoin(fuzz::ModelSplit(original_));
  const fw::TFileSystem files(fw::SystemsOwnCalls(), "");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  fw::TText text = lines.GetText();
  ASSERT_TRUE(text == expected) << "the loaded text differs from the model";
  text = fw::ReplaceAll(std::move(text), "\x1b", ",");
  lines.SetText(std::move(text));
  lines.SaveFile(files, path_);
  for (char& c : expected) c = c == '\x1b' ? ',' : c;
  EXPECT_TRUE(ReadFileBytes(path_) == expected) << "the saved file differs from the model";
}

// The file is read as it is saved: a read that fails part-way is a read
// error then, and leaves the old content and nothing beside it.
TEST_F(LargeFile, AnyOfItsReadsFailingIsAReadErrorAndNothingChanges) {
  int reads = 0;
  {
    TFailingSystemCalls calls;
    Rewrite(calls);
    reads = calls.Count(TSystemCall::kPread);
  }
  ASSERT_GE(reads, 20);
  WriteFileBytes(path_, original_);
  for (const int nth : {1, 2, reads / 2, reads - 1}) {
    SCOPED_TRACE("read #" + std::to_string(nth));
    TFailingSystemCalls calls(TFault{TSystemCall::kPread, nth, EIO});
    EXPECT_THROW(Rewrite(calls), fw::EReadError);
    EXPECT_TRUE(calls.Struck());
    EXPECT_TRUE(ReadFileBytes(path_) == original_);
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"large.map"});
  }
}

// Its writes go on while the next pieces are made: a write that fails at
// any of them, or writes nothing, is a write error with the old content
// and nothing beside it; one that writes less, or a hint to the disk that
// fails, loses nothing.
struct TWriteFault {
  const char* name;
  TSystemCall call;
  // Which of its calls fails, from the first (1), the middle (0) or the
  // last (-1) of those a clean rewrite makes.
  int which;
  TFaultEffect effect;
  bool fails;
};

void PrintTo(const TWriteFault& c, std::ostream* out) { *out << c.name; }

class LargeFileWrite : public LargeFile, public ::testing::WithParamInterface<TWriteFault> {};

TEST_P(LargeFileWrite, FailsWithTheOldContentOrSucceedsWithTheNew) {
  const TWriteFault& c = GetParam();
  int count = 0;
  {
    TFailingSystemCalls calls;
    Rewrite(calls);
    count = calls.Count(c.call);
  }
  ASSERT_GE(count, 3);
  const std::string rewritten = ReadFileBytes(path_);
  WriteFileBytes(path_, original_);
  const int nth = c.which == 1 ? 1 : c.which == 0 ? count / 2 : count;
  TFailingSystemCalls calls(TFault{c.call, nth, ENOSPC, c.effect});
  if (c.fails) {
    EXPECT_THROW(Rewrite(calls), fw::EWriteError);
    EXPECT_TRUE(ReadFileBytes(path_) == original_);
  } else {
    Rewrite(calls);
    EXPECT_TRUE(ReadFileBytes(path_) == rewritten);
  }
  EXPECT_TRUE(calls.Struck());
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"large.map"});
}

constexpr TFaultEffect kFail = TFaultEffect::kFail;

INSTANTIATE_TEST_SUITE_P(
    Faults, LargeFileWrite,
    ::testing::Values(
        TWriteFault{"FirstWrite", TSystemCall::kPwrite, 1, kFail, true},
        TWriteFault{"MiddleWrite", TSystemCall::kPwrite, 0, kFail, true},
        TWriteFault{"LastWrite", TSystemCall::kPwrite, -1, kFail, true},
        TWriteFault{"MiddleWriteOfNothing", TSystemCall::kPwrite, 0, TFaultEffect::kZeroWrite,
                    true},
        TWriteFault{"MiddleShortWrite", TSystemCall::kPwrite, 0, TFaultEffect::kShortWrite, false},
        TWriteFault{"FirstHintToTheDisk", TSystemCall::kSyncFileRange, 1, kFail, false},
        TWriteFault{"LastHintToTheDisk", TSystemCall::kSyncFileRange, -1, kFail, false},
        TWriteFault{"SignalsNotHeld", TSystemCall::kSigprocmask, 1, kFail, false}),
    [](const ::testing::TestParamInfo<TWriteFault>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
