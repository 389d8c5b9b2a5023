/*
 * Collects a folder's entry names in sorted order, since directory iteration promises none.
 */
#include "folder_names.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mapfix_test {

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With error passed, a folder that cannot be opened gives an empty range, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mapfix_test
