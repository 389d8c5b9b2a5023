// Another process that holds an flock on a file until the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace mapfix_test {

class TLockHolder {
 public:
  // operation: LOCK_SH or LOCK_EX. Returns once the lock is held.
  TLockHolder(const std::string& path, int operation);
  ~TLockHolder();
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  [[nodiscard]] bool Holds() const { return holds_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holds_ = false;
};

}  // namespace mapfix_test
