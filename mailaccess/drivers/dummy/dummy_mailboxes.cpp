// Creating, deleting and renaming local mailbox files and directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "platform/files.h"

namespace {

// Each "%s" is filled in order with a, b, then c. Filling stops at the first missing placeholder
// or null value, so a format with two placeholders leaves c unused.
void report(const char* format, const char* a, const char* b, const char* c = nullptr) {
  std::string text = format;
  for (const char* value : {a, b, c}) {
    std::size_t at = text.find("%s");
    if (at == std::string::npos || !value) break;
    text.replace(at, 2, value);
  }
  mm_report(text.c_str(), MM_ERROR);
}

// Makes the directory that holds path, and its parents, when missing.
bool make_parent(const std::string& path) {
  // This recurses outward from the path's direct parent, so "a/b/c" makes "a" before "a/b". A path
  // without a slash, or directly under the root, needs no parent. A directory found existing at
  // mkdir (EEXIST) still counts as made.
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string parent = path.substr(0, slash);
  if (fs_is_directory(parent)) return true;
  if (!make_parent(parent)) return false;
  return ::mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

long dummy_create(MAIL_STREAM*, const char* mailbox) {
  std::string path = dummy_file_name(mailbox);
  // A name ending in '/' makes a directory with mode 0700. Otherwise a file is made with mode
  // 0600, and O_EXCL makes an existing file fail instead of being opened.
  bool directory = !path.empty() && path.back() == '/';
  path = without_trailing_slash(path);
  bool made = make_parent(path);
  if (made) {
    if (directory) {
      made = ::mkdir(path.c_str(), 0700) == 0;
    } else {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      made = fd >= 0;
      if (made) ::close(fd);
    }
  }
  if (made) return 1;
  // errno comes from the step that failed, either making a parent or the final mkdir or open. The
  // report shows the path, not the mailbox name.
  report("Can't create mailbox node %s: %s", path.c_str(), std::strerror(errno));
  return 0;
}

long dummy_delete(MAIL_STREAM*, const char* mailbox) {
  std::string path = without_trailing_slash(dummy_file_name(mailbox));
  struct stat st {};
  // A path that cannot be stat'ed is taken as a directory, so rmdir sets the errno that the report
  // shows.
  bool directory = ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
  if ((directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0) return 1;
  report("Can't delete mailbox %s: %s", mailbox, std::strerror(errno));
  return 0;
}

long dummy_rename(MAIL_STREAM*, const char* old_name, const char* new_name) {
  std::string from = without_trailing_slash(dummy_file_name(old_name));
  std::string to = without_trailing_slash(dummy_file_name(new_name));
  // The new name's parents are made first. The errno reported is the one left by whichever step
  // failed.
  if (make_parent(to) && ::rename(from.c_str(), to.c_str()) == 0) return 1;
  report("Can't rename mailbox %s to %s: %s", old_name, new_name, std::strerror(errno));
  return 0;
}
