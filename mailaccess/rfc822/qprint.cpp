// Quoted-printable (RFC 2045): upper-case hex digits, at most 75 characters of
// encoded text on a line before a soft line break.
#include "mailaccess/rfc822/codecs.h"

#include "mailaccess/rfc822/text_out.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string rfc822_qprint_encode_string(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 8 + 8);
  size_t line = 0;
  for (size_t i = 0; i < data.size(); i++) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      out += "\r\n";
      line = 0;
      i++;
      continue;
    }
    // A blank ending the data would be trailing white space that a reader strips.
    bool blank_at_end = c == ' ' && (i + 1 == data.size() || data[i + 1] == '\r');
    bool escape = is_control(c) || c >= 0x80 || c == '=' || blank_at_end;
    size_t width = escape ? 3 : 1;
    if (line + width > 75) {
      out += "=\r\n";
      line = 0;
    }
    if (escape) {
      out += '=';
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
    line += width;
  }
  return out;
}

bool rfc822_qprint_decode_string(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t blanks = 0;  // literal blanks held back: dropped when a line end follows them
  auto flush_blanks = [&](size_t at) {
    out.append(text.substr(at - blanks, blanks));
    blanks = 0;
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (is_blank(c)) {
      blanks++;
      continue;
    }
    if (c == '\r' || c == '\n') {
      blanks = 0;
      out += c;
      continue;
    }
    flush_blanks(i);
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 1 == text.size()) break;  // "=" at the very end is dropped
    // Soft line break: "=", blanks a transport may have added, then CR LF, CR or LF.
    size_t j = i + 1;
    while (j < text.size() && is_blank(text[j])) j++;
    if (j == text.size()) break;
    if (text[j] == '\r' || text[j] == '\n') {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') j++;
      i = j;
      continue;
    }
    if (j != i + 1 || i + 2 >= text.size()) return false;
    int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
    int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

char* rfc822_qprint_encode(const void* data, uint32_t size, uint32_t* len) {
  return rfc822_new_text(rfc822_qprint_encode_string(std::string_view(static_cast<const char*>(data), size)), len);
}

char* rfc822_qprint_decode(const char* text, uint32_t size, uint32_t* len) {
  std::string out;
  if (!rfc822_qprint_decode_string(std::string_view(text, size), out)) return nullptr;
  return rfc822_new_text(out, len);
}
