// The mailbox file itself: opening it under the advisory lock that every
// reader, rewriter and appender of this program takes, and its times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

namespace {

bool lock_wait(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_SETLKW, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Another program may put a new file in the old one's place while we wait for
// the old one's lock (Python's mailbox does so when it rewrites): whoever got a
// lock must see whether its file is still the mailbox, else open it again.
bool still_the_mailbox(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  if (::fstat(fd, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// A file replaced while its lock was awaited means another writer finished:
// try the new one, for as long as that keeps happening within the bound.
constexpr int64_t kReplacedWaitMs = 30000;

int open_locked(const std::string& path, int flags, short type, mode_t mode) {
  int64_t start = time_since_start_ms();
  while (time_since_start_ms() - start < kReplacedWaitMs) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    if (!lock_wait(fd, type)) {
      int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (still_the_mailbox(fd, path)) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

int berkeley_lock(MAIL_STREAM* stream, const std::string& path) {
  int fd = open_locked(path, O_RDWR, F_WRLCK, 0);
  if (fd >= 0) return berkeley_recover_locked(fd, path);
  if (errno != EACCES && errno != EROFS && errno != EPERM) return -1;
  fd = open_locked(path, O_RDONLY, F_RDLCK, 0);
  if (fd < 0) return -1;
  stream_set_flag(stream, STREAM_READ_ONLY, true);
  mm_report("108 Can't get write access to mailbox, access is readonly", MM_WARNING);
  return fd;
}

void berkeley_unlock(int fd) {
  if (fd >= 0) ::close(fd);  // closing drops the lock
}

std::string berkeley_file_of(const std::string& name) {
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (!resolved) return name;  // not there yet: an append creates it under this name
  std::string path = resolved;
  std::free(resolved);
  return path;
}

int berkeley_lock_append(const std::string& path, bool create) {
  int fd = open_locked(path, O_RDWR | O_APPEND | (create ? O_CREAT : 0), F_WRLCK, 0600);
  return fd >= 0 ? berkeley_recover_locked(fd, path) : fd;
}

void berkeley_set_file_times(const std::string& path, int64_t access, int64_t modified) {
  struct timespec times[2];
  times[0].tv_sec = access / 1000000000;
  times[0].tv_nsec = access % 1000000000;
  times[1].tv_sec = modified < 0 ? 0 : modified / 1000000000;
  times[1].tv_nsec = modified < 0 ? UTIME_NOW : modified % 1000000000;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int berkeley_truncate(int fd, uint64_t length) {
  return ::ftruncate(fd, off_t(length)) == 0 ? 1 : 0;
}

bool berkeley_file_status(int fd, uint64_t* size, int64_t* modified, int64_t* accessed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *size = uint64_t(st.st_size);
  *modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (accessed) *accessed = int64_t(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
  return true;
}
