/*
 * Records the replacement as a further stage of the text, with its own copies of both strings.
 */
#include "maprewrite/line_list/replace_all.h"

#include <string>
#include <utility>

namespace fw {

TText ReplaceAll(TText text, std::string_view pattern, std::string_view replacement) {
  return std::move(text).Then(
      {TTextStage::TKind::kReplace, std::string(pattern), std::string(replacement)});
}

}  // namespace fw
