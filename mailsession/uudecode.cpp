// Decoding of uuencoded attachment data.
#include <cstring>

#include "mailsession/mail_session.h"

namespace {

// Maps a character to its 6 bits; space and backquote both give 0.
unsigned uu_value(char c) { return static_cast<unsigned>(c - 32) & 63u; }

// The position after the next LF at or after p, or end.
const char* next_line(const char* p, const char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  return lf ? static_cast<const char*>(lf) + 1 : end;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> MailSession::uudecode(const char* data, size_t& length) {
  const char* end = data ? data + length : data;
  // The data must open with "begin " and hold at least one LF; decoding starts on the line after
  // it.
  if (!data || length < 6 || std::memcmp(data, "begin ", 6) != 0 || !std::memchr(data, '\n', length)) {
    set_status("Incorrect format for UUENCODED data");
    length = 0;
    return std::nullopt;
  }
  std::string out;
  // A rough upper estimate: every 4 encoded characters give at most 3 bytes.
  out.reserve(length * 3 / 4 + length % 8 + 16);
  bool complete = false;
  for (const char* line = next_line(data, end); line < end;) {
    const unsigned count = uu_value(line[0]);
    // A zero count ends the body; the data counts as complete only when the next line starts with
    // "end".
    if (count == 0) {
      const char* after = next_line(line, end);
      complete = end - after >= 3 && std::memcmp(after, "end", 3) == 0;
      break;
    }
    // Every group must lie inside this line and inside the data.
    const char* group = line + 1;
    unsigned kept = 0;
    bool short_line = false;
    // Each 4-character group yields up to 3 bytes until count is reached. For example, "M" gives
    // 45, which takes 15 groups.
    while (kept < count) {
      if (end - group < 4 || is_line_end(group[0]) || is_line_end(group[1]) || is_line_end(group[2]) ||
          is_line_end(group[3])) {
        short_line = true;
        break;
      }
      const unsigned bits = uu_value(group[0]) << 18 | uu_value(group[1]) << 12 | uu_value(group[2]) << 6 |
                            uu_value(group[3]);
      for (int shift = 16; shift >= 0 && kept < count; shift -= 8, ++kept)
        out += static_cast<char>((bits >> shift) & 0xFF);
      group += 4;
    }
    // A line shorter than its count stops decoding; the bytes already decoded are kept, and the
    // truncation warning follows.
    if (short_line) break;
    line = next_line(group, end);
  }
  if (!complete) set_status("WARNING: Truncated UUENCODED data");
  length = out.size();
  return out;
}
