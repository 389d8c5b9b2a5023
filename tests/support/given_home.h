// A home of the test's own for the user database to give the calls a test
// hands mapfix's file layer, so that no note is written into the home of
// whoever runs the suite.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "mapfix_runner.h"

namespace mapfix_test {

// Fills entry as getpwuid_r(3) would for the user with that home; its
// convention, ERANGE where the buffer cannot hold the entry.
int GiveEntry(uid_t user, const std::string& home, struct passwd* entry, char* buffer,
              std::size_t size, struct passwd** found);

// A home whose state folder is the test's state home: .local/state is a
// link to it, in a folder of the user's own, so that the notes lie beside
// the journals, where the test looks for them.
class TGivenHome {
 public:
  explicit TGivenHome(const std::string& state_home);
  [[nodiscard]] const std::string& Path() const { return scratch_.Path(); }

 private:
  TScratchDir scratch_;
};

}  // namespace mapfix_test
