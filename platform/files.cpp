/*
 * POSIX wrappers for the program's file work: each reports success as a bool and leaves errno from
 * the failing call. Status queries share one stat call, directory creation builds on fs_mkdir, and
 * commits go through a hook that tests can replace.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

FileStatus fs_stat(const std::string& path) {
  FileStatus status;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return status;
  status.exists = true;
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
  status.size = static_cast<int64_t>(st.st_size);
  status.modified = static_cast<int64_t>(st.st_mtime);
  // Keeps the permission, setuid, setgid and sticky bits, dropping the file-type bits.
  status.mode = st.st_mode & 07777;
  return status;
}

bool fs_exists(const std::string& path) {
  return fs_stat(path).exists;
}

bool fs_is_directory(const std::string& path) {
  return fs_stat(path).is_directory;
}

bool fs_mkdir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return false;
  // mkdir's mode passes through the umask; the caller asked for exactly this one.
  return ::chmod(path.c_str(), mode) == 0;
}

bool fs_mkdir_all(const std::string& path, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Starting the search at 1 skips a leading slash: for "/a/b/c" the parents tried are "/a" and
  // "/a/b". EEXIST is accepted, so a directory made meanwhile elsewhere does not fail the walk.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string parent = path.substr(0, at);
    if (!fs_is_directory(parent) && !fs_mkdir(parent, mode) && errno != EEXIST) return false;
  }
  // For "/a/b/" the loop has already made "/a/b", which this check finds.
  if (fs_is_directory(path)) return true;
  return fs_mkdir(path, mode) || (errno == EEXIST && fs_is_directory(path));
}

bool fs_remove(const std::string& path) {
  return ::remove(path.c_str()) == 0;
}

bool fs_rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool fs_chmod(const std::string& path, mode_t mode) {
  return ::chmod(path.c_str(), mode) == 0;
}

namespace {

fs_commit_hook commit_hook = nullptr;

}  // namespace

fs_commit_hook fs_set_commit_hook(fs_commit_hook hook) {
  const fs_commit_hook previous = commit_hook;
  commit_hook = hook;
  return previous;
}

bool fs_commit(int fd) {
  if (commit_hook) return commit_hook(fd) == 0;
  int rc;
  // An fsync interrupted by a signal is retried until it completes or fails otherwise.
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int fs_open_private(const std::string& path, bool append) {
  // Without append an existing file is truncated; 0600 applies only when the file is created, and
  // the umask can narrow it.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return ::open(path.c_str(), flags, 0600);
}

bool fs_list_directory(const std::string& directory, std::vector<DirEntry>* entries) {
  entries->clear();
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return false;
  while (const dirent* found = ::readdir(dir)) {
    std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    if (found->d_type == DT_DIR) {
      entry.is_directory = true;
    } else if (found->d_type == DT_UNKNOWN || found->d_type == DT_LNK) {
      entry.is_directory = fs_is_directory(directory + "/" + name);
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}
