// A text that the line list and the string replace hand to each other
// without holding it: where its bytes come from (a string, or a stream
// read from any offset), and the conversions composed over them, which run
// a chunk at a time, on one thread, whenever the text is read. Memory stays
// a few chunks whatever the text's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class TStream;

// How much of its origin a text reads at a time: large enough that a call
// moves a lot, small enough to stay in the cache while it is converted.
inline constexpr std::size_t kTextChunk = std::size_t{64} * 1024;

// One conversion over the whole text.
struct TTextStage {
  enum class TKind {
    kReplace,     // every occurrence of pattern becomes replacement
    kLineBreaks,  // every line followed by CR LF, the last one included
  };
  TKind kind = TKind::kLineBreaks;
  std::string pattern;
  std::string replacement;
};

class TText {
 public:
  TText() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a string is a text
  TText(std::string bytes);
  // NOLINTNEXTLINE(google-explicit-constructor)
  TText(const char* bytes) : TText(std::string(bytes)) {}
  // The content of the stream, from its first byte, as it is when read.
  explicit TText(std::shared_ptr<TStream> stream);

  // This text with one more conversion after the others. A conversion that
  // cannot change what the ones before it give is left out.
  [[nodiscard]] TText Then(TTextStage stage) &&;
  [[nodiscard]] TText Then(TTextStage stage) const&;

  // The stream the bytes come from; none for a text made from a string.
  [[nodiscard]] const std::shared_ptr<TStream>& Stream() const { return stream_; }
  [[nodiscard]] const std::vector<TTextStage>& Stages() const { return stages_; }
  // The bytes of a text made from a string, before its conversions.
  [[nodiscard]] std::string_view Bytes() const { return bytes_ ? *bytes_ : std::string_view(); }

  // The whole text in memory: for the small texts that callers hold.
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator std::string() const;

  friend bool operator==(const TText& text, std::string_view bytes);
  friend std::ostream& operator<<(std::ostream& out, const TText& text);

 private:
  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<TStream> stream_;
  std::vector<TTextStage> stages_;
};

// Reads a text through, a piece at a time.
class TTextReader {
 public:
  // chunk is how much of the origin is taken at a time; tests make it
  // small to put seams everywhere.
  explicit TTextReader(const TText& text, std::size_t chunk = kTextChunk);
  ~TTextReader();
  TTextReader(const TTextReader&) = delete;
  TTextReader& operator=(const TTextReader&) = delete;
  TTextReader(TTextReader&&) = delete;
  TTextReader& operator=(TTextReader&&) = delete;

  // The next piece of the text, empty only at its end; valid until the
  // next call. Raises EReadError when the stream cannot be read.
  std::string_view Next();

  // The room NextInto needs, so that the next piece is made straight where
  // it goes rather than copied there; 0 where this text cannot be.
  [[nodiscard]] std::size_t Room() const;
  // Makes the next piece at out, which has Room() bytes; how many it made,
  // which may be none before the end too. Raises as Next.
  std::size_t NextInto(char* out);
  [[nodiscard]] bool Done() const { return done_; }

  // One conversion between two pieces; defined with the reader.
  class TConverter;

 private:
  std::string_view NextOfOrigin();

  const TText& text_;
  std::size_t chunk_;
  std::uint64_t offset_ = 0;
  bool origin_done_ = false;
  bool done_ = false;
  std::vector<std::unique_ptr<TConverter>> converters_;
  std::vector<std::string> buffers_;
};

}  // namespace fw
