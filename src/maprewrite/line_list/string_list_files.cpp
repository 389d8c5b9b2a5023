// Loading and saving a line list: the file's stream is the list's text,
// and saving streams the converted text into the file's replacement.
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/line_list/string_list.h"

namespace fw {

void TStringList::LoadFile(const TFileSystem& files, const TFileName& file_name) {
  Clear();
  // What a run of ours that was stopped left unfinished is finished first,
  // so that the file is read as one whole content, never as a mix.
  FinishInterruptedReplacement(files, file_name);
  SetText(TText(std::make_shared<TFileStream>(files, file_name, fmOpenRead)));
}

void TStringList::SaveFile(const TFileSystem& files, const TFileName& file_name) {
  TFileReplacement file(files, file_name, text_.Stream().get());
  {
    TTextReader reader(text_);
    const std::size_t room = reader.Room();
    while (!reader.Done()) {
      // Once the new content is being written, each piece is made where it
      // goes; until then it is compared with the file's own.
      const std::span<char> lent = room > 0 ? file.Reserve(room) : std::span<char>();
      if (!lent.empty()) {
        file.Commit(reader.NextInto(lent.data()));
        continue;
      }
      const std::string_view piece = reader.Next();
      if (!piece.empty()) file.WriteBuffer(piece);
    }
  }
  // The file the text came from holds it now, and may no longer hold what
  // the text was made from.
  if (std::shared_ptr<TStream> saved = file.Keep()) SetText(TText(std::move(saved)));
}

}  // namespace fw
