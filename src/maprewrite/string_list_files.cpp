// Loading and saving a line list: the file is read whole and replaced whole.
#include <cstddef>
#include <string>

#include "maprewrite/file_replacement.h"
#include "maprewrite/file_stream.h"
#include "maprewrite/string_list.h"

namespace fw {
namespace {

constexpr std::size_t kProbeSize = 64 * 1024;

// The whole content in one allocation of the size the file had when it was
// opened; a file that grows meanwhile is read to its new end.
std::string ReadAll(TFileStream& stream) {
  std::string content;
  content.resize(static_cast<std::size_t>(stream.Status().st_size));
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
    content.resize(content.capacity());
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
