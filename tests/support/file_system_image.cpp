#include "file_system_image.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "own_mount_namespace_linux.h"

extern char** environ;

namespace mapfix_test {
namespace {

// Small enough to stay fast and to fill, large enough for a file and its
// replacement side by side.
constexpr std::size_t kSharedSizeMib = 64;

// The tool's full path, from PATH or the administrator's folders (which an
// ordinary PATH may lack); empty when it is nowhere.
std::string FindTool(const std::string& name) {
  std::string folders = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string folder = folders.substr(at, end - at);
    at = end + 1;
    if (folder.empty()) continue;
    const std::string path = folder + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

struct TToolRun {
  int status = -1;  // the exit status, -1 when it did not exit
  std::string output;
};

// Runs the tool with the arguments, the variables added to the environment,
// standard input empty, and its output (both streams) captured.
TToolRun RunTool(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& variables = {}) {
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(variables);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  TToolRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.output = "pipe failed";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    run.output = "fork failed";
    return run;
  }
  // A FUSE program that detaches keeps the pipe open in its daemon: read
  // only until the tool itself ends.
  char buffer[4096];
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else {
      ::usleep(2000);
    }
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  return run;
}

// What a kind needs: the tool that makes it (none for bindfs), the program
// that mounts it, and whether that is FUSE.
struct TRecipe {
  const char* name;
  const char* make_tool;
  const char* mount_tool;
  const char* package;
  bool fuse;
};

TRecipe RecipeOf(TImageKind kind) {
  switch (kind) {
    case TImageKind::kExt4:
      return {"ext4", "mkfs.ext4", "mount", "e2fsprogs", false};
    case TImageKind::kXfs:
      return {"xfs", "mkfs.xfs", "mount", "xfsprogs", false};
    case TImageKind::kBtrfs:
      return {"btrfs", "mkfs.btrfs", "mount", "btrfs-progs", false};
    case TImageKind::kNtfs:
      return {"ntfs-3g", "mkntfs", "ntfs-3g", "ntfs-3g", true};
    case TImageKind::kExfat:
      return {"exfat", "mkfs.exfat", "mount.exfat-fuse", "exfatprogs, exfat-fuse", true};
    case TImageKind::kVfat:
      return {"vfat", "mkfs.vfat", "fusefat", "dosfstools, fusefat", true};
    case TImageKind::kBindfs:
      return {"bindfs", nullptr, "bindfs", "bindfs", true};
  }
  return {"?", nullptr, nullptr, "", false};
}

// A few pages more than asked for, other for every image of a process
// and, most likely, of two processes side by side.
std::size_t SizeBytes(std::size_t size_mib) {
  static unsigned made = 0;
  const std::size_t pages = (static_cast<std::size_t>(::getpid()) * 31 + made++) % 509 + 1;
  return (size_mib << 20) + pages * 4096;
}

}  // namespace

const char* NameOf(TImageKind kind) { return RecipeOf(kind).name; }

TFileSystemImage::TFileSystemImage(TImageKind kind, std::size_t size_mib)
    : kind_(kind), size_bytes_(SizeBytes(size_mib)) {
  const TRecipe recipe = RecipeOf(kind);
  if (::geteuid() != 0) {
    why_ = std::string("needs root to mount ") + recipe.name;
    return;
  }
  for (const char* tool : {recipe.make_tool, recipe.mount_tool}) {
    if (tool != nullptr && FindTool(tool).empty()) {
      why_ = std::string("needs ") + tool + " (" + recipe.package + ") for " + recipe.name;
      return;
    }
  }
  if (kind == TImageKind::kExfat && FindTool("losetup").empty()) {
    why_ = "needs losetup (util-linux) for exfat";
    return;
  }
  const bool on_a_loop_device = !recipe.fuse || kind == TImageKind::kExfat;
  if (on_a_loop_device && ::access("/dev/loop-control", R_OK | W_OK) != 0) {
    why_ = std::string("needs loop devices (/dev/loop-control) for ") + recipe.name;
    return;
  }
  if (recipe.fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_ = std::string("needs FUSE (/dev/fuse) for ") + recipe.name;
    return;
  }
  // Mounts made in it go with the process, so that a test binary that dies
  // leaves none on the machine; where none can be had, they are made in the
  // machine's own and unmounted on teardown.
  (void)EnterOwnMountNamespace();
  std::string pattern = (std::filesystem::temp_directory_path() / "mapfix-image-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "mkdtemp failed";
    return;
  }
  directory_ = pattern;
  // Lets a test that drops to an ordinary user reach the mount.
  ::chmod(directory_.c_str(), 0755);
  image_ = directory_ + "/image";
  mount_point_ = directory_ + "/mnt";
  if (::mkdir(mount_point_.c_str(), 0755) != 0) {
    why_ = "mkdir failed";
    return;
  }
  if (!Make() || !MountImage()) return;
  mounted_ = true;
  // The root of a new file system may be root's alone.
  ::chmod(mount_point_.c_str(), 0755);
}

bool TFileSystemImage::Make() {
  const TRecipe recipe = RecipeOf(kind_);
  if (kind_ == TImageKind::kBindfs) {
    // On a tmpfs of the size, so that filling the mount fills that, not
    // the disk under the temporary folder.
    image_ = directory_ + "/source";
    const std::string options = "size=" + std::to_string(size_bytes_) + ",mode=0755";
    if (::mkdir(image_.c_str(), 0755) == 0 &&
        ::mount("tmpfs", image_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      return true;
    }
    why_ = "could not mount a tmpfs for bindfs's folder";
    return false;
  }
  const int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size_bytes_)) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) {
    why_ = "could not make the image file";
    return false;
  }
  std::vector<std::string> arguments;
  std::vector<std::string> variables;
  switch (kind_) {
    case TImageKind::kExt4:
      arguments = {"-q", "-F", image_};
      break;
    case TImageKind::kXfs:
      arguments = {"-q", "-f", image_};
      // mkfs.xfs makes one under 300 MiB only for a file system test suite.
      variables = {"TEST_DIR=1", "TEST_DEV=1", "QA_CHECK_FS=1"};
      break;
    // Mixed block groups: the only btrfs that fits in less than 114 MiB.
    case TImageKind::kBtrfs:
      arguments = {"-q", "-f", "--mixed", image_};
      break;
    case TImageKind::kNtfs:
      arguments = {"-q", "-F", "-f", image_};
      break;
    case TImageKind::kExfat:
      arguments = {image_};
      break;
    case TImageKind::kVfat:
      arguments = {image_};
      break;
    case TImageKind::kBindfs:
      break;
  }
  const TToolRun made = RunTool(FindTool(recipe.make_tool), arguments, variables);
  if (made.status == 0) return true;
  why_ = std::string(recipe.make_tool) + " failed: " + made.output;
  return false;
}

bool TFileSystemImage::MountImage() {
  const TRecipe recipe = RecipeOf(kind_);
  std::vector<std::string> arguments;
  switch (kind_) {
    case TImageKind::kExt4:
    case TImageKind::kXfs:
    case TImageKind::kBtrfs:
      arguments = {"-t", recipe.name, "-o", "loop", image_, mount_point_};
      break;
    case TImageKind::kNtfs:
      arguments = {image_, mount_point_};
      break;
    case TImageKind::kExfat: {
      // Its FUSE program takes a block device only.
      const TToolRun attached = RunTool(FindTool("losetup"), {"-f", "--show", image_});
      if (attached.status != 0) {
        why_ = "no loop device for exfat: " + attached.output;
        return false;
      }
      loop_device_ = attached.output.substr(0, attached.output.find('\n'));
      arguments = {loop_device_, mount_point_};
      break;
    }
    case TImageKind::kVfat:
      arguments = {"-o", "rw+", image_, mount_point_};
      break;
    case TImageKind::kBindfs:
      // The kernel keeps what it learnt of each name for a second: a second
      // name of a file rewritten through the first would show its old size
      // until then, as after any writer's, which is FUSE's lot, not mapfix's.
      arguments = {"--xattr-none", "-o", "attr_timeout=0,entry_timeout=0", image_, mount_point_};
      break;
  }
  const TToolRun mounted = RunTool(FindTool(recipe.mount_tool), arguments);
  struct stat root {};
  struct stat folder {};
  if (mounted.status == 0 && ::stat(mount_point_.c_str(), &root) == 0 &&
      ::stat(directory_.c_str(), &folder) == 0 && root.st_dev != folder.st_dev) {
    return true;
  }
  why_ = std::string("could not mount ") + recipe.name + ": " + mounted.output;
  return false;
}

bool TFileSystemImage::Unmount() {
  if (!mounted_) return false;
  // A FUSE program lets go of the files a killed run held a moment after
  // the run is gone: busy until then.
  int unmounted = -1;
  for (int attempt = 0; attempt < 100 && unmounted != 0; ++attempt) {
    unmounted = ::umount2(mount_point_.c_str(), 0);
    if (unmounted != 0 && errno != EBUSY) break;
    if (unmounted != 0) ::usleep(20000);
  }
  if (unmounted != 0) {
    why_ = "could not unmount " + mount_point_ + ": " + std::strerror(errno);
    return false;
  }
  mounted_ = false;
  if (!loop_device_.empty()) {
    RunTool(FindTool("losetup"), {"-d", loop_device_});
    loop_device_.clear();
  }
  return true;
}

bool TFileSystemImage::Mount() {
  if (mounted_ || directory_.empty()) return mounted_;
  mounted_ = MountImage();
  return mounted_;
}

bool TFileSystemImage::MountAgain() {
  struct stat root {};
  if (!mounted_ || ::stat(mount_point_.c_str(), &root) != 0) return false;
  const std::string old_loop = loop_device_;
  if (!Unmount()) return false;
  // Numbers are given anew lowest first: the ones free are held until the
  // one the mount had is, so that it gets another. A FUSE program on a
  // block device (exFAT's) shows the device's number, held by a loop
  // device on another file.
  std::vector<std::string> folders;
  std::vector<std::string> loops;
  for (int held = 0; held < 16; ++held) {
    const std::string holder = directory_ + "/holder-" + std::to_string(held);
    if (!old_loop.empty()) {
      const int fd = ::open(holder.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const bool sized = fd >= 0 && ::ftruncate(fd, 1 << 20) == 0;
      if (fd >= 0) ::close(fd);
      const TToolRun attached =
          sized ? RunTool(FindTool("losetup"), {"-f", "--show", holder}) : TToolRun{};
      if (attached.status != 0) break;
      loops.push_back(attached.output.substr(0, attached.output.find('\n')));
      if (loops.back() == old_loop) break;
      continue;
    }
    struct stat status {};
    if (::mkdir(holder.c_str(), 0755) != 0) break;
    folders.push_back(holder);
    if (::mount("tmpfs", holder.c_str(), "tmpfs", 0, "size=1m") != 0) break;
    if (::stat(holder.c_str(), &status) == 0 && status.st_dev == root.st_dev) break;
  }
  const bool mounted = Mount();
  for (std::size_t held = 0; held < loops.size(); ++held) {
    RunTool(FindTool("losetup"), {"-d", loops[held]});
    ::unlink((directory_ + "/holder-" + std::to_string(held)).c_str());
  }
  for (const std::string& folder : folders) {
    ::umount2(folder.c_str(), MNT_DETACH);
    ::rmdir(folder.c_str());
  }
  return mounted;
}

TFileSystemImage::~TFileSystemImage() {
  // Also what a mount that failed its check may have left. Still busy (a
  // FUSE program slow to let go): out of the tree at once, so that removing
  // the directory cannot reach into it.
  if (!directory_.empty() && ::umount2(mount_point_.c_str(), 0) != 0) {
    ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  if (kind_ == TImageKind::kBindfs && !image_.empty()) ::umount2(image_.c_str(), MNT_DETACH);
  if (!loop_device_.empty()) {
    // A device still held is detached once its holder lets go.
    RunTool(FindTool("losetup"), {"-d", loop_device_});
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

TFileSystemImage& TFileSystemImage::Shared(TImageKind kind) {
  // Destroyed at exit, after every test, also after a failed one.
  static std::map<TImageKind, std::unique_ptr<TFileSystemImage>> images;
  std::unique_ptr<TFileSystemImage>& image = images[kind];
  if (!image) image = std::make_unique<TFileSystemImage>(kind, kSharedSizeMib);
  image->Clear();
  return *image;
}

std::vector<std::string> TFileSystemImage::Entries() const {
  std::vector<std::string> names;
  if (!mounted_) return names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(mount_point_, error)) {
    const std::string name = entry.path().filename().string();
    if (name == "lost+found" || name == "$RECYCLE.BIN" || name == "System Volume Information") {
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void TFileSystemImage::Clear() const {
  for (const std::string& name : Entries()) {
    std::error_code ignored;
    std::filesystem::remove_all(File(name), ignored);
  }
}

std::size_t TFileSystemImage::FreeBytes() const {
  struct statvfs status {};
  if (!mounted_ || ::statvfs(mount_point_.c_str(), &status) != 0) return 0;
  return static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
}

bool TFileSystemImage::FillLeaving(const std::string& name, std::size_t free_bytes) const {
  const int fd = ::open(File(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(64 * 1024, 'f');
  // What the file system says is free is an estimate on some (btrfs): a
  // write refused for want of room ends the filling as well. Never more
  // than the image holds, whatever a file system reports.
  for (std::size_t written = 0; written < size_bytes_ && FreeBytes() > free_bytes;) {
    const std::size_t size = std::min(block.size(), FreeBytes() - free_bytes);
    const ssize_t wrote = ::write(fd, block.data(), size);
    if (wrote <= 0) break;
    written += static_cast<std::size_t>(wrote);
  }
  ::fsync(fd);
  ::close(fd);
  return true;
}

}  // namespace mapfix_test
