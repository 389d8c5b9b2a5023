#include "maprewrite/string_list.h"

namespace fw {

std::string TStringList::GetText() const { return joined_; }

void TStringList::SetText(std::string text) {
  Clear();
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", position), text.size());
    joined_.append(text, position, end - position);
    joined_.append("\r\n");
    ++count_;
    position = end;
    if (position < text.size() && text[position] == '\r') ++position;
    if (position < text.size() && text[position] == '\n') ++position;
  }
}

std::string TStringList::Strings(std::size_t index) const {
  if (index >= count_) Raise<EStringListError>("List index (" + std::to_string(index) + ") out of bounds");
  std::size_t position = 0;
  for (std::size_t i = 0; i < index; ++i) position = joined_.find("\r\n", position) + 2;
  return joined_.substr(position, joined_.find("\r\n", position) - position);
}

void TStringList::Clear() {
  joined_.clear();
  count_ = 0;
}

}  // namespace fw
