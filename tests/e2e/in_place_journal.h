// What the tests of a rewrite in place share: the content before and after,
// and runs as another user.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {

// A map of several pieces of the journal's megabyte, before and after.
// Taken in by name (using), for other tests call their own content so.
namespace in_place {
inline const std::string& OldContent() {
  static const std::string content = LoneLfMapLines(std::size_t{4} << 20);
  return content;
}
inline const std::string& NewContent() {
  static const std::string content = Rewritten(OldContent());
  return content;
}
}  // namespace in_place

inline TRunOptions AsUser(uid_t user, gid_t group) {
  TRunOptions options;
  options.user = user;
  options.group = group;
  return options;
}

}  // namespace mapfix_test
