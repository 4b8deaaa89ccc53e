// The bytes of a mailbox file from an offset to its end, held a window at a
// time: the parse takes messages from the window, and when it needs bytes past
// its end the taken ones are dropped and more are read. Memory stays near the
// largest message or one window, whichever is larger, beside what the cache keeps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class BerkeleyWindow {
 public:
  // Bytes read at a time; a message larger than this makes the window grow.
  static constexpr std::size_t read_size = std::size_t(8) << 20;

  BerkeleyWindow(int fd, uint64_t offset, uint64_t end);
  // Reads the first window → false with errno on a read error.
  bool fill() { return advance(0); }
  // Drops the bytes before keep and reads on, growing the window when what is kept fills it
  // → false with errno (EIO at an early end of file).
  bool advance(std::size_t keep);

  // The window's bytes, followed by a NUL that is not part of them.
  const char* data() const { return buffer_.get(); }
  std::size_t size() const { return length_; }
  // Position of data()[0] counted from the offset.
  uint64_t base() const { return base_; }
  // The window holds the last bytes up to the end.
  bool at_end() const { return base_ + length_ == total_; }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t total_;
  uint64_t base_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};
