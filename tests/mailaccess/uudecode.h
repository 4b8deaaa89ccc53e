// An independent uudecoder for the tests of the attachment format: it knows
// only the text form ("begin 600 name", counted lines, a line for zero bytes,
// "end", every line ending in CR LF), not the library's encoder.
#pragma once
#include <string>

namespace mivo_test {

// An independent uudecoder for one encoded text.
inline bool uudecode(const std::string& text, std::string* name, std::string* bytes) {
  std::size_t eol = text.find("\r\n");
  if (text.rfind("begin 600 ", 0) != 0 || eol == std::string::npos) return false;
  *name = text.substr(10, eol - 10);
  bytes->clear();
  std::size_t at = eol + 2;
  for (;;) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    at = end + 2;
    int n = line.empty() ? -1 : (line[0] - 32) & 0x3F;
    if (n <= 0) break;
    if (line.size() != 1 + std::size_t((n + 2) / 3) * 4) return false;
    for (int i = 0; i < n; i += 3) {
      const char* g = line.data() + 1 + i / 3 * 4;
      unsigned v = 0;
      for (int k = 0; k < 4; ++k) v = v << 6 | ((unsigned(g[k]) - 32) & 0x3F);
      for (int k = 0; k < 3 && i + k < n; ++k) *bytes += char(v >> (16 - 8 * k));
    }
  }
  return text.substr(at) == "end\r\n";
}

}  // namespace mivo_test
