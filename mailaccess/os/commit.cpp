#include "mailaccess/os/commit.h"

#include <cerrno>
#include <unistd.h>

int os_commit_file(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}
