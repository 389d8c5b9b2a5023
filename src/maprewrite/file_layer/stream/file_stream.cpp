// What the streams do alike on every system: their errors, and writing a
// whole buffer through whatever Write the stream has.
#include <algorithm>
#include <utility>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_result.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "shell/error_classes.h"

namespace fw {
namespace {

// The name goes in exactly as given, between double quotes.
std::string Quoted(std::string_view text, const std::string& file_name) {
  std::string message;
  message.reserve(text.size() + file_name.size() + 2);
  message.append(text).append(1, '"').append(file_name).append(1, '"');
  return message;
}

}  // namespace

void RaiseOpenError(const TFileName& file_name) {
  Raise<EFOpenError>(Quoted("Unable to open file ", file_name.Bytes()));
}

void RaiseCreateError(const TFileName& file_name) {
  Raise<EFCreateError>(Quoted("Unable to create file ", file_name.Bytes()));
}

void RaiseReadError() { Raise<EReadError>(std::string(kStreamReadError)); }

void RaiseWriteError() { Raise<EWriteError>(std::string(kStreamWriteError)); }

void RaiseFailure(const TFailure& failure, const std::string& file_name) {
  switch (failure.kind) {
    case TFailureKind::kOpen:
      RaiseOpenError(file_name);
    case TFailureKind::kCreate:
      RaiseCreateError(file_name);
    case TFailureKind::kRead:
      RaiseReadError();
    case TFailureKind::kWrite:
      break;
  }
  RaiseWriteError();
}

int TFileHandle::Release() { return std::exchange(fd_, -1); }

TFileStream::TFileStream(const TFileSystem& files, const TFileName& file_name, TFileMode mode)
    : THandleStream(files.Calls()), name_(file_name), mode_(mode) {
  if (mode == fmOpenRead) {
    OpenToRead(files.Calls());
  } else {
    ClaimToWrite(files.Calls(), nullptr);
  }
}

TFileStream::TFileStream(const TFileSystem& files, const TFileName& file_name, TClaimToWrite claim)
    : THandleStream(files.Calls()), name_(file_name), mode_(fmCreate) {
  ClaimToWrite(files.Calls(), claim.read);
}

namespace {

// What one read of a stream brings: as much as the line list converts at a
// time, so that the read, its conversion and the compare stay in the cache
// together. Reads of 1 MiB were measured a third slower than these for a
// file already in form, and no faster for any other, since the new file's
// writes are gathered into pieces of 1 MiB anyway (write_behind.h).
constexpr std::size_t kReadWindow = std::size_t{64} * 1024;

}  // namespace

std::string_view THandleStream::ViewAt(std::uint64_t offset) {
  if (offset >= window_at_ && offset - window_at_ < window_size_) {
    return std::string_view(window_).substr(
        static_cast<std::size_t>(offset - window_at_),
        window_size_ - static_cast<std::size_t>(offset - window_at_));
  }
  // Not filled first: a small file's read would else touch and clear all
  // 64 KiB of fresh memory, which costs it more than the read.
  if (window_.size() < kReadWindow) {
    window_.resize_and_overwrite(kReadWindow, [](char*, std::size_t size) { return size; });
  }
  window_size_ = 0;
  const std::size_t got = ReadFullyAt(calls_, read_fd_ >= 0 ? read_fd_ : handle_.Fd(),
                                      window_.data(), window_.size(), static_cast<off_t>(offset))
                              .OrRaise(std::string());
  window_at_ = offset;
  window_size_ = got;
  return {window_.data(), window_size_};
}

TStatus CopyRange(TSystemCalls& calls, int from_fd, std::uint64_t from, int to_fd, std::uint64_t to,
                  std::uint64_t count) {
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, kWriteChunkSize)),
                    '\0');
  for (std::uint64_t done = 0; done < count;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), count - done));
    if (TStatus got = ReadExactlyAt(calls, from_fd, piece.data(), size, from + done); !got) {
      return got;
    }
    if (TStatus put = WriteFullyAt(calls, to_fd, std::string_view(piece.data(), size), to + done);
        !put) {
      return put;
    }
    done += size;
  }
  return {};
}

void TStream::WriteBuffer(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t written = Write(bytes.data(), bytes.size());
    if (written == 0) RaiseWriteError();
    bytes.remove_prefix(written);
  }
}

}  // namespace fw
