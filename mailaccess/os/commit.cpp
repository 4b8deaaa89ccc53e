#include "mailaccess/os/commit.h"

#include <cerrno>
#include <unistd.h>

namespace {

os_commit_hook hook = nullptr;

}  // namespace

os_commit_hook os_set_commit_hook(os_commit_hook h) {
  os_commit_hook previous = hook;
  hook = h;
  return previous;
}

int os_commit_file(int fd) {
  if (hook) return hook(fd);
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}
