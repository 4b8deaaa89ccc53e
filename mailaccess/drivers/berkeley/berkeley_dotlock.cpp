// The dot-lock beside a mailbox file (NAME.lock), which delivery programs and
// other mail readers take besides the fcntl lock before they change the file.
// Ours holds our process id, so that one left by a killed process of ours is
// known for stale at once; any other is stale once it has not changed for a
// few minutes, as those programs hold it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>
#include <thread>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kWaitMs = 20000;       // how long a rewrite waits for another program's lock
constexpr int64_t kStaleSeconds = 300;   // a lock nobody touched for this long is left over
constexpr auto kRetry = std::chrono::milliseconds(50);

std::string lock_name(const std::string& path) { return path + ".lock"; }

// The process id a lock names, or 0 when it names none.
pid_t holder_of(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  char text[24] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (pid <= 0 || end == text || (*end != '\n' && *end != '\0')) return 0;
  return pid_t(pid);
}

// Whether the lock is one a process of ours left when it was killed, or one
// nobody has touched for long.
bool is_stale(const std::string& name) {
  pid_t holder = holder_of(name);
  if (holder == ::getpid()) return true;  // ours, and no rewrite of ours is under way
  if (holder > 0 && ::kill(holder, 0) != 0 && errno == ESRCH) return true;
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return false;
  // The real clock: the file system's times follow it, not the program's own clock.
  return int64_t(::time(nullptr)) - int64_t(st.st_mtim.tv_sec) > kStaleSeconds;
}

}  // namespace

int berkeley_dotlock(const std::string& path) {
  const std::string name = lock_name(path);
  const std::string pid = std::to_string(::getpid()) + "\n";
  int64_t start = time_since_start_ms();
  for (;;) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      bool written = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
      ::close(fd);
      if (written) return 1;
      ::unlink(name.c_str());
      errno = ENOSPC;
      return 0;
    }
    // Where no lock file can be made, nobody else can make one either.
    if (errno == EACCES || errno == EROFS || errno == EPERM) return -1;
    if (errno != EEXIST) return 0;
    if (is_stale(name)) {
      ::unlink(name.c_str());
      continue;
    }
    if (time_since_start_ms() - start >= kWaitMs) {
      errno = EWOULDBLOCK;
      return 0;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void berkeley_dotunlock(const std::string& path, int taken) {
  if (taken > 0) ::unlink(lock_name(path).c_str());
}

void berkeley_clear_stale_dotlock(const std::string& path) {
  const std::string name = lock_name(path);
  pid_t holder = holder_of(name);
  if (holder > 0 && holder != ::getpid() && ::kill(holder, 0) != 0 && errno == ESRCH) ::unlink(name.c_str());
}
