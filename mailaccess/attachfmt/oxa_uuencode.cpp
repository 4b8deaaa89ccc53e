// uuencoding of binary attachments for the X-Oxa format.
#include <cstring>
#include <string>

#include "mailaccess/attachfmt/oxa_write.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// A value of 0 becomes a blank, as the format's readers expect.
char uu_char(unsigned value) { return static_cast<char>((value & 0x3F) + 32); }

}  // namespace

// Writes a length character for n, then four characters per group of three bytes. Missing bytes of
// the last group are read as zero, so n of 1 still gives four data characters.
void oxa_uuencode_line(std::string& out, const unsigned char* bytes, uint32_t n) {
  out += uu_char(n);
  for (uint32_t i = 0; i < n; i += 3) {
    unsigned b0 = bytes[i];
    unsigned b1 = i + 1 < n ? bytes[i + 1] : 0;
    unsigned b2 = i + 2 < n ? bytes[i + 2] : 0;
    out += uu_char(b0 >> 2);
    out += uu_char(((b0 << 4) & 0x3F) | (b1 >> 4));
    out += uu_char(((b1 << 2) & 0x3F) | (b2 >> 6));
    out += uu_char(b2 & 0x3F);
  }
  out += "\r\n";
}

char* oxa_uuencode(const unsigned char* bytes, uint32_t n, uint32_t* count, const char* name) {
  std::string out = std::string("begin 600 ") + (name ? name : "") + "\r\n";
  // Reserves about four characters per three bytes, plus the length character and line end of each
  // 45-byte line.
  out.reserve(out.size() + n / 3 * 4 + n / 45 * 3 + 64);
  for (uint32_t at = 0; at < n; at += 45) oxa_uuencode_line(out, bytes + at, n - at < 45 ? n - at : 45);
  // The blank is the zero-length line, since uu_char(0) is a blank.
  out += " \r\nend\r\n";
  return rfc822_new_text(out, count);
}

char* oxa_uuencode_name(const PARAMETER* parameters) {
  for (const PARAMETER* p = parameters; p; p = p->next)
    if (p->attribute && rfc822_starts_with_nocase(p->attribute, "name") && !p->attribute[4] && p->value)
      return text_copy(p->value);
  // With no usable name, the file name gets a random number below 100000, padded to five digits.
  return text_copy(rfc822_format("uuencoded.%05d", static_cast<int>(os_random() % 100000)).c_str());
}
