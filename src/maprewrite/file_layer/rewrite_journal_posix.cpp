#include "maprewrite/file_layer/rewrite_journal.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/in_place_rewrite.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls.h"
#include "shell/error_classes.h"

namespace fw {
namespace {

// Keeps ".NAME.journal" within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameStem = 200;
constexpr std::array<char, 8> kMagic = {'F', 'W', 'J', 'O', 'U', 'R', 'N', '1'};

// What ties a journal to its file, and what proves it complete. The inode
// generation tells a file from a later one that got the same inode number,
// where the file system keeps one. The device and the old size and time
// are for whoever looks at a journal.
struct TJournalHeader {
  std::array<char, 8> magic{};
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t has_generation = 0;
  std::uint64_t generation = 0;
  // The file before the rewrite.
  std::uint64_t old_size = 0;
  std::uint64_t old_mtime_seconds = 0;
  std::uint64_t old_mtime_nanoseconds = 0;
  std::uint64_t new_size = 0;
  std::uint64_t content_sum = 0;
  std::uint64_t header_sum = 0;  // of the bytes above
};
static_assert(std::is_trivially_copyable_v<TJournalHeader>);
static_assert(sizeof(TJournalHeader) == 8 + 10 * 8, "no padding");

std::uint64_t RotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// A 64-bit checksum that a torn or stale write cannot pass but by chance;
// four independent lanes keep it near memory speed.
std::uint64_t Checksum(const char* data, std::size_t size) {
  constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
  constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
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

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = Sys().Write(fd, bytes.data(), std::min(bytes.size(), kWriteChunkSize));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Writes the content after the header, sending each piece to the disk while
// the next is written, so that the flush that follows has little to wait
// for. The hint may fail; the flush is what counts.
bool WriteContent(int fd, std::string_view content) {
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  for (std::size_t at = 0; at < content.size(); at += kPiece) {
    if (!WriteAll(fd, content.substr(at, kPiece))) return false;
    (void)Sys().SyncFileRange(fd, static_cast<off_t>(sizeof(TJournalHeader) + at),
                              static_cast<off_t>(std::min(kPiece, content.size() - at)),
                              SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

// Errors that say the directory may not be written.
bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::string JournalNameBeside(const std::string& base_name) {
  return "." + base_name.substr(0, kMaxNameStem) + ".journal";
}

std::string JournalNameForInode(const struct stat& status) {
  return std::to_string(status.st_dev) + "." + std::to_string(status.st_ino) + ".journal";
}

bool TRewriteJournal::Create(const TJournalPlace& place, const struct stat& status) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if (place.dir_fd >= 0 && !place.base_name.empty()) {
    std::string name = JournalNameBeside(place.base_name);
    journal_ = TFileHandle(Sys().OpenAt(place.dir_fd, name.c_str(), kFlags, 0600));
    if (journal_.IsOpen()) {
      dir_fd_ = place.dir_fd;
      name_ = std::move(name);
      return true;
    }
    // A directory that may not be written, or a file of that name that is
    // not ours to replace: the state folder takes the journal.
    if (!IsRefusal(errno) && errno != EEXIST) return false;
  }
  own_dir_ = OpenStateFolder();
  if (!own_dir_.IsOpen()) return false;
  std::string name = JournalNameForInode(status);
  journal_ = TFileHandle(Sys().OpenAt(own_dir_.Fd(), name.c_str(), kFlags, 0600));
  if (!journal_.IsOpen()) return false;
  dir_fd_ = own_dir_.Fd();
  name_ = std::move(name);
  return true;
}

bool TRewriteJournal::Begin(int file_fd, const struct stat& status, const TJournalPlace& place,
                            std::string_view content) {
  if (!Create(place, status)) {
    own_dir_ = TFileHandle();
    return false;
  }
  const TGeneration generation = GenerationOf(file_fd);
  TJournalHeader header;
  header.magic = kMagic;
  header.device = status.st_dev;
  header.inode = status.st_ino;
  header.has_generation = generation.known ? 1 : 0;
  header.generation = generation.value;
  header.old_size = static_cast<std::uint64_t>(status.st_size);
  header.old_mtime_seconds = static_cast<std::uint64_t>(status.st_mtim.tv_sec);
  header.old_mtime_nanoseconds = static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  header.new_size = content.size();
  header.content_sum = Checksum(content.data(), content.size());
  header.header_sum = HeaderSum(header);
  // Locked, so that no other run takes it for one whose writer is gone; then
  // flushed with its name, so that it is whole on disk before it is needed.
  if (Sys().Flock(journal_.Fd(), LOCK_EX | LOCK_NB) != 0 ||
      !WriteAll(journal_.Fd(),
                std::string_view(reinterpret_cast<const char*>(&header), sizeof header)) ||
      !WriteContent(journal_.Fd(), content) || Sys().Fsync(journal_.Fd()) != 0 ||
      Sys().Fsync(dir_fd_) != 0) {
    Discard();
    return false;
  }
  return true;
}

void TRewriteJournal::Discard() {
  if (journal_.IsOpen()) Sys().UnlinkAt(dir_fd_, name_.c_str(), 0);
  journal_ = TFileHandle();
  own_dir_ = TFileHandle();
  dir_fd_ = -1;
  name_.clear();
}

bool TRewriteJournal::Remove() {
  if (!journal_.IsOpen()) return true;
  bool removed = Sys().UnlinkAt(dir_fd_, name_.c_str(), 0) == 0;
  if (removed) {
    // A failing flush is not reported: a journal that a power cut brings
    // back only finishes the rewrite again, to the same content.
    Sys().Fsync(dir_fd_);
  } else {
    removed = Sys().Ftruncate(journal_.Fd(), 0) == 0 && Sys().Fsync(journal_.Fd()) == 0;
  }
  journal_ = TFileHandle();
  own_dir_ = TFileHandle();
  dir_fd_ = -1;
  name_.clear();
  return removed;
}

namespace {

// Where a journal for the file may lie.
struct TJournalCandidate {
  std::string directory;
  std::string name;
};

// The file, locked against every other run, as finishing needs it.
struct TLockedFile {
  TFileHandle handle;
  struct stat status {};
  bool writable = true;
};

enum class TVerdict {
  kNotOurs,    // some other file that happens to have the name
  kTorn,       // its writer never finished it, so it never began the overwrite
  kOtherFile,  // the journal of a file that no longer has this inode
  kWhole,      // complete, pending the content's checksum
};

bool IsPrefixOfMagic(const char* bytes, std::size_t size) {
  return std::memcmp(bytes, kMagic.data(), size) == 0;
}

TVerdict Judge(const TJournalHeader& header, std::size_t got, off_t journal_size,
               const TLockedFile& file) {
  if (got < kMagic.size()) {
    return IsPrefixOfMagic(header.magic.data(), got) ? TVerdict::kTorn : TVerdict::kNotOurs;
  }
  if (header.magic != kMagic) return TVerdict::kNotOurs;
  if (got < sizeof header || HeaderSum(header) != header.header_sum ||
      static_cast<std::uint64_t>(journal_size) != sizeof header + header.new_size) {
    return TVerdict::kTorn;
  }
  // Not the device: its number may change when the system starts again
  // after a power cut, and the journal lies on the file's own file system
  // (beside it) or is named after the device (in the state folder).
  if (header.inode != static_cast<std::uint64_t>(file.status.st_ino)) return TVerdict::kOtherFile;
  const TGeneration generation = GenerationOf(file.handle.Fd());
  if (header.has_generation != 0 && generation.known && header.generation != generation.value) {
    return TVerdict::kOtherFile;
  }
  return TVerdict::kWhole;
}

// A journal never finished is taken away. A failure is not reported: such a
// journal is never applied, only found again.
void RemoveTorn(int dir_fd, const std::string& name) {
  if (Sys().UnlinkAt(dir_fd, name.c_str(), 0) == 0) Sys().Fsync(dir_fd);
}

void FinishFrom(const TJournalCandidate& candidate, const TLockedFile& file,
                const std::string& file_name) {
  const TFileHandle dir(
      Sys().Open(candidate.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.IsOpen()) RaiseOpenError(file_name);
  const TFileHandle journal(Sys().OpenAt(dir.Fd(), candidate.name.c_str(),
                                         O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                                         0));
  if (!journal.IsOpen()) {
    // Gone meanwhile, or another user's: neither is ours to finish.
    if (errno == ENOENT || errno == EACCES || errno == EPERM) return;
    RaiseOpenError(file_name);
  }
  struct stat journal_status {};
  if (Sys().Fstat(journal.Fd(), &journal_status) != 0) RaiseOpenError(file_name);
  // Only a journal of our own is trusted: whoever may write another could
  // make us write anything into the file.
  if (!S_ISREG(journal_status.st_mode) || journal_status.st_uid != ::geteuid()) return;
  if (Sys().Flock(journal.Fd(), LOCK_EX | LOCK_NB) != 0) {
    // Its writer still runs (on another inode that had this name).
    if (errno == EWOULDBLOCK) return;
    RaiseOpenError(file_name);
  }

  TJournalHeader header;
  const ssize_t got = ReadFullyAt(journal.Fd(), &header, sizeof header, 0);
  if (got < 0) RaiseReadError();
  const TVerdict verdict =
      Judge(header, static_cast<std::size_t>(got), journal_status.st_size, file);
  if (verdict == TVerdict::kNotOurs || verdict == TVerdict::kOtherFile) return;
  if (verdict == TVerdict::kTorn) return RemoveTorn(dir.Fd(), candidate.name);

  std::string content(header.new_size, '\0');
  const ssize_t read = ReadFullyAt(journal.Fd(), content.data(), content.size(), sizeof header);
  if (read < 0) RaiseReadError();
  if (static_cast<std::size_t>(read) != content.size() ||
      Checksum(content.data(), content.size()) != header.content_sum) {
    return RemoveTorn(dir.Fd(), candidate.name);
  }
  if (!file.writable) RaiseCreateError(file_name);
  const auto new_size = static_cast<off_t>(content.size());
  if (!WriteFullyAt(file.handle.Fd(), content, 0) ||
      Sys().Ftruncate(file.handle.Fd(), new_size) != 0 || Sys().Fsync(file.handle.Fd()) != 0) {
    RaiseWriteError();
  }
  // A journal left whole would later be applied again, over whatever the
  // file holds by then; emptied, it is only removed.
  if (Sys().UnlinkAt(dir.Fd(), candidate.name.c_str(), 0) == 0) {
    Sys().Fsync(dir.Fd());
  } else if (Sys().Ftruncate(journal.Fd(), 0) != 0 || Sys().Fsync(journal.Fd()) != 0) {
    RaiseWriteError();
  }
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opened for writing where that is allowed; a file that may only be read
// is still locked, so that a journal can be judged while no writer runs.
TLockedFile LockFile(const std::string& file_name) {
  TLockedFile file;
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  file.handle = TFileHandle(Sys().Open(file_name.c_str(), O_RDWR | kFlags, 0));
  if (!file.handle.IsOpen() && (IsRefusal(errno) || errno == ETXTBSY)) {
    file.writable = false;
    file.handle = TFileHandle(Sys().Open(file_name.c_str(), O_RDONLY | kFlags, 0));
  }
  if (!file.handle.IsOpen() || Sys().Fstat(file.handle.Fd(), &file.status) != 0 ||
      Sys().Flock(file.handle.Fd(), LOCK_EX | LOCK_NB) != 0) {
    RaiseOpenError(file_name);
  }
  return file;
}

}  // namespace

void FinishInterruptedRewrite(const std::string& file_name) {
  struct stat named {};
  if (Sys().FstatAt(AT_FDCWD, file_name.c_str(), &named, 0) != 0) RaiseOpenError(file_name);
  if (!S_ISREG(named.st_mode)) return;  // refused by the load
  char resolved[PATH_MAX];
  if (Sys().RealPath(file_name.c_str(), resolved) == nullptr) RaiseOpenError(file_name);
  const std::string real_path(resolved);
  std::vector<TJournalCandidate> candidates;
  candidates.push_back({DirectoryOf(real_path),
                        JournalNameBeside(real_path.substr(real_path.rfind('/') + 1))});
  if (std::optional<std::string> folder = StateFolderPath()) {
    candidates.push_back({std::move(*folder), JournalNameForInode(named)});
  }
  // The usual case, no journal, costs a look at each place and no more.
  std::vector<TJournalCandidate> present;
  for (TJournalCandidate& candidate : candidates) {
    struct stat status {};
    const std::string path = candidate.directory + "/" + candidate.name;
    if (Sys().FstatAt(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      present.push_back(std::move(candidate));
    } else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
      RaiseOpenError(file_name);
    }
  }
  if (present.empty()) return;
  const TLockedFile file = LockFile(file_name);
  if (!S_ISREG(file.status.st_mode)) return;
  for (const TJournalCandidate& candidate : present) FinishFrom(candidate, file, file_name);
}

}  // namespace fw
