// Reading the checkpoint cache file's items, stream section and cache section, in place in
// the file's bytes: nothing is allocated beyond what the cache keeps. Every count in the file
// is bounded by the file's size before anything is allocated for it. With an arena, the
// elements' texts stay in the file's bytes and the long parts are only checked, to be read
// when first used.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/offline/checkpoint_arena.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "mailaccess/offline/checkpoint_scan.h"

namespace {

constexpr int MAX_DEPTH = CHECKPOINT_MAX_DEPTH;

// Lines longer than this are damage: they held a line end within the old fixed line buffer.
constexpr size_t MAX_LINE = 1022;

}  // namespace

// Out of line: the window holds what is asked for nearly always.
[[gnu::noinline]] const char* checkpoint_refill_window(CHECKPOINT_READER* r, size_t at, size_t count) {
  const size_t wanted = std::min(r->window_size, r->end - at);
  size_t got = 0;
  while (got < wanted) {
    ssize_t n = pread(r->fd, r->window + got, wanted - got, off_t(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  r->window_at = at;
  r->window_length = got;
  return got >= count ? r->window : nullptr;
}

namespace {

// The count bytes at offset at (at + count <= r->end, count <= r->window_size), where they
// can be read: in data, or in the window, read anew from the file when they are not in it;
// null when the file cannot be read.
inline const char* bytes_at(CHECKPOINT_READER* r, size_t at, size_t count) {
  if (r->fd < 0) return r->data + at;
  if (at >= r->window_at && at + count <= r->window_at + r->window_length) return r->window + (at - r->window_at);
  return checkpoint_refill_window(r, at, count);
}

// Copies count bytes at offset at to out → false when the file cannot be read.
bool copy_bytes(CHECKPOINT_READER* r, size_t at, size_t count, char* out) {
  if (r->fd < 0) {
    memcpy(out, r->data + at, count);
    return true;
  }
  while (count) {
    const size_t piece = std::min(count, r->window_size);
    const char* from = bytes_at(r, at, piece);
    if (!from) return false;
    memcpy(out, from, piece);
    out += piece;
    at += piece;
    count -= piece;
  }
  return true;
}

// The offset of the first line end or NUL among the reach bytes at p, or reach. Item lines
// are a few characters long: eight at a time, both looked for in one pass.
size_t line_end_or_nul(const char* p, size_t reach) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u, line_ends = ones * '\n';
    for (; i + 8 <= reach; i += 8) {
      uint64_t word;
      memcpy(&word, p + i, 8);
      const uint64_t ends = word ^ line_ends;
      // The lowest byte marked is the first zero byte of each: a borrow only marks bytes above one.
      const uint64_t marks = ((word - ones) & ~word & highs) | ((ends - ones) & ~ends & highs);
      if (marks) return i + size_t(std::countr_zero(marks) / 8);
    }
  }
  for (; i < reach; ++i)
    if (p[i] == '\n' || p[i] == '\0') return i;
  return reach;
}

// One line without its line end, in place in the file's bytes (or the window, until the next
// read); false at the end of the file, when the line is longer than MAX_LINE characters or
// when it holds a NUL.
bool read_line(CHECKPOINT_READER* r, std::string_view& line) {
  size_t left = r->end - r->pos;
  const size_t reach = std::min(left, MAX_LINE + 1);
  const char* start = bytes_at(r, r->pos, reach);
  if (!start) return false;
  const size_t n = line_end_or_nul(start, reach);
  if (n == reach || start[n] == '\0') return false;
  r->pos += n + 1;
  line = std::string_view(start, n);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// The offset after a line end (LF, or CR LF) at p[at], or 0 when none is there within reach.
// Most lines of a file are a short tag and a few digits: they are taken in one look, and
// anything else is left to the general reader.
size_t quick_line_end(const char* p, size_t at, size_t reach) {
  if (at < reach && p[at] == '\r') ++at;
  return at < reach && p[at] == '\n' ? at + 1 : 0;
}

bool expect_line(CHECKPOINT_READER* r, std::string_view text) {
  const size_t reach = std::min<size_t>(r->end - r->pos, text.size() + 2);
  const char* p = reach > text.size() ? bytes_at(r, r->pos, reach) : nullptr;
  if (p && memcmp(p, text.data(), text.size()) == 0) {
    if (size_t after = quick_line_end(p, text.size(), reach)) {
      r->pos += after;
      return true;
    }
  }
  std::string_view line;
  return read_line(r, line) && line == text;
}

// A line of tag and one to nine plain digits in one look → true with the value and the number
// of digits; false with nothing read for any other line, which the general readers take.
bool quick_number_line(CHECKPOINT_READER* r, std::string_view tag, uint32_t* value, size_t* digits) {
  const size_t reach = std::min<size_t>(r->end - r->pos, tag.size() + 11);
  const char* p = reach > tag.size() ? bytes_at(r, r->pos, reach) : nullptr;
  if (!p || memcmp(p, tag.data(), tag.size()) != 0) return false;
  size_t i = tag.size();
  uint32_t n = 0;
  for (; i < reach && i - tag.size() < 9 && p[i] >= '0' && p[i] <= '9'; ++i) n = n * 10 + uint32_t(p[i] - '0');
  const size_t after = i > tag.size() ? quick_line_end(p, i, reach) : 0;
  if (!after) return false;
  r->pos += after;
  *value = n;
  *digits = i - tag.size();
  return true;
}

// The value after tag, or false when the line does not begin with it.
bool read_tagged(CHECKPOINT_READER* r, std::string_view tag, std::string_view& value) {
  std::string_view line;
  if (!read_line(r, line) || line.substr(0, tag.size()) != tag) return false;
  value = line.substr(tag.size());
  return true;
}

// The value as strtoul reads it: plain digits directly, anything else through a copy.
unsigned long value_unsigned(std::string_view v) {
  if (!v.empty() && v.size() <= 9) {
    unsigned long n = 0;
    size_t i = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + unsigned(v[i] - '0');
    if (i == v.size()) return n;
  }
  char text[MAX_LINE + 1];
  memcpy(text, v.data(), v.size());
  text[v.size()] = '\0';
  return strtoul(text, nullptr, 10);
}

// The same as atoi reads it.
int value_int(std::string_view v) {
  if (!v.empty() && v.size() <= 9) {
    int n = 0;
    size_t i = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (v[i] - '0');
    if (i == v.size()) return n;
  }
  char text[MAX_LINE + 1];
  memcpy(text, v.data(), v.size());
  text[v.size()] = '\0';
  return atoi(text);
}

// *padded: a zero written with more than one digit.
bool read_count(CHECKPOINT_READER* r, std::string_view tag, uint32_t* count, bool* padded = nullptr) {
  uint32_t quick = 0;
  size_t digits = 0;
  if (quick_number_line(r, tag, &quick, &digits)) {
    if (long(quick) > r->size) return false;
    *count = quick;
    if (padded) *padded = quick == 0 && digits > 1;
    return true;
  }
  std::string_view v;
  if (!read_tagged(r, tag, v) || v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = value_unsigned(v);
  if (n > uint32_t(-1) || long(n) > r->size) return false;
  *count = uint32_t(n);
  if (padded) *padded = n == 0 && v.size() > 1;
  return true;
}

// A data item's count and the place of its characters, which are passed over → false when
// the file ends first. *empty: an empty text rather than a missing one.
bool pass_data(CHECKPOINT_READER* r, uint32_t* count, size_t* at, bool* empty) {
  if (!read_count(r, "D=", count, empty)) return false;
  if (*count > r->end - r->pos) return false;
  *at = r->pos;
  r->pos += *count;
  return true;
}

// A text of the element in place in the arena's bytes: it has no terminator there, and the
// cache copies it out before handing it on (mail_cached_text).
bool read_data_in_place(CHECKPOINT_READER* r, char** out, uint32_t* size) {
  size_t at = 0;
  bool empty = false;
  if (!pass_data(r, size, &at, &empty)) return false;
  *out = *size ? const_cast<char*>(r->data + at) : empty ? r->arena->empty_text() : nullptr;
  return true;
}

// A bit of the stream flags.
int read_flag(CHECKPOINT_READER* r, MAIL_STREAM* stream, uint32_t bit) {
  uint32_t v;
  if (!checkpoint_read_int(r, &v)) return 0;
  stream_set_flag(stream, bit, v & 1);
  return 1;
}

// The group line of message n: 1 an element, 2 an empty one, 0 anything else.
int read_group_line(CHECKPOINT_READER* r, uint32_t n) {
  std::string_view line;
  if (!read_line(r, line)) return 0;
  char number[16];
  const std::string_view tail(number, size_t(std::to_chars(number, number + sizeof number, n).ptr - number));
  if (line.size() == 4 + tail.size() && line.substr(0, 4) == "ELT=" && line.substr(4) == tail) return 1;
  if (line.size() == 7 + tail.size() && line.substr(0, 7) == "NILELT=" && line.substr(7) == tail) return 2;
  return 0;
}

// The number of the next element group, read without moving on: 1 with *msgno for an
// element line, 2 at the end of the cache section, 0 for anything else.
int peek_group(CHECKPOINT_READER* r, uint32_t* msgno) {
  const size_t at = r->pos;
  std::string_view line;
  const bool read = read_line(r, line);
  r->pos = at;
  if (!read) return 0;
  if (line == "#ENDCACHE#") return 2;
  std::string_view number;
  if (line.substr(0, 4) == "ELT=")
    number = line.substr(4);
  else if (line.substr(0, 7) == "NILELT=")
    number = line.substr(7);
  else
    return 0;
  // Written without a leading zero; the group line itself is checked again when read.
  if (number.empty() || number.size() > 10 || number[0] == '0') return 0;
  uint64_t v = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return 0;
  *msgno = uint32_t(v);
  return 1;
}

}  // namespace

int checkpoint_read_unsigned(CHECKPOINT_READER* r, uint32_t* value) {
  size_t digits = 0;
  if (quick_number_line(r, "U=", value, &digits)) return 1;
  std::string_view v;
  if (!read_tagged(r, "U=", v)) return 0;
  *value = uint32_t(value_unsigned(v));
  return 1;
}
int checkpoint_read_int(CHECKPOINT_READER* r, uint32_t* value) {
  size_t digits = 0;
  if (quick_number_line(r, "I=", value, &digits)) return 1;
  std::string_view v;
  if (!read_tagged(r, "I=", v)) return 0;
  *value = uint32_t(value_int(v));
  return 1;
}
int checkpoint_read_int_short(CHECKPOINT_READER* r, uint16_t* value) {
  uint32_t v;
  if (!checkpoint_read_int(r, &v)) return 0;
  *value = uint16_t(v);
  return 1;
}
int checkpoint_read_short(CHECKPOINT_READER* r, uint16_t* value) {
  uint32_t quick = 0;
  size_t digits = 0;
  if (quick_number_line(r, "US=", &quick, &digits)) {
    *value = uint16_t(quick);
    return 1;
  }
  std::string_view v;
  if (!read_tagged(r, "US=", v)) return 0;
  *value = uint16_t(value_int(v));
  return 1;
}

int checkpoint_read_string(CHECKPOINT_READER* r, char** out) {
  *out = nullptr;
  const char* tag = r->end - r->pos >= 2 ? bytes_at(r, r->pos, 2) : nullptr;
  if (!tag || tag[0] != 'S' || tag[1] != '=') return 0;
  r->pos += 2;
  return checkpoint_read_string_body(r, out);
}

int checkpoint_read_string_body(CHECKPOINT_READER* r, char** out) {
  *out = nullptr;
  // The count and its comma (at most eleven digits), or the null string's mark and its line
  // end, in one look.
  constexpr std::string_view null_mark = "#NULLSTRING#";
  const size_t reach = std::min<size_t>(r->end - r->pos, null_mark.size() + 2);
  const char* head = reach ? bytes_at(r, r->pos, reach) : nullptr;
  if (!head) return 0;
  if (head[0] == '#') {
    if (reach > null_mark.size() && memcmp(head, null_mark.data(), null_mark.size()) == 0) {
      if (size_t after = quick_line_end(head, null_mark.size(), reach)) {
        r->pos += after;
        return 1;
      }
    }
    ++r->pos;
    std::string_view rest;
    return read_line(r, rest) && rest == "NULLSTRING#" ? 1 : 0;
  }
  uint64_t n = 0;
  size_t digits = 0;
  for (; digits < reach && head[digits] >= '0' && head[digits] <= '9' && digits < 11; ++digits)
    n = n * 10 + uint64_t(head[digits] - '0');
  if (digits == reach || head[digits] != ',') return 0;
  r->pos += digits + 1;
  // The count takes in the line end, so it is at least 1.
  if (digits == 0 || n == 0 || n > uint64_t(r->size) || n > r->end - r->pos) return 0;
  const char* last = bytes_at(r, r->pos + size_t(n) - 1, 1);
  if (!last || *last != '\n') return 0;
  if (r->skip) {
    r->pos += size_t(n);
    return 1;
  }
  char* text = static_cast<char*>(os_alloc(size_t(n)));
  if (!copy_bytes(r, r->pos, size_t(n) - 1, text)) {
    os_free(&text);
    return 0;
  }
  r->pos += size_t(n);
  text[n - 1] = '\0';
  *out = text;
  return 1;
}

int checkpoint_read_data(CHECKPOINT_READER* r, char** out, uint32_t* size) {
  *out = nullptr;
  uint32_t n;
  size_t at = 0;
  bool empty = false;
  if (!pass_data(r, &n, &at, &empty)) return 0;
  if (size) *size = n;
  if ((n == 0 && !empty) || r->skip) return 1;
  char* data = static_cast<char*>(os_alloc(size_t(n) + 1));
  if (!copy_bytes(r, at, n, data)) {
    os_free(&data);
    return 0;
  }
  data[n] = '\0';
  *out = data;
  return 1;
}

int checkpoint_read_user_flags(CHECKPOINT_READER* r, MAIL_STREAM* stream) {
  uint32_t n;
  if (!read_count(r, "L=", &n) || n > NUSERFLAGS) return 0;
  if (n == 0) return 1;  // the names stay null and the flag text as it was read
  char* names[NUSERFLAGS] = {};
  // The names follow the flag text's terminator in one block.
  std::string block = stream->flag_string ? stream->flag_string : "";
  block.push_back('\0');
  size_t offsets[NUSERFLAGS];
  int ok = 1;
  for (uint32_t i = 0; i < n && ok; ++i) {
    ok = checkpoint_read_string(r, &names[i]) && names[i];
    if (ok) {
      offsets[i] = block.size();
      block += names[i];
      block.push_back('\0');
    }
  }
  for (char*& name : names) os_free(&name);
  if (!ok) return 0;
  os_free(&stream->flag_string);
  stream->flag_string = static_cast<char*>(os_alloc(block.size()));
  memcpy(stream->flag_string, block.data(), block.size());
  for (uint32_t i = 0; i < n; ++i) stream->user_flags[i] = stream->flag_string + offsets[i];
  return 1;
}

int checkpoint_read_addresses(CHECKPOINT_READER* r, ADDRESS** list) {
  uint32_t n;
  if (!read_count(r, "A=", &n)) return 0;
  ADDRESS** tail = list;
  ADDRESS scratch{};
  for (uint32_t i = 0; i < n; ++i) {
    ADDRESS* a = r->skip ? &scratch : (*tail = mail_address_create());
    tail = &a->next;
    if (!checkpoint_read_string(r, &a->personal) || !checkpoint_read_string(r, &a->adl) ||
        !checkpoint_read_string(r, &a->mailbox) || !checkpoint_read_string(r, &a->host) ||
        !checkpoint_read_string(r, &a->error))
      return 0;
  }
  return 1;
}

int checkpoint_read_parameters(CHECKPOINT_READER* r, PARAMETER** list) {
  uint32_t n;
  if (!read_count(r, "PLIST=", &n)) return 0;
  PARAMETER** tail = list;
  PARAMETER scratch{};
  for (uint32_t i = 0; i < n; ++i) {
    PARAMETER* p = r->skip ? &scratch : (*tail = mail_parameter_create());
    tail = &p->next;
    if (!checkpoint_read_string(r, &p->attribute) || !checkpoint_read_string(r, &p->value)) return 0;
  }
  return 1;
}

int checkpoint_read_envelope(CHECKPOINT_READER* r, ENVELOPE** out) {
  std::string_view line;
  if (!read_line(r, line)) return 0;
  if (line == "NILENV") return 1;
  if (line != "ENV") return 0;
  ENVELOPE scratch{};
  ENVELOPE* e = r->skip ? &scratch : (*out = mail_envelope_create());
  return checkpoint_read_string(r, &e->remail) && checkpoint_read_addresses(r, &e->return_path) &&
         checkpoint_read_string(r, &e->date) && checkpoint_read_addresses(r, &e->from) &&
         checkpoint_read_addresses(r, &e->sender) && checkpoint_read_addresses(r, &e->reply_to) &&
         checkpoint_read_string(r, &e->subject) && checkpoint_read_addresses(r, &e->to) &&
         checkpoint_read_addresses(r, &e->cc) && checkpoint_read_addresses(r, &e->bcc) &&
         checkpoint_read_string(r, &e->in_reply_to) && checkpoint_read_string(r, &e->message_id) &&
         checkpoint_read_string(r, &e->newsgroups) && expect_line(r, "#ENDENV#");
}

int checkpoint_read_nested_body(CHECKPOINT_READER* r, BODY* b, int depth) {
  if (depth > MAX_DEPTH || !expect_line(r, "BODY") || !checkpoint_read_short(r, &b->type) ||
      !checkpoint_read_short(r, &b->encoding) || !checkpoint_read_string(r, &b->subtype) ||
      !checkpoint_read_parameters(r, &b->parameter) || !checkpoint_read_string(r, &b->id) ||
      !checkpoint_read_string(r, &b->description))
    return 0;
  if (b->type == TYPE_MULTIPART) return 1;
  if (b->type == TYPE_MESSAGE) {
    BODY_MESSAGE& m = b->contents.msg;
    char* header = nullptr;
    uint32_t header_count = 0, text_count = 0, ignored = 0;
    int ok = checkpoint_read_envelope(r, &m.env) && checkpoint_read_data(r, &header, &header_count) &&
             checkpoint_read_unsigned(r, &m.header_size) && checkpoint_read_data(r, &m.text, &text_count) &&
             checkpoint_read_unsigned(r, &ignored) && checkpoint_read_body_desc(r, &m.body, depth + 1);
    // The header lies at the start of the nested message's text, which owns it.
    if (m.text && header && header_count <= text_count && memcmp(m.text, header, header_count) == 0)
      m.header = m.text;
    else
      m.header_size = 0;
    if (m.header && m.header_size > header_count) m.header_size = header_count;
    os_free(&header);
    if (!ok) return 0;
  }
  if (!checkpoint_read_unsigned(r, &b->lines) || !checkpoint_read_unsigned(r, &b->bytes) ||
      !checkpoint_read_unsigned(r, &b->stored_size))
    return 0;
  if (b->type == TYPE_MESSAGE) return 1;
  return checkpoint_read_data(r, &b->contents.text, nullptr);
}

int checkpoint_read_parts(CHECKPOINT_READER* r, PART** list, int depth) {
  PART** tail = list;
  for (;;) {
    std::string_view line;
    if (!read_line(r, line)) return 0;
    if (line == "NILPART") return 1;
    if (line.substr(0, 5) != "PART=") return 0;
    PART scratch{};
    PART* p = r->skip ? &scratch : (*tail = mail_part_create());
    tail = &p->next;
    if (!checkpoint_read_nested_body(r, &p->body, depth + 1) || !checkpoint_read_unsigned(r, &p->offset)) return 0;
    if (p->body.type == TYPE_MULTIPART && !checkpoint_read_parts(r, &p->body.contents.part, depth + 1)) return 0;
  }
}

int checkpoint_read_body(CHECKPOINT_READER* r, BODY** out, int depth) {
  BODY scratch{};
  BODY* b = r->skip ? &scratch : (*out = mail_body_create());
  if (!checkpoint_read_nested_body(r, b, depth)) return 0;
  return b->type == TYPE_MULTIPART ? checkpoint_read_parts(r, &b->contents.part, depth) : 1;
}

int checkpoint_read_body_desc(CHECKPOINT_READER* r, BODY** out, int depth) {
  std::string_view line;
  if (!read_line(r, line)) return 0;
  if (line == "NILBODY") return 1;
  if (line != "BODYDESC") return 0;
  return checkpoint_read_body(r, out, depth);
}

int checkpoint_read_short_info(CHECKPOINT_READER* r, SHORT_INFO* s) {
  return checkpoint_read_string(r, &s->date) && checkpoint_read_string(r, &s->personal) &&
         checkpoint_read_string(r, &s->mailbox) && checkpoint_read_string(r, &s->host) &&
         checkpoint_read_string(r, &s->subject) && checkpoint_read_string(r, &s->body_type) &&
         checkpoint_read_string(r, &s->size) && checkpoint_read_string(r, &s->from);
}

int checkpoint_read_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t n) {
  int kind = read_group_line(r, n);
  if (kind != 1) return kind == 2 ? 1 : 0;
  if (!checkpoint_read_unsigned(r, &e->synced_msgno) || !checkpoint_read_unsigned(r, &e->uid)) return 0;
  for (const ELT_FIELD& f : CHECKPOINT_ELEMENT_FIELDS) {
    uint32_t v;
    if (!checkpoint_read_int(r, &v)) return 0;
    elt_set(e, f, v);
  }
  if (!checkpoint_read_unsigned(r, &e->user_flags) || !checkpoint_read_unsigned(r, &e->rfc822_size)) return 0;
  if (r->arena)
    return read_data_in_place(r, &e->header, &e->header_size) &&
           read_data_in_place(r, &e->body_text, &e->body_size) &&
           read_data_in_place(r, &e->filtered_header, &e->filtered_size);
  return checkpoint_read_data(r, &e->header, &e->header_size) &&
         checkpoint_read_data(r, &e->body_text, &e->body_size) &&
         checkpoint_read_data(r, &e->filtered_header, &e->filtered_size);
}

int checkpoint_read_long_parts(CHECKPOINT_READER* r, LONG_CACHE_ELEMENT* l) {
  return checkpoint_read_envelope(r, &l->env) && checkpoint_read_body_desc(r, &l->body, 0) &&
         checkpoint_read_short_info(r, &l->short_info);
}

int checkpoint_read_short_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t n) {
  return r->arena ? checkpoint_scan_element(r, e, n) : checkpoint_read_element(r, e, n);
}

int checkpoint_read_long_element(CHECKPOINT_READER* r, LONG_CACHE_ELEMENT* l, uint32_t n) {
  if (!r->arena) return checkpoint_read_element(r, &l->elt, n) && checkpoint_read_long_parts(r, l);
  if (!checkpoint_scan_element(r, &l->elt, n)) return 0;
  // Checked now, so that a damaged file still yields no stream; read when first used.
  const char* at = r->data + r->pos;
  if (!checkpoint_scan_long_parts(r)) return 0;
  l->deferred = at;
  return 1;
}

void checkpoint_read_deferred(LONG_CACHE_ELEMENT* l) {
  CheckpointArena* arena = CheckpointArena::of(l->deferred);
  if (!arena) return;
  CHECKPOINT_READER r{arena->data(), size_t(l->deferred - arena->data()), arena->size(), long(arena->size())};
  l->deferred = nullptr;
  // The parts were checked at the restore: this fails only with memory gone bad.
  if (!checkpoint_read_long_parts(&r, l)) {
    mail_envelope_release(&l->env);
    mail_body_release(&l->body);
    mail_short_info_release(&l->short_info);
  }
}

int checkpoint_read_stream(CHECKPOINT_READER* r, MAIL_STREAM* s) {
  uint32_t count = 0;
  if (!expect_line(r, "STREAM") || !checkpoint_read_unsigned(r, &count) || count > MAIL_MAX_MESSAGES ||
      !checkpoint_read_string(r, &s->mailbox) || !checkpoint_read_int_short(r, &s->use) ||
      !checkpoint_read_int_short(r, &s->sequence))
    return 0;
  for (uint32_t bit : {STREAM_LOCKED, STREAM_DEBUG, STREAM_SILENT, STREAM_ANONYMOUS, STREAM_SHORT_CACHE,
                       STREAM_HALF_OPEN, STREAM_PERM_SEEN, STREAM_PERM_DELETED, STREAM_PERM_FLAGGED,
                       STREAM_PERM_ANSWERED, STREAM_PERM_DRAFT, STREAM_KEYWORDS})
    if (!read_flag(r, s, bit)) return 0;
  uint32_t ignored;
  if (!checkpoint_read_unsigned(r, &s->perm_user_flags) || !checkpoint_read_unsigned(r, &s->tag_counter) ||
      !checkpoint_read_unsigned(r, &count) || count > MAIL_MAX_MESSAGES || !checkpoint_read_unsigned(r, &s->recent) ||
      !checkpoint_read_unsigned(r, &s->checkpoint_nmsgs) || !checkpoint_read_unsigned(r, &s->uid_validity) ||
      !checkpoint_read_unsigned(r, &s->uid_last) || !checkpoint_read_string(r, &s->flag_string) ||
      !checkpoint_read_user_flags(r, s) || !checkpoint_read_unsigned(r, &ignored) ||
      !checkpoint_read_int(r, &s->record_stream) || !checkpoint_read_int(r, &s->checkpoint_imap4) ||
      !checkpoint_read_unsigned(r, &s->checksum_sum) || !checkpoint_read_unsigned(r, &s->checksum_size) ||
      !checkpoint_read_string(r, &s->checksum_type) || !checkpoint_read_int(r, &s->extension_active) ||
      !checkpoint_read_int(r, &s->mime) || !checkpoint_read_int(r, &s->no_half_open) ||
      !checkpoint_read_string(r, &s->saved_uid_set) || !expect_line(r, "#ENDSTREAM#"))
    return 0;
  s->nmsgs = count;
  return 1;
}

namespace {

// Every element group of a file takes at least this many bytes ("NILELT=1" and its line end).
constexpr long min_group_bytes = 9;

// The element of message n, the file's index-th: the arena's record index or one the cache makes.
CACHE_ELEMENT* element_of(CHECKPOINT_READER* r, MAIL_STREAM* s, uint32_t n, uint32_t index) {
  if (!r->arena) return mail_elt(s, n);
  mail_cache_hook(s, n, CH_GROW);
  auto* e = static_cast<CACHE_ELEMENT*>(r->arena->hand_out(index));
  if (!mail_cache_adopt(s, n, e)) {
    // Never in the cache, so never freed through it.
    os_free(&e);
    return nullptr;
  }
  return e;
}

}  // namespace

int checkpoint_read_cache(CHECKPOINT_READER* r, MAIL_STREAM* s) {
  s->cache_size = 0;
  bool short_cache = stream_flag(s, STREAM_SHORT_CACHE);
  void* context = mail_setting(nullptr, GET_USER_CONTEXT, nullptr);
  // The file names the elements it holds; a number it does not name gets no element.
  // Older files name every number from 1 to the count.
  const uint32_t most = uint32_t(std::min<long>(long(s->nmsgs), r->size / min_group_bytes + 1));
  if (r->arena) {
    // The records come from the arena only into the library's own cache, in one block.
    size_t record = short_cache ? sizeof(CACHE_ELEMENT) : sizeof(LONG_CACHE_ELEMENT);
    if (mail_cache_hook != mm_cache || !most || !r->arena->reserve(most, record)) r->arena = nullptr;
    if (r->arena) mail_deferred_reader = checkpoint_read_deferred;
  }
  uint32_t last = 0, read = 0;
  while (last < s->nmsgs) {
    uint32_t n = 0;
    const int kind = peek_group(r, &n);
    if (kind == 2) break;
    if (kind != 1 || n <= last || n > s->nmsgs || read >= most) return 0;
    CACHE_ELEMENT* e = element_of(r, s, n, read++);
    if (!e) return 0;
    last = n;
    if (short_cache) {
      if (!checkpoint_read_short_element(r, e, n)) return 0;
      continue;
    }
    if (!checkpoint_read_long_element(r, mail_long_as_held(e), n)) return 0;
    if (read % 10 == 0) mm_loadprogress(context, 0, n);
  }
  return 1;
}
