#include "cmdline/my_application.h"
#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix {

void TMyApplication::RewriteMapFile(const fw::TFileName& file_name, char old_char, char new_char) {
  fw::TStringList lines;
  lines.LoadFile(files_, file_name);
  const std::string pattern(1, old_char);
  const std::string replacement(1, new_char);
  // The text stands for the file's lines without holding them: the replace
  // and the line breaks are composed here, and run as the save reads the
  // file, a piece at a time.
  fw::TText text = lines.GetText();
  text = fw::ReplaceAll(std::move(text), pattern, replacement);
  lines.SetText(std::move(text));
  lines.SaveFile(files_, file_name);
}

}  // namespace mapfix
