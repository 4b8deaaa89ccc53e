/*
 * Replaces control characters (below 0x20, and DEL) with spaces in place, and builds a
 * double-quoted personal name whose quotes and backslashes are escaped and whose control
 * characters are blanked.
 */
#include "mailsession/header_charset.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

void blank_control_chars(std::string& text) {
  for (char& c : text)
    if (is_control(static_cast<unsigned char>(c))) c = ' ';
}

void blank_control_chars(char* text) {
  // A null pointer is left untouched.
  for (; text && *text; ++text)
    if (is_control(static_cast<unsigned char>(*text))) *text = ' ';
}

std::string quote_personal_name(const char* name) {
  std::string quoted = "\"";
  for (const char* p = name ? name : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += is_control(c) ? ' ' : static_cast<char>(c);
  }
  return quoted + "\"";
}
