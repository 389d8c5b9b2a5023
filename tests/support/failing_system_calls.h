// System calls that fail on request: "the Nth call of kind K fails with
// errno E", or a write that writes less than asked, or nothing; the Nth may
// be counted among the calls on one subject only ("the 2nd flush of the
// file itself"), which keeps a fault on its call when calls elsewhere come
// and go. Every call is logged, so that a test can first record which calls
// an operation makes and then make each of them fail in turn. A test hands
// the object to what it tests in a TFileSystem of its own. Calls may come
// from several threads at once.
#pragma once

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace mapfix_test {

enum class TFaultEffect {
  kFail,        // returns -1 with the fault's errno
  kShortWrite,  // a write or pwrite writes half of what it was given
  kZeroWrite,   // a write or pwrite returns 0
};

// What a call acts on, as seen from the watched file (Watch): the file
// itself (its inode as it was when watched), its directory, a file beside
// it (the new file that replaces it), or a file or a folder elsewhere (the
// journal, a note, the state folder). A call on a name acts on what the name
// leads to, or, where it leads nowhere yet, on a new file in its directory;
// an unnamed file is made beside or elsewhere.
enum class TSubject { kAny, kTheFile, kItsDirectory, kBeside, kElsewhere, kFolderElsewhere };

struct TFault {
  fw::TSystemCall call;
  int nth = 1;  // counted from 1, per kind, from the object's creation
  int error = EIO;
  TFaultEffect effect = TFaultEffect::kFail;
  // Only the calls on this subject count towards nth.
  TSubject on = TSubject::kAny;
  // Only the calls with this name count towards nth: an extended
  // attribute's, or (contained in) the path a call is given.
  const char* named = nullptr;
  // Only the calls after the first that this names count towards nth: a
  // step named by the step it follows ("the file's flush after the
  // extension").
  struct TAfter {
    fw::TSystemCall call;
    TSubject on = TSubject::kAny;
    const char* named = nullptr;
  };
  std::optional<TAfter> after = std::nullopt;
};

// A fault on the nth call of the kind on the subject.
inline TFault On(TSubject subject, fw::TSystemCall call, int nth = 1, int error = EIO,
                 TFaultEffect effect = TFaultEffect::kFail) {
  TFault fault{call, nth, error, effect};
  fault.on = subject;
  return fault;
}
// The same, among the calls with that name (an attribute's, or in a path).
inline TFault Named(const char* name, TSubject subject, fw::TSystemCall call, int nth = 1,
                    int error = EIO) {
  TFault fault = On(subject, call, nth, error);
  fault.named = name;
  return fault;
}
// The fault, counted from the first call of the kind on the subject on.
inline TFault After(fw::TSystemCall call, TSubject subject, TFault fault) {
  fault.after = TFault::TAfter{call, subject};
  return fault;
}

class TFailingSystemCalls : public fw::TSystemCalls {
 public:
  explicit TFailingSystemCalls(std::optional<TFault> fault = std::nullopt);

  // Forgets the calls made so far and counts from here on, with the fault
  // given in place of the first one: for a file loaded through these calls
  // and then saved under a fault.
  void Restart(std::optional<TFault> fault);

  // Every call made, in order.
  [[nodiscard]] const std::vector<fw::TSystemCall>& Log() const { return log_; }
  [[nodiscard]] int Count(fw::TSystemCall call) const;
  // Whether the fault has struck.
  [[nodiscard]] bool Struck() const { return struck_; }
  // The file, and its directory, that a fault's subject is told from; a
  // fault with a subject strikes nothing until a file is watched.
  void Watch(const std::string& path);

  int Open(const char* path, int flags, mode_t mode) override;
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, std::size_t count) override;
  ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) override;
  ssize_t Write(int fd, const void* buffer, std::size_t count) override;
  ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) override;
  int Fstat(int fd, struct stat* status) override;
  int FstatAt(int dir_fd, const char* path, struct stat* status, int flags) override;
  ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, std::size_t size) override;
  int Flock(int fd, int operation) override;
  int Fsync(int fd) override;
  int SyncFileRange(int fd, off_t offset, off_t count, unsigned flags) override;
  int Rename(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
             unsigned flags) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fallocate(int fd, int mode, off_t offset, off_t length) override;
  int Ftruncate(int fd, off_t length) override;
  int Close(int fd) override;
  int UnlinkAt(int dir_fd, const char* path, int flags) override;
  ssize_t Flistxattr(int fd, char* names, std::size_t size) override;
  ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size) override;
  int Fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override;
  int Fremovexattr(int fd, const char* name) override;
  int Sigprocmask(int how, const sigset_t* set, sigset_t* old_set) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  int MkdirAt(int dir_fd, const char* path, mode_t mode) override;
  int Statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* status) override;
  int LinkAt(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
             int flags) override;
  ssize_t Getdents(int dir_fd, void* buffer, std::size_t size) override;
  int Fstatfs(int fd, struct statfs* status) override;
  int DupCloexec(int fd) override;
  // A fault strikes with its error as the result, found null; an error of
  // 0 is a user database with no entry for the user.
  int Getpwuid(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
               struct passwd** found) override;

  // From now on an unnamed file (O_TMPFILE) cannot be made, as on a file
  // system that does not offer it; not a fault, so not counted.
  void RefuseUnnamedFiles() { refuse_unnamed_files_ = true; }
  // From now on no file keeps an extended attribute (ENOTSUP), as on a file
  // system that has none; not a fault, so not counted.
  void KeepNoMarks() { keep_no_marks_ = true; }
  // From now on the user database gives the user this home, so that a
  // test's notes lie in a folder of its own; not a fault, so not counted.
  void GiveHome(std::string home) { home_ = std::move(home); }

 private:
  struct TIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const TIdentity&) const = default;
  };
  enum class TMade { kNothing, kFolder, kUnnamedFile };  // what a call on a name makes
  // Logs the call; the fault when this call is the one to strike. The
  // subject is asked for only where the fault names one.
  template <typename Subject>
  const TFault* Strikes(fw::TSystemCall call, Subject&& subject, const char* name = nullptr);
  const TFault* Strikes(fw::TSystemCall call);
  [[nodiscard]] TSubject OfDescriptor(int fd) const;
  [[nodiscard]] TSubject OfName(int dir_fd, const char* path, TMade made = TMade::kNothing) const;
  [[nodiscard]] bool IsItsDirectory(int dir_fd, const char* path) const;

  std::optional<TFault> fault_;
  // A large file is read by several threads at once.
  std::mutex mutex_;
  std::vector<fw::TSystemCall> log_;
  std::vector<int> counts_;
  bool reached_ = false;  // the call that the fault counts after has come
  int matched_ = 0;       // calls of the fault's kind, subject and name so far
  bool struck_ = false;
  bool watching_ = false;
  TIdentity file_;
  TIdentity directory_;
  bool refuse_unnamed_files_ = false;
  bool keep_no_marks_ = false;
  std::optional<std::string> home_;
};

}  // namespace mapfix_test
