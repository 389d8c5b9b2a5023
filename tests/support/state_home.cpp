/*
 * Points XDG_STATE_HOME at a scratch directory for an object's life, and reads or clears the
 * traces that runs leave there and on their files. The objects that change a variable keep the
 * value they found and put it back, so nested ones must go in reverse order.
 */
#include "state_home.h"
#include "folder_names.h"

#include <gtest/gtest.h>
#include <linux/limits.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mapfix_test {

std::string JournalMark(const std::string& path) {
  // Room for the largest value Linux allows, so one call is enough without asking for the size
  // first.
  std::string value(XATTR_SIZE_MAX, '\0');  // a mark names a folder by its path
  const ssize_t got = ::getxattr(path.c_str(), "user.mapfix.journal", value.data(), value.size());
  if (got < 0) return "";
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// The name is kept as a pointer and must outlive the object. An unset variable leaves previous_
// without a value, which differs from an empty one.
TScopedVariable::TScopedVariable(const char* name, const char* value) : name_(name) {
  if (const char* previous = ::getenv(name)) previous_ = previous;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TScopedVariable::~TScopedVariable() {
  if (previous_) {
    ::setenv(name_, previous_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

TStateHome::TStateHome(std::optional<uid_t> owner) {
  if (const char* value = ::getenv("XDG_STATE_HOME")) previous_ = value;
  // A state home the user may not write would test a refusal, not the case.
  if (owner && ::chown(scratch_.Path().c_str(), *owner, static_cast<gid_t>(-1)) != 0) {
    ADD_FAILURE() << "cannot give the state home " << scratch_.Path() << " to user " << *owner
                  << ": " << std::strerror(errno);
  }
  ::setenv("XDG_STATE_HOME", scratch_.Path().c_str(), 1);
}

TStateHome::~TStateHome() {
  if (previous_) {
    ::setenv("XDG_STATE_HOME", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

std::vector<std::string> TStateHome::FolderEntries() const { return NamesIn(Folder()); }

void TStateHome::Forget(const std::string& path) const {
  for (const char* mark : {"user.mapfix.journal", "user.mapfix.replacing"}) {
    ::removexattr(path.c_str(), mark);
  }
  // The folder must be empty before rmdir can remove it.
  for (const std::string& name : FolderEntries()) ::unlink((Folder() + "/" + name).c_str());
  ::rmdir(Folder().c_str());
}

}  // namespace mapfix_test
