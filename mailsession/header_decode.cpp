// Decoding of encoded words in header texts for display.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailsession/mail_session.h"

namespace {

constexpr size_t longest_charset = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void q_decode(const char* text, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c != '=') {
      out += c;
    } else if (i + 2 < length && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (i + 1 < length) {
      out += text[++i];  // a lone "=" is dropped, the character after it kept
    }
  }
}

bool b_decode(const char* text, size_t length, std::string& out) {
  uint32_t decoded_length = 0;
  char* decoded = rfc822_base64_decode(text, static_cast<uint32_t>(length), &decoded_length);
  if (!decoded) return false;
  out.append(decoded, decoded_length);
  os_free(&decoded);
  return true;
}

// Reads an encoded word at text[i] (after a decoded word, one blank or tab may
// come first); on success its decoded bytes go to out and end is set after it.
bool read_encoded_word(const char* text, size_t i, bool after_word, const char* charset, char* name_buffer,
                              std::string& out, size_t& end) {
  if (after_word && is_blank(text[i])) ++i;
  if (text[i] != '=' || text[i + 1] != '?') return false;
  const char* name = text + i + 2;
  size_t name_length = 0;
  while (name_length <= longest_charset && name[name_length] && name[name_length] != '?') ++name_length;
  if (name_length > longest_charset || name[name_length] != '?') return false;
  std::memcpy(name_buffer, name, name_length);
  name_buffer[name_length] = '\0';
  const char form = name[name_length + 1];
  if (form != 'Q' && form != 'q' && form != 'B' && form != 'b') return false;
  if (name[name_length + 2] != '?') return false;
  const char* encoded = name + name_length + 3;
  size_t length = 0;
  for (;; ++length) {
    const char c = encoded[length];
    if (!c || is_blank(c)) return false;
    if (c == '?' && encoded[length + 1] == '=') break;
  }
  if (strcasecmp(name_buffer, charset) != 0 && strcasecmp(name_buffer, "US-ASCII") != 0) return false;
  std::string bytes;
  if (form == 'Q' || form == 'q') {
    q_decode(encoded, length, bytes);
  } else if (!b_decode(encoded, length, bytes)) {
    return false;  // not well formed: shown as it is
  }
  // Decoded text must not break the line it is shown in or cut it short.
  blank_control_chars(bytes);
  out += bytes;
  end = static_cast<size_t>(encoded + length + 2 - text);
  return true;
}

}  // namespace

void MailSession::decode_header(const char* text, char* out) {
  if (!text || !out) return;
  const size_t length = std::strlen(text);
  if (!header_charset) {
    std::memcpy(out, text, length + 1);
    return;
  }
  std::string decoded;
  bool after_word = false;
  for (size_t i = 0; i < length;) {
    size_t end = 0;
    if (read_encoded_word(text, i, after_word, header_charset, scratch_, decoded, end)) {
      i = end;
      after_word = true;
      continue;
    }
    decoded += text[i++];
    after_word = false;
  }
  // Decoding never lengthens the text; the bound only guards the caller's buffer.
  const size_t n = std::min(decoded.size(), length);
  std::memcpy(out, decoded.data(), n);
  out[n] = '\0';
}
