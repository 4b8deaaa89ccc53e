/*
 * Moves a file aside under a free name, or removes it, and then syncs the directory holding it, so
 * that the change of name outlasts a crash. The directory is taken from the path text alone and
 * opened read-only for os_commit_file. Kept names are tried as path+suffix, then .1 through .1000.
 */
#include "mailaccess/offline/offline_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "mailaccess/os/commit.h"

namespace {

// How many numbered names are tried before giving up.
constexpr int kMaxAsideNames = 1000;

// "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool offline_commit_directory(const std::string& path) {
  int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool committed = os_commit_file(fd) == 0;
  ::close(fd);
  return committed;
}

std::string offline_keep_aside(const std::string& path, const std::string& suffix) {
  if (path.empty()) return std::string();
  // link fails when the name exists, so an older kept file is never replaced.
  for (int n = 0; n <= kMaxAsideNames; ++n) {
    std::string aside = path + suffix + (n ? "." + std::to_string(n) : std::string());
    // The new name is linked before the old one is unlinked, so the file always has at least one
    // name. Any error other than EEXIST ends the search at once.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      offline_commit_directory(path);
      return aside;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool offline_remove_file(const std::string& path) {
  // A file that is already gone counts as removed, without a directory commit.
  if (::unlink(path.c_str()) != 0) return errno == ENOENT;
  return offline_commit_directory(path);
}
