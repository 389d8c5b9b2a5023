#include "maprewrite/file_layer/journal/rewrite_journal.h"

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

#include "maprewrite/file_layer/journal/journal_format.h"
#include "maprewrite/file_layer/names/replacement_note_linux.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/names/volume_key.h"
#include "maprewrite/file_layer/stream/file_growth_linux.h"
#include "maprewrite/file_layer/stream/file_status.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/stream/name_resolution_posix.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

constexpr std::string_view kMarkKind = "journal";
constexpr std::string_view kMarkPrefix = "v2";
constexpr std::string_view kJournalExtension = ".journal";
constexpr std::size_t kNameDigits = 16;
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;

struct TGeneration {
  bool known = false;
  std::uint64_t value = 0;
};

// The request is declared for a long, which FUSE passes on whole, while
// ext4 and the others write an int at its start: room for the long, the
// int read from it.
using TGenerationBuffer = std::array<unsigned char, sizeof(long)>;

std::uint64_t GenerationValue(const TGenerationBuffer& written) {
  unsigned value = 0;
  std::memcpy(&value, written.data(), sizeof value);
  return value;
}

TGeneration GenerationOf(TSystemCalls& calls, int fd) {
  TGenerationBuffer generation{};
  if (calls.Ioctl(fd, FS_IOC_GETVERSION, generation.data()) != 0) return {};
  return {true, GenerationValue(generation)};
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

// The mark on the file. Its form is "v2 UID NAME PHASE [SUM] FOLDER":
// the writer, the journal's name, the phase ("pending", "active" with the
// header's checksum, "done"), and last, since it may hold blanks, the
// absolute path of the folder the journal lies in, so that a run in
// another environment finds it. The previous release wrote "v1 UID NAME
// SUM", an active mark whose journal lies in one of the state folders.
enum class TMarkPhase { kPending, kActive, kDone };

struct TMark {
  std::uint64_t uid = 0;
  std::string name;
  TMarkPhase phase = TMarkPhase::kActive;
  std::uint64_t header_sum = 0;
  std::string folder;  // empty in a mark of the older form

  bool operator==(const TMark&) const = default;
};

constexpr std::string_view kOlderMarkPrefix = "v1";
constexpr std::array<std::string_view, 3> kPhaseWords = {"pending", "active", "done"};
// Room for a folder's path and the rest; a longer value is no mark this
// version wrote.
constexpr std::size_t kMarkCapacity = PATH_MAX + 128;

std::string MarkValue(const TMark& mark) {
  std::string value = std::string(kMarkPrefix) + " " + std::to_string(mark.uid) + " " + mark.name +
                      " " + std::string(kPhaseWords[static_cast<std::size_t>(mark.phase)]);
  if (mark.phase == TMarkPhase::kActive) value += " " + HexOf(mark.header_sum);
  return value + " " + mark.folder;
}

bool ParseNumber(std::string_view text, std::uint64_t& value, int base) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string_view NextWord(std::string_view& value) {
  const std::size_t blank = value.find(' ');
  const std::string_view word = value.substr(0, blank);
  value = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
  return word;
}

// Only the exact form is a mark; a name of anything but hexadecimal digits
// could lead out of the folder.
std::optional<TMark> ParseMark(std::string_view value) {
  TMark mark;
  const std::string_view version = NextWord(value);
  const bool has_uid = ParseNumber(NextWord(value), mark.uid, 10);
  const std::string_view name = NextWord(value);
  if ((version != kMarkPrefix && version != kOlderMarkPrefix) || !has_uid ||
      name.size() != kNameDigits ||
      name.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  mark.name = name;
  if (version == kOlderMarkPrefix) {
    if (!ParseNumber(value, mark.header_sum, 16)) return std::nullopt;
    return mark;
  }
  const std::string_view phase = NextWord(value);
  const auto word = std::find(kPhaseWords.begin(), kPhaseWords.end(), phase);
  if (word == kPhaseWords.end()) return std::nullopt;
  mark.phase = static_cast<TMarkPhase>(word - kPhaseWords.begin());
  if (mark.phase == TMarkPhase::kActive && !ParseNumber(NextWord(value), mark.header_sum, 16)) {
    return std::nullopt;
  }
  if (value.empty() || value[0] != '/') return std::nullopt;
  mark.folder = value;
  return mark;
}

// What the file carries: no mark, a mark, or a mark of a form this version
// cannot read (damaged, or a later version's), which may stand for a
// rewrite that is not finished.
struct TMarkOnFile {
  bool present = false;
  std::optional<TMark> mark;
  bool keeps_none = false;  // the file system keeps no extended attributes
  // A note a crash cut short, left where it lies by a run without the
  // file's lock: it may be the first note of a live run, not yet written.
  bool damaged_note = false;
};

// Where a file system keeps no extended attributes, a note in the state
// folder that holds the journal plays the mark's part: named from the
// file's identity, so that every name of the file leads to it, and
// written and flushed wherever the mark would be. Its text is the
// identity, the mark, and the digits of the two, so that one a crash cut
// short is told from a whole one.
constexpr std::string_view kNoteExtension = ".rewriting";
// The next text of a note, until it takes the note's name.
constexpr std::string_view kNoteBeside = ".next";

// The identities a note of the file may be named from, the one it is given
// first: the volume's key (which survives a remount) or, before that, the
// device, then the inode, and the generation where the file system gives
// one, which tells a file from a later one with the same inode. Only a file
// system that has no generation goes without: a call that failed otherwise
// would name another note than the next run looks for. The one from the
// device is what an earlier build named a note from, still looked for so
// that a rewrite it left is finished; where the volume's inode numbers are
// not known to survive a remount, it is the only one.
struct TNoteIdentities {
  std::optional<std::string> lasting;
  std::string device;
};

TResult<TNoteIdentities> IdentitiesOf(TSystemCalls& calls, int fd, const struct stat& status) {
  std::string file = std::to_string(status.st_ino);
  TGenerationBuffer generation{};
  if (calls.Ioctl(fd, FS_IOC_GETVERSION, generation.data()) == 0) {
    file += " " + std::to_string(GenerationValue(generation));
  } else if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL && errno != ENOSYS) {
    return SystemFailure(TFailureKind::kOpen);
  }
  const TResult<TVolumeKey> volume = VolumeKeyOf(calls, fd, status);
  if (!volume) return volume.Failure();
  TNoteIdentities identities{std::nullopt, std::to_string(status.st_dev) + " " + file};
  if (volume->keeps_inodes && !volume->key.empty()) {
    identities.lasting = "volume " + volume->key + " " + file;
  }
  return identities;
}

std::string NoteText(const std::string& identity, const std::string& mark) {
  const std::string body = identity + "\n" + mark;
  return body + "\n" + NoteDigits(body);
}

// Where the mark of one file lies: on the file, or in its note.
struct TMarkPlace {
  int file_fd = -1;
  int folder_fd = -1;  // the note's folder; -1 for a mark on the file
  std::string note;
  std::string identity;
};

// Gives the note's next text the note's name; where exclusive, only if no
// note has it, failing with EEXIST otherwise. A folder whose file system
// cannot rename without replacing takes a second name instead.
int TakeNoteName(TSystemCalls& calls, int folder_fd, const std::string& beside,
                 const std::string& note, bool exclusive) {
  if (!exclusive) return calls.Rename(folder_fd, beside.c_str(), folder_fd, note.c_str(), 0);
  if (calls.Rename(folder_fd, beside.c_str(), folder_fd, note.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (calls.LinkAt(folder_fd, beside.c_str(), folder_fd, note.c_str(), 0) != 0) return -1;
  if (calls.UnlinkAt(folder_fd, beside.c_str(), 0) == 0) return 0;
  // A note of two names is none that a run reads.
  const int error = errno;
  (void)calls.UnlinkAt(folder_fd, note.c_str(), 0);
  errno = error;
  return -1;
}

int SetMarkAt(const TFileSystem& files, const TMarkPlace& place, const std::string& value,
              int flags) {
  if (place.folder_fd < 0) {
    const std::string name = MarkName(files, std::string(kMarkKind));
    return files.Calls().Fsetxattr(place.file_fd, name.c_str(), value.data(), value.size(), flags);
  }
  TSystemCalls& calls = files.Calls();
  const std::string text = NoteText(place.identity, value);
  // A note written where it lies could be cut short by a crash while the
  // journal it names is there, or read unwritten by another run: the text
  // takes the name whole instead, the first one without replacing any.
  const std::string beside = place.note + std::string(kNoteBeside);
  const TStatus written = WriteNoteFile(calls, place.folder_fd, beside, text, false);
  if (!written) {
    errno = written.Failure().reason.value();
    return -1;
  }
  if (TakeNoteName(calls, place.folder_fd, beside, place.note, flags == XATTR_CREATE) != 0) {
    const int error = errno;
    (void)calls.UnlinkAt(place.folder_fd, beside.c_str(), 0);
    errno = error;
    return -1;
  }
  if (calls.Fsync(place.folder_fd) == 0) return 0;
  // A first note that failed is not the run's mark: nothing would take it
  // away.
  if (flags == XATTR_CREATE) {
    const int error = errno;
    (void)calls.UnlinkAt(place.folder_fd, place.note.c_str(), 0);
    errno = error;
  }
  return -1;
}

int RemoveMarkAt(const TFileSystem& files, const TMarkPlace& place) {
  if (place.folder_fd < 0) {
    const std::string name = MarkName(files, std::string(kMarkKind));
    return files.Calls().Fremovexattr(place.file_fd, name.c_str());
  }
  return RemoveNoteFile(files.Calls(), place.folder_fd, place.note);
}

// The note for the file in the folder open at folder_fd, as a mark on the
// file would be read; none where there is none, or where it is another
// file's under the same digits, which is left to it. One that a crash cut
// short is removed where locked, the file's lock held: every note is
// written while the file holds one whole content, so it stands for no mix.
TResult<TMarkOnFile> ReadNote(const TFileSystem& files, const TMarkPlace& place, bool locked) {
  const TResult<std::optional<std::string>> read =
      ReadNoteFile(files.Calls(), place.folder_fd, place.note);
  if (!read) return read.Failure();
  if (!*read) return TMarkOnFile{false, std::nullopt, true};
  const std::string_view text = **read;
  const std::size_t last = text.rfind('\n');
  const std::size_t first = text.find('\n');
  if (last == std::string_view::npos || first == last ||
      NoteDigits(text.substr(0, last)) != text.substr(last + 1)) {
    if (!locked) return TMarkOnFile{false, std::nullopt, true, true};
    if (RemoveNoteFile(files.Calls(), place.folder_fd, place.note) != 0 && errno != ENOENT) {
      return SystemFailure(TFailureKind::kOpen);
    }
    return TMarkOnFile{false, std::nullopt, true};
  }
  if (text.substr(0, first) != place.identity) return TMarkOnFile{false, std::nullopt, true};
  return TMarkOnFile{true, ParseMark(text.substr(first + 1, last - first - 1)), true};
}

// The file's mark; none where it has none. A mark that cannot be read is not
// taken for no mark: the file may be a mix. A kOpen failure then. Where
// the file system keeps no extended attributes, keeps_none, and the mark is
// the note's in the folder that place names, if any.
TResult<TMarkOnFile> ReadMark(const TFileSystem& files, const TMarkPlace& place) {
  if (place.folder_fd >= 0) return ReadNote(files, place, true);
  const std::string name = MarkName(files, std::string(kMarkKind));
  if (name.empty()) return TMarkOnFile{};
  std::vector<char> value(kMarkCapacity);
  const ssize_t got =
      files.Calls().Fgetxattr(place.file_fd, name.c_str(), value.data(), value.size());
  if (got < 0) {
    if (errno == ENODATA) return TMarkOnFile{};
    if (errno == ENOTSUP) return TMarkOnFile{false, std::nullopt, true};
    if (errno == ERANGE) return TMarkOnFile{true, std::nullopt};
    return SystemFailure(TFailureKind::kOpen);
  }
  return TMarkOnFile{true,
                     ParseMark(std::string_view(value.data(), static_cast<std::size_t>(got)))};
}

// Takes a journal away, and true once that is on disk. One that cannot be
// removed is emptied, so that it takes no room; the mark that leads to it
// stays for the next run.
bool RemoveJournal(TSystemCalls& calls, int folder_fd, const std::string& name, int journal_fd) {
  if (calls.UnlinkAt(folder_fd, name.c_str(), 0) == 0) return calls.Fsync(folder_fd) == 0;
  if (calls.Ftruncate(journal_fd, 0) == 0) calls.Fsync(journal_fd);
  return false;
}

// Errors that say there is no place for a journal, as opposed to a write
// that failed.
bool IsNoPlace(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOTSUP ||
         error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

// Errors that say a private folder is not there to be had: none named, not
// private, on a file system that takes nothing. A shortage (of descriptors,
// of room, of memory) or a failing disk is none of these.
bool IsNoFolder(int error) { return IsNoPlace(error) || error == EINVAL; }

// A folder that does not take unnamed files.
bool IsNoUnnamedFile(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the open file the name; /proc is the way that needs no privilege,
// AT_EMPTY_PATH the one for a system without /proc.
int LinkOpenFile(TSystemCalls& calls, int fd, int dir_fd, const char* name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (calls.LinkAt(AT_FDCWD, path.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return calls.LinkAt(fd, "", dir_fd, name, AT_EMPTY_PATH);
}

constexpr int kNameAttempts = 8;

TResult<TMarkOnFile> ReadNotedMark(const TFileSystem& files, int fd, const struct stat& status,
                                   TMarkPlace& place, TFileHandle& folder, bool locked);

}  // namespace

int TRewriteJournal::SetMark(TPhase phase, int flags) {
  TMark mark{static_cast<std::uint64_t>(::geteuid()), name_, TMarkPhase::kPending, header_sum_,
             folder_path_};
  if (phase == TPhase::kActive) mark.phase = TMarkPhase::kActive;
  if (phase == TPhase::kDone) mark.phase = TMarkPhase::kDone;
  const TMarkPlace place{file_fd_, note_.empty() ? -1 : note_folder_.Fd(), note_, identity_};
  const int set = SetMarkAt(files_, place, MarkValue(mark), flags);
  if (set == 0) phase_ = phase;
  return set;
}

int TRewriteJournal::Unmark() {
  return RemoveMarkAt(files_, {file_fd_, note_.empty() ? -1 : note_folder_.Fd(), note_, identity_});
}

TResult<TRewriteJournal::TBegun> TRewriteJournal::Begin(int file_fd, const TFileStatus& status) {
  TSystemCalls& calls = files_.Calls();
  mark_name_ = MarkName(files_, std::string(kMarkKind));
  if (mark_name_.empty()) return TBegun::kNoPlace;
  // A mark still on the file after the load finished what it could is
  // another user's, or one this version cannot read: the file may be a mix
  // that only its writer can finish, so it is not rewritten over it.
  const TResult<TMarkOnFile> existing = ReadMark(files_, {file_fd, -1, "", ""});
  if (!existing) return AsKind(existing.Failure(), TFailureKind::kWrite);
  if (existing->present) return FailureOf(TFailureKind::kCreate, std::errc::file_exists);
  // Only a folder that is not there to be had is passed over; a shortage on
  // the way fails, rather than leave the rewrite without its journal.
  TResult<TOpenedStateFolder> chosen = OpenStateFolderFor(files_, file_fd);
  if (!chosen) {
    if (IsNoFolder(chosen.Failure().reason.value())) return TBegun::kNoPlace;
    return AsKind(chosen.Failure(), TFailureKind::kWrite);
  }
  folder_ = std::move(chosen->handle);
  folder_path_ = std::move(chosen->path);
  file_fd_ = file_fd;
  status_ = status;
  if (existing->keeps_none) {
    const TResult<TNoteIdentities> identities = IdentitiesOf(calls, file_fd, status);
    if (!identities) return GiveUp(AsKind(identities.Failure(), TFailureKind::kWrite));
    // A note that a remount may lose would leave the next run to take a
    // mix for the file: no overwrite where nothing can lead back to it.
    if (!identities->lasting) {
      return GiveUp(FailureOf(TFailureKind::kCreate, std::errc::operation_not_supported));
    }
    identity_ = *identities->lasting;
    // As over a mark: a note the load did not act on may stand for a mix,
    // in whichever folder a run looks for one.
    TMarkPlace found;
    TFileHandle found_folder;
    const TResult<TMarkOnFile> noted =
        ReadNotedMark(files_, file_fd, status, found, found_folder, true);
    if (!noted) return GiveUp(AsKind(noted.Failure(), TFailureKind::kWrite));
    if (noted->present) return GiveUp(FailureOf(TFailureKind::kCreate, std::errc::file_exists));
    // Where every later run looks, whatever its environment; the journal
    // may lie where only this one's leads, since the note names its folder.
    TResult<TOpenedStateFolder> notes = OpenNoteFolder(files_, file_fd);
    if (!notes) {
      if (!IsNoFolder(notes.Failure().reason.value())) {
        return GiveUp(AsKind(notes.Failure(), TFailureKind::kWrite));
      }
      Discard();
      return TBegun::kNoPlace;
    }
    note_folder_ = std::move(notes->handle);
    note_ = NoteFileName(identity_, kNoteExtension);
  }
  journal_ =
      TFileHandle(calls, calls.OpenAt(folder_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!journal_.IsOpen()) {
    if (IsNoUnnamedFile(errno)) {
      TResult<TBegun> begun = BeginNamed();
      if (!begun || *begun == TBegun::kNoPlace) return begun;
    } else {
      const TFailure failure = SystemFailure(TFailureKind::kWrite);
      if (!IsNoPlace(failure.reason.value())) return GiveUp(failure);
      Discard();
      return TBegun::kNoPlace;
    }
  }
  // Nobody else can reach an unnamed journal; the lock keeps a named one
  // from another run until this one lets go.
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

TResult<TRewriteJournal::TBegun> TRewriteJournal::BeginNamed() {
  TSystemCalls& calls = files_.Calls();
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  // The mark that leads to the name is on disk before the name is made, so
  // that no crash leaves a journal that nothing leads to.
  for (int attempt = 0; attempt < kNameAttempts && !journal_.IsOpen(); ++attempt) {
    name_ = RandomName();
    if (SetMark(TPhase::kPending, phase_ == TPhase::kNone ? XATTR_CREATE : XATTR_REPLACE) != 0) {
      const TFailure failure = SystemFailure(TFailureKind::kWrite);
      if (phase_ != TPhase::kNone || !IsNoPlace(failure.reason.value())) return GiveUp(failure);
      Discard();
      return TBegun::kNoPlace;
    }
    if (calls.Fsync(file_fd_) != 0) return GiveUp(SystemFailure(TFailureKind::kWrite));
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
  named_ = true;
  return TBegun::kJournalled;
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
  bool write_failed = false;
  const auto write = [this, &calls, &end, &write_failed](std::string_view bytes) -> TStatus {
    if (TStatus written = WriteFullyAt(calls, journal_.Fd(), bytes, end); !written) {
      write_failed = true;
      return written;
    }
    SendToDisk(calls, journal_.Fd(), end, bytes.size());
    end += bytes.size();
    return {};
  };
  if (TStatus sealed = SealJournalBody(calls, file_fd_, journal_.Fd(), write, header); !sealed) {
    // A read that failed leaves the journal to go with the object.
    if (!write_failed) return sealed.Failure();
    return GiveUp(sealed.Failure());
  }
  if (TStatus written =
          WriteFullyAt(calls, journal_.Fd(),
                       std::string_view(reinterpret_cast<const char*>(&header), sizeof header), 0);
      !written) {
    return GiveUp(written.Failure());
  }
  header_sum_ = header.header_sum;
  if (calls.Fsync(journal_.Fd()) != 0) return GiveUp(SystemFailure(TFailureKind::kWrite));
  // The pending mark is on disk before the name, the name before the
  // active mark: a crash at any point leaves a mark that leads to every
  // name there is.
  for (int attempt = 0; attempt < kNameAttempts && !named_; ++attempt) {
    name_ = RandomName();
    if (SetMark(TPhase::kPending, phase_ == TPhase::kNone ? XATTR_CREATE : XATTR_REPLACE) != 0) {
      const TFailure failure = SystemFailure(TFailureKind::kWrite);
      // The journal is then only the content's store, and stays unnamed.
      if (phase_ == TPhase::kNone && IsNoPlace(failure.reason.value())) return TBegun::kNoPlace;
      return GiveUp(failure);
    }
    if (calls.Fsync(file_fd_) != 0) return GiveUp(SystemFailure(TFailureKind::kWrite));
    const std::string file = name_ + std::string(kJournalExtension);
    if (LinkOpenFile(calls, journal_.Fd(), folder_.Fd(), file.c_str()) == 0) {
      named_ = true;
    } else if (errno != EEXIST) {
      return GiveUp(SystemFailure(TFailureKind::kWrite));
    }
  }
  if (!named_) return GiveUp(FailureOf(TFailureKind::kWrite, std::errc::file_exists));
  if (calls.Fsync(folder_.Fd()) != 0) return GiveUp(SystemFailure(TFailureKind::kWrite));
  if (SetMark(TPhase::kActive, XATTR_REPLACE) != 0 || calls.Fsync(file_fd_) != 0) {
    return GiveUp(SystemFailure(TFailureKind::kWrite));
  }
  marked_ = true;
  return TBegun::kJournalled;
}

void TRewriteJournal::Discard() {
  TSystemCalls& calls = files_.Calls();
  // Pending again before the journal goes: an active mark that a crash
  // brought back after its journal had gone would stop every later run. If
  // that cannot be had the journal stays, and the next run applies it to
  // the file, which is untouched.
  bool keep = false;
  if (phase_ == TPhase::kActive) {
    keep = SetMark(TPhase::kPending, XATTR_REPLACE) != 0 || calls.Fsync(file_fd_) != 0;
  }
  if (!keep && journal_.IsOpen() && named_) {
    keep =
        !RemoveJournal(calls, folder_.Fd(), name_ + std::string(kJournalExtension), journal_.Fd());
  }
  if (!keep && phase_ != TPhase::kNone && Unmark() == 0) calls.Fsync(file_fd_);
  journal_ = TFileHandle();
  folder_ = TFileHandle();
  note_folder_ = TFileHandle();
  name_.clear();
  note_.clear();
  identity_.clear();
  file_fd_ = -1;
  phase_ = TPhase::kNone;
  named_ = false;
  marked_ = false;
}

TStatus TRewriteJournal::Remove() {
  if (!journal_.IsOpen()) return {};
  if (phase_ != TPhase::kActive) {
    Discard();
    return {};
  }
  TSystemCalls& calls = files_.Calls();
  // Done first: a crash from here on leaves a mark that says the file is
  // whole and leads to the journal still to be removed.
  if (SetMark(TPhase::kDone, XATTR_REPLACE) != 0 || calls.Fsync(file_fd_) != 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  if (!RemoveJournal(calls, folder_.Fd(), name_ + std::string(kJournalExtension), journal_.Fd())) {
    return SystemFailure(TFailureKind::kWrite);
  }
  if (Unmark() != 0) return SystemFailure(TFailureKind::kWrite);
  // A done mark that a crash brings back only has the next run take it away.
  (void)calls.Fsync(file_fd_);
  journal_ = TFileHandle();
  folder_ = TFileHandle();
  note_folder_ = TFileHandle();
  note_.clear();
  identity_.clear();
  phase_ = TPhase::kNone;
  named_ = false;
  marked_ = false;
  return {};
}

namespace {

// The journal that the mark names, in one of this user's private folders,
// and the path of that folder.
struct TFoundJournal {
  TFileHandle folder;
  std::string folder_path;
  TFileHandle journal;
  std::string name;
  struct stat status {};
};

// The journal in the folder the mark names (for a mark of the older form,
// which names none, in either state folder); none where it is not there
// or is not provably ours. A shortage on the way is a failure: a journal
// not found is never taken for one that is not there.
TResult<std::optional<TFoundJournal>> FindJournal(const TFileSystem& files, const TMark& mark) {
  TSystemCalls& calls = files.Calls();
  const std::string name = mark.name + std::string(kJournalExtension);
  std::vector<std::string> paths;
  if (!mark.folder.empty()) {
    paths.push_back(mark.folder);
  } else {
    for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
      if (std::optional<std::string> path = StateFolderPath(files, which)) paths.push_back(*path);
    }
  }
  for (const std::string& path : paths) {
    TFoundJournal found;
    TResult<TFileHandle> folder = OpenPrivateFolder(files, path);
    if (!folder) {
      if (IsNoFolder(folder.Failure().reason.value())) continue;
      return folder.Failure();
    }
    found.folder = std::move(*folder);
    found.folder_path = path;
    found.journal = TFileHandle(
        calls, calls.OpenAt(found.folder.Fd(), name.c_str(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    if (!found.journal.IsOpen()) {
      if (IsNoPlace(errno)) continue;
      return SystemFailure(TFailureKind::kOpen);
    }
    // Only a file of our own, with no other name that someone could reach
    // it by, is a journal.
    if (calls.Fstat(found.journal.Fd(), &found.status) != 0) {
      return SystemFailure(TFailureKind::kOpen);
    }
    if (!S_ISREG(found.status.st_mode) || found.status.st_uid != ::geteuid() ||
        found.status.st_nlink != 1) {
      continue;
    }
    found.name = name;
    return std::optional<TFoundJournal>(std::move(found));
  }
  return std::optional<TFoundJournal>();
}

// Whether the header was written for this file.
bool IsForFile(TSystemCalls& calls, const TJournalHeader& header, int file_fd,
               const struct stat& file) {
  if (header.file_id != static_cast<std::uint64_t>(file.st_ino)) return false;
  const TGeneration generation = GenerationOf(calls, file_fd);
  return header.has_file_id2 == 0 || !generation.known || header.file_id2 == generation.value;
}

// Whether the header is the one the mark names, written for this file, and
// whole, before anything it claims is believed.
bool Matches(TSystemCalls& calls, const TJournalHeader& header, const TMark& mark,
             const TFoundJournal& journal, int file_fd, const struct stat& file) {
  return IsJournalHeader(header, static_cast<std::uint64_t>(journal.status.st_size)) &&
         header.header_sum == mark.header_sum && header.owner == mark.uid &&
         IsForFile(calls, header, file_fd, file);
}

// Why a rewrite left unfinished is left as it is, the file and the journal
// untouched: a failure shown as EFCreateError.
TFailure LeftAlone(std::errc reason) { return FailureOf(TFailureKind::kCreate, reason); }

bool IsOurs(const TMark& mark) { return mark.uid == static_cast<std::uint64_t>(::geteuid()); }

// Removes the journal found for a mark that leads to nothing the file needs:
// a kOpen failure when another run holds it, kWrite when it stays.
TStatus RemoveFoundJournal(TSystemCalls& calls, const TFoundJournal& found, int file_fd,
                           const struct stat& status) {
  if (calls.Flock(found.journal.Fd(), LOCK_EX | LOCK_NB) != 0) {
    return SystemFailure(TFailureKind::kOpen);
  }
  // Anyone who may write a file can copy another file's mark onto it: a
  // sealed journal of another file may be all that can finish that one.
  // One never sealed holds nothing that anything depends on.
  TJournalHeader header;
  const TResult<std::size_t> got =
      ReadFullyAt(calls, found.journal.Fd(), &header, sizeof header, 0);
  if (!got) return got.Failure();
  const bool sealed = *got == sizeof header &&
                      IsJournalHeader(header, static_cast<std::uint64_t>(found.status.st_size));
  // One that is still there stays led to by the mark.
  if ((!sealed || IsForFile(calls, header, file_fd, status)) &&
      !RemoveJournal(calls, found.folder.Fd(), found.name, found.journal.Fd())) {
    return FailureOf(TFailureKind::kWrite, std::errc::io_error);
  }
  return {};
}

// Takes the journal, if it is there and ours, and then the mark away: a
// rewrite that overwrote nothing yet, or that had finished.
TStatus CleanUp(const TFileSystem& files, const TMarkPlace& place, const struct stat& status,
                const TMark& mark) {
  const int file_fd = place.file_fd;
  TSystemCalls& calls = files.Calls();
  {
    // Closed again before the mark goes.
    const TResult<std::optional<TFoundJournal>> found = FindJournal(files, mark);
    if (!found) return found.Failure();
    if (*found) {
      if (TStatus removed = RemoveFoundJournal(calls, **found, file_fd, status); !removed) {
        return removed;
      }
    }
  }
  if (RemoveMarkAt(files, place) != 0) return SystemFailure(TFailureKind::kWrite);
  // What a crash left of a note's next text is this file's own.
  if (place.folder_fd >= 0) {
    (void)calls.UnlinkAt(place.folder_fd, (place.note + std::string(kNoteBeside)).c_str(), 0);
  }
  // A mark that a crash brings back leads to nothing left, and is only
  // taken away again: a failing flush is no reason to stop the load.
  (void)calls.Fsync(file_fd);
  return {};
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

// The note that stands for the mark of the file open at fd, in any folder
// a run of this user's looks in, with the folder held open in folder; none
// where there is none.
// Only a file system that keeps no marks has notes, so a run where marks
// work never looks for one. A shortage on the way is a failure: a note not
// found is never taken for one that is not there. Locked: the file's lock
// is held.
TResult<TMarkOnFile> ReadNotedMark(const TFileSystem& files, int fd, const struct stat& status,
                                   TMarkPlace& place, TFileHandle& folder, bool locked) {
  const TResult<TNoteIdentities> identities = IdentitiesOf(files.Calls(), fd, status);
  if (!identities) return identities.Failure();
  std::vector<std::string> names;
  if (identities->lasting) names.push_back(*identities->lasting);
  names.push_back(identities->device);
  const TResult<std::vector<std::string>> paths = NoteFolderPaths(files);
  if (!paths) return paths.Failure();
  for (const std::string& path : *paths) {
    TResult<TFileHandle> opened = OpenPrivateFolder(files, path);
    if (!opened) {
      if (IsNoFolder(opened.Failure().reason.value())) continue;
      return opened.Failure();
    }
    for (const std::string& identity : names) {
      place = {fd, opened->Fd(), NoteFileName(identity, kNoteExtension), identity};
      TResult<TMarkOnFile> noted = ReadNote(files, place, locked);
      if (!noted || noted->present || noted->damaged_note) {
        folder = std::move(*opened);
        return noted;
      }
    }
  }
  place = {fd, -1, "", identities->device};
  folder = TFileHandle();
  return TMarkOnFile{false, std::nullopt, true};
}

// The file's mark, or where it takes none, its note.
TResult<TMarkOnFile> ReadMarkOrNote(const TFileSystem& files, int fd, const struct stat& status,
                                    TMarkPlace& place, TFileHandle& folder, bool locked) {
  place = {fd, -1, "", ""};
  TResult<TMarkOnFile> read = ReadMark(files, place);
  if (!read || !read->keeps_none) return read;
  return ReadNotedMark(files, fd, status, place, folder, locked);
}

}  // namespace

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// What the first look at the file, without its lock, found.
struct TFirstLook {
  struct stat status {};
  std::optional<TMark> mark;
};

// The usual case, no mark, costs one read of it on the handle the load
// already holds: nothing more where nothing is left to finish.
TResult<std::optional<TFirstLook>> LookAtFile(const TFileSystem& files, int probe_fd,
                                              const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::optional<TFirstLook>();  // refused by the load
  TFirstLook look;
  look.status = status;
  // A mark of a form this version cannot read is not followed here; a
  // rewrite in place refuses to go over it.
  TMarkPlace place;
  TFileHandle folder;
  const TResult<TMarkOnFile> read = ReadMarkOrNote(files, probe_fd, status, place, folder, false);
  if (!read) return read.Failure();
  if (!read->mark && !read->damaged_note) return std::optional<TFirstLook>();
  look.mark = read->mark;
  return std::optional<TFirstLook>(look);
}

// Finishes the rewrite that the active mark on the file, open at file_fd
// and locked, tells of, then cleans up.
TStatus FinishActive(const TFileSystem& files, int file_fd, const struct stat& status,
                     const TMarkPlace& place, const TMark& mark) {
  TSystemCalls& calls = files.Calls();
  TResult<std::optional<TFoundJournal>> looked = FindJournal(files, mark);
  if (!looked) return looked.Failure();
  std::optional<TFoundJournal> found = std::move(*looked);
  if (!found) return LeftAlone(std::errc::no_such_file_or_directory);
  if (calls.Flock(found->journal.Fd(), LOCK_EX | LOCK_NB) != 0) {
    return SystemFailure(TFailureKind::kOpen);
  }
  TJournalHeader header;
  const TResult<std::size_t> got =
      ReadFullyAt(calls, found->journal.Fd(), &header, sizeof header, 0);
  if (!got) return got.Failure();
  if (*got != sizeof header || !Matches(calls, header, mark, *found, file_fd, status)) {
    return LeftAlone(std::errc::bad_message);
  }
  const TResult<bool> whole = IsWholeJournal(calls, found->journal.Fd(), header);
  if (!whole) return whole.Failure();
  if (!*whole) return LeftAlone(std::errc::bad_message);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const TResult<TFileState> state = JudgeFile(calls, file_fd, size, found->journal.Fd(), header);
  if (!state) return state.Failure();
  switch (*state) {
    case TFileState::kChanged:
      return LeftAlone(std::errc::operation_canceled);
    case TFileState::kResumable:
      if (TStatus applied = ApplyToFile(calls, file_fd, size, found->journal.Fd(), header);
          !applied) {
        return applied;
      }
      break;
    case TFileState::kComplete:
      break;
  }
  // Done, flushed, before the journal goes: a crash from here on leaves a
  // mark that leads the next run to whatever is left to clean up.
  TMark done = mark;
  done.phase = TMarkPhase::kDone;
  done.folder = found->folder_path;
  if (SetMarkAt(files, place, MarkValue(done), XATTR_REPLACE) != 0 || calls.Fsync(file_fd) != 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  found.reset();
  return CleanUp(files, place, status, done);
}

}  // namespace

TStatus FinishInterruptedRewrite(const TFileSystem& files, const TFileName& file_name) {
  TSystemCalls& calls = files.Calls();
  const TResult<TResolvedName> resolved = ResolveName(calls, file_name.Native());
  if (!resolved) return resolved.Failure();
  const TFileHandle probe(calls, calls.OpenAt(resolved->directory.Fd(), resolved->base.c_str(),
                                              O_RDONLY | O_NOFOLLOW | kOpenFlags, 0));
  if (!probe.IsOpen()) return SystemFailure(TFailureKind::kOpen);
  struct stat status {};
  if (calls.Fstat(probe.Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
  return FinishInterruptedRewriteAt(files, resolved->directory.Fd(), resolved->base, probe.Fd(),
                                    status);
}

TStatus FinishInterruptedRewriteAt(const TFileSystem& files, int dir_fd, const std::string& base,
                                   int probe_fd, const struct stat& probed) {
  TSystemCalls& calls = files.Calls();
  TResult<std::optional<TFirstLook>> looked = LookAtFile(files, probe_fd, probed);
  if (!looked || !*looked) return looked ? TStatus() : TStatus(looked.Failure());
  const struct stat first = (*looked)->status;
  std::optional<TMark> mark = (*looked)->mark;
  // A rewrite in place of another user's: only they can finish it, and the
  // file may be a mix until they do.
  if (mark && !IsOurs(*mark)) return LeftAlone(std::errc::permission_denied);
  // Opened again in the directory already checked, never through the path.
  const TFileHandle file(calls,
                         calls.OpenAt(dir_fd, base.c_str(), O_RDWR | O_NOFOLLOW | kOpenFlags, 0));
  if (!file.IsOpen()) {
    if (!mark) return {};
    return AsKind(SystemFailure(TFailureKind::kOpen), TFailureKind::kCreate);
  }
  if (calls.Flock(file.Fd(), LOCK_EX | LOCK_NB) != 0) {
    const TFailure failure = SystemFailure(TFailureKind::kOpen);
    // A note not yet whole may be a live run's; that run holds the lock.
    if (!mark && failure.reason == std::errc::operation_would_block) return {};
    return failure;
  }
  struct stat status {};
  if (calls.Fstat(file.Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
  if (!IsSameFile(first, status)) return FailureOf(TFailureKind::kOpen, std::errc::io_error);
  // Looked at again under the lock: another run may have finished meanwhile.
  TMarkPlace place;
  TFileHandle note_folder;
  const TResult<TMarkOnFile> again =
      ReadMarkOrNote(files, file.Fd(), status, place, note_folder, true);
  if (!again) return again.Failure();
  const std::optional<TMark> held = again->mark;
  if (!held) return {};
  // Made whole, the note the probe found unwritten, and its run then gone.
  if (!mark) {
    if (!IsOurs(*held)) return LeftAlone(std::errc::permission_denied);
    mark = held;
  }
  if (*held != *mark) return LeftAlone(std::errc::operation_canceled);
  // Pending: no old byte was overwritten yet; done: the file is whole.
  if (mark->phase != TMarkPhase::kActive) return CleanUp(files, place, status, *mark);
  return FinishActive(files, file.Fd(), status, place, *mark);
}

}  // namespace fw
