/*
 * The floor for any safe in-place rewrite: copy the file to a new file
 * beside it, flush that to disk, rename it over the original and flush the
 * directory. Nothing is transformed, so no rewrite can be faster than this.
 *
 * usage: floor_copy FILE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Fail(const char* what, const char* path) {
  fprintf(stderr, "floor_copy: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_copy FILE\n");
    return 2;
  }
  const char* path = argv[1];
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.floor-tmp", path) >= (int)sizeof temporary) {
    fprintf(stderr, "floor_copy: name too long\n");
    return 2;
  }

  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("open", path);
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) Fail("create", temporary);

  static char buffer[1 << 20];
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
