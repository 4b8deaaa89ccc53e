#include "mailaccess/drivers/berkeley/berkeley_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

BerkeleyWindow::BerkeleyWindow(int fd, uint64_t offset, uint64_t end)
    : fd_(fd), offset_(offset), total_(end > offset ? end - offset : 0) {}

bool BerkeleyWindow::advance(std::size_t keep) {
  keep = std::min(keep, length_);
  std::size_t kept = length_ - keep;
  uint64_t left = total_ - base_ - length_;
  // Room for one more read, or what is left; kept bytes that fill the window make it grow.
  std::size_t wanted = kept + std::size_t(std::min<uint64_t>(left, read_size));
  if (!buffer_ || wanted > capacity_) {
    std::size_t capacity = std::max(wanted, std::min<std::size_t>(std::size_t(total_), read_size));
    // new char[] leaves the bytes as they are: every one is read over before it is used.
    std::unique_ptr<char[]> bigger(new char[capacity + 1]);
    if (kept) std::memcpy(bigger.get(), buffer_.get() + keep, kept);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  } else if (keep) {
    std::memmove(buffer_.get(), buffer_.get() + keep, kept);
  }
  base_ += keep;
  length_ = kept;
  while (length_ < wanted) {
    ssize_t got = ::pread(fd_, buffer_.get() + length_, wanted - length_, off_t(offset_ + base_ + length_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      buffer_[length_] = '\0';
      return false;
    }
    length_ += std::size_t(got);
  }
  buffer_[length_] = '\0';
  return true;
}
