// Splitting the file's bytes into messages, and one message's bytes into the
// record the driver keeps: header, body and the status lines cut out.
#include <strings.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// The next From line at a line start from position from on, or size. An F
// is looked for rather than each line end: far fewer stops in most text.
std::size_t find_boundary(const char* data, std::size_t size, std::size_t from) {
  for (std::size_t at = from + 1; at < size; ++at) {
    const void* f = std::memchr(data + at, 'F', size - at);
    if (!f) return size;
    at = std::size_t(static_cast<const char*>(f) - data);
    if (data[at - 1] == '\n' && from_line_at(data, size, at)) return at;
  }
  return size;
}

bool starts_with_field(const char* line, std::size_t length, const char* name) {
  std::size_t n = std::strlen(name);
  // The first letter alone turns most lines away: every header line meets several names.
  return length >= n && (line[0] | 0x20) == (name[0] | 0x20) && strncasecmp(line, name, n) == 0;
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
  // Whether more data after size could give another answer.
  auto answer = [&](std::size_t end, bool open_ended) {
    if (state) state->open_ended = open_ended || end == size;
    return end;
  };
  if (header_end == size) return answer(find_boundary(data, size, from), true);
  bool open_ended = false;
  if (*content_length >= 0 && uint64_t(*content_length) <= size - header_end) {
    std::size_t next = header_end + std::size_t(*content_length);
    while (next < size && (data[next] == '\n' || data[next] == '\r')) ++next;
    if (next == size) return answer(size, true);
    if ((data[next - 1] == '\n') && from_line_at(data, size, next)) return answer(next, false);
    open_ended = !std::memchr(data + next, '\n', size - next);  // the line there may go on
  } else if (*content_length >= 0) {
    open_ended = true;  // the length may still be found to fit
  }
  if (*content_length >= 0) *length_wrong = true;
  std::size_t next = find_boundary(data, size, header_end - 1);
  return answer(next, open_ended);
}

bool berkeley_is_status_line(const char* line, std::size_t length) {
  return starts_with_field(line, length, "Status:") || starts_with_field(line, length, "X-Status:") ||
         starts_with_field(line, length, "X-UID:") || starts_with_field(line, length, "X-IMAP:");
}

namespace {

// Cuts the status lines out of the message at p[0, size) in place: the From
// line and the other header lines move up against the empty line (or the
// message's end when the header has none), so that the text begins at the
// answered position and runs to size. Fills in the facts, the header, body
// and status positions counted from the text's start, and *header_ended.
std::size_t cut_status_lines(char* p, std::size_t size, BERKELEY_MESSAGE* message, BERKELEY_HEADER_FACTS* facts,
                             bool* header_ended, bool first) {
  *facts = BERKELEY_HEADER_FACTS();
  // Dovecot keeps the file's UID state in the first message's header.
  auto is_cut = [first](const char* line, std::size_t bare) {
    return berkeley_is_status_line(line, bare) || (first && starts_with_field(line, bare, "X-IMAPbase:"));
  };
  std::size_t from_end = line_end(p, size, 0);
  std::size_t kept = from_end;  // bytes of the text before the current line
  std::size_t region_end = size;  // end of the lines that may move
  std::size_t body = size;
  bool status_seen = false;
  *header_ended = false;
  for (std::size_t at = from_end; at < size;) {
    std::size_t end = line_end(p, size, at);
    const char* line = p + at;
    std::size_t length = end - at;
    if (is_empty_line(p, at, end)) {
      if (!status_seen) message->status_position = kept;
      region_end = at;
      body = end;
      *header_ended = true;
      break;
    }
    std::size_t bare = length;
    while (bare > 0 && (line[bare - 1] == '\n' || line[bare - 1] == '\r')) --bare;
    if (is_cut(line, bare)) {
      if (!status_seen) message->status_position = kept;
      status_seen = true;
      const char* colon = static_cast<const char*>(std::memchr(line, ':', bare)) + 1;
      const char* stop = line + bare;
      if (starts_with_field(line, bare, "X-IMAPbase:")) {
        const char* value = colon;
        facts->has_imap_base = read_number(value, stop, &facts->base_validity) &&
                               read_number(value, stop, &facts->base_last) && facts->base_validity != 0;
        if (facts->has_imap_base) facts->imap_base_keywords.assign(value, std::size_t(stop - value));
      } else if (starts_with_field(line, bare, "X-IMAP:")) {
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
      kept += length;
    }
    at = end;
  }
  facts->has_status = status_seen;
  message->status_flag = status_seen ? 0 : 1;
  message->header = from_end;
  std::size_t start = 0;
  if (status_seen) {
    // From the last header line back, each run of kept lines moves up once.
    std::size_t dest = region_end, run_end = region_end, pos = region_end;
    auto move_run = [&](std::size_t run_start) {
      std::size_t n = run_end - run_start;
      dest -= n;
      if (n && dest != run_start) std::memmove(p + dest, p + run_start, n);
    };
    while (pos > from_end) {
      const void* lf = pos - 1 > from_end ? memrchr(p + from_end, '\n', pos - 1 - from_end) : nullptr;
      std::size_t line = lf ? std::size_t(static_cast<const char*>(lf) - p) + 1 : from_end;
      std::size_t bare = pos - line;
      while (bare > 0 && (p[line + bare - 1] == '\n' || p[line + bare - 1] == '\r')) --bare;
      if (is_cut(p + line, bare)) {
        move_run(pos);
        run_end = line;
      }
      pos = line;
    }
    move_run(0);
    start = dest;
  }
  message->body = body - start;
  return start;
}

// The size of the empty line that ends the header (the status lines take its
// place when the message is written), 0 when the header has none.
uint8_t empty_line_size(const char* t, const BERKELEY_MESSAGE& m) {
  std::size_t end = m.header + m.header_size;
  if (end >= m.header + 2 && t[end - 1] == '\n' && t[end - 2] == '\r' && (end - 2 == m.header || t[end - 3] == '\n'))
    return 2;
  if (end > m.header && t[end - 1] == '\n' && (end - 1 == m.header || t[end - 2] == '\n')) return 1;
  return 0;
}

void finish_sizes(const char* t, std::size_t length, bool header_ended, BERKELEY_MESSAGE* message);

// Sizes of the text t (length bytes, its final line end there) once cut.
void finish_record(const char* t, std::size_t length, bool header_ended, BERKELEY_MESSAGE* message) {
  finish_sizes(t, length, header_ended, message);
  message->empty_line_size = empty_line_size(t, *message);
  message->text_length = uint32_t(length);
}

void finish_sizes(const char* t, std::size_t length, bool header_ended, BERKELEY_MESSAGE* message) {
  if (!header_ended) {
    // A header without its empty line: the message ends inside it.
    if (message->status_flag) message->status_position = length;
    message->header_size = uint32_t(length - message->header);
    message->body = length;
    message->has_body = false;
    return;
  }
  message->header_size = uint32_t(message->body - message->header);
  std::size_t rest = length - message->body;
  message->has_body = true;
  // The last line, when empty, separates this message from the next one.
  const char* b = t + message->body;
  std::size_t strip = 0;
  if (rest >= 1 && (rest == 1 || b[rest - 2] == '\n')) strip = 1;
  else if (rest >= 2 && b[rest - 2] == '\r' && (rest == 2 || b[rest - 3] == '\n')) strip = 2;
  message->body_size = uint32_t(rest - strip);
}

}  // namespace

std::unique_ptr<BERKELEY_MESSAGE> berkeley_message_build(const char* data, std::size_t size,
                                                         BERKELEY_HEADER_FACTS* facts, bool first) {
  auto message = std::make_unique<BERKELEY_MESSAGE>();
  std::string text(data, size);
  bool header_ended = false;
  std::size_t start = cut_status_lines(text.data(), size, message.get(), facts, &header_ended, first);
  text.erase(0, start);
  if (text.empty() || text.back() != '\n') text += '\n';
  finish_record(text.data(), text.size(), header_ended, message.get());
  message->text = std::move(text);
  return message;
}

std::unique_ptr<BERKELEY_MESSAGE> berkeley_message_place(const std::shared_ptr<char[]>& block, std::size_t block_size,
                                                         std::size_t from, std::size_t end,
                                                         BERKELEY_HEADER_FACTS* facts, bool first) {
  auto message = std::make_unique<BERKELEY_MESSAGE>();
  char* p = block.get() + from;
  bool header_ended = false;
  std::size_t start = cut_status_lines(p, end - from, message.get(), facts, &header_ended, first);
  std::size_t length = end - from - start;
  if (length == 0 || p[start + length - 1] != '\n') {
    if (end != block_size) {
      // Not where the block has room for it: this one text gets bytes of its own.
      std::string text(p + start, length);
      text += '\n';
      finish_record(text.data(), text.size(), header_ended, message.get());
      message->text = std::move(text);
      return message;
    }
    p[start + length++] = '\n';
  }
  finish_record(p + start, length, header_ended, message.get());
  message->text.share(block, block_size, p + start, length);
  return message;
}

uint32_t berkeley_rfc822_size(const BERKELEY_MESSAGE& message) {
  uint64_t size = message.header_size + message.body_size;
  size += berkeley_bare_line_ends(message.text.data() + message.header, message.header_size);
  if (message.has_body) size += berkeley_bare_line_ends(message.text.data() + message.body, message.body_size);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}
