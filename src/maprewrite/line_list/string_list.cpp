#include "maprewrite/line_list/string_list.h"

#include <algorithm>
#include <utility>

namespace fw {

void TStringList::SetText(TText text) {
  text_ = std::move(text).Then({TTextStage::TKind::kLineBreaks, {}, {}});
}

std::size_t TStringList::Count() const {
  // Every line ends with CR LF and holds no LF.
  std::size_t lines = 0;
  TTextReader reader(text_);
  for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
    lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  }
  return lines;
}

}  // namespace fw
