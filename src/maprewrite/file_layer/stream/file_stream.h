// Streams over open files, and the file stream that opens a file by name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// TFileStatus: what each system keeps of an open file, from the folder of
// the system the build is for (linux/, win32/).
#include "file_status_type.h"
#include "maprewrite/file_layer/sys/file_result.h"
#include "shell/file_name.h"

namespace fw {

class TFileSystem;
class TSystemCalls;

// One open file descriptor, closed through the calls it was opened with.
//
// Invariant: fd_ is either -1 or a descriptor that this object alone owns and
// that is still open; it is closed exactly once, by Close() or by the
// destructor. The destructor ignores the result of close, so a caller that
// must know whether the data reached the file calls Close() itself.
class TFileHandle {
 public:
  TFileHandle() = default;
  // The calls must outlive the handle.
  TFileHandle(TSystemCalls& calls, int fd) : calls_(&calls), fd_(fd) {}
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept : calls_(other.calls_), fd_(other.Release()) {}
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  // Closes now; false (with errno set) when the system reports a failure,
  // which for a written file can mean its data never arrived.
  bool Close();
  // Gives up ownership without closing.
  int Release();

 private:
  TSystemCalls* calls_ = nullptr;  // set whenever fd_ is
  int fd_ = -1;
};

inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kStreamWriteError = "Stream write error";

// The most one write call is asked to move. Writes of a whole large file at
// once were measured several times slower than the same bytes in pieces of
// this size, which the kernel takes into the page cache at memory speed.
inline constexpr std::size_t kWriteChunkSize = std::size_t{1} << 20;
// Linux moves at most about this much in one read; asking for more only
// makes the count harder to reason about.
inline constexpr std::size_t kMaxReadSize = std::size_t{1} << 30;

// EFOpenError and EFCreateError for the file, named as given.
[[noreturn]] void RaiseOpenError(const TFileName& file_name);
[[noreturn]] void RaiseCreateError(const TFileName& file_name);
// EReadError and EWriteError, with their fixed messages.
[[noreturn]] void RaiseReadError();
[[noreturn]] void RaiseWriteError();

// Reads count bytes at offset from the descriptor, fewer only where the
// file ends, without moving its position: how many it read, or a kRead
// failure.
[[nodiscard]] TResult<std::size_t> ReadFullyAt(TSystemCalls& calls, int fd, void* buffer,
                                               std::size_t count, off_t offset) noexcept;

// Writes all the bytes at offset; a kWrite failure when a write fails or
// writes nothing.
[[nodiscard]] TStatus WriteFullyAt(TSystemCalls& calls, int fd, std::string_view bytes,
                                   std::uint64_t offset);

// The failure of a read that found fewer bytes than the file must have.
[[nodiscard]] inline TFailure EndedEarly() {
  return FailureOf(TFailureKind::kRead, std::errc::io_error);
}

// Reads exactly count bytes at offset: a file that ends before them is a
// failed read, as much as a read that fails.
[[nodiscard]] inline TStatus ReadExactlyAt(TSystemCalls& calls, int fd, void* buffer,
                                           std::size_t count, std::uint64_t offset) {
  const TResult<std::size_t> got =
      ReadFullyAt(calls, fd, buffer, count, static_cast<off_t>(offset));
  if (!got) return got.Failure();
  return *got == count ? TStatus() : TStatus(EndedEarly());
}

// Starts sending count bytes of the file at fd from offset on to the disk,
// so that a later flush has less to wait for; only a hint, where the system
// takes one.
void SendToDisk(TSystemCalls& calls, int fd, std::uint64_t offset, std::uint64_t count);

// Copies count bytes of the file at from_fd from offset from to the file at
// to_fd at offset to, a piece at a time; a source that ends early is a
// failed read. The failure's kind says which side failed.
[[nodiscard]] TStatus CopyRange(TSystemCalls& calls, int from_fd, std::uint64_t from, int to_fd,
                                std::uint64_t to, std::uint64_t count);

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  TStream(TStream&&) = delete;
  TStream& operator=(TStream&&) = delete;
  virtual ~TStream() = default;

  // The number of bytes written; 0 when nothing could be written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;

  // The bytes from offset on, as many as one read brings (none at the
  // end), valid until the next call. Raises EReadError when the read
  // fails, so that a failure can never pass for the end of the data.
  virtual std::string_view ViewAt(std::uint64_t offset) = 0;

  // Writes the part not yet written again and again until all is written;
  // raises EWriteError when a write writes nothing.
  void WriteBuffer(std::string_view bytes);
};

// A stream over a descriptor that it owns.
//
// Invariant: window_ holds the bytes of the file from window_at_ on as
// they were read last; reading again where they lie costs nothing, so two
// readers walking the file side by side read it once.
class THandleStream : public TStream {
 public:
  // The calls must outlive the stream.
  THandleStream(TSystemCalls& calls, TFileHandle handle)
      : calls_(calls), handle_(std::move(handle)) {}

  std::size_t Write(const void* buffer, std::size_t count) override;
  std::string_view ViewAt(std::uint64_t offset) override;

  [[nodiscard]] int Handle() const { return handle_.Fd(); }
  [[nodiscard]] bool IsOpen() const { return handle_.IsOpen(); }
  // Closes the descriptor now; false when the system reports a failure.
  bool Close() { return handle_.Close(); }
  // From now on reads go through fd, a descriptor of the same file that
  // the caller keeps open while this stream is read: for a system whose
  // sharing lets no second descriptor write while this one is open.
  void ReadThrough(int fd) { read_fd_ = fd; }

 protected:
  explicit THandleStream(TSystemCalls& calls) : calls_(calls) {}
  void SetHandle(TFileHandle handle) { handle_ = std::move(handle); }

 private:
  TSystemCalls& calls_;
  TFileHandle handle_;
  int read_fd_ = -1;  // not owned
  std::string window_;
  std::uint64_t window_at_ = 0;
  std::size_t window_size_ = 0;
};

// A stream of its own over the file open at fd, with no lock: for reading
// a file that a run of ours is done with. None when no handle is left.
[[nodiscard]] std::shared_ptr<THandleStream> UnlockedStreamOf(TSystemCalls& calls, int fd);

// How a file stream opens its file.
enum TFileMode : std::uint16_t {
  // Read only; others may read but not write meanwhile (a shared lock).
  fmOpenRead = 0x20,
  // Claims the file for writing; no other process may hold it meanwhile (an
  // exclusive lock). The file is not emptied: its content is replaced as a
  // whole by TFileReplacement, so that a failed write leaves the old one.
  fmCreate = 0xFF00,
};

class TFileStream;

// A claim for writing that follows a read of the same file: read is the
// stream it was read through, under the same name, whose hold on the file
// passes to the claim (none when the file was not read first).
struct TClaimToWrite {
  TFileStream* read = nullptr;
};

class TFileStream : public THandleStream {
 public:
  // fmOpenRead opens the file to read it (OpenToRead); fmCreate claims it
  // to write it, as a claim that follows no read.
  //
  // What a run of ours that a kill or a power cut stopped left unfinished
  // for the file must be finished before it is opened to be read
  // (FinishInterruptedReplacement, file_replacement.h): the file is then
  // read as one whole content, never as a mix.
  //
  // The stream goes on making its calls through files.Calls(), which must
  // outlive it.
  TFileStream(const TFileSystem& files, const TFileName& file_name, TFileMode mode);
  // Claims the file to write it (ClaimToWrite); Mode() is fmCreate.
  TFileStream(const TFileSystem& files, const TFileName& file_name, TClaimToWrite claim);

  [[nodiscard]] const TFileName& Name() const { return name_; }
  [[nodiscard]] TFileMode Mode() const { return mode_; }
  // The file's status when it was opened.
  [[nodiscard]] const TFileStatus& Status() const { return status_; }

 private:
  // Opens a regular file without waiting on a device, a FIFO or a lock;
  // anything else raises EFOpenError with the name as given.
  void OpenToRead(TSystemCalls& calls);
  // Opens the existing file for reading and writing, which checks its mode,
  // the mount and the read-only attributes, and holds it so that nobody
  // else may write it; failures raise EFCreateError. A file that does not
  // exist is not created here: the stream is then closed (IsOpen() false)
  // and its writer creates the file by putting a complete new one in its
  // place. The hold of read, when given, is taken over: its shared lock
  // becomes the exclusive one where a second descriptor of our own would
  // conflict with it, or it is closed first where its sharing lets no
  // second handle write; the caller checks that the name still leads to
  // the file read.
  void ClaimToWrite(TSystemCalls& calls, TFileStream* read);

  TFileName name_;
  TFileMode mode_;
  TFileStatus status_{};
};

}  // namespace fw
