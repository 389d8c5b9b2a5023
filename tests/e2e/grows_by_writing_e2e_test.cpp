// A file on vfat through FUSE (fusefat), which sets no larger size: the
// rewrite grows the file by writing. Every size, from less than one cluster
// to several megabytes, ends in exactly the new content, as the file system
// reads it after it is mounted again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "system_call_stop.h"

namespace mapfix_test {
namespace {

bool HasProgram(const std::string& name) {
  for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (::access((directory + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A vfat image, mounted through fusefat while the object holds it.
class TFusefatMount {
 public:
  explicit TFusefatMount(const TScratchDir& scratch)
      : image_(scratch.File("vfat.img")), root_(scratch.File("mnt")) {}
  ~TFusefatMount() { Unmount(); }
  TFusefatMount(const TFusefatMount&) = delete;
  TFusefatMount& operator=(const TFusefatMount&) = delete;

  // Why it cannot be had here; empty when it was made and mounted.
  std::string Make() {
    if (::geteuid() != 0) return "needs root to mount through FUSE";
    if (!HasProgram("mkfs.vfat") || !HasProgram("fusefat") || !HasProgram("fusermount")) {
      return "needs mkfs.vfat (dosfstools), fusefat and fusermount";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
    if (::mkdir(root_.c_str(), 0755) != 0 || !RunProgram({"truncate", "-s", "32M", image_}) ||
        !RunProgram({"mkfs.vfat", "-n", "MAPS", image_})) {
      return "cannot make a vfat image";
    }
    return Mount() ? "" : "fusefat cannot mount the image";
  }
  bool Mount() {
    mounted_ = RunProgram({"fusefat", "-o", "rw+", image_, root_});
    return mounted_;
  }
  void Unmount() {
    if (mounted_) mounted_ = !RunProgram({"fusermount", "-u", root_});
  }
  [[nodiscard]] std::string File(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string image_;
  std::string root_;
  bool mounted_ = false;
};

TEST(GrowsByWriting, EverySizeEndsInTheNewContent) {
  const TStateHome state;
  TScratchDir scratch;
  TFusefatMount vfat(scratch);
  if (const std::string missing = vfat.Make(); !missing.empty()) GTEST_SKIP() << missing;
  // Lines that each grow by a byte: under a cluster, a cluster, several
  // clusters, and more than the megabyte written at a time.
  const std::size_t kLines[] = {1, 100, 700, 300000};
  for (const std::size_t lines : kLines) {
    std::string old_content;
    for (std::size_t k = 0; k < lines; ++k) old_content += "a\x1b\x62\n";
    WriteFileBytes(vfat.File(std::to_string(lines) + ".map"), old_content);
  }
  // Written through a mount of its own, as a user's files would be.
  vfat.Unmount();
  ASSERT_TRUE(vfat.Mount());
  for (const std::size_t lines : kLines) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", vfat.File(std::to_string(lines) + ".map")})));
  }
  vfat.Unmount();
  ASSERT_TRUE(vfat.Mount());
  for (const std::size_t lines : kLines) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string new_content;
    for (std::size_t k = 0; k < lines; ++k) new_content += "a,b\r\n";
    EXPECT_TRUE(HoldsBytes(vfat.File(std::to_string(lines) + ".map"), new_content));
  }
}

}  // namespace
}  // namespace mapfix_test
