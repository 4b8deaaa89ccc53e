#include "mailaccess/offline/checkpoint_format.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"

namespace {

constexpr ELT_FIELD SPARE_1{1, 5, 1};
constexpr ELT_FIELD SPARE_2{1, 6, 1};
constexpr ELT_FIELD SPARE_3{1, 7, 1};
constexpr uint32_t DATA_CHUNK = 8192;

// ---- writing ----------------------------------------------------------------------------------

int put(CHECKPOINT_WRITER* w, const std::string& line) {
  return fwrite(line.data(), 1, line.size(), w->file) == line.size() ? 1 : 0;
}
int checkpoint_write_int(CHECKPOINT_WRITER* w, long v) { return put(w, "I=" + std::to_string(v) + "\n"); }
int checkpoint_write_unsigned(CHECKPOINT_WRITER* w, uint32_t v) { return put(w, "U=" + std::to_string(v) + "\n"); }
int checkpoint_write_short(CHECKPOINT_WRITER* w, uint16_t v) { return put(w, "US=" + std::to_string(v) + "\n"); }
int checkpoint_write_string(CHECKPOINT_WRITER* w, const char* s) {
  if (!s) return put(w, "S=#NULLSTRING#\n");
  size_t n = strlen(s);
  return put(w, "S=" + std::to_string(n + 1) + ",") && fwrite(s, 1, n, w->file) == n && put(w, "\n");
}
int checkpoint_write_data(CHECKPOINT_WRITER* w, const char* data, uint32_t count) {
  if (!data) count = 0;
  if (!put(w, "D=" + std::to_string(count) + "\n")) return 0;
  uint32_t done = 0, chunks = 0;
  while (done < count) {
    uint32_t n = count - done < DATA_CHUNK ? count - done : DATA_CHUNK;
    if (fwrite(data + done, 1, n, w->file) != n || fflush(w->file) != 0) return 0;
    done += n;
    if (n == DATA_CHUNK && (chunks++ % 2) == 0) mm_netwait(w->stream, done, NETWAIT_CHECKPOINT);
  }
  return 1;
}
int checkpoint_write_addresses(CHECKPOINT_WRITER* w, const ADDRESS* a) {
  int n = 0;
  for (const ADDRESS* p = a; p; p = p->next) ++n;
  if (!put(w, "A=" + std::to_string(n) + "\n")) return 0;
  for (const ADDRESS* p = a; p; p = p->next)
    if (!checkpoint_write_string(w, p->personal) || !checkpoint_write_string(w, p->adl) ||
        !checkpoint_write_string(w, p->mailbox) || !checkpoint_write_string(w, p->host) ||
        !checkpoint_write_string(w, p->error))
      return 0;
  return 1;
}
int checkpoint_write_parameters(CHECKPOINT_WRITER* w, const PARAMETER* p) {
  int n = 0;
  for (const PARAMETER* q = p; q; q = q->next) ++n;
  if (!put(w, "PLIST=" + std::to_string(n) + "\n")) return 0;
  for (; p; p = p->next)
    if (!checkpoint_write_string(w, p->attribute) || !checkpoint_write_string(w, p->value)) return 0;
  return 1;
}
int checkpoint_write_envelope(CHECKPOINT_WRITER* w, const ENVELOPE* e) {
  if (!e) return put(w, "NILENV\n");
  return put(w, "ENV\n") && checkpoint_write_string(w, e->remail) && checkpoint_write_addresses(w, e->return_path) &&
         checkpoint_write_string(w, e->date) && checkpoint_write_addresses(w, e->from) &&
         checkpoint_write_addresses(w, e->sender) && checkpoint_write_addresses(w, e->reply_to) &&
         checkpoint_write_string(w, e->subject) && checkpoint_write_addresses(w, e->to) &&
         checkpoint_write_addresses(w, e->cc) && checkpoint_write_addresses(w, e->bcc) &&
         checkpoint_write_string(w, e->in_reply_to) && checkpoint_write_string(w, e->message_id) &&
         checkpoint_write_string(w, e->newsgroups) && put(w, "#ENDENV#\n");
}
int checkpoint_write_body_desc(CHECKPOINT_WRITER* w, const BODY* b);
int checkpoint_write_parts(CHECKPOINT_WRITER* w, const PART* part, const std::string& prefix);
int checkpoint_write_body(CHECKPOINT_WRITER* w, const BODY* b) {
  if (!put(w, "BODY\n") || !checkpoint_write_short(w, b->type) || !checkpoint_write_short(w, b->encoding) ||
      !checkpoint_write_string(w, b->subtype) || !checkpoint_write_parameters(w, b->parameter) ||
      !checkpoint_write_string(w, b->id) || !checkpoint_write_string(w, b->description))
    return 0;
  if (b->type == TYPE_MULTIPART) return 1;
  if (b->type == TYPE_MESSAGE) {
    const BODY_MESSAGE& m = b->contents.msg;
    uint32_t text_length = m.text ? uint32_t(strlen(m.text)) : 0;
    if (!checkpoint_write_envelope(w, m.env) || !checkpoint_write_data(w, m.header, m.header_size) ||
        !checkpoint_write_unsigned(w, m.header_size) || !checkpoint_write_data(w, m.text, text_length) ||
        !checkpoint_write_unsigned(w, text_length) || !checkpoint_write_body_desc(w, m.body))
      return 0;
  }
  if (!checkpoint_write_unsigned(w, b->lines) || !checkpoint_write_unsigned(w, b->bytes) ||
      !checkpoint_write_unsigned(w, b->stored_size))
    return 0;
  if (b->type == TYPE_MESSAGE) return 1;
  return checkpoint_write_data(w, b->contents.text, b->contents.text ? b->bytes : 0);
}
int checkpoint_write_parts(CHECKPOINT_WRITER* w, const PART* part, const std::string& prefix) {
  int n = 1;
  for (; part; part = part->next, ++n) {
    std::string number = prefix + std::to_string(n);
    if (!put(w, "PART=" + number + "\n") || !checkpoint_write_body(w, &part->body) ||
        !checkpoint_write_unsigned(w, part->offset))
      return 0;
    if (part->body.type == TYPE_MULTIPART && !checkpoint_write_parts(w, part->body.contents.part, number + "."))
      return 0;
  }
  return put(w, "NILPART\n");
}
int checkpoint_write_body_desc(CHECKPOINT_WRITER* w, const BODY* b) {
  if (!b) return put(w, "NILBODY\n");
  if (!put(w, "BODYDESC\n") || !checkpoint_write_body(w, b)) return 0;
  return b->type == TYPE_MULTIPART ? checkpoint_write_parts(w, b->contents.part, "") : 1;
}
int checkpoint_write_short_info(CHECKPOINT_WRITER* w, const SHORT_INFO* s) {
  return checkpoint_write_string(w, s->date) && checkpoint_write_string(w, s->personal) &&
         checkpoint_write_string(w, s->mailbox) && checkpoint_write_string(w, s->host) &&
         checkpoint_write_string(w, s->subject) && checkpoint_write_string(w, s->body_type) &&
         checkpoint_write_string(w, s->size) && checkpoint_write_string(w, s->from);
}

// An element that holds nothing but its lock.
bool element_is_empty(const CACHE_ELEMENT* e) {
  return e->synced_msgno == 0 && e->uid == 0 && e->time_flags == 0 && elt_get(e, ELT_LOCK_COUNT) == 1 &&
         (e->state_date & ~(elt_field_max(ELT_LOCK_COUNT) << ELT_LOCK_COUNT.shift)) == 0 && e->user_flags == 0 &&
         e->rfc822_size == 0 && !e->header && !e->body_text && !e->filtered_header && e->header_size == 0 &&
         e->body_size == 0 && e->filtered_size == 0 && !e->filter_list;
}

const ELT_FIELD ELEMENT_FIELDS[] = {ELT_HOURS,  ELT_MINUTES, ELT_SECONDS,  ELT_ZONE_WEST, ELT_ZONE_HOURS,
                                    ELT_ZONE_MINUTES, ELT_SEEN, ELT_DELETED, ELT_FLAGGED, ELT_ANSWERED,
                                    ELT_DRAFT, ELT_VALID, ELT_RECENT, ELT_SEARCHED, ELT_SEQUENCE,
                                    SPARE_1, SPARE_2, SPARE_3, ELT_DAY, ELT_MONTH, ELT_YEAR};

int checkpoint_write_element(CHECKPOINT_WRITER* w, const CACHE_ELEMENT* e, uint32_t n) {
  if (element_is_empty(e)) return put(w, "NILELT=" + std::to_string(n) + "\n");
  if (!put(w, "ELT=" + std::to_string(n) + "\n") || !checkpoint_write_unsigned(w, 0) ||
      !checkpoint_write_unsigned(w, e->uid))
    return 0;
  for (const ELT_FIELD& f : ELEMENT_FIELDS)
    if (!checkpoint_write_int(w, long(elt_get(e, f)))) return 0;
  return checkpoint_write_unsigned(w, e->user_flags) && checkpoint_write_unsigned(w, e->rfc822_size) &&
         checkpoint_write_data(w, e->header, e->header_size) && checkpoint_write_data(w, e->body_text, e->body_size) &&
         checkpoint_write_data(w, e->filtered_header, e->filtered_size);
}
int checkpoint_write_long_element(CHECKPOINT_WRITER* w, LONG_CACHE_ELEMENT* l, uint32_t n) {
  return checkpoint_write_element(w, &l->elt, n) && checkpoint_write_envelope(w, l->env) &&
         checkpoint_write_body_desc(w, l->body) && checkpoint_write_short_info(w, &l->short_info);
}

// ---- reading ----------------------------------------------------------------------------------

// One line without its line end; false at end of file or when longer than 1,023 characters.
bool read_line(CHECKPOINT_READER* r, std::string& line) {
  char buffer[1024];
  if (!fgets(buffer, sizeof buffer, r->file)) return false;
  line = buffer;
  if (line.empty() || line.back() != '\n') return false;
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
bool expect_line(CHECKPOINT_READER* r, const char* text) {
  std::string line;
  return read_line(r, line) && line == text;
}
// The value after tag, or false when the line does not begin with it.
bool read_tagged(CHECKPOINT_READER* r, const char* tag, std::string& value) {
  std::string line;
  size_t n = strlen(tag);
  if (!read_line(r, line) || line.compare(0, n, tag) != 0) return false;
  value = line.substr(n);
  return true;
}
bool read_count(CHECKPOINT_READER* r, const char* tag, uint32_t* count) {
  std::string v;
  if (!read_tagged(r, tag, v) || v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = strtoul(v.c_str(), nullptr, 10);
  if (n > uint32_t(-1) || long(n) > r->size) return false;
  *count = uint32_t(n);
  return true;
}
int checkpoint_read_unsigned(CHECKPOINT_READER* r, uint32_t* value) {
  std::string v;
  if (!read_tagged(r, "U=", v)) return 0;
  *value = uint32_t(strtoul(v.c_str(), nullptr, 10));
  return 1;
}
int checkpoint_read_int(CHECKPOINT_READER* r, uint32_t* value) {
  std::string v;
  if (!read_tagged(r, "I=", v)) return 0;
  *value = uint32_t(atoi(v.c_str()));
  return 1;
}
int checkpoint_read_short(CHECKPOINT_READER* r, uint16_t* value) {
  std::string v;
  if (!read_tagged(r, "US=", v)) return 0;
  *value = uint16_t(atoi(v.c_str()));
  return 1;
}
// A bit or small field of the stream flags.
int checkpoint_read_flag(CHECKPOINT_READER* r, MAIL_STREAM* stream, uint32_t bit) {
  uint32_t v;
  if (!checkpoint_read_int(r, &v)) return 0;
  stream_set_flag(stream, bit, v & 1);
  return 1;
}
int checkpoint_read_string(CHECKPOINT_READER* r, char** out) {
  *out = nullptr;
  if (getc(r->file) != 'S' || getc(r->file) != '=') return 0;
  int c = getc(r->file);
  if (c == '#') {
    std::string rest;
    return read_line(r, rest) && rest == "NULLSTRING#" ? 1 : 0;
  }
  uint64_t n = 0;
  int digits = 0;
  for (; c >= '0' && c <= '9' && digits < 11; c = getc(r->file), ++digits) n = n * 10 + uint64_t(c - '0');
  if (c != ',' || digits == 0 || n == 0 || n > uint64_t(r->size)) return 0;
  char* text = static_cast<char*>(os_alloc(size_t(n)));
  if (fread(text, 1, size_t(n), r->file) != n || text[n - 1] != '\n') {
    os_free(&text);
    return 0;
  }
  text[n - 1] = '\0';
  *out = text;
  return 1;
}
int checkpoint_read_data(CHECKPOINT_READER* r, char** out, uint32_t* size) {
  *out = nullptr;
  uint32_t n;
  if (!read_count(r, "D=", &n)) return 0;
  if (size) *size = n;
  if (n == 0) return 1;
  char* data = static_cast<char*>(os_alloc(size_t(n) + 1));
  for (uint32_t i = 0; i < n; ++i) {
    int c = getc(r->file);
    if (c == EOF || c == 0xFF) {
      os_free(&data);
      return 0;
    }
    data[i] = char(c);
  }
  data[n] = '\0';
  *out = data;
  return 1;
}
int checkpoint_read_addresses(CHECKPOINT_READER* r, ADDRESS** list) {
  uint32_t n;
  if (!read_count(r, "A=", &n)) return 0;
  ADDRESS** tail = list;
  for (uint32_t i = 0; i < n; ++i) {
    ADDRESS* a = *tail = mail_address_create();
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
  for (uint32_t i = 0; i < n; ++i) {
    PARAMETER* p = *tail = mail_parameter_create();
    tail = &p->next;
    if (!checkpoint_read_string(r, &p->attribute) || !checkpoint_read_string(r, &p->value)) return 0;
  }
  return 1;
}
int checkpoint_read_envelope(CHECKPOINT_READER* r, ENVELOPE** out) {
  std::string line;
  if (!read_line(r, line)) return 0;
  if (line == "NILENV") return 1;
  if (line != "ENV") return 0;
  ENVELOPE* e = *out = mail_envelope_create();
  return checkpoint_read_string(r, &e->remail) && checkpoint_read_addresses(r, &e->return_path) &&
         checkpoint_read_string(r, &e->date) && checkpoint_read_addresses(r, &e->from) &&
         checkpoint_read_addresses(r, &e->sender) && checkpoint_read_addresses(r, &e->reply_to) &&
         checkpoint_read_string(r, &e->subject) && checkpoint_read_addresses(r, &e->to) &&
         checkpoint_read_addresses(r, &e->cc) && checkpoint_read_addresses(r, &e->bcc) &&
         checkpoint_read_string(r, &e->in_reply_to) && checkpoint_read_string(r, &e->message_id) &&
         checkpoint_read_string(r, &e->newsgroups) && expect_line(r, "#ENDENV#");
}
int checkpoint_read_body_desc(CHECKPOINT_READER* r, BODY** out, int depth);
int checkpoint_read_parts(CHECKPOINT_READER* r, PART** list, int depth);

// Nesting deeper than this is taken as damage: real messages never come close.
constexpr int MAX_DEPTH = 64;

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
    std::string line;
    if (!read_line(r, line)) return 0;
    if (line == "NILPART") return 1;
    if (line.compare(0, 5, "PART=") != 0) return 0;
    PART* p = *tail = mail_part_create();
    tail = &p->next;
    if (!checkpoint_read_nested_body(r, &p->body, depth + 1) || !checkpoint_read_unsigned(r, &p->offset)) return 0;
    if (p->body.type == TYPE_MULTIPART && !checkpoint_read_parts(r, &p->body.contents.part, depth + 1)) return 0;
  }
}
int checkpoint_read_body_desc(CHECKPOINT_READER* r, BODY** out, int depth) {
  std::string line;
  if (!read_line(r, line)) return 0;
  if (line == "NILBODY") return 1;
  if (line != "BODYDESC") return 0;
  BODY* b = *out = mail_body_create();
  if (!checkpoint_read_nested_body(r, b, depth)) return 0;
  return b->type == TYPE_MULTIPART ? checkpoint_read_parts(r, &b->contents.part, depth) : 1;
}
int checkpoint_read_short_info(CHECKPOINT_READER* r, SHORT_INFO* s) {
  return checkpoint_read_string(r, &s->date) && checkpoint_read_string(r, &s->personal) &&
         checkpoint_read_string(r, &s->mailbox) && checkpoint_read_string(r, &s->host) &&
         checkpoint_read_string(r, &s->subject) && checkpoint_read_string(r, &s->body_type) &&
         checkpoint_read_string(r, &s->size) && checkpoint_read_string(r, &s->from);
}
// The group line of message n: 1 an element, 2 an empty one, 0 anything else.
int read_group_line(CHECKPOINT_READER* r, uint32_t n) {
  std::string line;
  if (!read_line(r, line)) return 0;
  if (line == "ELT=" + std::to_string(n)) return 1;
  if (line == "NILELT=" + std::to_string(n)) return 2;
  return 0;
}
int checkpoint_read_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t n) {
  int kind = read_group_line(r, n);
  if (kind != 1) return kind == 2 ? 1 : 0;
  if (!checkpoint_read_unsigned(r, &e->synced_msgno) || !checkpoint_read_unsigned(r, &e->uid)) return 0;
  for (const ELT_FIELD& f : ELEMENT_FIELDS) {
    uint32_t v;
    if (!checkpoint_read_int(r, &v)) return 0;
    elt_set(e, f, v);
  }
  return checkpoint_read_unsigned(r, &e->user_flags) && checkpoint_read_unsigned(r, &e->rfc822_size) &&
         checkpoint_read_data(r, &e->header, &e->header_size) &&
         checkpoint_read_data(r, &e->body_text, &e->body_size) &&
         checkpoint_read_data(r, &e->filtered_header, &e->filtered_size);
}
int checkpoint_read_long_element(CHECKPOINT_READER* r, LONG_CACHE_ELEMENT* l, uint32_t n) {
  return checkpoint_read_element(r, &l->elt, n) && checkpoint_read_envelope(r, &l->env) &&
         checkpoint_read_body_desc(r, &l->body, 0) && checkpoint_read_short_info(r, &l->short_info);
}
// The user-flag names, kept after the flag text's terminator so that the flag text owns them
// as it owns the names a server's FLAGS reply gives.
int checkpoint_read_user_flags(CHECKPOINT_READER* r, MAIL_STREAM* stream) {
  uint32_t n;
  if (!read_count(r, "L=", &n) || n > NUSERFLAGS) return 0;
  char* names[NUSERFLAGS] = {};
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

}  // namespace

void checkpoint_sum(FILE* file, uint32_t* count, uint16_t* sum) {
  uint32_t n = 0;
  uint16_t h = 0;
  for (int c; (c = getc(file)) != EOF && c != 0xFF;) {
    ++n;
    signed char s = static_cast<signed char>(c);
    if (s >= 1) h = uint16_t(h + 1);
    h = uint16_t(h << 1);
  }
  *count = n;
  *sum = h;
}

int checkpoint_write_stream(CHECKPOINT_WRITER* w, MAIL_STREAM* s) {
  int n = 0;
  while (n < NUSERFLAGS && s->user_flags[n]) ++n;
  int ok = put(w, "STREAM\n") && checkpoint_write_unsigned(w, s->nmsgs) && checkpoint_write_string(w, s->mailbox);
  for (int i = 0; i < 5 && ok; ++i) ok = checkpoint_write_int(w, 0);
  ok = ok && checkpoint_write_int(w, stream_flag(s, STREAM_ANONYMOUS)) &&
       checkpoint_write_int(w, stream_flag(s, STREAM_SHORT_CACHE)) && checkpoint_write_int(w, 0);
  for (uint32_t bit : {STREAM_PERM_SEEN, STREAM_PERM_DELETED, STREAM_PERM_FLAGGED, STREAM_PERM_ANSWERED,
                       STREAM_PERM_DRAFT, STREAM_KEYWORDS})
    ok = ok && checkpoint_write_int(w, stream_flag(s, bit));
  ok = ok && checkpoint_write_unsigned(w, s->perm_user_flags) && checkpoint_write_unsigned(w, s->tag_counter) &&
       checkpoint_write_unsigned(w, s->nmsgs) && checkpoint_write_unsigned(w, s->recent) &&
       checkpoint_write_unsigned(w, s->checkpoint_nmsgs) && checkpoint_write_unsigned(w, s->uid_validity) &&
       checkpoint_write_unsigned(w, s->uid_last) && checkpoint_write_string(w, s->flag_string) &&
       put(w, "L=" + std::to_string(n) + "\n");
  for (int i = 0; i < n && ok; ++i) ok = checkpoint_write_string(w, s->user_flags[i]);
  return ok && checkpoint_write_unsigned(w, 0) && checkpoint_write_int(w, s->record_stream != 0) &&
         checkpoint_write_int(w, s->checkpoint_imap4 != 0) && checkpoint_write_unsigned(w, s->checksum_sum) &&
         checkpoint_write_unsigned(w, s->checksum_size) && checkpoint_write_string(w, s->checksum_type) &&
         checkpoint_write_int(w, s->extension_active != 0) && checkpoint_write_int(w, s->mime != 0) &&
         checkpoint_write_int(w, s->no_half_open != 0) && checkpoint_write_string(w, s->saved_uid_set) &&
         put(w, "#ENDSTREAM#\n");
}

int checkpoint_write_cache(CHECKPOINT_WRITER* w, MAIL_STREAM* s) {
  bool short_cache = stream_flag(s, STREAM_SHORT_CACHE);
  for (uint32_t n = 1; n <= s->nmsgs; ++n) {
    if (short_cache) {
      if (!checkpoint_write_element(w, mail_elt(s, n), n)) return 0;
    } else {
      if (!checkpoint_write_long_element(w, mail_lelt(s, n), n)) return 0;
      if (n % 10 == 0) {
        mm_netwait(s, n, NETWAIT_CHECKPOINT);
        if (fflush(w->file) != 0) return 0;
      }
    }
  }
  return put(w, "#ENDCACHE#\n");
}

int checkpoint_read_stream(CHECKPOINT_READER* r, MAIL_STREAM* s) {
  uint32_t v = 0, count = 0;
  if (!expect_line(r, "STREAM") || !checkpoint_read_unsigned(r, &count) || count > MAIL_MAX_MESSAGES ||
      !checkpoint_read_string(r, &s->mailbox) || !checkpoint_read_int(r, &v))
    return 0;
  s->use = uint16_t(v);
  if (!checkpoint_read_int(r, &v)) return 0;
  s->sequence = uint16_t(v);
  for (uint32_t bit : {STREAM_LOCKED, STREAM_DEBUG, STREAM_SILENT, STREAM_ANONYMOUS, STREAM_SHORT_CACHE,
                       STREAM_HALF_OPEN, STREAM_PERM_SEEN, STREAM_PERM_DELETED, STREAM_PERM_FLAGGED,
                       STREAM_PERM_ANSWERED, STREAM_PERM_DRAFT, STREAM_KEYWORDS})
    if (!checkpoint_read_flag(r, s, bit)) return 0;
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

int checkpoint_read_cache(CHECKPOINT_READER* r, MAIL_STREAM* s) {
  s->cache_size = 0;
  bool short_cache = stream_flag(s, STREAM_SHORT_CACHE);
  void* context = mail_setting(nullptr, GET_USER_CONTEXT, nullptr);
  for (uint32_t n = 1; n <= s->nmsgs; ++n) {
    if (short_cache) {
      if (!checkpoint_read_element(r, mail_elt(s, n), n)) return 0;
    } else {
      if (!checkpoint_read_long_element(r, mail_lelt(s, n), n)) return 0;
      if (n % 10 == 0) mm_loadprogress(context, 0, n);
    }
  }
  return 1;
}
