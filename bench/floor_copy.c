/*
 * The floor for any safe in-place rewrite: copy the file to a new file
 * beside it, flush that to disk, rename it over the original and flush the
 * directory. Nothing is transformed, so no rewrite can be faster than this.
 *
 * Two ways of flushing, since neither is the faster on every disk: once at
 * the end (plain), or writing behind as it goes (--write-behind): each
 * 8 MiB written is sent to the disk at once, and the 8 MiB before it
 * waited for, so the disk works while the copy goes on and the final
 * fsync has little left to do. The benchmark takes the faster of the two.
 *
 * usage: floor_copy [--write-behind] FILE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPiece = 1 << 20, kWriteBehind = 8 << 20 };

static void Fail(const char* what, const char* path) {
  fprintf(stderr, "floor_copy: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

int main(int argc, char** argv) {
  int write_behind = 0;
  if (argc == 3 && strcmp(argv[1], "--write-behind") == 0) {
    write_behind = 1;
  } else if (argc != 2) {
    fprintf(stderr, "usage: floor_copy [--write-behind] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.floor-tmp", path) >= (int)sizeof temporary) {
    fprintf(stderr, "floor_copy: name too long\n");
    return 2;
  }

  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("open", path);
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) Fail("create", temporary);

  static char buffer[kPiece];
  off_t written = 0;
  off_t sent = 0; /* the end of what has been sent to the disk */
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        Fail("write", temporary);
      }
      done += put;
    }
    written += got;
    while (write_behind && written - sent >= kWriteBehind) {
      if (sync_file_range(out, sent, kWriteBehind, SYNC_FILE_RANGE_WRITE) != 0)
        Fail("sync_file_range", temporary);
      /* Waiting for the piece before, not this one, keeps one piece in
         flight while the next is written. */
      if (sent >= kWriteBehind &&
          sync_file_range(out, sent - kWriteBehind, kWriteBehind,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        Fail("sync_file_range", temporary);
      sent += kWriteBehind;
    }
  }
  if (fsync(out) != 0) Fail("fsync", temporary);
  if (close(out) != 0) Fail("close", temporary);
  close(in);
  if (rename(temporary, path) != 0) Fail("rename", temporary);

  char directory_name[4096];
  strcpy(directory_name, path);
  const int directory = open(dirname(directory_name), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) Fail("open directory of", path);
  if (fsync(directory) != 0) Fail("fsync directory of", path);
  close(directory);
  return 0;
}
