// String helpers: ASCII case change, copies, a case-blind search and the
// mailbox-name wildcard matches.
#include <cstring>
#include <string_view>
#include <vector>

#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"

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

// One step of a case-blind comparison: an ASCII byte, a byte that starts no
// UTF-8 character, or a valid character by its lower-case code point.
struct BlindUnit {
  uint32_t value;
  bool byte;  // compared as bytes: equal when they differ at most in bit 0x20
  size_t length;
};

BlindUnit blind_unit(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, true, 1};
  const size_t n = utf8_char_length(text, i);
  if (n == 0) return {c, true, 1};
  const uint32_t folded = utf8_lower_code_point(utf8_upper_code_point(utf8_code_point(text, i, n)));
  return {folded, folded < 0x80, n};
}

bool blind_equal(const BlindUnit& a, const BlindUnit& b) {
  if (a.byte != b.byte) return false;
  return a.byte ? ((a.value ^ b.value) & ~0x20u) == 0 : a.value == b.value;
}

}  // namespace

int text_search(const char* buffer, int32_t buffer_length, const char* pattern, int32_t pattern_length) {
  if (!buffer || !pattern || buffer_length <= 0 || pattern_length <= 0) return 0;
  if (pattern_length > buffer_length) return 0;
  const std::string_view text(buffer, static_cast<size_t>(buffer_length));
  const std::string_view wanted(pattern, static_cast<size_t>(pattern_length));
  std::vector<BlindUnit> units;
  for (size_t i = 0; i < wanted.size(); i += units.back().length) units.push_back(blind_unit(wanted, i));
  // A match starts where a character starts, never inside one.
  for (size_t at = 0; at < text.size();) {
    const BlindUnit first = blind_unit(text, at);
    if (blind_equal(first, units[0])) {
      size_t i = at + first.length, k = 1;
      while (k < units.size() && i < text.size()) {
        const BlindUnit next = blind_unit(text, i);
        if (!blind_equal(next, units[k])) break;
        i += next.length, ++k;
      }
      if (k == units.size()) return 1;
    }
    at += first.length;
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
