/*
 * Builds a small btrfs in an image file under a scratch directory and mounts it, for tests that
 * need a disk to run full. The constructor does all the setting up and leaves either mounted_ true
 * or a reason. The filling and clearing methods then work below the mount point and flush at the
 * end; they do not look at mounted_, so a caller asks Mounted() first.
 */
#include "btrfs_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace mapfix_test {
namespace {

// The smallest btrfs worth having; mixed block groups let it be this small.
constexpr off_t kImageSize = off_t{64} << 20;
constexpr std::size_t kPiece = std::size_t{64} << 10;

bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Their chatter is not the test's.
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns its error number. The test of spawned has to come before waitpid, because
  // a pid still at -1 would make it wait for any child.
  const int spawned = ::posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool Exists(const std::string& program) {
  for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (::access((directory + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void Flush(const std::string& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

TBtrfsImage::TBtrfsImage()
    : image_(scratch_.File("btrfs.img")),
      root_(scratch_.File("mnt")),
      filling_(scratch_.File("mnt/filling")) {
  if (::geteuid() != 0) {
    reason_ = "needs root to mount a loop image";
    return;
  }
  if (!Exists("mkfs.btrfs")) {
    reason_ = "needs mkfs.btrfs (btrfs-progs)";
    return;
  }
  const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool sized = fd >= 0 && ::ftruncate(fd, kImageSize) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized || ::mkdir(root_.c_str(), 0755) != 0 ||
      !Run({"mkfs.btrfs", "-q", "-f", "--mixed", image_})) {
    reason_ = "mkfs.btrfs failed on an image file";
    return;
  }
  if (!Run({"mount", "-t", "btrfs", "-o", "loop", image_, root_})) {
    reason_ = "cannot mount a btrfs image (no loop device, or no btrfs in the kernel)";
    return;
  }
  mounted_ = true;
}

// Members are destroyed after this body, so the unmount comes before scratch_ goes. If the file
// system is busy, MNT_DETACH takes it out of the tree at once and lets the rest follow when its
// last user is gone.
TBtrfsImage::~TBtrfsImage() {
  // The loop device goes with the mount.
  if (mounted_ && ::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
}

bool TBtrfsImage::FillLeaving(std::size_t free_pieces) {
  // Fails when the directory is already there, so Empty() or Clear() has to come between two
  // fillings.
  if (::mkdir(filling_.c_str(), 0755) != 0) return false;
  const std::string piece(kPiece, 'f');
  std::size_t count = 0;
  for (;; ++count) {
    const std::string name = filling_ + "/" + std::to_string(count);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) break;
    // The fsync makes the file system find room now; without it a write could succeed in memory
    // and the lack of space show only later.
    const bool whole =
        ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(kPiece) && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole) {
      ::unlink(name.c_str());
      break;
    }
  }
  // If 700 whole pieces fitted and 3 are to be free, files 0 to 2 go and 697 stay. The result is
  // true only if at least one stays.
  for (std::size_t k = 0; k < free_pieces && k < count; ++k) {
    ::unlink((filling_ + "/" + std::to_string(k)).c_str());
  }
  Flush(root_);
  return count > free_pieces;
}

void TBtrfsImage::Empty() {
  std::error_code ignored;
  std::filesystem::remove_all(filling_, ignored);
  Flush(root_);
}

void TBtrfsImage::Clear() {
  std::error_code ignored;
  // The root is a mount point and cannot itself be removed, so its entries go one by one.
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  Flush(root_);
}

}  // namespace mapfix_test
