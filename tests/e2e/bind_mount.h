// A file mounted over a name, which cannot be renamed over: mapfix
// rewrites it in place, through the mount. Needs root; Mounted() says
// whether it could be had.
#pragma once

#include <sys/mount.h>

#include <string>

namespace mapfix_test {

class TBindMount {
 public:
  TBindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~TBindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  TBindMount(const TBindMount&) = delete;
  TBindMount& operator=(const TBindMount&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

}  // namespace mapfix_test
