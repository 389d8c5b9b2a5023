#include "maprewrite/line_list/text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/line_list/line_breaks.h"
#include "maprewrite/line_list/pattern_search.h"

namespace fw {

using TKind = TTextStage::TKind;

namespace {

// A replace of one byte by one, neither a line break: it moves no line
// boundary, so it gives the same text before the line breaks as after.
bool IsByteSwap(const TTextStage& stage) {
  return stage.kind == TKind::kReplace && stage.pattern.size() == 1 &&
         stage.replacement.size() == 1 && !IsLineBreak(stage.pattern[0]) &&
         !IsLineBreak(stage.replacement[0]);
}

}  // namespace

class TTextReader::TConverter {
 public:
  TConverter() = default;
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  TConverter(TConverter&&) = delete;
  TConverter& operator=(TConverter&&) = delete;
  virtual ~TConverter() = default;
  // Converts the next piece into out, which it replaces; last says that no
  // piece follows, so that what was held back comes out.
  virtual void Convert(std::string_view in, bool last, std::string& out) = 0;
  // The room ConvertInto needs for a piece of in bytes; 0 where it cannot
  // say, and only Convert is to be used.
  [[nodiscard]] virtual std::size_t Room(std::size_t) const { return 0; }
  // As Convert, at out, which has Room(in.size()) bytes; the end of what it
  // made.
  virtual char* ConvertInto(std::string_view, bool, char* out) { return out; }
};

namespace {

class TLineBreakConverter final : public TTextReader::TConverter {
 public:
  explicit TLineBreakConverter(TByteSwap swap) : swap_(swap) {}

  void Convert(std::string_view in, bool last, std::string& out) override {
    out.resize_and_overwrite(MaxJoinedSize(in.size()), [&](char* data, std::size_t) noexcept {
      return static_cast<std::size_t>(ConvertInto(in, last, data) - data);
    });
  }

  [[nodiscard]] std::size_t Room(std::size_t in) const override { return MaxJoinedSize(in); }

  char* ConvertInto(std::string_view in, bool last, char* out) override {
    char* end = JoinLines(in, out, state_, swap_);
    return last ? FinishLines(end, state_) : end;
  }

 private:
  TByteSwap swap_;
  TLineState state_;
};

class TByteConverter final : public TTextReader::TConverter {
 public:
  TByteConverter(char from, char to) : from_(from), to_(to) {}

  void Convert(std::string_view in, bool last, std::string& out) override {
    out.resize_and_overwrite(in.size(), [&](char* data, std::size_t) noexcept {
      return static_cast<std::size_t>(ConvertInto(in, last, data) - data);
    });
  }

  [[nodiscard]] std::size_t Room(std::size_t in) const override { return in; }

  char* ConvertInto(std::string_view in, bool, char* out) override {
    return std::transform(in.begin(), in.end(), out,
                          [this](char c) { return c == from_ ? to_ : c; });
  }

 private:
  char from_;
  char to_;
};

// Holds back at most the pattern's length less one byte at the end of a
// piece, where an occurrence may begin that the next piece completes.
class TPatternConverter final : public TTextReader::TConverter {
 public:
  TPatternConverter(std::string pattern, std::string replacement)
      : pattern_(std::move(pattern)), replacement_(std::move(replacement)), search_(pattern_) {}

  void Convert(std::string_view in, bool last, std::string& out) override {
    std::string_view work = in;
    if (!carry_.empty()) {
      carry_.append(in);
      work = carry_;
    }
    out.clear();
    std::size_t from = 0;
    for (std::size_t at = search_.Next(work, 0); at != TPatternSearch::kNone;
         at = search_.Next(work, from)) {
      out.append(work.substr(from, at - from)).append(replacement_);
      from = at + pattern_.size();
    }
    const std::size_t keep =
        last ? work.size()
             : std::max(from, work.size() - std::min(work.size(), pattern_.size() - 1));
    out.append(work.substr(from, keep - from));
    std::string rest(work.substr(keep));
    carry_ = std::move(rest);
  }

 private:
  std::string pattern_;
  std::string replacement_;
  TPatternSearch search_;
  std::string carry_;
};

}  // namespace

TText::TText(std::string bytes) {
  if (!bytes.empty()) bytes_ = std::make_shared<const std::string>(std::move(bytes));
}

TText::TText(std::shared_ptr<TStream> stream) : stream_(std::move(stream)) {}

TText TText::Then(TTextStage stage) && {
  if (stage.kind == TKind::kReplace && stage.pattern.empty()) return std::move(*this);
  if (stage.kind == TKind::kLineBreaks) {
    // Line breaks again, with nothing in between that could move one: the
    // text is already what they would make of it.
    auto last = std::find_if_not(stages_.rbegin(), stages_.rend(), IsByteSwap);
    if (last != stages_.rend() && last->kind == TKind::kLineBreaks) return std::move(*this);
  }
  stages_.push_back(std::move(stage));
  return std::move(*this);
}

TText TText::Then(TTextStage stage) const& { return TText(*this).Then(std::move(stage)); }

TText::operator std::string() const {
  std::string whole;
  TTextReader reader(*this);
  for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
    whole.append(piece);
  }
  return whole;
}

bool operator==(const TText& text, std::string_view bytes) {
  TTextReader reader(text);
  for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
    if (!bytes.starts_with(piece)) return false;
    bytes.remove_prefix(piece.size());
  }
  return bytes.empty();
}

std::ostream& operator<<(std::ostream& out, const TText& text) {
  return out << static_cast<std::string>(text);
}

TTextReader::TTextReader(const TText& text, std::size_t chunk)
    : text_(text), chunk_(std::max<std::size_t>(chunk, 1)) {
  const std::vector<TTextStage>& stages = text.Stages();
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const TTextStage& stage = stages[i];
    // A byte swap next to line breaks is done by the same pass.
    if (stage.kind == TKind::kLineBreaks ||
        (IsByteSwap(stage) && i + 1 < stages.size() && stages[i + 1].kind == TKind::kLineBreaks)) {
      TByteSwap swap;
      if (stage.kind != TKind::kLineBreaks) {
        swap = {stage.pattern[0], stage.replacement[0]};
        ++i;
      } else if (i + 1 < stages.size() && IsByteSwap(stages[i + 1])) {
        swap = {stages[i + 1].pattern[0], stages[i + 1].replacement[0]};
        ++i;
      }
      converters_.push_back(std::make_unique<TLineBreakConverter>(swap));
    } else if (stage.pattern.size() == 1 && stage.replacement.size() == 1) {
      converters_.push_back(
          std::make_unique<TByteConverter>(stage.pattern[0], stage.replacement[0]));
    } else {
      converters_.push_back(std::make_unique<TPatternConverter>(stage.pattern, stage.replacement));
    }
  }
  // A piece of the origin is only valid until its stream is read again,
  // which a writer comparing with the same stream may do: it is copied out.
  if (converters_.empty() && text.Stream()) {
    converters_.push_back(std::make_unique<TByteConverter>('\0', '\0'));
  }
  buffers_.resize(converters_.size());
}

TTextReader::~TTextReader() = default;

std::string_view TTextReader::NextOfOrigin() {
  std::string_view piece;
  if (text_.Stream()) {
    piece = text_.Stream()->ViewAt(offset_);
  } else {
    const std::string_view bytes = text_.Bytes();
    piece = bytes.substr(static_cast<std::size_t>(std::min<std::uint64_t>(offset_, bytes.size())));
  }
  piece = piece.substr(0, chunk_);
  offset_ += piece.size();
  if (piece.empty()) origin_done_ = true;
  return piece;
}

std::size_t TTextReader::Room() const {
  // Only a single pass knows its room before it runs.
  return converters_.size() == 1 ? converters_.front()->Room(chunk_) : 0;
}

std::size_t TTextReader::NextInto(char* out) {
  if (done_) return 0;
  const std::string_view piece = NextOfOrigin();
  char* end = converters_.front()->ConvertInto(piece, origin_done_, out);
  if (origin_done_) done_ = true;
  return static_cast<std::size_t>(end - out);
}

std::string_view TTextReader::Next() {
  while (!done_) {
    std::string_view piece = NextOfOrigin();
    for (std::size_t i = 0; i < converters_.size(); ++i) {
      converters_[i]->Convert(piece, origin_done_, buffers_[i]);
      piece = buffers_[i];
    }
    if (origin_done_) done_ = true;
    if (!piece.empty()) return piece;
  }
  return {};
}

}  // namespace fw
