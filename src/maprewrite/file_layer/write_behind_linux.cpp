#include "maprewrite/file_layer/write_behind.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/system_calls_linux.h"

namespace fw {
namespace {

// A thread pays for itself only over several pieces: a small file is
// written as it comes, by the caller, with the calls it always made.
constexpr std::uint64_t kThreadFrom = std::uint64_t{4} << 20;
// What one write moves: whole pieces at offsets that are multiples of it
// let the page cache take them in large folios.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// How much is sent on to the disk at a time.
constexpr std::uint64_t kSendPiece = std::uint64_t{8} << 20;

}  // namespace

void TWriteBehind::Start(int fd, std::uint64_t offset) {
  fd_ = fd;
  offset_ = offset;
  sent_ = offset - offset % kSendPiece;
  failure_.reset();
}

TStatus TWriteBehind::WriteNow(std::string_view bytes) {
  if (TStatus written = WriteFullyAt(calls_, fd_, bytes, offset_); !written) {
    failure_ = written.Failure();
    return written;
  }
  offset_ += bytes.size();
  SendBehind(offset_);
  return {};
}

void TWriteBehind::Advance(std::uint64_t count) {
  offset_ += count;
  SendBehind(offset_);
}

void TWriteBehind::SendBehind(std::uint64_t written_end) {
  // Hints only: the flush at the end is what makes the content durable.
  while (written_end - sent_ >= kSendPiece) {
    (void)calls_.SyncFileRange(fd_, static_cast<off_t>(sent_), static_cast<off_t>(kSendPiece),
                               SYNC_FILE_RANGE_WRITE);
    if (sent_ >= kSendPiece) {
      (void)calls_.SyncFileRange(
          fd_, static_cast<off_t>(sent_ - kSendPiece), static_cast<off_t>(kSendPiece),
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    sent_ += kSendPiece;
  }
}

bool TWriteBehind::StartThread() {
  // Every signal held back while the thread is made, which it inherits and
  // keeps; a mask that cannot be set means no thread.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  if (calls_.Sigprocmask(SIG_BLOCK, &all, &previous) != 0) return false;
  bool started = true;
  stopping_ = false;
  thread_failure_.reset();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    started = false;
  }
  (void)calls_.Sigprocmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

TStatus TWriteBehind::Append(std::string_view bytes) {
  if (failure_) return *failure_;
  if (!thread_.joinable()) {
    if (offset_ + bytes.size() < kThreadFrom || !StartThread()) return WriteNow(bytes);
    filling_.offset = offset_;
    filling_.bytes.clear();
    filling_.bytes.reserve(kPiece);
  }
  while (!bytes.empty()) {
    // Pieces end at multiples of their size, whatever the first began at.
    const std::uint64_t end = filling_.offset + filling_.bytes.size();
    const std::size_t room = kPiece - static_cast<std::size_t>(end % kPiece);
    const std::size_t take = std::min(room, bytes.size());
    filling_.bytes.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    offset_ += take;
    if (take == room) {
      if (TStatus handed = HandOver(); !handed) return handed;
    }
  }
  return {};
}

TStatus TWriteBehind::HandOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !handed_ || thread_failure_; });
  if (thread_failure_) {
    failure_ = thread_failure_;
    return *failure_;
  }
  const std::uint64_t next = filling_.offset + filling_.bytes.size();
  handed_ = std::move(filling_);
  changed_.notify_all();
  lock.unlock();
  filling_ = TPiece{};
  filling_.offset = next;
  filling_.bytes.reserve(kPiece);
  return {};
}

void TWriteBehind::Run() {
  for (;;) {
    TPiece piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return handed_ || stopping_; });
      if (!handed_) return;
      piece = std::move(*handed_);
    }
    TStatus written = WriteFullyAt(calls_, fd_, piece.bytes, piece.offset);
    if (written) SendBehind(piece.offset + piece.bytes.size());
    std::lock_guard<std::mutex> lock(mutex_);
    handed_.reset();
    if (!written) {
      thread_failure_ = written.Failure();
      changed_.notify_all();
      return;
    }
    changed_.notify_all();
  }
}

TStatus TWriteBehind::Finish() {
  if (!thread_.joinable()) return failure_ ? TStatus(*failure_) : TStatus();
  if (!failure_ && !filling_.bytes.empty()) (void)HandOver();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !handed_ || thread_failure_; });
    if (thread_failure_ && !failure_) failure_ = thread_failure_;
  }
  Stop();
  return failure_ ? TStatus(*failure_) : TStatus();
}

void TWriteBehind::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    handed_.reset();
  }
  changed_.notify_all();
  thread_.join();
  filling_ = TPiece{};
}

}  // namespace fw
