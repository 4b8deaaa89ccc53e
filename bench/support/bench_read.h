// The floor of reading a file: what `cat FILE > /dev/null` does, timed in this process.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace bench {

// Reads the file start to end through one buffer of 128 KiB, as cat does → seconds, or -1
// when it cannot be opened or is empty.
inline double read_as_cat_seconds(const std::string& path) {
  static char buffer[128 * 1024];
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += size_t(n);
  close(fd);
  if (total == 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
