/*
 * Reads a process's open files from the links in its /proc descriptor folder, and looks for one
 * path among them after resolving it the same way.
 */
#include "open_files_linux.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mapfix_test {

std::vector<std::string> OpenFilesOf(pid_t pid) {
  std::vector<std::string> paths;
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  // With the error code, a folder that cannot be opened gives no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // A descriptor closed meanwhile has no link left to read.
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error) paths.push_back(std::move(target));
  }
  return paths;
}

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::string file = std::filesystem::weakly_canonical(path, error).string();
  const std::vector<std::string> open = OpenFilesOf(pid);
  // A path that could not be resolved is compared as given.
  return std::find(open.begin(), open.end(), error ? path : file) != open.end();
}

}  // namespace mapfix_test
