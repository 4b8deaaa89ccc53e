// Small scanners shared by the response readers.
#pragma once
#include <cctype>
#include <cstdint>
#include <strings.h>

inline void imap_skip_blanks(char** cursor) {
  while (**cursor == ' ') ++*cursor;
}

// A decimal number at the cursor (after blanks); a value too large for a
// word reads as the largest word. No digits read as 0 and move nothing.
inline uint32_t imap_read_number(char** cursor) {
  imap_skip_blanks(cursor);
  uint64_t n = 0;
  while (std::isdigit(static_cast<unsigned char>(**cursor))) {
    if (n <= UINT32_MAX) n = n * 10 + static_cast<uint64_t>(**cursor - '0');
    ++*cursor;
  }
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Whether the cursor stands at NIL (any case); moves past it when it does.
inline bool imap_take_nil(char** cursor) {
  imap_skip_blanks(cursor);
  if (strncasecmp(*cursor, "NIL", 3) != 0) return false;
  *cursor += 3;
  return true;
}
