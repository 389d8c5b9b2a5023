#include "maprewrite/line_list/line_join.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "maprewrite/line_list/line_buffer.h"
#include "maprewrite/line_list/parallel_for.h"

namespace fw {
namespace {

// Joins [at, end) into out and returns the end of what it wrote. A range
// that does not end with a break gets none: it may be the head of a line
// that goes on elsewhere.
char* JoinForward(const char* at, const char* const end, char* out) {
  while (at != end) {
    if (!IsLineBreak(*at)) {
      const char* const line_end = FindLineBreak(at + 1, end);
      std::memcpy(out, at, static_cast<std::size_t>(line_end - at));
      out += line_end - at;
      at = line_end;
      continue;
    }
    // One break ends the line; each further break in a row ends an empty
    // line. The worst inputs are nothing but such runs, so they get a loop
    // of their own.
    do {
      *out++ = '\r';
      *out++ = '\n';
      if (*at++ == '\r' && at != end && *at == '\n') ++at;
    } while (at != end && IsLineBreak(*at));
  }
  return out;
}

constexpr std::size_t kBlock = 16;
constexpr char kLineFeedBlock[kBlock + 1] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
constexpr char kCrLfBlock[2 * kBlock + 1] =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";

// The kBlock bytes before at are all LF and none of them ends a CR LF: the
// byte before the block is no CR.
bool IsRunOfLoneLineFeeds(const char* first, const char* at) {
  if (static_cast<std::size_t>(at - first) < kBlock || at[-1] != '\n' || at[-2] != '\n') {
    return false;
  }
  const char* const block = at - kBlock;
  return std::memcmp(block, kLineFeedBlock, kBlock) == 0 && (block == first || block[-1] != '\r');
}

// Joins [first, last) so that the result ends at out_end, working from the
// end. The joined form of any prefix is at least as long as the prefix, so
// when the result starts at or after first, in the same buffer, every byte
// lands at or after the place it is read from and none is overwritten
// before it has been read.
void JoinBackward(const char* const first, const char* at, char* out) {
  while (at != first) {
    if (IsRunOfLoneLineFeeds(first, at)) {
      // Text made of empty lines is the worst case; a block of them at a
      // time keeps it near the speed of ordinary text.
      at -= kBlock;
      out -= 2 * kBlock;
      std::memcpy(out, kCrLfBlock, 2 * kBlock);
      continue;
    }
    if (IsLineBreak(at[-1])) {
      // Seen from its end a break is an LF after a CR, or one lone byte.
      at -= (at[-1] == '\n' && at - 1 != first && at[-2] == '\r') ? 2 : 1;
      *--out = '\n';
      *--out = '\r';
      continue;
    }
    const char* const previous_break = FindLastLineBreak(first, at);
    const char* const line_start = previous_break == nullptr ? first : previous_break + 1;
    const auto length = static_cast<std::size_t>(at - line_start);
    out -= length;
    // Until the first break that grows, every line is already in place:
    // a slice without one, or one huge line, is not moved at all.
    if (out != line_start) std::memmove(out, line_start, length);
    at = line_start;
  }
}

// How the slices of a text share one buffer while they are joined at once.
// Slice i moves to start at out[i], at or after its old start, and may run
// over the start of the slices after it before those have read it. So each
// slice first puts aside its head, the part that lies before its own new
// start (where the slices before it will write), and joins that part from
// the copy; the rest it joins in place from the end, which is safe as for a
// single slice.
struct TJoinPlan {
  std::vector<std::size_t> out;
  std::vector<std::size_t> head;
  std::vector<std::size_t> aside_at;

  TJoinPlan(std::string_view text, const TSlicedCensus& census)
      : out(census.slices.size() + 1), head(census.slices.size()), aside_at(census.slices.size() + 1) {
    const std::vector<std::size_t>& bounds = census.bounds;
    for (std::size_t i = 0; i < census.slices.size(); ++i) {
      const TLineBreakCensus& slice = census.slices[i];
      // Each lone CR or lone LF grows by one byte.
      out[i + 1] = out[i] + (bounds[i + 1] - bounds[i]) + slice.cr + slice.lf - 2 * slice.cr_lf;
      std::size_t length = std::min(out[i], bounds[i + 1]) - bounds[i];
      // A CR LF stays whole on one side, so the head's breaks are its own.
      const std::size_t end = bounds[i] + length;
      if (length > 0 && end < bounds[i + 1] && text[end - 1] == '\r' && text[end] == '\n') ++length;
      head[i] = length;
      aside_at[i + 1] = aside_at[i] + length;
    }
  }
};

}  // namespace

std::size_t JoinedSize(std::size_t size, const TLineBreakCensus& census, bool ends_with_break) {
  return size + census.cr + census.lf - 2 * census.cr_lf + (size > 0 && !ends_with_break ? 2 : 0);
}

std::string JoinLines(std::string_view text, std::size_t joined_size) {
  std::string joined;
  ReserveLarge(joined, joined_size, joined_size);
  joined.resize_and_overwrite(joined_size, [text](char* data, std::size_t size) noexcept {
    char* const end = JoinForward(text.data(), text.data() + text.size(), data);
    if (end != data + size) {
      end[0] = '\r';
      end[1] = '\n';
    }
    return size;
  });
  return joined;
}

void JoinLinesInPlace(std::string& text, std::size_t joined_size, const TSlicedCensus& census) {
  const std::size_t size = text.size();
  const bool adds_break = size > 0 && !IsLineBreak(text.back());
  const std::size_t body = joined_size - (adds_break ? 2 : 0);
  const std::size_t slices = census.slices.size();

  std::optional<TJoinPlan> plan;
  std::unique_ptr<char[]> aside;
  if (slices > 1) {
    plan.emplace(text, census);
    const std::size_t aside_size = plan->aside_at[slices];
    aside.reset(new (std::nothrow) char[aside_size]);
    if (aside == nullptr) {
      plan.reset();
    } else {
      PopulateLarge(aside.get(), aside_size);
    }
  }
  char* data = nullptr;
  const std::vector<std::size_t>& bounds = census.bounds;
  const std::function<void(std::size_t)> put_aside = [&](std::size_t i) {
    std::memcpy(aside.get() + plan->aside_at[i], data + bounds[i], plan->head[i]);
  };
  const std::function<void(std::size_t)> join = [&](std::size_t i) {
    // A slice that stays where it is and holds no break that grows is in
    // its joined form already: no need to even scan it.
    const TLineBreakCensus& counted = census.slices[i];
    if (plan->out[i] == bounds[i] && counted.cr == counted.cr_lf &&
        counted.lf == counted.cr_lf) {
      return;
    }
    JoinBackward(data + bounds[i] + plan->head[i], data + bounds[i + 1], data + plan->out[i + 1]);
    JoinForward(aside.get() + plan->aside_at[i], aside.get() + plan->aside_at[i + 1],
                data + plan->out[i]);
  };
  text.resize_and_overwrite(joined_size, [&](char* buffer, std::size_t) noexcept {
    data = buffer;
    // The room the lines grow into has not been touched yet.
    PopulateLarge(data + size, joined_size - size);
    if (adds_break) {
      // Past the text's end, so nothing is overwritten.
      data[body] = '\r';
      data[body + 1] = '\n';
    }
    if (!plan) {
      JoinBackward(data, data + size, data + body);
    } else {
      // Every head is aside before any slice writes.
      ParallelFor(slices, put_aside);
      ParallelFor(slices, join);
    }
    return joined_size;
  });
}

}  // namespace fw
