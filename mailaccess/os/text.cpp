// String helpers: ASCII case change, copies, a case-blind search and the
// mailbox-name wildcard matches.
#include <algorithm>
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

// One step of a case-blind comparison: a byte (ASCII, one that starts no UTF-8
// character, or a character that folds into ASCII such as the Kelvin sign),
// or a valid character beyond ASCII by its folded code point.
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
  const uint32_t folded = utf8_fold_code_point(utf8_code_point(text, i, n));
  return {folded, folded < 0x80, n};
}

bool blind_equal(const BlindUnit& a, const BlindUnit& b) {
  if (a.byte != b.byte) return false;
  return a.byte ? ((a.value ^ b.value) & ~0x20u) == 0 : a.value == b.value;
}

// Whether text[at] continues a valid character that starts before it.
bool inside_character(std::string_view text, size_t at) {
  for (size_t back = 1; back <= 3 && back <= at; ++back) {
    const size_t n = utf8_char_length(text, at - back);
    if (n > back) return true;
    if ((static_cast<unsigned char>(text[at - back]) & 0xC0) != 0x80) return false;
  }
  return false;
}

// Whether the units of pattern from the index from on follow at text[at].
inline bool matches_at(std::string_view text, size_t at, const std::vector<BlindUnit>& pattern, size_t from) {
  for (size_t k = from; k < pattern.size(); ++k) {
    if (at >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {  // the usual case, without decoding
      if (!pattern[k].byte || ((c ^ pattern[k].value) & ~0x20u) != 0) return false;
      ++at;
      continue;
    }
    const BlindUnit next = blind_unit(text, at);
    if (!blind_equal(next, pattern[k])) return false;
    at += next.length;
  }
  return true;
}

// The forms beyond ASCII of the characters a first unit stands for, each a
// whole character whose first byte never stands inside another one.
struct FirstForms {
  std::vector<std::string> forms;
  bool leads[256] = {};

  explicit FirstForms(const BlindUnit& first) {
    const bool letter = first.byte && ((first.value | 0x20u) >= 'a' && (first.value | 0x20u) <= 'z');
    if (first.byte && !letter) return;  // no other character folds to it
    forms = utf8_fold_variants(first.byte ? (first.value | 0x20u) : first.value);
    std::erase_if(forms, [](const std::string& f) { return f.size() < 2; });
    for (const std::string& f : forms) leads[static_cast<unsigned char>(f[0])] = true;
  }

  // The length of the form text holds at at, or 0.
  size_t at(std::string_view text, size_t at) const {
    if (!leads[static_cast<unsigned char>(text[at])]) return 0;
    for (const std::string& f : forms) {
      size_t k = 1;
      while (k < f.size() && at + k < text.size() && text[at + k] == f[k]) ++k;
      if (k == f.size()) return k;
    }
    return 0;
  }
};

}  // namespace

int text_search(const char* buffer, int32_t buffer_length, const char* pattern, int32_t pattern_length) {
  if (!buffer || !pattern || buffer_length <= 0 || pattern_length <= 0) return 0;
  const std::string_view text(buffer, static_cast<size_t>(buffer_length));
  const std::string_view wanted(pattern, static_cast<size_t>(pattern_length));
  std::vector<BlindUnit> units;
  for (size_t i = 0; i < wanted.size(); i += units.back().length) units.push_back(blind_unit(wanted, i));
  const bool first_byte = units[0].byte;
  const uint32_t first = units[0].value;
  const FirstForms others(units[0]);
  if (first_byte && first < 0x80 && others.forms.empty()) {
    // The usual pattern: its first byte is ASCII and stands for no other character.
    for (size_t at = 0; at < text.size(); ++at) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (((c ^ first) & ~0x20u) == 0 && matches_at(text, at + 1, units, 1)) return 1;
    }
    return 0;
  }
  if (!first_byte) {
    // A character beyond ASCII: only the bytes that begin one of its forms are
    // tried, and where all its forms begin alike that byte is looked for alone.
    const char lead = others.forms[0][0];
    const bool one_lead = std::all_of(others.forms.begin(), others.forms.end(),
                                      [lead](const std::string& f) { return f[0] == lead; });
    for (size_t at = 0; at < text.size(); ++at) {
      if (one_lead) {
        const void* next = std::memchr(text.data() + at, lead, text.size() - at);
        if (!next) return 0;
        at = static_cast<size_t>(static_cast<const char*>(next) - text.data());
      } else if (!others.leads[static_cast<unsigned char>(text[at])]) {
        continue;
      }
      const size_t n = others.at(text, at);
      if (n && matches_at(text, at + n, units, 1)) return 1;
    }
    return 0;
  }
  // A byte that starts no character, or an ASCII letter that other characters
  // fold to (k and the Kelvin sign).
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (((c ^ first) & ~0x20u) == 0) {
      // An ASCII byte is never inside a character; another byte must stand alone.
      if (c >= 0x80 && (utf8_char_length(text, at) != 0 || inside_character(text, at))) continue;
      if (matches_at(text, at + 1, units, 1)) return 1;
    } else if (c >= 0x80) {
      const size_t n = others.at(text, at);
      if (n && matches_at(text, at + n, units, 1)) return 1;
    }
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
