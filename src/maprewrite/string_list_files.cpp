// Placeholder file access: replaced by the safe file layer.
#include <fstream>
#include <iterator>

#include "maprewrite/string_list.h"

namespace fw {

void TStringList::LoadFile(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) Raise<EFOpenError>("Unable to open file \"" + file_name + "\"");
  SetText(std::string(std::istreambuf_iterator<char>(in), {}));
}

void TStringList::SaveFile(const std::string& file_name) const {
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  if (!out) Raise<EFCreateError>("Unable to create file \"" + file_name + "\"");
  out << joined_;
  if (!out.flush()) Raise<EWriteError>("Stream write error");
}

}  // namespace fw
