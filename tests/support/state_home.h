// A state directory of the test's own, in force through XDG_STATE_HOME for
// the test process and the mapfix runs it starts, so that no test leaves a
// journal folder in the home directory of whoever runs the suite.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "mapfix_runner.h"

namespace mapfix_test {

// Sets an environment variable for the test and the runs it starts, or
// removes it, until the object goes.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value);
  ~TScopedVariable();
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The mark that a rewrite in place cut short leaves on its file (the
// extended attribute user.mapfix.journal); empty when there is none.
std::string JournalMark(const std::string& path);

class TStateHome {
 public:
  // Owned by the user given, who must be able to create the folder in it.
  explicit TStateHome(std::optional<uid_t> owner = std::nullopt);
  ~TStateHome();
  TStateHome(const TStateHome&) = delete;
  TStateHome& operator=(const TStateHome&) = delete;

  [[nodiscard]] const std::string& Path() const { return scratch_.Path(); }
  // The entries of mapfix's folder in it, sorted; empty when there is none.
  [[nodiscard]] std::vector<std::string> FolderEntries() const;
  [[nodiscard]] std::string Folder() const { return scratch_.File("mapfix"); }
  // Takes away the folder, with whatever a run left in it, and the marks
  // that a run left on the file: so that a run begins where the first one
  // did, and not by finishing what the one before left.
  void Forget(const std::string& path) const;

 private:
  TScratchDir scratch_;
  std::optional<std::string> previous_;
};

}  // namespace mapfix_test
