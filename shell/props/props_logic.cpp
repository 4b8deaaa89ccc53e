/*
 * Stateless string helpers for the property sheet: a dotted-IPv4 test for the MailHost, the MIME
 * list's row text, the MIME table's Accept Change and New Type edits, and a clamped integer parse.
 * Each works only on its arguments.
 */
#include "shell/props/props_logic.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mailaccess/os/utf8_text.h"
#include "mailsession/text_width.h"

namespace {

// The address test reads at most this many characters of the MailHost.
constexpr size_t ip_text_max = 255;
// Accept Change keeps this many bytes of each text.
constexpr size_t accepted_text_max = 59;

// An empty piece counts as not all digits.
bool all_digits(const std::string& piece) {
  if (piece.empty()) return false;
  for (unsigned char c : piece)
    if (!std::isdigit(c)) return false;
  return true;
}

std::string lower(std::string text) {
  // Each char goes through unsigned char first, so bytes above 0x7F are well defined for tolower.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool is_ip_address(const char* text) {
  if (!text || !*text) return false;
  // Only the first 255 characters are tested, and the final-dot check applies to that cut text.
  const std::string copy = std::string(text).substr(0, ip_text_max);
  if (copy.back() == '.') return false;
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty pieces between dots are skipped. "1..2.3.4" gives 1, 2, 3, 4 and counts as an address;
  // "1.2.3" gives three pieces and does not.
  while (start <= copy.size()) {
    const size_t dot = copy.find('.', start);
    const size_t end = dot == std::string::npos ? copy.size() : dot;
    if (end > start) pieces.push_back(copy.substr(start, end - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Pieces after the fourth are never checked.
  if (pieces.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!all_digits(pieces[i])) return false;
  return true;
}

std::string open_method_tail(const std::string& open_method) {
  const size_t cut = open_method.find_last_of("/\\");
  // For example, "/usr/bin/xv" gives "xv" and "C:\bin\view" gives "view".
  return cut == std::string::npos ? open_method : open_method.substr(cut + 1);
}

std::string mime_row_text(const MimeEntry& entry, const std::string& shown_method) {
  // "%-29.29s %-19.19s %-19.19s" in columns of the fixed-pitch list: no
  // character is cut in half and the columns line up.
  return text_column(entry.type + "/" + entry.subtype, 29) + " " + text_column(shown_method, 19) + " " +
         text_column(entry.extensions, 19);
}

void mime_accept_change(MimeEntry& entry, const std::string& extensions, const std::string& open_method) {
  // Bytes, as the table's fields hold them, but never half a character.
  entry.extensions = extensions.substr(0, utf8_cut_bytes(extensions, accepted_text_max));
  entry.open_method = open_method.substr(0, utf8_cut_bytes(open_method, accepted_text_max));
  if (entry.open_method.empty()) entry.open_method = "unknown";
}

MimeEntry mime_new_entry(const std::string& type, const std::string& subtype) {
  MimeEntry entry;
  // Lower-cased first, then cut to the field's length.
  entry.type = lower(type).substr(0, MimeEntry::field_max);
  entry.subtype = lower(subtype).substr(0, MimeEntry::field_max);
  entry.open_method = "unknown";
  return entry;
}

bool mime_method_unknown(const std::string& open_method) { return lower(open_method) == "unknown"; }

int32_t props_integer(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const long long value = std::strtoll(start, &end, 10);
  // No digits at all gives 0. "12abc" gives 12, and "5000000000" is clamped to INT32_MAX.
  if (end == start) return 0;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
