/*
 * Builds a home folder whose state directory links elsewhere, and a passwd entry that names a
 * given home, with its strings packed into the caller's buffer.
 */
#include "given_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mapfix_test {

int GiveEntry(uid_t user, const std::string& home, struct passwd* entry, char* buffer,
              std::size_t size, struct passwd** found) {
  *found = nullptr;
  static constexpr char kName[] = "mapfix-test";
  // Both strings need their terminators: kName takes 12 bytes, so a home of 6 characters needs 19.
  // On ERANGE found stays null.
  if (home.size() + sizeof kName + 1 > size) return ERANGE;
  char* name = buffer;
  std::memcpy(name, kName, sizeof kName);
  char* dir = name + sizeof kName;
  std::memcpy(dir, home.c_str(), home.size() + 1);
  *entry = {};
  entry->pw_name = name;
  // Points at dir's terminator, so the empty fields take no buffer space of their own.
  entry->pw_passwd = dir + home.size();  // empty
  entry->pw_uid = user;
  entry->pw_gid = ::getegid();
  entry->pw_gecos = dir + home.size();
  entry->pw_dir = dir;
  entry->pw_shell = dir + home.size();
  *found = entry;
  return 0;
}

TGivenHome::TGivenHome(const std::string& state_home) {
  const std::string local = scratch_.File(".local");
  if (::mkdir(local.c_str(), 0700) != 0 ||
      ::symlink(state_home.c_str(), (local + "/state").c_str()) != 0) {
    ADD_FAILURE() << "cannot make the home " << scratch_.Path() << ": " << std::strerror(errno);
  }
}

}  // namespace mapfix_test
