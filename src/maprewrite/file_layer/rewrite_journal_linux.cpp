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
#include <utility>
#include <vector>

#include "maprewrite/file_layer/file_growth_linux.h"
#include "maprewrite/file_layer/file_status.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/journal_format.h"
#include "maprewrite/file_layer/name_resolution_posix.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls_linux.h"

namespace fw {
namespace {

constexpr std::string_view kMarkKind = "journal";
constexpr std::string_view kMarkPrefix = "v1";
constexpr std::string_view kJournalExtension = ".journal";
constexpr std::size_t kNameDigits = 16;
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;

struct TGeneration {
  bool known = false;
  std::uint64_t value = 0;
};

TGeneration GenerationOf(TSystemCalls& calls, int fd) {
  int generation = 0;
  if (calls.Ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return {};
  return {true, static_cast<unsigned>(generation)};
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
// mark: the file may be a mix. A kOpen failure then.
TResult<std::optional<TMark>> ReadMark(const TFileSystem& files, int fd) {
  const std::string name = MarkName(files, std::string(kMarkKind));
  if (name.empty()) return std::optional<TMark>();
  std::array<char, 128> value{};
  const ssize_t got = files.Calls().Fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (got < 0) {
    if (errno == ENODATA || errno == ENOTSUP || errno == ERANGE) return std::optional<TMark>();
    return SystemFailure(TFailureKind::kOpen);
  }
  return ParseMark(std::string_view(value.data(), static_cast<std::size_t>(got)));
}

// Takes a journal away; one that cannot be removed is emptied, so that it
// takes no room. No mark names it any more, so it is never applied.
void RemoveJournal(TSystemCalls& calls, int folder_fd, const std::string& name, int journal_fd) {
  if (calls.UnlinkAt(folder_fd, name.c_str(), 0) == 0) {
    calls.Fsync(folder_fd);
  } else if (calls.Ftruncate(journal_fd, 0) == 0) {
    calls.Fsync(journal_fd);
  }
}

// Errors that say there is no place for a journal, as opposed to a write
// that failed.
bool IsNoPlace(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOTSUP ||
         error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

}  // namespace

TResult<TRewriteJournal::TBegun> TRewriteJournal::Begin(int file_fd, const TFileStatus& status) {
  TSystemCalls& calls = files_.Calls();
  const std::string mark_name = MarkName(files_, std::string(kMarkKind));
  if (mark_name.empty()) return TBegun::kNoPlace;
  TResult<TFileHandle> folder = OpenStateFolder(files_, TStateFolder::kUsers, true);
  if (!folder) folder = OpenStateFolder(files_, TStateFolder::kFallback, true);
  if (!folder) return TBegun::kNoPlace;
  folder_ = std::move(*folder);
  file_fd_ = file_fd;
  status_ = status;
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 8 && !journal_.IsOpen(); ++attempt) {
    name_ = RandomName();
    const std::string file = name_ + std::string(kJournalExtension);
    journal_ = TFileHandle(calls, calls.OpenAt(folder_.Fd(), file.c_str(), kFlags, 0600));
    if (!journal_.IsOpen() && errno != EEXIST) break;
  }
  if (!journal_.IsOpen()) {
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    if (!IsNoPlace(failure.reason.value())) return GiveUp(failure);
    Discard();
    return TBegun::kNoPlace;
  }
  if (calls.Flock(journal_.Fd(), LOCK_EX | LOCK_NB) != 0) {
    return GiveUp(SystemFailure(TFailureKind::kWrite));
  }
  const TJournalHeader placeholder{};
  if (TStatus written = WriteFullyAt(
          calls, journal_.Fd(),
          std::string_view(reinterpret_cast<const char*>(&placeholder), sizeof placeholder), 0);
      !written) {
    return GiveUp(written.Failure());
  }
  return TBegun::kJournalled;
}

TFailure TRewriteJournal::GiveUp(const TFailure& failure) {
  Discard();
  return failure;
}

TResult<TRewriteJournal::TBegun> TRewriteJournal::Seal(std::uint64_t new_size) {
  TSystemCalls& calls = files_.Calls();
  const TGeneration generation = GenerationOf(calls, file_fd_);
  TJournalHeader header = NewJournalHeader(static_cast<std::uint64_t>(status_.st_size), new_size);
  header.owner = ::geteuid();
  header.file_id = status_.st_ino;
  header.has_file_id2 = generation.known ? 1 : 0;
  header.file_id2 = generation.value;
  // The sums after the content, each piece sent to the disk while the next
  // is written (a hint; the flush is what counts); the header, whose sums
  // are known only then, last.
  std::uint64_t end = kContentOffset + new_size;
  const auto write = [this, &calls, &end](std::string_view bytes) -> TStatus {
    if (TStatus written = WriteFullyAt(calls, journal_.Fd(), bytes, end); !written) {
      return written;
    }
    SendToDisk(calls, journal_.Fd(), end, bytes.size());
    end += bytes.size();
    return {};
  };
  if (TStatus sealed = SealJournalBody(calls, file_fd_, journal_.Fd(), write, header); !sealed) {
    // A read that failed leaves the journal to go with the object.
    if (sealed.Failure().kind == TFailureKind::kRead) return sealed.Failure();
    return GiveUp(sealed.Failure());
  }
  if (TStatus written =
          WriteFullyAt(calls, journal_.Fd(),
                       std::string_view(reinterpret_cast<const char*>(&header), sizeof header), 0);
      !written) {
    return GiveUp(written.Failure());
  }
  if (calls.Fsync(journal_.Fd()) != 0 || calls.Fsync(folder_.Fd()) != 0) {
    return GiveUp(SystemFailure(TFailureKind::kWrite));
  }
  // The journal and every entry that leads to it are on disk; only now may
  // the mark send a later run to it.
  const std::string mark_name = MarkName(files_, std::string(kMarkKind));
  const std::string mark =
      MarkValue(TMark{static_cast<std::uint64_t>(::geteuid()), name_, header.header_sum});
  if (calls.Fsetxattr(file_fd_, mark_name.c_str(), mark.data(), mark.size(), XATTR_CREATE) != 0) {
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    if (IsNoPlace(failure.reason.value())) return TBegun::kNoPlace;
    return GiveUp(failure);
  }
  if (calls.Fsync(file_fd_) != 0) {
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    calls.Fremovexattr(file_fd_, mark_name.c_str());
    return GiveUp(failure);
  }
  marked_ = true;
  return TBegun::kJournalled;
}

void TRewriteJournal::Discard() {
  if (journal_.IsOpen()) {
    RemoveJournal(files_.Calls(), folder_.Fd(), name_ + std::string(kJournalExtension),
                  journal_.Fd());
  }
  journal_ = TFileHandle();
  folder_ = TFileHandle();
  name_.clear();
  file_fd_ = -1;
  marked_ = false;
}

TStatus TRewriteJournal::Remove() {
  if (!journal_.IsOpen()) return {};
  // The mark goes first, and for good: a mark that a power cut brought back
  // after its journal had gone would stop every later run.
  const std::string mark_name = MarkName(files_, std::string(kMarkKind));
  if (files_.Calls().Fremovexattr(file_fd_, mark_name.c_str()) != 0 && errno != ENODATA) {
    return SystemFailure(TFailureKind::kWrite);
  }
  if (files_.Calls().Fsync(file_fd_) != 0) return SystemFailure(TFailureKind::kWrite);
  Discard();
  return {};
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

std::optional<TFoundJournal> FindJournal(const TFileSystem& files, const TMark& mark) {
  TSystemCalls& calls = files.Calls();
  const std::string name = mark.name + std::string(kJournalExtension);
  for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
    TFoundJournal found;
    TResult<TFileHandle> folder = OpenStateFolder(files, which, false);
    if (!folder) continue;
    found.folder = std::move(*folder);
    found.journal = TFileHandle(
        calls, calls.OpenAt(found.folder.Fd(), name.c_str(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    // Only a file of our own, with no other name that someone could reach
    // it by, is a journal.
    if (!found.journal.IsOpen() || calls.Fstat(found.journal.Fd(), &found.status) != 0 ||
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
// whole, before anything it claims is believed.
bool Matches(TSystemCalls& calls, const TJournalHeader& header, const TMark& mark,
             const TFoundJournal& journal, int file_fd, const struct stat& file) {
  if (!IsJournalHeader(header, static_cast<std::uint64_t>(journal.status.st_size)) ||
      header.header_sum != mark.header_sum || header.owner != mark.uid ||
      header.file_id != static_cast<std::uint64_t>(file.st_ino)) {
    return false;
  }
  const TGeneration generation = GenerationOf(calls, file_fd);
  return header.has_file_id2 == 0 || !generation.known || header.file_id2 == generation.value;
}

// Overwrites the file, size bytes long, from the journal in the order the
// rewrite itself keeps, so that a kill at any moment of it leaves a state
// the journal tells, however often it comes: a file not yet at its larger
// size is extended and flushed before its first old byte is overwritten,
// and cut to a smaller one only once the new bytes are on disk.
TStatus ApplyToFile(TSystemCalls& calls, int file_fd, std::uint64_t size, int journal_fd,
                    const TJournalHeader& header) {
  const std::uint64_t extent = std::max(header.old_size, header.new_size);
  TFileHandle again;
  int write_fd = file_fd;
  if (size < extent) {
    const TResult<TGrowth> grown = GrowWithZeros(calls, file_fd, size, extent);
    if (!grown) return grown.Failure();
    if (calls.Fsync(file_fd) != 0) return SystemFailure(TFailureKind::kWrite);
    if (*grown == TGrowth::kWritten) {
      TResult<TFileHandle> opened = OpenAgain(calls, file_fd);
      if (!opened) return opened.Failure();
      again = std::move(*opened);
      write_fd = again.Fd();
    }
  }
  if (TStatus applied = ApplyJournal(calls, journal_fd, header,
                                     [&calls, write_fd](std::string_view bytes, std::uint64_t at) {
                                       return WriteFullyAt(calls, write_fd, bytes, at);
                                     });
      !applied) {
    return applied;
  }
  if ((header.new_size < extent &&
       (calls.Fsync(write_fd) != 0 ||
        calls.Ftruncate(write_fd, static_cast<off_t>(header.new_size)) != 0)) ||
      calls.Fsync(write_fd) != 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  return {};
}

}  // namespace

void FinishInterruptedRewrite(const TFileSystem& files, const TFileName& file_name) {
  TSystemCalls& calls = files.Calls();
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  std::optional<TMark> mark;
  struct stat first {};
  {
    // The usual case, no mark, costs an open and one look at the file.
    const TFileHandle probe =
        OpenPath(calls, file_name.Native(), O_RDONLY | kFlags).OrRaise(file_name.Bytes());
    if (calls.Fstat(probe.Fd(), &first) != 0) RaiseOpenError(file_name);
    if (!S_ISREG(first.st_mode)) return;  // refused by the load
    mark = ReadMark(files, probe.Fd()).OrRaise(file_name.Bytes());
    if (!mark) return;
  }
  // A rewrite in place of another user's: only they can finish it, and the
  // file may be a mix until they do.
  if (mark->uid != static_cast<std::uint64_t>(::geteuid())) RaiseCreateError(file_name);
  TResult<TFileHandle> opened = OpenPath(calls, file_name.Native(), O_RDWR | kFlags);
  if (!opened) RaiseCreateError(file_name);
  const TFileHandle file = std::move(*opened);
  struct stat status {};
  if (calls.Flock(file.Fd(), LOCK_EX | LOCK_NB) != 0 || calls.Fstat(file.Fd(), &status) != 0 ||
      !IsSameFile(first, status)) {
    RaiseOpenError(file_name);
  }
  // Looked at again under the lock: another run may have finished meanwhile.
  const std::optional<TMark> held = ReadMark(files, file.Fd()).OrRaise(file_name.Bytes());
  if (!held) return;
  if (*held != *mark) RaiseCreateError(file_name);

  std::optional<TFoundJournal> found = FindJournal(files, *mark);
  if (!found) RaiseCreateError(file_name);
  if (calls.Flock(found->journal.Fd(), LOCK_EX | LOCK_NB) != 0) RaiseOpenError(file_name);
  TJournalHeader header;
  const std::size_t got =
      ReadFullyAt(calls, found->journal.Fd(), &header, sizeof header, 0).OrRaise(file_name.Bytes());
  if (got != sizeof header || !Matches(calls, header, *mark, *found, file.Fd(), status) ||
      !IsWholeJournal(calls, found->journal.Fd(), header).OrRaise(file_name.Bytes())) {
    RaiseCreateError(file_name);
  }
  switch (JudgeFile(calls, file.Fd(), static_cast<std::uint64_t>(status.st_size),
                    found->journal.Fd(), header)
              .OrRaise(file_name.Bytes())) {
    case TFileState::kChanged:
      RaiseCreateError(file_name);
    case TFileState::kResumable:
      ApplyToFile(calls, file.Fd(), static_cast<std::uint64_t>(status.st_size), found->journal.Fd(),
                  header)
          .OrRaise(file_name.Bytes());
      break;
    case TFileState::kComplete:
      break;
  }
  const std::string mark_name = MarkName(files, std::string(kMarkKind));
  if (calls.Fremovexattr(file.Fd(), mark_name.c_str()) != 0) RaiseWriteError();
  if (calls.Fsync(file.Fd()) != 0) {
    // Not surely gone: a mark that came back after its journal had gone
    // would stop every later run, so both stay for the next one.
    const std::string value = MarkValue(*mark);
    calls.Fsetxattr(file.Fd(), mark_name.c_str(), value.data(), value.size(), 0);
    RaiseWriteError();
  }
  RemoveJournal(calls, found->folder.Fd(), found->name, found->journal.Fd());
}

}  // namespace fw
