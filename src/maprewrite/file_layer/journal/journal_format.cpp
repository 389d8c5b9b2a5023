#include "maprewrite/file_layer/journal/journal_format.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {
namespace {

constexpr std::array<char, 8> kMagic = {'F', 'W', 'J', 'O', 'U', 'R', 'N', '2'};
// What is read, written and summed at a time. A whole number of units.
constexpr std::size_t kPiece = std::size_t{1} << 20;
static_assert(kPiece % kJournalUnit == 0);
constexpr std::size_t kUnitsPerPiece = kPiece / kJournalUnit;

// The sums of one unit: as the rewrite found it, and as it leaves it.
struct TUnitSums {
  std::uint64_t old_form = 0;
  std::uint64_t new_form = 0;
};
static_assert(sizeof(TUnitSums) == 16, "no padding");

std::uint64_t RotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;

// A 64-bit checksum that a torn or stale write cannot pass but by chance;
// four independent lanes keep it near memory speed.
std::uint64_t Checksum(const char* data, std::size_t size) {
  std::array<std::uint64_t, 4> lanes = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + at + 8 * lane, sizeof word);
      lanes[lane] = RotateLeft(lanes[lane] + word * kPrime2, 31) * kPrime1;
    }
  }
  std::uint64_t sum = size;
  for (const std::uint64_t lane : lanes) sum = RotateLeft(sum ^ (lane * kPrime2), 27) * kPrime1;
  for (; at < size; ++at) {
    sum = RotateLeft(sum ^ static_cast<unsigned char>(data[at]) * kPrime1, 23) * kPrime2;
  }
  sum ^= sum >> 33;
  sum *= kPrime2;
  sum ^= sum >> 29;
  return sum;
}

// A checksum taken a piece at a time, so that neither side holds more than
// a piece; both cut at the same places.
class TPieceSum {
 public:
  void Add(const char* data, std::size_t size) {
    value_ = RotateLeft(value_ ^ Checksum(data, size), 17) * kPrime1;
  }
  [[nodiscard]] std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = kPrime2;
};

std::uint64_t HeaderSum(TJournalHeader header) {
  header.header_sum = 0;
  return Checksum(reinterpret_cast<const char*>(&header), sizeof header);
}

// The units cover the file as far as it reaches at any moment of the
// rewrite: the larger of its two sizes.
std::uint64_t ExtentOf(const TJournalHeader& header) {
  return std::max(header.old_size, header.new_size);
}
std::uint64_t UnitCount(std::uint64_t extent) { return (extent + kJournalUnit - 1) / kJournalUnit; }
std::uint64_t UnitsOffset(const TJournalHeader& header) { return sizeof header + header.new_size; }

// Reads exactly size bytes at offset into buffer.
TStatus ReadExactly(TSystemCalls& calls, int fd, std::vector<char>& buffer, std::size_t size,
                    std::uint64_t offset) {
  buffer.resize(size);
  return ReadExactlyAt(calls, fd, buffer.data(), size, offset);
}

// Reads a piece of the file, with zeros where the file ends before it.
TStatus ReadPiece(TSystemCalls& calls, int fd, std::vector<char>& buffer, std::size_t size,
                  std::uint64_t at) {
  buffer.assign(size, '\0');
  const TResult<std::size_t> got =
      ReadFullyAt(calls, fd, buffer.data(), size, static_cast<off_t>(at));
  if (!got) return got.Failure();
  return {};
}

// The sum of size bytes of the journal from offset on, a piece at a time.
TResult<std::uint64_t> SumOf(TSystemCalls& calls, int journal_fd, std::uint64_t offset,
                             std::uint64_t size) {
  std::vector<char> buffer;
  TPieceSum sum;
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    if (TStatus read = ReadExactly(calls, journal_fd, buffer, count, offset + at); !read) {
      return read.Failure();
    }
    sum.Add(buffer.data(), count);
  }
  return sum.Value();
}

}  // namespace

TJournalHeader NewJournalHeader(std::uint64_t old_size, std::uint64_t new_size) {
  TJournalHeader header;
  header.magic = kMagic;
  header.old_size = old_size;
  header.new_size = new_size;
  header.unit = kJournalUnit;
  return header;
}

TStatus SealJournalBody(TSystemCalls& calls, int file_fd, int journal_fd,
                        const std::function<TStatus(std::string_view)>& write,
                        TJournalHeader& header) {
  const std::uint64_t extent = ExtentOf(header);
  TPieceSum content_sum;
  TPieceSum units_sum;
  // The sums go out a piece at a time, as IsWholeJournal reads them back.
  std::vector<TUnitSums> sums;
  sums.reserve(kPiece / sizeof(TUnitSums));
  const auto flush_sums = [&]() {
    const std::string_view bytes(reinterpret_cast<const char*>(sums.data()),
                                 sums.size() * sizeof(TUnitSums));
    units_sum.Add(bytes.data(), bytes.size());
    sums.clear();
    return write(bytes);
  };
  std::vector<char> old_piece;
  std::vector<char> new_piece;
  for (std::uint64_t at = 0; at < extent; at += kPiece) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, extent - at));
    // Unit by unit as the rewrite finds it: the old content, and zeros
    // where the file was extended for the new one.
    if (TStatus read = ReadPiece(calls, file_fd, old_piece, size, at); !read) return read;
    if (at < header.old_size && header.old_size - at < size) {
      std::fill(old_piece.begin() + static_cast<long>(header.old_size - at), old_piece.end(), '\0');
    }
    // And once the new content is written over it, before a shorter file
    // is cut to its new size: new bytes, then old ones.
    new_piece = old_piece;
    if (at < header.new_size) {
      const auto from_new =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, header.new_size - at));
      std::vector<char> fresh;
      if (TStatus read = ReadExactly(calls, journal_fd, fresh, from_new, sizeof header + at);
          !read) {
        return read;
      }
      std::copy(fresh.begin(), fresh.end(), new_piece.begin());
      content_sum.Add(fresh.data(), fresh.size());
    }
    for (std::size_t begin = 0; begin < size; begin += kJournalUnit) {
      const std::size_t count = std::min(kJournalUnit, size - begin);
      sums.push_back(
          {Checksum(old_piece.data() + begin, count), Checksum(new_piece.data() + begin, count)});
      if (sums.size() == sums.capacity()) {
        if (TStatus written = flush_sums(); !written) return written;
      }
    }
  }
  if (!sums.empty()) {
    if (TStatus written = flush_sums(); !written) return written;
  }
  header.content_sum = content_sum.Value();
  header.units_sum = units_sum.Value();
  header.header_sum = HeaderSum(header);
  return {};
}

bool IsJournalHeader(const TJournalHeader& header, std::uint64_t journal_size) {
  if (header.magic != kMagic || HeaderSum(header) != header.header_sum ||
      header.unit != kJournalUnit) {
    return false;
  }
  // Sizes that the journal itself could not hold are not believed.
  if (header.new_size > journal_size || header.old_size / kJournalUnit > journal_size) return false;
  return journal_size ==
         sizeof header + header.new_size + UnitCount(ExtentOf(header)) * sizeof(TUnitSums);
}

TResult<bool> IsWholeJournal(TSystemCalls& calls, int journal_fd, const TJournalHeader& header) {
  const TResult<std::uint64_t> content = SumOf(calls, journal_fd, sizeof header, header.new_size);
  if (!content) return content.Failure();
  if (*content != header.content_sum) return false;
  const TResult<std::uint64_t> units = SumOf(calls, journal_fd, UnitsOffset(header),
                                             UnitCount(ExtentOf(header)) * sizeof(TUnitSums));
  if (!units) return units.Failure();
  return *units == header.units_sum;
}

TResult<TFileState> JudgeFile(TSystemCalls& calls, int file_fd, std::uint64_t file_size,
                              int journal_fd, const TJournalHeader& header) {
  std::vector<char> file_piece;
  std::vector<char> journal_piece;
  if (file_size == header.new_size) {
    bool same = true;
    for (std::uint64_t at = 0; same && at < file_size; at += kPiece) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, file_size - at));
      if (TStatus read = ReadPiece(calls, file_fd, file_piece, size, at); !read) {
        return read.Failure();
      }
      if (TStatus read = ReadExactly(calls, journal_fd, journal_piece, size, sizeof header + at);
          !read) {
        return read.Failure();
      }
      same = file_piece == journal_piece;
    }
    if (same) return TFileState::kComplete;
  }
  const std::uint64_t extent = ExtentOf(header);
  // Before a longer file is extended it can only be untouched; one that can
  // grow only by writing is on its way there, its new end zeros.
  const bool only_old = file_size >= header.old_size && file_size < extent;
  if (file_size != extent && !only_old) return TFileState::kChanged;
  std::vector<TUnitSums> sums(kUnitsPerPiece);
  for (std::uint64_t at = 0; at < extent; at += kPiece) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, extent - at));
    const std::size_t units = (size + kJournalUnit - 1) / kJournalUnit;
    const std::uint64_t sums_at = UnitsOffset(header) + at / kJournalUnit * sizeof(TUnitSums);
    if (TStatus read = ReadPiece(calls, file_fd, file_piece, size, at); !read) {
      return read.Failure();
    }
    if (TStatus read =
            ReadExactlyAt(calls, journal_fd, sums.data(), units * sizeof(TUnitSums), sums_at);
        !read) {
      return read.Failure();
    }
    for (std::size_t k = 0; k < units; ++k) {
      const std::size_t begin = k * kJournalUnit;
      const std::uint64_t sum =
          Checksum(file_piece.data() + begin, std::min(kJournalUnit, size - begin));
      if (sum != sums[k].old_form && (only_old || sum != sums[k].new_form)) {
        return TFileState::kChanged;
      }
    }
  }
  return TFileState::kResumable;
}

TStatus ApplyJournal(TSystemCalls& calls, int journal_fd, const TJournalHeader& header,
                     const std::function<TStatus(std::string_view, std::uint64_t)>& write_at) {
  std::vector<char> piece;
  for (std::uint64_t at = 0; at < header.new_size; at += kPiece) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, header.new_size - at));
    if (TStatus read = ReadExactly(calls, journal_fd, piece, size, sizeof header + at); !read) {
      return read;
    }
    if (TStatus written = write_at(std::string_view(piece.data(), size), at); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace fw
