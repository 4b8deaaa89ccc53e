/*
 * Quoted-printable encoding of a byte buffer. Printable ASCII other than '=' and '?' is copied as
 * is, and every other byte becomes "=XX" in upper-case hex. CR LF pairs pass through and reset the
 * column.
 */
#include "mailsession/header_charset.h"

namespace {

constexpr size_t line_limit = 75;  // characters before the soft break's "="

}  // namespace

std::string qp_encode(const char* data, size_t length, size_t* out_length) {
  static const char hex[] = "0123456789ABCDEF";
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::string out;
  // Every byte escaped plus a soft break for every 25 of them.
  out.reserve(length * 3 + (length * 3 / 73 + 1) * 3 + 1);
  size_t column = 0;
  // A null data pointer yields an empty result.
  for (size_t i = 0; data && i < length; ++i) {
    const unsigned char c = p[i];
    const bool cr_follows = i + 1 < length && p[i + 1] == '\r';
    if (c == '\r' && i + 1 < length && p[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      column = 0;
      continue;
    }
    // A space is copied only when no CR follows it; before a CR it is written as "=20".
    const bool copy = (c > ' ' && c < 0x7F && c != '=' && c != '?') || (c == ' ' && !cr_follows);
    const size_t width = copy ? 1 : 3;
    // At column 74, an escape of width 3 would reach 77, so "=\r\n" goes first.
    if (column + width > line_limit) {
      out += "=\r\n";
      column = 0;
    }
    if (copy) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
    column += width;
  }
  if (out_length) *out_length = out.size();
  return out;
}
