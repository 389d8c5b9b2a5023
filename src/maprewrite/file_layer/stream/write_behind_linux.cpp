#include "maprewrite/file_layer/stream/write_behind.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

// A thread pays for itself only over several pieces: a small file is
// written as it comes, by the caller, with the calls it always made.
constexpr std::uint64_t kThreadFrom = std::uint64_t{4} << 20;
// What one write moves: whole pieces at offsets that are multiples of it
// let the page cache take them in large folios.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// How far a piece may be made past its end, for bytes made in place that
// cross it; they are moved to the next piece, which costs a copy of only
// the little that crossed.
constexpr std::size_t kOverrun = std::size_t{256} << 10;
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
    BeginPiece(offset_);
  }
  while (!bytes.empty()) {
    // Pieces end at multiples of their size, whatever the first began at.
    const std::size_t full = kPiece - static_cast<std::size_t>(filling_.offset % kPiece);
    const std::size_t take = std::min(full - filling_.size, bytes.size());
    std::memcpy(filling_.data.get() + filling_.size, bytes.data(), take);
    bytes.remove_prefix(take);
    filling_.size += take;
    offset_ += take;
    if (filling_.size == full) {
      if (TStatus handed = HandOver(full); !handed) return handed;
    }
  }
  return {};
}

std::span<char> TWriteBehind::Reserve(std::size_t count) {
  // Only the thread takes bytes made in place: before it runs, the bytes
  // are copied and written as they always were, call for call.
  if (failure_ || !thread_.joinable() || count > kOverrun) return {};
  return {filling_.data.get() + filling_.size, count};
}

TStatus TWriteBehind::Commit(std::size_t count) {
  if (failure_) return *failure_;
  filling_.size += count;
  offset_ += count;
  const std::size_t full = kPiece - static_cast<std::size_t>(filling_.offset % kPiece);
  return filling_.size >= full ? HandOver(full) : TStatus();
}

void TWriteBehind::BeginPiece(std::uint64_t offset) {
  std::unique_ptr<char[]> data;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data = std::move(spare_);
  }
  if (!data) data = std::make_unique_for_overwrite<char[]>(kPiece + kOverrun);
  filling_.data = std::move(data);
  filling_.size = 0;
  filling_.offset = offset;
}

TStatus TWriteBehind::HandOver(std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !handed_ || thread_failure_; });
  if (thread_failure_) {
    failure_ = thread_failure_;
    return *failure_;
  }
  TPiece full = std::move(filling_);
  const std::size_t rest = full.size - size;
  full.size = size;
  lock.unlock();
  BeginPiece(full.offset + size);
  std::memcpy(filling_.data.get(), full.data.get() + size, rest);
  filling_.size = rest;
  lock.lock();
  handed_ = std::move(full);
  changed_.notify_all();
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
    TStatus written =
        WriteFullyAt(calls_, fd_, std::string_view(piece.data.get(), piece.size), piece.offset);
    if (written) SendBehind(piece.offset + piece.size);
    std::lock_guard<std::mutex> lock(mutex_);
    spare_ = std::move(piece.data);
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
  if (!failure_ && filling_.size > 0) (void)HandOver(filling_.size);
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
