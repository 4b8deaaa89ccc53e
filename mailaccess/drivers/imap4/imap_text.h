// Formatting of the IMAP layer's log texts.
#pragma once
#include <cstdio>
#include <string>

#include "mailaccess/core/callbacks.h"

// printf into a string of any length.
template <class... Args>
std::string imap_format(const char* pattern, Args... args) {
  int n = std::snprintf(nullptr, 0, pattern, args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

// The parser's complaints go out at level 1.
inline void imap_log(const std::string& text) { mm_report(text.c_str(), MM_WARNING); }
