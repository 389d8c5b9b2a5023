// The home that the system's user database gives this user, with an
// overlay over it in a mount namespace of this process's own, for the tests
// whose runs of mapfix write there (the notes on a file system that keeps
// no marks): the runs see the home as it is, a build tree or an
// interpreter in it included, but what they write there goes to a folder
// of the test's, and the real home of whoever runs the suite is never
// written. The mount goes with the object, and with the process at the
// latest.
//
// Needs root to mount, a home in the user database, and overlayfs; where
// one is missing, Why() says what, for the test to skip with.
#pragma once

#include <string>
#include <vector>

#include "mapfix_runner.h"

namespace mapfix_test {

class TPrivateHome {
 public:
  TPrivateHome();
  ~TPrivateHome();
  TPrivateHome(const TPrivateHome&) = delete;
  TPrivateHome& operator=(const TPrivateHome&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const std::string& Why() const { return why_; }
  // The home as the user database names it.
  [[nodiscard]] const std::string& Path() const { return home_; }
  // What the runs made in mapfix's state folder in its default place there
  // and left, sorted; empty when they left nothing.
  [[nodiscard]] std::vector<std::string> StateFolderEntries() const;

 private:
  TScratchDir scratch_;
  std::string home_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace mapfix_test
