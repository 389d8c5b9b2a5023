// Each vector width of the line break pass against the pass a byte at a
// time, on texts long enough for many blocks, from either state a piece
// may end in: the machine's own choice alone would leave the others
// untested.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "maprewrite/line_list/line_break_blocks.h"
#include "random_text.h"

namespace fw::line_break_blocks {
namespace {

using TBlockPass = char* (*)(const char*, std::size_t, std::size_t&, char*, TLineState&, TByteSwap);

std::string Joined(const std::string& text, bool cr_open, TByteSwap swap, TBlockPass pass,
                   TLineState& state) {
  state = TLineState{.cr_open = cr_open, .any = cr_open, .ends_in_break = cr_open};
  // Exactly the room promised, so that a store past it is caught.
  std::vector<char> out(MaxJoinedSize(text.size()));
  std::size_t at = 0;
  char* end = out.data();
  if (pass != nullptr) end = pass(text.data(), text.size(), at, end, state, swap);
  end = JoinBytes(text.data() + at, text.size() - at, end, state, swap);
  return {out.data(), end};
}

void ExpectSameAsBytes(const std::string& text, TBlockPass pass) {
  for (const bool cr_open : {false, true}) {
    for (const TByteSwap swap : {TByteSwap{}, TByteSwap{'\x1b', ','}}) {
      TLineState bytes_state;
      TLineState blocks_state;
      const std::string expected = Joined(text, cr_open, swap, nullptr, bytes_state);
      ASSERT_EQ(Joined(text, cr_open, swap, pass, blocks_state), expected)
          << text.size() << " bytes, cr_open " << cr_open;
      ASSERT_EQ(blocks_state.cr_open, bytes_state.cr_open);
      ASSERT_EQ(blocks_state.ends_in_break, bytes_state.ends_in_break);
      ASSERT_EQ(blocks_state.any, bytes_state.any);
    }
  }
}

std::vector<std::pair<const char*, TBlockPass>> Passes() {
  std::vector<std::pair<const char*, TBlockPass>> passes{{"SSE2", JoinBlocksSse2}};
  if (HasAvx2()) passes.emplace_back("AVX2", JoinBlocksAvx2);
  return passes;
}

TEST(LineBreakBlocks, EveryWidthWritesWhatBytesWrite) {
  std::mt19937 random(2718);
  const std::string unix_lines = std::string(60, 'A') + "\x1b\n";
  const std::string dos_lines = std::string(60, 'A') + "\x1b\r\n";
  const std::vector<std::string> alphabets{kLineAlphabet, unix_lines, dos_lines, "\n",
                                           "\n\r",        "A\n",      "\r\n",    "\x1b"};
  for (const auto& [name, pass] : Passes()) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 60; ++round) {
      for (const std::string& alphabet : alphabets) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsBytes(RandomText(random, 3000, alphabet), pass));
      }
    }
    // Whole blocks of one kind each: lines of every length, runs of empty
    // lines, CR LF across a block's edge.
    for (std::size_t line = 0; line <= 130; ++line) {
      std::string unix_text;
      std::string dos_text;
      while (unix_text.size() < 1000) {
        unix_text += std::string(line, 'A') + "\n";
        dos_text += std::string(line, 'A') + "\r\n";
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBytes(unix_text, pass));
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBytes(dos_text, pass));
      ASSERT_NO_FATAL_FAILURE(
          ExpectSameAsBytes(std::string(line, 'A') + std::string(600, '\n'), pass));
    }
  }
}

}  // namespace
}  // namespace fw::line_break_blocks
