// The cache elements of messages an operation names, held for its length. An expunge
// the server announces meanwhile renumbers the messages, so the element, not its
// number, is the message the operation meant: its msgno is the number it has now,
// and 0 once its message is gone.
#pragma once
#include <cstdint>
#include <vector>

#include "mailaccess/core/mail.h"

class HeldMessages {
 public:
  explicit HeldMessages(MAIL_STREAM* stream) : stream_(stream) {}
  ~HeldMessages();
  HeldMessages(const HeldMessages&) = delete;
  HeldMessages& operator=(const HeldMessages&) = delete;

  // Holds the element of message msgno (1..count), made when the cache has none;
  // false when it cannot be held (its lock count is full).
  bool hold(uint32_t msgno);
  const std::vector<CACHE_ELEMENT*>& elements() const { return held_; }

 private:
  MAIL_STREAM* stream_;
  std::vector<CACHE_ELEMENT*> held_;
};
