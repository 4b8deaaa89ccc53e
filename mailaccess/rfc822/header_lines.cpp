/*
 * Splits a raw header block into logical fields. rfc822_next_header_line reads one unfolded line
 * from a position the caller keeps, and stops at the empty line that ends the header;
 * rfc822_skip_empty_line then steps over that line. rfc822_split_field turns each line into an
 * upper-cased name and its value. rfc822_unfold_header undoes the folds of a whole block at once
 * and keeps every other line break.
 */
#include "mailaccess/rfc822/header_lines.h"

#include "mailaccess/rfc822/text_out.h"

bool rfc822_next_header_line(std::string_view header, std::size_t* position, std::string& line) {
  std::size_t pos = *position;
  std::size_t size = header.size();
  // For "Subject: a\r\n b\r\nTo: c\r\n\r\n", the first call gives "Subject: a b" and leaves
  // position at "To". The third call answers false and leaves position at the final CR LF.
  if (pos >= size || header[pos] == '\n') return false;
  if (header[pos] == '\r' && (pos + 1 == size || header[pos + 1] == '\n')) return false;
  line.clear();
  while (pos < size) {
    char c = header[pos];
    bool crlf = c == '\r' && pos + 1 < size && header[pos + 1] == '\n';
    if (c == '\n' || crlf) {
      std::size_t next = pos + (crlf ? 2 : 1);
      pos = next;
      if (next < size && (header[next] == ' ' || header[next] == '\t')) continue;
      break;
    }
    // A CR that neither pairs with LF nor comes before a blank stays in the line as an ordinary
    // character.
    if (c == '\r' && pos + 1 < size && (header[pos + 1] == ' ' || header[pos + 1] == '\t')) {
      pos++;  // a lone CR before a blank folds the line too
      continue;
    }
    line += c == '\t' ? ' ' : c;
    pos++;
  }
  *position = pos;
  return true;
}

std::string rfc822_unfold_header(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  for (std::size_t i = 0; i < header.size();) {
    std::size_t brk = 0;  // the length of a line break at i
    if (header[i] == '\r') brk = i + 1 < header.size() && header[i + 1] == '\n' ? 2 : 1;
    else if (header[i] == '\n') brk = 1;
    if (brk && i + brk < header.size() && (header[i + brk] == ' ' || header[i + brk] == '\t')) {
      i += brk;
      continue;
    }
    const std::size_t n = brk ? brk : 1;
    out.append(header.substr(i, n));
    i += n;
  }
  return out;
}

void rfc822_skip_empty_line(std::string_view header, std::size_t* position) {
  std::size_t pos = *position;
  if (pos < header.size() && header[pos] == '\r') pos++;
  if (pos < header.size() && header[pos] == '\n') pos++;
  *position = pos;
}

bool rfc822_split_field(const std::string& line, bool first_blank_ends, std::string& name, std::string& value) {
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::size_t end = colon;
  if (first_blank_ends) {
    // find answers npos when there is no blank, and npos is never below end, so end stays at the
    // colon. With first_blank_ends set, "From x: y" gives the name "FROM" and the value "y".
    std::size_t blank = line.find(' ');
    if (blank < end) end = blank;
  }
  while (end > 0 && line[end - 1] == ' ') end--;
  name = rfc822_upper(std::string_view(line).substr(0, end));
  std::size_t start = colon + 1;
  while (start < line.size() && line[start] == ' ') start++;
  value = line.substr(start);
  return true;
}
