// A hash of bytes that stays the same from one build to the next (the notes
// and backups that hold it outlive the process that wrote them), taken a part
// at a time: every part but the last a multiple of 8 bytes long.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class BERKELEY_HASH {
 public:
  void add(const char* data, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      uint64_t word;
      std::memcpy(&word, data + at, 8);
      mix(word);
    }
    uint64_t last = 0;
    std::memcpy(&last, data + at, size - at);
    tail_ = last ^ (uint64_t(size - at) << 56);
    size_ += size;
  }
  uint64_t value() const {
    BERKELEY_HASH end = *this;
    end.mix(end.tail_ ^ end.size_);
    return end.h_ ^ (end.h_ >> 29);
  }

 private:
  void mix(uint64_t word) {
    h_ ^= word;
    h_ *= 0xBF58476D1CE4E5B9ull;
    h_ ^= h_ >> 31;
  }
  uint64_t h_ = 0x9E3779B97F4A7C15ull;
  uint64_t tail_ = 0;
  uint64_t size_ = 0;
};
