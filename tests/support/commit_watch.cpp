/*
 * Records each commit to disk the library makes while a CommitWatch exists. The constructor
 * installs the static hook through os_set_commit_hook and the destructor removes it. The
 * file-scope active pointer passes the current instance into the hook, so only the most recently
 * built watch receives commits.
 */
#include "tests/support/commit_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mailaccess/os/commit.h"

namespace mivo_test {

namespace {

CommitWatch* active = nullptr;

std::string path_of(int fd) {
  char buffer[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  // Returns an empty string when readlink fails.
  return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string real(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : path;
  free(resolved);
  return out;
}

}  // namespace

CommitWatch::CommitWatch(std::string watched) : watched_(std::move(watched)) {
  active = this;
  os_set_commit_hook(&CommitWatch::hook);
}

CommitWatch::~CommitWatch() {
  os_set_commit_hook(nullptr);
  active = nullptr;
}

int CommitWatch::hook(int fd) {
  struct stat info {};
  bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  struct stat watched_info {};
  // The watched path is checked before the fsync, so the record reflects the state when the commit
  // began.
  bool exists = !active->watched_.empty() && stat(active->watched_.c_str(), &watched_info) == 0;
  active->commits.push_back({path_of(fd), directory, exists});
  // After fail_directories, a directory commit returns -1 with errno EIO and is never synced. File
  // commits still fsync.
  if (directory && active->fail_directories_) {
    errno = EIO;
    return -1;
  }
  return fsync(fd) == 0 ? 0 : -1;
}

std::vector<CommitWatch::Commit> CommitWatch::directory_commits() const {
  std::vector<Commit> out;
  // The paths from /proc fd links are already resolved, so the directory is resolved with realpath
  // as well before the two are compared.
  std::string dir = real(directory_of(watched_));
  for (const Commit& c : commits)
    if (c.directory && c.path == dir) out.push_back(c);
  return out;
}

}  // namespace mivo_test
