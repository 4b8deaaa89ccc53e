// Splitting the file's bytes into messages, and one message's bytes into the
// record the driver keeps: header, body and the status lines cut out.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "mailaccess/drivers/berkeley/berkeley_format.h"

namespace {

// End of the line that begins at from: just after its LF, or size.
std::size_t line_end(const char* data, std::size_t size, std::size_t from) {
  const void* lf = std::memchr(data + from, '\n', size - from);
  return lf ? std::size_t(static_cast<const char*>(lf) - data) + 1 : size;
}

bool is_empty_line(const char* data, std::size_t from, std::size_t end) {
  std::size_t n = end - from;
  return (n == 1 && data[from] == '\n') || (n == 2 && data[from] == '\r' && data[from + 1] == '\n');
}

bool from_line_at(const char* data, std::size_t size, std::size_t at) {
  if (size - at < 5 || std::memcmp(data + at, "From ", 5) != 0) return false;
  std::size_t end = line_end(data, size, at);
  return data[end - 1] == '\n' && berkeley_test_from_text(data + at, end - at);
}

// The next From line at a line start from position from on, or size.
std::size_t find_boundary(const char* data, std::size_t size, std::size_t from) {
  std::size_t at = from;
  while (at < size) {
    const void* lf = std::memchr(data + at, '\n', size - at);
    if (!lf) return size;
    at = std::size_t(static_cast<const char*>(lf) - data) + 1;
    if (at < size && data[at] == 'F' && from_line_at(data, size, at)) return at;
  }
  return size;
}

bool starts_with_field(const char* line, std::size_t length, const char* name) {
  std::size_t n = std::strlen(name);
  return length >= n && strncasecmp(line, name, n) == 0;
}

// The unsigned decimal number at the start of text (blanks skipped), with its end.
bool read_number(const char*& text, const char* end, uint32_t* value) {
  while (text < end && (*text == ' ' || *text == '\t')) ++text;
  uint64_t n = 0;
  const char* start = text;
  while (text < end && *text >= '0' && *text <= '9' && n <= 0xFFFFFFFFu) n = n * 10 + uint64_t(*text++ - '0');
  if (text == start || n > 0xFFFFFFFFu) return false;
  *value = uint32_t(n);
  return true;
}

}  // namespace

std::size_t berkeley_scan_header(const char* data, std::size_t size, std::size_t from, int32_t* content_length,
                                 bool* length_wrong, BERKELEY_SCAN_STATE* state) {
  *content_length = -1;
  *length_wrong = false;
  std::size_t at = line_end(data, size, from);  // past the From line
  BERKELEY_SCAN_STATE scan;
  // Every line start after the last scan's start is one it passed: its
  // findings hold for every such line before the empty line it found.
  if (state && state->data == data && state->size == size && state->from <= at && at <= state->empty_line) {
    scan = *state;
  } else {
    scan = {data, size, at, size, size, SIZE_MAX, -1};
    while (at < size) {
      std::size_t end = line_end(data, size, at);
      if (is_empty_line(data, at, end)) {
        scan.empty_line = at;
        scan.header_end = end;
        break;
      }
      if (starts_with_field(data + at, end - at, "Content-Length:")) {
        const char* value = data + at + 15;
        uint32_t n = 0;
        if (read_number(value, data + end, &n) && n <= 0x7FFFFFFFu) {
          scan.length_line = at;
          scan.length_value = int32_t(n);
        }
      }
      at = end;
    }
    if (state) *state = scan;
  }
  at = line_end(data, size, from);
  if (scan.length_line != SIZE_MAX && scan.length_line >= at) *content_length = scan.length_value;
  std::size_t header_end = scan.header_end;
  if (header_end == size) return find_boundary(data, size, from);
  if (*content_length >= 0 && uint64_t(*content_length) <= size - header_end) {
    std::size_t next = header_end + std::size_t(*content_length);
    while (next < size && (data[next] == '\n' || data[next] == '\r')) ++next;
    if (next == size) return size;
    if ((data[next - 1] == '\n') && from_line_at(data, size, next)) return next;
  }
  if (*content_length >= 0) *length_wrong = true;
  std::size_t next = find_boundary(data, size, header_end - 1);
  return next;
}

bool berkeley_is_status_line(const char* line, std::size_t length) {
  return starts_with_field(line, length, "Status:") || starts_with_field(line, length, "X-Status:") ||
         starts_with_field(line, length, "X-UID:") || starts_with_field(line, length, "X-IMAP:");
}

std::unique_ptr<BERKELEY_MESSAGE> berkeley_message_build(const char* data, std::size_t size,
                                                         BERKELEY_HEADER_FACTS* facts) {
  auto message = std::make_unique<BERKELEY_MESSAGE>();
  *facts = BERKELEY_HEADER_FACTS();
  std::string& text = message->text;
  text.reserve(size + 1);
  std::size_t at = line_end(data, size, 0);
  text.append(data, at);
  message->header = at;
  bool status_seen = false;
  bool header_ended = false;
  while (at < size) {
    std::size_t end = line_end(data, size, at);
    const char* line = data + at;
    std::size_t length = end - at;
    if (is_empty_line(data, at, end)) {
      if (!status_seen) message->status_position = text.size();
      text.append(line, length);
      at = end;
      header_ended = true;
      break;
    }
    std::size_t bare = length;
    while (bare > 0 && (line[bare - 1] == '\n' || line[bare - 1] == '\r')) --bare;
    if (berkeley_is_status_line(line, bare)) {
      if (!status_seen) message->status_position = text.size();
      status_seen = true;
      const char* colon = static_cast<const char*>(std::memchr(line, ':', bare)) + 1;
      const char* stop = line + bare;
      if (starts_with_field(line, bare, "X-IMAP:")) {
        facts->has_imap = true;
        const char* value = colon;
        if (read_number(value, stop, &facts->imap_validity))
          facts->imap_last_given = read_number(value, stop, &facts->imap_last);
      } else if (starts_with_field(line, bare, "X-UID:")) {
        const char* value = colon;
        facts->has_uid = read_number(value, stop, &facts->uid);
      } else {
        facts->status_values.append(colon, std::size_t(stop - colon));
      }
    } else {
      if (starts_with_field(line, bare, "Subject:")) {
        const char* value = line + 8;
        while (value < line + bare && *value == ' ') ++value;
        std::size_t n = std::strlen(BERKELEY_PSEUDO_SUBJECT);
        facts->pseudo_subject = std::size_t(line + bare - value) >= n && std::memcmp(value, BERKELEY_PSEUDO_SUBJECT, n) == 0;
      }
      text.append(line, length);
    }
    at = end;
  }
  facts->has_status = status_seen;
  message->status_flag = status_seen ? 0 : 1;
  if (!header_ended) {
    // A header without its empty line: the message ends inside it.
    if (text.empty() || text.back() != '\n') text += '\n';
    if (!status_seen) message->status_position = text.size();
    message->header_size = uint32_t(text.size() - message->header);
    message->body = text.size();
    message->has_body = false;
    return message;
  }
  message->header_size = uint32_t(text.size() - message->header);
  message->body = text.size();
  text.append(data + at, size - at);
  if (text.back() != '\n') text += '\n';
  std::size_t rest = text.size() - message->body;
  message->has_body = true;
  // The last line, when empty, separates this message from the next one.
  const char* b = text.data() + message->body;
  std::size_t strip = 0;
  if (rest >= 1 && (rest == 1 || b[rest - 2] == '\n')) strip = 1;
  else if (rest >= 2 && b[rest - 2] == '\r' && (rest == 2 || b[rest - 3] == '\n')) strip = 2;
  message->body_size = uint32_t(rest - strip);
  return message;
}

uint32_t berkeley_rfc822_size(const BERKELEY_MESSAGE& message) {
  uint64_t size = message.header_size + message.body_size;
  // Line ends found with memchr: a line is long beside the one test made per line end.
  auto count_lf = [&](std::size_t from, std::size_t n) {
    uint64_t bare = 0;
    const char* p = message.text.data() + from;
    const char* end = p + n;
    for (const char* at = p; at < end;) {
      const char* lf = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
      if (!lf) break;
      if (lf == p || lf[-1] != '\r') ++bare;
      at = lf + 1;
    }
    return bare;
  };
  size += count_lf(message.header, message.header_size);
  if (message.has_body) size += count_lf(message.body, message.body_size);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}
