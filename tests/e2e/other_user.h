// The two users of the other-user tests, and the map the owner rewrites.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {

constexpr uid_t kOwner = 62001;  // the file's owner, who runs mapfix
constexpr uid_t kOther = 62002;  // the other user
const std::string kOld =
    "A\x1b"
    "B\nC";
const std::string kNew = "A,B\r\nC\r\n";
// A journal header as an older mapfix wrote one beside the file, with a
// size that asks for a gigabyte.
const std::string kPlantedJournal = std::string("FWJOURN1") + std::string(80, '\x7f');

// Every entry of the directory with its content (or its kind).
inline std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat status {};
    ::lstat(path.c_str(), &status);
    std::string what = std::to_string(status.st_mode) + ":" + std::to_string(status.st_uid);
    if (S_ISREG(status.st_mode)) what += ":" + ReadFileBytes(path);
    entries[entry.path().filename().string()] = what;
  }
  return entries;
}

}  // namespace mapfix_test
