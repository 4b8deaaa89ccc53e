// Reducing a header to the lines of a list of field names (or to the others).
#include <cstring>
#include <string_view>

#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"

namespace {

bool same_name_nocase(std::string_view a, const STRING_LIST* node) {
  if (!node->text || node->size != a.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = node->text[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool named(std::string_view name, const STRING_LIST* names) {
  for (; names; names = names->next)
    if (same_name_nocase(name, names)) return true;
  return false;
}

// End of the line that starts at i, past its line break.
std::size_t line_end(const char* h, std::size_t size, std::size_t i) {
  while (i < size && h[i] != '\n') i++;
  return i < size ? i + 1 : size;
}

}  // namespace

uint32_t mail_filter_header_lines(char* header, uint32_t length, const STRING_LIST* names, long options) {
  std::size_t size = length, from = 0, to = 0;
  while (from < size) {
    std::size_t name_end = from;
    while (name_end < size && !std::strchr("\t\r\n :", header[name_end])) name_end++;
    std::string_view name(header + from, name_end - from);
    bool keep = name.empty() || (named(name, names) != ((options & FH_NOT) != 0));
    // the line with its continuation lines
    std::size_t end = line_end(header, size, from);
    while (end < size && (header[end] == ' ' || header[end] == '\t')) end = line_end(header, size, end);
    if (keep) {
      std::memmove(header + to, header + from, end - from);
      to += end - from;
    }
    from = end;
  }
  if (to < size) header[to] = '\0';
  return static_cast<uint32_t>(to);
}
