/*
 * Escapes and unescapes one recorded value: encoding rewrites only "%", CR and LF as percent
 * forms, and decoding turns any "%" followed by two hex digits back into its byte.
 */
#include "mailaccess/offline/record_value.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string record_encode_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '%')
      out += "%25";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::string record_decode_value(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Example: "a%0Ab" decodes to "a", LF, "b"; a "%" with fewer than two bytes after it, or with
    // non-hex ones, is copied as it stands.
    if (line[i] == '%' && i + 2 < line.size() &&
        hex_digit(line[i + 1]) >= 0 && hex_digit(line[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(line[i + 1]) * 16 + hex_digit(line[i + 2]));
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}
