// A file name as a value, from where it is known to the call that opens the
// file: the bytes the program shows (in an error line) and the native form
// the system takes. On Windows the bytes are the ANSI code page's, which
// cannot hold every character a name may have, so a name typed on the
// command line keeps its wide text; elsewhere both are the same bytes.
#pragma once

#include <string>
#include <utility>

// TNativeText: the system's text, from the folder of the system the build
// is for (posix/, win32/).
#include "native_text_type.h"

namespace fw {

// The native form of text known only as bytes: read in the ANSI code page
// on Windows, the bytes themselves elsewhere.
[[nodiscard]] TNativeText NativeTextOf(const std::string& bytes);

class TFileName {
 public:
  // A name known only as bytes; implicit, as a name was a byte string.
  TFileName(std::string bytes) : native_(NativeTextOf(bytes)), bytes_(std::move(bytes)) {}
  TFileName(const char* bytes) : TFileName(std::string(bytes)) {}
  // A name whose native form is known, such as an argument as it was typed.
  TFileName(std::string bytes, TNativeText native)
      : native_(std::move(native)), bytes_(std::move(bytes)) {}

  [[nodiscard]] const std::string& Bytes() const { return bytes_; }
  [[nodiscard]] const TNativeText& Native() const { return native_; }

  // The same file name: the same native form, whatever bytes show it.
  [[nodiscard]] bool operator==(const TFileName& other) const { return native_ == other.native_; }

 private:
  TNativeText native_;
  std::string bytes_;
};

}  // namespace fw
