// What the streams do alike on every system: their errors, and writing a
// whole buffer through whatever Write the stream has.
#include <utility>

#include "maprewrite/file_layer/file_stream.h"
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

void RaiseOpenError(const std::string& file_name) {
  Raise<EFOpenError>(Quoted("Unable to open file ", file_name));
}

void RaiseCreateError(const std::string& file_name) {
  Raise<EFCreateError>(Quoted("Unable to create file ", file_name));
}

void RaiseReadError() { Raise<EReadError>(std::string(kStreamReadError)); }

void RaiseWriteError() { Raise<EWriteError>(std::string(kStreamWriteError)); }

int TFileHandle::Release() { return std::exchange(fd_, -1); }

void TStream::WriteBuffer(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t written = Write(bytes.data(), bytes.size());
    if (written == 0) RaiseWriteError();
    bytes.remove_prefix(written);
  }
}

}  // namespace fw
