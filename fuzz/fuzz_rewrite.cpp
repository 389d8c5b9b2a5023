// Random file content through the whole rewrite, on a real file: write it,
// rewrite it as mapfix does, read it back and hold it against the model.
// The file lives alone in a scratch folder made once per process, so that
// anything the rewrite leaves beside it shows. An input that starts with
// 0xFF stands for a long content (see long_input.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cmdline/my_application.h"
#include "fuzz_check.h"
#include "line_model.h"
#include "long_input.h"

namespace fuzz {
namespace {

constexpr std::string_view kFileName = "map";
// Not the default mode, so that a rewrite that loses the mode shows.
constexpr mode_t kFileMode = 0640;

void FailWithErrno(std::string_view what) { Fail(std::string(what) + ": " + std::strerror(errno)); }

// The folder and the file in it, removed when the process ends normally; a
// crash leaves them behind for a look.
class TScratchFolder {
 public:
  TScratchFolder() {
    // A strict mask takes away every mode bit that the rewrite creates
    // rather than copies, whatever mask the run inherited.
    umask(077);
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mapfix-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) FailWithErrno("mkdtemp");
    path_ = pattern;
    file_ = path_ + "/" + std::string(kFileName);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  TScratchFolder(TScratchFolder&&) = delete;
  TScratchFolder& operator=(TScratchFolder&&) = delete;
  ~TScratchFolder() {
    unlink(file_.c_str());
    rmdir(path_.c_str());
  }

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] const std::string& File() const { return file_; }

 private:
  std::string path_;
  std::string file_;
};

// Plain system calls rather than the file code under test.
void WriteFile(const std::string& name, std::string_view content) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) FailWithErrno("writing the input file");
  if (fchmod(fd, kFileMode) != 0) FailWithErrno("fchmod");
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written <= 0) FailWithErrno("writing the input file");
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (close(fd) != 0) FailWithErrno("closing the input file");
}

std::string ReadFile(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailWithErrno("reading the rewritten file");
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) FailWithErrno("reading the rewritten file");
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

void ExpectAloneInFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) FailWithErrno("opendir");
  std::string strays;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != kFileName) strays += " " + Escaped(name);
  }
  closedir(dir);
  if (!strays.empty()) Fail("the rewrite left beside the file:" + strays);
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  static const TScratchFolder folder;
  static mapfix::TMyApplication application;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string long_text = LongText(input);
  const std::string_view content = long_text.empty() ? input : long_text;

  WriteFile(folder.File(), content);
  try {
    application.RewriteMapFile(folder.File(), 27, 44);
  } catch (const fw::Exception& error) {
    Fail("RewriteMapFile raised " + std::string(error.ClassName()) + ": " + error.Message());
  }
  ExpectText("the rewritten file", ReadFile(folder.File()), ModelRewrite(content));

  struct stat status {};
  if (stat(folder.File().c_str(), &status) != 0) FailWithErrno("stat");
  Expect(S_ISREG(status.st_mode), "the rewritten file is no longer a regular file");
  if ((status.st_mode & 07777) != kFileMode) {
    char modes[64];
    std::snprintf(modes, sizeof modes, ": %04o, expected %04o", status.st_mode & 07777, kFileMode);
    Fail(std::string("the mode of the rewritten file") + modes);
  }
  ExpectAloneInFolder(folder.Path());
  return 0;
}
