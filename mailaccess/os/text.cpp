// String helpers: ASCII case change, copies, a case-blind search and the
// mailbox-name wildcard matches.
#include <cstring>

#include "mailaccess/os/os.h"

char* text_upper(char* text) {
  for (unsigned char* c = reinterpret_cast<unsigned char*>(text); *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c -= 32;
  return text;
}

char* text_lower(char* text) {
  for (unsigned char* c = reinterpret_cast<unsigned char*>(text); *c; ++c)
    if (*c >= 'A' && *c <= 'Z') *c += 32;
  return text;
}

char* text_copy_n(const char* text, std::size_t n) {
  char* copy = static_cast<char*>(os_alloc(n + 1));
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* text_copy(const char* text) {
  return text ? text_copy_n(text, std::strlen(text)) : nullptr;
}

int32_t value_min(int32_t a, int32_t b) {
  return a < b ? a : b;
}
int32_t value_max(int32_t a, int32_t b) {
  return a > b ? a : b;
}

namespace {

// Equal when the bytes differ at most in bit 0x20: letters of either case, and
// pairs such as "@" and "`".
inline bool blind_equal(char a, char b) {
  return ((a ^ b) & ~0x20) == 0;
}

}  // namespace

int text_search(const char* buffer, int32_t buffer_length, const char* pattern, int32_t pattern_length) {
  if (!buffer || !pattern || buffer_length <= 0 || pattern_length <= 0) return 0;
  if (pattern_length > buffer_length) return 0;
  int32_t positions = buffer_length - pattern_length + 1;
  for (int32_t at = 0; at < positions; ++at) {
    if (!blind_equal(buffer[at], pattern[0])) continue;
    int32_t i = 1;
    while (i < pattern_length && blind_equal(buffer[at + i], pattern[i])) ++i;
    if (i == pattern_length) return 1;
  }
  return 0;
}

int text_wildcard_match(const char* name, const char* pattern, char delimiter) {
  for (;;) {
    switch (*pattern) {
      case '\0':
        return *name == '\0';
      case '*':
        if (!*++pattern) return 1;
        for (;; ++name) {
          if (text_wildcard_match(name, pattern, delimiter)) return 1;
          if (!*name) return 0;
        }
      case '%':
        if (!*++pattern) return delimiter ? std::strchr(name, delimiter) == nullptr : 1;
        for (;; ++name) {
          if (text_wildcard_match(name, pattern, delimiter)) return 1;
          if (!*name || *name == delimiter) return 0;
        }
      default:
        if (*pattern != *name) return 0;
        ++pattern;
        ++name;
    }
  }
}

int text_directory_match(const char* directory, const char* pattern, char delimiter) {
  for (;;) {
    switch (*pattern) {
      case '\0':
        return 0;
      case '*':
        return 1;
      case '%': {
        if (!*directory) return 1;
        if (!*++pattern) return 0;
        for (;; ++directory) {
          if (text_directory_match(directory, pattern, delimiter)) return 1;
          if (!*directory || *directory == delimiter) break;
        }
        if (*directory && !directory[1]) return 1;
        continue;  // go on comparing the rest of the pattern from the delimiter
      }
      default:
        if (!*directory) return *pattern == delimiter;
        if (*pattern != *directory) return 0;
        ++pattern;
        ++directory;
    }
  }
}

int text_digit_count(uint32_t n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}
