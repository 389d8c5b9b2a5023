#include <fcntl.h>

#include "maprewrite/file_layer/journal/bytes_aside.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {

// O_TMPFILE: a file that never has a name. In a private folder of ours, or
// else in a folder for temporary files, where such a file with no access
// for others is still private.
TResult<TFileHandle> UnnamedFile(const TFileSystem& files) {
  TSystemCalls& calls = files.Calls();
  constexpr int kFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
    const TResult<TFileHandle> folder = OpenStateFolder(files, which, true);
    if (!folder) continue;
    const int fd = calls.OpenAt(folder->Fd(), ".", kFlags, 0600);
    if (fd >= 0) return TFileHandle(calls, fd);
  }
  for (const char* folder : {"/var/tmp", "/tmp"}) {
    const int fd = calls.Open(folder, kFlags, 0600);
    if (fd >= 0) return TFileHandle(calls, fd);
  }
  return SystemFailure(TFailureKind::kWrite);
}

}  // namespace fw
