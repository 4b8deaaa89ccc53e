// Decoding of encoded words in header texts for display.
#include <iconv.h>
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

// Converts bytes of the word's character set into the header character set →
// false when either set is unknown or the bytes do not convert.
bool convert_charset(const char* from, const char* to, std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = bytes.data();
  size_t in_left = bytes.size();
  char* at = out.data();
  size_t out_left = out.size();
  bool ok = iconv(cd, &in, &in_left, &at, &out_left) != size_t(-1) && in_left == 0;
  iconv_close(cd);
  if (!ok) return false;
  out.resize(out.size() - out_left);
  bytes = std::move(out);
  return true;
}

// The length of the longest prefix of text[0, n) that ends on a UTF-8 character boundary.
size_t utf8_cut(const char* text, size_t n) {
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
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
  // Words of the header character set (and plain ASCII) are taken as they
  // are; words of another set are converted into it, and a set that cannot be
  // converted leaves the word as it stands.
  const bool same_set = strcasecmp(name_buffer, charset) == 0 || strcasecmp(name_buffer, "US-ASCII") == 0;
  std::string bytes;
  if (form == 'Q' || form == 'q') {
    q_decode(encoded, length, bytes);
  } else if (!b_decode(encoded, length, bytes)) {
    return false;  // not well formed: shown as it is
  }
  if (!same_set && !convert_charset(name_buffer, charset, bytes)) return false;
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
  // Converted words may come out longer than they were written: the caller's
  // buffer holds the text's length, so a longer result is cut on a character.
  size_t n = std::min(decoded.size(), length);
  if (n < decoded.size()) n = utf8_cut(decoded.data(), n);
  std::memcpy(out, decoded.data(), n);
  out[n] = '\0';
}
