#include "maprewrite/file_layer/rewrite_journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "maprewrite/file_layer/file_claim.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/in_place_rewrite.h"
#include "maprewrite/file_layer/name_resolution.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

constexpr std::array<char, 8> kMagic = {'F', 'W', 'J', 'O', 'U', 'R', 'N', '2'};
// What is read, written and summed at a time: the memory a journal takes,
// whatever the size of the file. A whole number of units.
constexpr std::size_t kPiece = std::size_t{1} << 20;
static_assert(kPiece % kJournalUnit == 0);
constexpr std::size_t kUnitsPerPiece = kPiece / kJournalUnit;
constexpr std::string_view kMarkKind = "journal";
constexpr std::string_view kMarkPrefix = "v1";
constexpr std::string_view kJournalExtension = ".journal";
constexpr std::size_t kNameDigits = 16;

// What ties a journal to its file and its mark, and what proves it whole.
// The inode generation tells a file from a later one that got the same
// inode number, where the file system keeps one. No device number: it may
// change when the system starts again.
struct TJournalHeader {
  std::array<char, 8> magic{};
  std::uint64_t uid = 0;
  std::uint64_t inode = 0;
  std::uint64_t has_generation = 0;
  std::uint64_t generation = 0;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t unit = 0;
  std::uint64_t content_sum = 0;  // of the new content
  std::uint64_t units_sum = 0;    // of the units' sums
  std::uint64_t header_sum = 0;   // of the bytes above
};
static_assert(std::is_trivially_copyable_v<TJournalHeader>);
static_assert(sizeof(TJournalHeader) == 8 + 10 * 8, "no padding");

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

struct TGeneration {
  bool known = false;
  std::uint64_t value = 0;
};

TGeneration GenerationOf(int fd) {
  int generation = 0;
  if (Sys().Ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return {};
  return {true, static_cast<unsigned>(generation)};
}

// The units cover the file as far as it reaches at any moment of the
// rewrite: the larger of its two sizes.
std::uint64_t ExtentOf(const TJournalHeader& header) {
  return std::max(header.old_size, header.new_size);
}
std::uint64_t UnitCount(std::uint64_t extent) { return (extent + kJournalUnit - 1) / kJournalUnit; }

// Unit i as the rewrite finds it: the old content, and zeros where the file
// was extended for the new one.
std::string_view OldForm(std::string_view old_content, std::size_t extent, std::size_t i,
                         std::array<char, kJournalUnit>& buffer) {
  const std::size_t begin = i * kJournalUnit;
  const std::size_t end = std::min(begin + kJournalUnit, extent);
  if (end <= old_content.size()) return old_content.substr(begin, end - begin);
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (begin < old_content.size()) {
    std::memcpy(buffer.data(), old_content.data() + begin, old_content.size() - begin);
  }
  return {buffer.data(), end - begin};
}

// Unit i once the new content is written over it, before a shorter file is
// cut to its new size: new bytes, then old ones.
std::string_view NewForm(std::string_view old_content, std::string_view new_content,
                         std::size_t extent, std::size_t i, std::array<char, kJournalUnit>& buffer) {
  const std::size_t begin = i * kJournalUnit;
  const std::size_t end = std::min(begin + kJournalUnit, extent);
  if (end <= new_content.size()) return new_content.substr(begin, end - begin);
  const std::size_t from_new = begin < new_content.size() ? new_content.size() - begin : 0;
  std::memcpy(buffer.data(), new_content.data() + begin, from_new);
  std::memcpy(buffer.data() + from_new, old_content.data() + begin + from_new,
              end - begin - from_new);
  return {buffer.data(), end - begin};
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = Sys().Write(fd, bytes.data(), std::min(bytes.size(), kWriteChunkSize));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Writes the new content after the header, sending each piece to the disk
// while the next is written, so that the flush that follows has little to
// wait for. The hint may fail; the flush is what counts.
bool WriteContent(int fd, std::string_view content, TPieceSum& sum) {
  for (std::size_t at = 0; at < content.size(); at += kPiece) {
    const std::string_view piece = content.substr(at, kPiece);
    sum.Add(piece.data(), piece.size());
    if (!WriteAll(fd, piece)) return false;
    (void)Sys().SyncFileRange(fd, static_cast<off_t>(sizeof(TJournalHeader) + at),
                              static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

bool WriteUnits(int fd, std::string_view old_content, std::string_view new_content,
                TPieceSum& sum) {
  const std::size_t extent = std::max(old_content.size(), new_content.size());
  const std::size_t units = UnitCount(extent);
  std::vector<TUnitSums> sums(std::min(units, kPiece / sizeof(TUnitSums)));
  std::array<char, kJournalUnit> buffer{};
  for (std::size_t first = 0; first < units; first += sums.size()) {
    const std::size_t count = std::min(sums.size(), units - first);
    for (std::size_t k = 0; k < count; ++k) {
      const std::string_view old_form = OldForm(old_content, extent, first + k, buffer);
      sums[k].old_form = Checksum(old_form.data(), old_form.size());
      const std::string_view new_form = NewForm(old_content, new_content, extent, first + k, buffer);
      sums[k].new_form = Checksum(new_form.data(), new_form.size());
    }
    const std::string_view bytes(reinterpret_cast<const char*>(sums.data()),
                                 count * sizeof(TUnitSums));
    sum.Add(bytes.data(), bytes.size());
    if (!WriteAll(fd, bytes)) return false;
  }
  return true;
}

std::string RandomName() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // Early in boot there may be no entropy yet; the name only has to be
    // new, which O_EXCL checks.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(now.tv_nsec) * kPrime1) ^
            (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_sec);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kNameDigits, '0');
  for (char& c : name) {
    c = kHex[value & 0xF];
    value >>= 4;
  }
  return name;
}

std::string HexOf(std::uint64_t value) {
  std::array<char, 16> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return {digits.data(), result.ptr};
}

// The mark on the file: "v1 UID NAME SUM", its writer, the journal's name
// and its header's checksum.
struct TMark {
  std::uint64_t uid = 0;
  std::string name;
  std::uint64_t header_sum = 0;

  bool operator==(const TMark&) const = default;
};

std::string MarkValue(const TMark& mark) {
  return std::string(kMarkPrefix) + " " + std::to_string(mark.uid) + " " + mark.name + " " +
         HexOf(mark.header_sum);
}

bool ParseNumber(std::string_view text, std::uint64_t& value, int base) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Only the exact form is a mark; a name of anything but hexadecimal digits
// could lead out of the folder.
std::optional<TMark> ParseMark(std::string_view value) {
  std::array<std::string_view, 4> words;
  for (std::string_view& word : words) {
    const std::size_t blank = value.find(' ');
    word = value.substr(0, blank);
    value = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
  }
  TMark mark;
  if (!value.empty() || words[0] != kMarkPrefix || !ParseNumber(words[1], mark.uid, 10) ||
      words[2].size() != kNameDigits ||
      words[2].find_first_not_of("0123456789abcdef") != std::string_view::npos ||
      !ParseNumber(words[3], mark.header_sum, 16)) {
    return std::nullopt;
  }
  mark.name = words[2];
  return mark;
}

// The file's mark; none where it has none, or where its file system keeps
// no extended attributes. A mark that cannot be read is not taken for no
// mark: the file may be a mix. Raises EFOpenError then.
std::optional<TMark> ReadMark(int fd, const std::string& file_name) {
  const std::string name = MarkName(std::string(kMarkKind));
  if (name.empty()) return std::nullopt;
  std::array<char, 128> value{};
  const ssize_t got = Sys().Fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (got < 0) {
    if (errno == ENODATA || errno == ENOTSUP || errno == ERANGE) return std::nullopt;
    RaiseOpenError(file_name);
  }
  return ParseMark(std::string_view(value.data(), static_cast<std::size_t>(got)));
}

// Takes a journal away; one that cannot be removed is emptied, so that it
// takes no room. No mark names it any more, so it is never applied.
void RemoveJournal(int folder_fd, const std::string& name, int journal_fd) {
  if (Sys().UnlinkAt(folder_fd, name.c_str(), 0) == 0) {
    Sys().Fsync(folder_fd);
  } else if (Sys().Ftruncate(journal_fd, 0) == 0) {
    Sys().Fsync(journal_fd);
  }
}

// Errors that say there is no place for a journal, as opposed to a write
// that failed.
bool IsNoPlace(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOTSUP ||
         error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

}  // namespace

TRewriteJournal::TBegun TRewriteJournal::Begin(int file_fd, const struct stat& status,
                                               std::string_view old_content,
                                               std::string_view new_content) {
  const std::string mark_name = MarkName(std::string(kMarkKind));
  if (mark_name.empty()) return TBegun::kNoPlace;
  folder_ = OpenStateFolder(TStateFolder::kUsers, true);
  if (!folder_.IsOpen()) folder_ = OpenStateFolder(TStateFolder::kFallback, true);
  if (!folder_.IsOpen()) return TBegun::kNoPlace;
  file_fd_ = file_fd;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 8 && !journal_.IsOpen(); ++attempt) {
    name_ = RandomName();
    const std::string file = name_ + std::string(kJournalExtension);
    journal_ = TFileHandle(Sys().OpenAt(folder_.Fd(), file.c_str(), kFlags, 0600));
    if (!journal_.IsOpen() && errno != EEXIST) break;
  }
  const auto give_up = [this](TBegun how) {
    const int error = errno;
    Discard();
    errno = error;
    return how;
  };
  if (!journal_.IsOpen()) return give_up(IsNoPlace(errno) ? TBegun::kNoPlace : TBegun::kFailed);

  const TGeneration generation = GenerationOf(file_fd);
  TJournalHeader header;
  header.magic = kMagic;
  header.uid = ::geteuid();
  header.inode = status.st_ino;
  header.has_generation = generation.known ? 1 : 0;
  header.generation = generation.value;
  header.old_size = old_content.size();
  header.new_size = new_content.size();
  header.unit = kJournalUnit;
  // The sums are known only once the rest is written: the header goes last.
  TPieceSum content_sum;
  TPieceSum units_sum;
  const TJournalHeader placeholder{};
  if (Sys().Flock(journal_.Fd(), LOCK_EX | LOCK_NB) != 0 ||
      !WriteAll(journal_.Fd(), std::string_view(reinterpret_cast<const char*>(&placeholder),
                                                sizeof placeholder)) ||
      !WriteContent(journal_.Fd(), new_content, content_sum) ||
      !WriteUnits(journal_.Fd(), old_content, new_content, units_sum)) {
    return give_up(TBegun::kFailed);
  }
  header.content_sum = content_sum.Value();
  header.units_sum = units_sum.Value();
  header.header_sum = HeaderSum(header);
  if (!WriteFullyAt(journal_.Fd(),
                    std::string_view(reinterpret_cast<const char*>(&header), sizeof header), 0) ||
      Sys().Fsync(journal_.Fd()) != 0 || Sys().Fsync(folder_.Fd()) != 0) {
    return give_up(TBegun::kFailed);
  }
  // The journal and every entry that leads to it are on disk; only now may
  // the mark send a later run to it.
  const std::string mark =
      MarkValue(TMark{static_cast<std::uint64_t>(::geteuid()), name_, header.header_sum});
  if (Sys().Fsetxattr(file_fd, mark_name.c_str(), mark.data(), mark.size(), XATTR_CREATE) != 0) {
    return give_up(IsNoPlace(errno) ? TBegun::kNoPlace : TBegun::kFailed);
  }
  if (Sys().Fsync(file_fd) != 0) {
    const int error = errno;
    Sys().Fremovexattr(file_fd, mark_name.c_str());
    errno = error;
    return give_up(TBegun::kFailed);
  }
  return TBegun::kJournalled;
}

void TRewriteJournal::Discard() {
  if (journal_.IsOpen()) {
    RemoveJournal(folder_.Fd(), name_ + std::string(kJournalExtension), journal_.Fd());
  }
  journal_ = TFileHandle();
  folder_ = TFileHandle();
  name_.clear();
  file_fd_ = -1;
}

bool TRewriteJournal::Remove() {
  if (!journal_.IsOpen()) return true;
  // The mark goes first, and for good: a mark that a power cut brought back
  // after its journal had gone would stop every later run.
  const std::string mark_name = MarkName(std::string(kMarkKind));
  if ((Sys().Fremovexattr(file_fd_, mark_name.c_str()) != 0 && errno != ENODATA) ||
      Sys().Fsync(file_fd_) != 0) {
    return false;
  }
  Discard();
  return true;
}

namespace {

// The journal that the mark names, in one of this user's private folders,
// locked against every other run.
struct TFoundJournal {
  TFileHandle folder;
  TFileHandle journal;
  std::string name;
  struct stat status {};
};

std::optional<TFoundJournal> FindJournal(const TMark& mark) {
  const std::string name = mark.name + std::string(kJournalExtension);
  for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
    TFoundJournal found;
    found.folder = OpenStateFolder(which, false);
    if (!found.folder.IsOpen()) continue;
    found.journal = TFileHandle(Sys().OpenAt(
        found.folder.Fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
        0));
    // Only a file of our own, with no other name that someone could reach
    // it by, is a journal.
    if (!found.journal.IsOpen() || Sys().Fstat(found.journal.Fd(), &found.status) != 0 ||
        !S_ISREG(found.status.st_mode) || found.status.st_uid != ::geteuid() ||
        found.status.st_nlink != 1) {
      continue;
    }
    found.name = name;
    return found;
  }
  return std::nullopt;
}

// Whether the header is the one the mark names, written for this file, and
// the journal exactly as long as it says, before anything it claims is
// believed.
bool Matches(const TJournalHeader& header, const TMark& mark, const TFoundJournal& journal,
             int file_fd, const struct stat& file) {
  if (header.magic != kMagic || HeaderSum(header) != header.header_sum ||
      header.header_sum != mark.header_sum || header.uid != mark.uid ||
      header.unit != kJournalUnit || header.inode != static_cast<std::uint64_t>(file.st_ino)) {
    return false;
  }
  const TGeneration generation = GenerationOf(file_fd);
  if (header.has_generation != 0 && generation.known && header.generation != generation.value) {
    return false;
  }
  const auto journal_size = static_cast<std::uint64_t>(journal.status.st_size);
  if (header.new_size > journal_size || header.old_size / kJournalUnit > journal_size) return false;
  return journal_size ==
         sizeof header + header.new_size + UnitCount(ExtentOf(header)) * sizeof(TUnitSums);
}

off_t UnitsOffset(const TJournalHeader& header) {
  return static_cast<off_t>(sizeof header + header.new_size);
}

// Reads a piece of the file, with zeros where the file ends before it.
bool ReadPiece(int fd, std::vector<char>& buffer, std::size_t size, std::uint64_t at) {
  buffer.assign(size, '\0');
  return ReadFullyAt(fd, buffer.data(), size, static_cast<off_t>(at)) >= 0;
}

// Reads exactly size bytes at offset into buffer; raises EReadError.
void ReadExactly(int fd, std::vector<char>& buffer, std::size_t size, std::uint64_t offset) {
  buffer.resize(size);
  if (ReadFullyAt(fd, buffer.data(), size, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(size)) {
    RaiseReadError();
  }
}

// The sum of size bytes of the journal from offset on, a piece at a time.
std::uint64_t SumOf(int journal_fd, std::uint64_t offset, std::uint64_t size) {
  std::vector<char> buffer;
  TPieceSum sum;
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    ReadExactly(journal_fd, buffer, count, offset + at);
    sum.Add(buffer.data(), count);
  }
  return sum.Value();
}

// Whether the journal is whole: what it flushed before the mark was set.
bool IsWhole(int journal_fd, const TJournalHeader& header) {
  return SumOf(journal_fd, sizeof header, header.new_size) == header.content_sum &&
         SumOf(journal_fd, static_cast<std::uint64_t>(UnitsOffset(header)),
               UnitCount(ExtentOf(header)) * sizeof(TUnitSums)) == header.units_sum;
}

enum class TFileState {
  kComplete,   // the new content, whole: only the mark and journal remain
  kResumable,  // every unit old or new, at a size the rewrite gave it
  kChanged,    // something the rewrite did not do
};

TFileState Judge(int file_fd, std::uint64_t file_size, int journal_fd,
                 const TJournalHeader& header) {
  std::vector<char> file_piece;
  std::vector<char> journal_piece;
  if (file_size == header.new_size) {
    bool same = true;
    for (std::uint64_t at = 0; same && at < file_size; at += kPiece) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, file_size - at));
      if (!ReadPiece(file_fd, file_piece, size, at)) RaiseReadError();
      ReadExactly(journal_fd, journal_piece, size, sizeof header + at);
      same = file_piece == journal_piece;
    }
    if (same) return TFileState::kComplete;
  }
  const std::uint64_t extent = ExtentOf(header);
  // Before a longer file is extended it can only be untouched.
  const bool only_old = file_size == header.old_size && file_size < extent;
  if (file_size != extent && !only_old) return TFileState::kChanged;
  std::vector<TUnitSums> sums(kUnitsPerPiece);
  for (std::uint64_t at = 0; at < extent; at += kPiece) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, extent - at));
    const std::size_t units = (size + kJournalUnit - 1) / kJournalUnit;
    const off_t sums_at =
        UnitsOffset(header) + static_cast<off_t>(at / kJournalUnit * sizeof(TUnitSums));
    if (!ReadPiece(file_fd, file_piece, size, at) ||
        ReadFullyAt(journal_fd, sums.data(), units * sizeof(TUnitSums), sums_at) !=
            static_cast<ssize_t>(units * sizeof(TUnitSums))) {
      RaiseReadError();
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

// Writes the new content from the journal over the file, a piece at a time.
void Apply(int file_fd, int journal_fd, const TJournalHeader& header) {
  std::vector<char> piece;
  for (std::uint64_t at = 0; at < header.new_size; at += kPiece) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, header.new_size - at));
    ReadExactly(journal_fd, piece, size, sizeof header + at);
    if (!WriteFullyAt(file_fd, std::string_view(piece.data(), size), static_cast<off_t>(at))) {
      RaiseWriteError();
    }
  }
  if (Sys().Ftruncate(file_fd, static_cast<off_t>(header.new_size)) != 0 ||
      Sys().Fsync(file_fd) != 0) {
    RaiseWriteError();
  }
}

}  // namespace

void FinishInterruptedRewrite(const std::string& file_name) {
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  std::optional<TMark> mark;
  struct stat first {};
  {
    // The usual case, no mark, costs an open and one look at the file.
    const TFileHandle probe(OpenPath(file_name, O_RDONLY | kFlags));
    if (!probe.IsOpen() || Sys().Fstat(probe.Fd(), &first) != 0) RaiseOpenError(file_name);
    if (!S_ISREG(first.st_mode)) return;  // refused by the load
    mark = ReadMark(probe.Fd(), file_name);
    if (!mark) return;
  }
  // A rewrite in place of another user's: only they can finish it, and the
  // file may be a mix until they do.
  if (mark->uid != static_cast<std::uint64_t>(::geteuid())) RaiseCreateError(file_name);
  const TFileHandle file(OpenPath(file_name, O_RDWR | kFlags));
  if (!file.IsOpen()) RaiseCreateError(file_name);
  struct stat status {};
  if (Sys().Flock(file.Fd(), LOCK_EX | LOCK_NB) != 0 || Sys().Fstat(file.Fd(), &status) != 0 ||
      !IsSameFile(first, status)) {
    RaiseOpenError(file_name);
  }
  // Looked at again under the lock: another run may have finished meanwhile.
  const std::optional<TMark> held = ReadMark(file.Fd(), file_name);
  if (!held) return;
  if (*held != *mark) RaiseCreateError(file_name);

  std::optional<TFoundJournal> found = FindJournal(*mark);
  if (!found) RaiseCreateError(file_name);
  if (Sys().Flock(found->journal.Fd(), LOCK_EX | LOCK_NB) != 0) RaiseOpenError(file_name);
  TJournalHeader header;
  const ssize_t got = ReadFullyAt(found->journal.Fd(), &header, sizeof header, 0);
  if (got < 0) RaiseReadError();
  if (static_cast<std::size_t>(got) != sizeof header ||
      !Matches(header, *mark, *found, file.Fd(), status) || !IsWhole(found->journal.Fd(), header)) {
    RaiseCreateError(file_name);
  }
  switch (Judge(file.Fd(), static_cast<std::uint64_t>(status.st_size), found->journal.Fd(),
                header)) {
    case TFileState::kChanged:
      RaiseCreateError(file_name);
    case TFileState::kResumable:
      Apply(file.Fd(), found->journal.Fd(), header);
      break;
    case TFileState::kComplete:
      break;
  }
  const std::string mark_name = MarkName(std::string(kMarkKind));
  if (Sys().Fremovexattr(file.Fd(), mark_name.c_str()) != 0) RaiseWriteError();
  if (Sys().Fsync(file.Fd()) != 0) {
    // Not surely gone: a mark that came back after its journal had gone
    // would stop every later run, so both stay for the next one.
    const std::string value = MarkValue(*mark);
    Sys().Fsetxattr(file.Fd(), mark_name.c_str(), value.data(), value.size(), 0);
    RaiseWriteError();
  }
  RemoveJournal(found->folder.Fd(), found->name, found->journal.Fd());
}

}  // namespace fw
