// Loading and saving a line list: the file is read whole and replaced whole.
#include <algorithm>
#include <cstddef>
#include <string>

#include "maprewrite/file_replacement.h"
#include "maprewrite/file_stream.h"
#include "maprewrite/line_buffer.h"
#include "maprewrite/string_list.h"

namespace fw {
namespace {

constexpr std::size_t kProbeSize = std::size_t{64} * 1024;

// The whole content in one allocation of the size the file had when it was
// opened; a file that grows meanwhile is read to its new end. The buffer
// has room for every byte to become a CR LF, so that joining the lines
// happens inside it instead of in a second buffer; room never written
// costs no memory.
std::string ReadAll(TFileStream& stream) {
  const auto size = static_cast<std::size_t>(stream.Status().st_size);
  std::string content;
  ReserveLarge(content, 2 * size + 2, size);
  content.resize(size);
  std::size_t filled = 0;
  for (;;) {
    while (filled < content.size()) {
      const std::size_t got = stream.Read(content.data() + filled, content.size() - filled);
      if (got == 0) {
        content.resize(filled);  // it shrank
        return content;
      }
      filled += got;
    }
    // A small read tells the end from growth without a second buffer of
    // the file's size in the usual case.
    char probe[kProbeSize];
    const std::size_t got = stream.Read(probe, sizeof probe);
    if (got == 0) return content;
    content.append(probe, got);
    filled = content.size();
    content.resize(filled + std::max(filled, kProbeSize));
  }
}

}  // namespace

void TStringList::LoadFile(const std::string& file_name) {
  TFileStream stream(file_name, fmOpenRead);
  SetText(ReadAll(stream));
}

void TStringList::SaveFile(const std::string& file_name) const {
  TFileReplacement file(file_name);
  // An empty text writes nothing, and the file is left empty.
  file.Write(joined_);
  file.Keep();
}

}  // namespace fw
