/*
 * Writes header text that is not plain ASCII: unstructured text as base64 encoded words, and
 * parameters as quoted values or in the extended charset'language'percent form, split into
 * numbered sections when long. Both cut the text through piece_end, which never splits a UTF-8
 * character.
 */
#include "mailaccess/rfc822/parameter_write.h"

#include <strings.h>

#include <algorithm>

#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// Bytes of text per encoded word and per extended section: each stays well
// inside a 76-column line.
constexpr size_t word_bytes = 39;
// 39 bytes give 52 base64 characters, 64 columns with the encoded-word frame; 20 bytes
// percent-encode to at most 60.
constexpr size_t section_bytes = 20;

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of a piece of text starting at start, at most bytes long, never
// inside a UTF-8 character.
size_t piece_end(std::string_view text, size_t start, size_t bytes) {
  size_t end = start + bytes;
  // Otherwise end backs off while it sits on a continuation byte, so the cut falls before a lead
  // byte, but never below start + 1, so each piece holds a byte and the loops advance.
  if (end >= text.size()) return text.size();
  while (end > start + 1 && continuation_byte(text[end])) --end;
  return end;
}

bool attribute_char(unsigned char c) {
  // RFC 2231 attribute-char: a token character other than "*", "'" and "%"
  return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=*'%").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string percent_encoded(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (attribute_char(c)) {
      out += static_cast<char>(c);
    } else {
      // Any other byte, 8-bit ones included, becomes %XX in upper-case hex: 0xC3 gives %C3.
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace

bool rfc822_needs_encoding(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80 || c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string rfc822_encode_words(std::string_view text) {
  // Text without an 8-bit byte comes back unchanged, control characters included.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::string(text);
  std::string out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = piece_end(text, start, word_bytes);
    std::string piece(text.substr(start, end - start));
    for (char& c : piece)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (!out.empty()) out += "\r\n ";
    std::string encoded = rfc822_base64_encode_string(piece);
    std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });  // one word, one line
    out += "=?UTF-8?B?" + encoded + "?=";
    start = end;
  }
  return out;
}

void rfc822_write_parameter(std::string& buffer, const char* attribute, const char* value) {
  const std::string name = rfc822_header_safe(attribute ? attribute : "");
  const std::string safe = rfc822_header_safe(value ? value : "");
  const std::string_view text = safe;
  if (!rfc822_needs_encoding(text)) {
    buffer += "; " + name + "=";
    rfc822_quote_into(buffer, std::string(text).c_str(), rfc822_mime_specials);
    return;
  }
  // The extended form still follows, so a NAME value is written twice.
  if (strcasecmp(name.c_str(), "NAME") == 0) buffer += ";\r\n " + name + "=\"" + rfc822_encode_words(text) + "\"";
  // Up to 20 bytes go as one name*= parameter. Longer values become sections name*0*, name*1*, …,
  // and only section 0 carries UTF-8''. A 50-byte value gives 20, 20 and 10 bytes when no cut
  // backs off.
  if (text.size() <= section_bytes) {
    buffer += ";\r\n " + name + "*=UTF-8''" + percent_encoded(text);
    return;
  }
  int section = 0;
  for (size_t start = 0; start < text.size(); ++section) {
    const size_t end = piece_end(text, start, section_bytes);
    buffer += ";\r\n " + name + "*" + std::to_string(section) + "*=" + (section == 0 ? "UTF-8''" : "") +
              percent_encoded(text.substr(start, end - start));
    start = end;
  }
}
