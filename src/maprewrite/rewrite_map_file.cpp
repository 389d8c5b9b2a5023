#include "cmdline/my_application.h"
#include "maprewrite/replace_all.h"
#include "maprewrite/string_list.h"

namespace mapfix {

void TMyApplication::RewriteMapFile(const std::string& file_name, char old_char, char new_char) {
  fw::TStringList lines;
  lines.LoadFile(file_name);
  const std::string pattern(1, old_char);
  const std::string replacement(1, new_char);
  std::string text = lines.GetText();
  text = fw::ReplaceAll(std::move(text), pattern, replacement);
  lines.SetText(std::move(text));
  lines.SaveFile(file_name);
}

}  // namespace mapfix
