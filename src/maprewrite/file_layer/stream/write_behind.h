// Writes a new file's content as it comes, and, once the content is large
// enough to pay for it, from a thread of its own: the caller makes the next
// piece while the one before is written and sent on to the disk.
//
// Each kind of call is made by one thread at a time and in the content's
// order, so a call that fails is the same call on every run. The thread
// holds every signal back: an interrupt is taken by the caller's thread,
// where the interrupt cleanup and the held interrupts expect it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

class TSystemCalls;

class TWriteBehind {
 public:
  // The calls must outlive the object.
  explicit TWriteBehind(TSystemCalls& calls) : calls_(calls) {}
  // Waits for the thread, if any; what it has not written is lost.
  ~TWriteBehind() { Stop(); }
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;
  TWriteBehind(TWriteBehind&&) = delete;
  TWriteBehind& operator=(TWriteBehind&&) = delete;

  // From now on writes to the file open at fd, from offset on; the caller
  // keeps it open until Finish or Stop.
  void Start(int fd, std::uint64_t offset);

  // Writes the bytes after those written before: at once, or handed to the
  // thread. A kWrite failure of these bytes or of any handed over earlier;
  // after one, nothing more is written.
  [[nodiscard]] TStatus Append(std::string_view bytes);

  // Room for the next count bytes, to be made in place and handed over by
  // Commit rather than copied in by Append; empty where there is no thread
  // to take them (a small file, a failure before), or count is more than a
  // piece can hold beyond its end. Valid until the next call.
  [[nodiscard]] std::span<char> Reserve(std::size_t count);
  // The first count bytes of the room Reserve gave are the next bytes: as
  // Append of them.
  [[nodiscard]] TStatus Commit(std::size_t count);

  // Waits until every byte handed over is written: the first failure, if
  // any. The thread is gone then; Append may follow.
  [[nodiscard]] TStatus Finish();

  // The caller wrote the next count bytes itself, with no thread running
  // (after Finish): they are sent on to the disk as if written here.
  void Advance(std::uint64_t count);

  // Ends the thread without waiting for what it has not taken yet.
  void Stop();

 private:
  // One piece on its way: its bytes and where they go.
  struct TPiece {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::uint64_t offset = 0;
  };

  [[nodiscard]] TStatus WriteNow(std::string_view bytes);
  // Starts the thread; false when it cannot be had, and the bytes are then
  // written at once.
  bool StartThread();
  // Starts filling a piece at offset, in a buffer the thread is done with
  // where there is one.
  void BeginPiece(std::uint64_t offset);
  // Hands the first size bytes of the piece being filled to the thread,
  // once it has taken the one before; the rest begin the next piece.
  [[nodiscard]] TStatus HandOver(std::size_t size);
  void Run();
  // Sends what is written on to the disk, a piece at a time, and waits for
  // the piece before it, so that the final flush finds little left and
  // the pages in flight stay few.
  void SendBehind(std::uint64_t written_end);

  TSystemCalls& calls_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;  // where the next byte goes
  std::uint64_t sent_ = 0;    // the end of what was sent to the disk
  std::optional<TFailure> failure_;

  TPiece filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the piece the thread is to write, a buffer it is
  // done with, the thread's failure, and whether it is to end.
  std::optional<TPiece> handed_;
  std::unique_ptr<char[]> spare_;
  std::optional<TFailure> thread_failure_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace fw
