#include "cmdline/my_application.h"
#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix {

void TMyApplication::RewriteMapFile(const std::string& file_name, char old_char, char new_char) {
  fw::TStringList lines;
  lines.LoadFile(file_name);
  const std::string pattern(1, old_char);
  const std::string replacement(1, new_char);
  // The lines are replaced right after, so their text moves out instead of
  // being copied: a large file is then held once, not twice.
  std::string text = std::move(lines).GetText();
  text = fw::ReplaceAll(std::move(text), pattern, replacement);
  lines.SetText(std::move(text));  // NOLINT(bugprone-use-after-move): refills every line
  lines.SaveFile(file_name);
}

}  // namespace mapfix
