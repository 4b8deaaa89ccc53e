// Which mailbox a checkpoint cache file holds, read from its stream section alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "mailaccess/offline/checkpoint_file.h"

namespace {

// The stream section's first lines and a mailbox name of any length a server gives fit in this.
constexpr std::size_t kHeadBytes = 8192;

std::string read_head(const std::string& path) {
  std::string head;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return head;
  head.resize(kHeadBytes);
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

// The next line of head from *at on, without its LF → false when head holds no whole line.
bool next_line(const std::string& head, std::size_t* at, std::string* line) {
  const std::size_t end = head.find('\n', *at);
  if (end == std::string::npos) return false;
  *line = head.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

}  // namespace

std::string checkpoint_file_mailbox(const std::string& path) {
  const std::string head = read_head(path);
  std::size_t at = 0;
  std::string line;
  // The count-and-sum line, the section's tag, the message count, then "S=<length + 1>,<name>".
  if (!next_line(head, &at, &line) || !next_line(head, &at, &line) || line != "STREAM") return {};
  if (!next_line(head, &at, &line) || line.rfind("U=", 0) != 0) return {};
  if (head.compare(at, 2, "S=") != 0) return {};
  const std::size_t comma = head.find(',', at + 2);
  if (comma == std::string::npos || comma > at + 12) return {};
  char* end = nullptr;
  const unsigned long length = std::strtoul(head.c_str() + at + 2, &end, 10);
  if (end != head.c_str() + comma || length < 2 || comma + length >= head.size()) return {};
  const std::string name = head.substr(comma + 1, length - 1);
  return head[comma + length] == '\n' ? name : std::string();
}
