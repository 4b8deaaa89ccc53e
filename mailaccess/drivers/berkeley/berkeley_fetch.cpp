// Handing out a local mailbox's messages, read from the file as they are
// asked for: headers, texts, body parts, structures and list-line
// information, and the flag operations. The texts are stored as in the file;
// callers get them with CR LF line ends.
#include <cstring>

#include "mailaccess/core/dates.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/flags.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/offline/local_checksum.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/tcp/tcp.h"

namespace {

// The message number of a UID (option 0x1), or of itself; 0 when there is none.
uint32_t resolve(MAIL_STREAM* stream, uint32_t number, long* options) {
  // With the UID option the number is looked for among the cached UIDs one by one, and the bit is
  // cleared so that calls made further on with the found msgno and the same options do not take it
  // for a UID again; a plain number must lie between 1 and the record count.
  if (*options & BERKELEY_FT_UID) {
    *options &= ~BERKELEY_FT_UID;
    for (uint32_t n = 1; n <= stream->nmsgs; ++n)
      if (mail_elt(stream, n)->uid == number) return n;
    return 0;
  }
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  return local && number >= 1 && number <= local->records.size() ? number : 0;
}

// text with every bare LF made CR LF.
void to_crlf(const char* text, std::size_t size, std::string& out) {
  // An LF already after a CR is kept, the check looking at the input, so "a\nb\r\nc" becomes
  // "a\r\nb\r\nc"; the reserve allows for one added CR per 16 bytes.
  out.clear();
  out.reserve(size + size / 16 + 2);
  std::size_t from = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      out.append(text + from, i - from);
      out += "\r\n";
      from = i + 1;
    }
  }
  out.append(text + from, size - from);
}

// Hands out size bytes at text through the driver's text buffer, in CR LF form.
char* hand_out(MAIL_STREAM* stream, const char* text, std::size_t size, uint32_t* length) {
  // The answer points into the stream's text buffer, which the next hand-out to this stream
  // overwrites; *length gets the copied byte count.
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  std::string crlf;
  to_crlf(text, size, crlf);
  uint32_t n = os_copy_text(&local->text_buffer, &local->text_size, crlf.data(), uint32_t(crlf.size()));
  if (length) *length = n;
  return local->text_buffer;
}

void set_seen(MAIL_STREAM* stream, uint32_t msgno) {
  CACHE_ELEMENT* elt = mail_elt(stream, msgno);
  // Already seen: nothing changes, so the mailbox is not marked dirty.
  if (elt_get(elt, ELT_SEEN)) return;
  elt_set(elt, ELT_SEEN, 1);
  berkeley_flags_changed(stream, msgno);
  if (stream->extension_active) {
    checksum_quick_update(stream, msgno);
    stream->checksum_changed = 1;
  }
}

// Only these flags are changed here; keywords in the list are dropped, and a list of keywords
// alone makes change_flags answer 0.
constexpr uint32_t kSystemFlags = MAIL_FLAG_SEEN | MAIL_FLAG_DELETED | MAIL_FLAG_FLAGGED | MAIL_FLAG_ANSWERED |
                                  MAIL_FLAG_DRAFT;

void apply_flags(CACHE_ELEMENT* elt, uint32_t flags, bool on) {
  uint32_t value = on ? 1 : 0;
  if (flags & MAIL_FLAG_SEEN) elt_set(elt, ELT_SEEN, value);
  if (flags & MAIL_FLAG_DELETED) elt_set(elt, ELT_DELETED, value);
  if (flags & MAIL_FLAG_FLAGGED) elt_set(elt, ELT_FLAGGED, value);
  if (flags & MAIL_FLAG_ANSWERED) elt_set(elt, ELT_ANSWERED, value);
  if (flags & MAIL_FLAG_DRAFT) elt_set(elt, ELT_DRAFT, value);
}

long change_flags(MAIL_STREAM* stream, const char* sequence, const char* flag_list, long options, bool on) {
  uint32_t user = 0;
  uint32_t flags = mail_read_flag_list(stream, flag_list, &user) & kSystemFlags;
  if (!flags) return 0;
  // Option bit 1 reads the sequence as UIDs; selection marks ELT_SEQUENCE on the chosen messages,
  // and a bad sequence answers 0 before anything changes.
  if (!((options & 1) ? mail_select_uid_sequence(stream, sequence) : mail_select_sequence(stream, sequence))) return 0;
  for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
    CACHE_ELEMENT* elt = mail_elt(stream, n);
    if (!elt_get(elt, ELT_SEQUENCE)) continue;
    apply_flags(elt, flags, on);
    // Each changed message gets new status lines and the mailbox is marked dirty, so the next
    // check writes it out.
    berkeley_flags_changed(stream, n);
    checksum_quick_update(stream, n);
  }
  return 1;
}

// Where the envelope and body of a message live.
struct StructureSlot {
  ENVELOPE** env;
  BODY** body;
  SHORT_INFO* info;
};

StructureSlot slot_of(MAIL_STREAM* stream, uint32_t msgno) {
  // The short cache holds one message's structure on the stream itself: asking for another message
  // frees what it held, so a slot taken earlier for another message is no longer valid.
  if (stream_flag(stream, STREAM_SHORT_CACHE)) {
    if (stream->msgno != msgno) {
      mail_envelope_release(&stream->env);
      mail_body_release(&stream->body);
      mail_short_info_release(&stream->short_info);
      stream->msgno = msgno;
    }
    return {&stream->env, &stream->body, &stream->short_info};
  }
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, msgno);
  return {&lelt->env, &lelt->body, &lelt->short_info};
}

}  // namespace

void berkeley_flags_changed(MAIL_STREAM* stream, uint32_t msgno) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  // Records are indexed from 0 and message numbers from 1.
  berkeley_status_lines(local->records[msgno - 1]->status_lines, mail_elt(stream, msgno));
  local->flags |= BERKELEY_DIRTY;
  // first_changed only moves down: 0 or 7 becomes 3 when message 3 changes.
  if (stream->first_changed == 0 || msgno < stream->first_changed) stream->first_changed = msgno;
}

char* berkeley_fetchheader(MAIL_STREAM* stream, uint32_t number, STRING_LIST* lines, uint32_t* length, long options) {
  uint32_t msgno = resolve(stream, number, &options);
  if (!msgno) return nullptr;
  const BERKELEY_MESSAGE* loaded = berkeley_load_visible(stream, msgno);
  // A message that cannot be loaded yields an empty header rather than null.
  if (!loaded) return hand_out(stream, "", 0, length);
  const BERKELEY_MESSAGE& m = *loaded;
  char* text = hand_out(stream, m.header_text(), m.header_size, length);
  if (lines) {
    // The chosen lines are filtered from the CR LF copy in the text buffer and the length becomes
    // what is kept; FH_NOT is passed on from the options.
    uint32_t kept = mail_filter_header_lines(text, *length, lines, options & FH_NOT);
    if (length) *length = kept;
  }
  return text;
}

char* berkeley_fetchtext(MAIL_STREAM* stream, uint32_t number, uint32_t* length, long options) {
  uint32_t msgno = resolve(stream, number, &options);
  if (!msgno) return nullptr;
  const BERKELEY_MESSAGE* loaded = berkeley_load_visible(stream, msgno);
  if (!loaded) return hand_out(stream, "", 0, length);
  // Without FT_PEEK reading the text marks the message Seen, which dirties the mailbox.
  if (!(options & BERKELEY_FT_PEEK)) set_seen(stream, msgno);
  const BERKELEY_MESSAGE& m = *loaded;
  return hand_out(stream, m.has_body ? m.body_text() : "", m.has_body ? m.body_size : 0, length);
}

void berkeley_parse_header(ENVELOPE** env, BODY** body, const char* header, uint32_t size, TEXT_SOURCE* text) {
  rfc822_parse_message(env, body, header, size, text, tcp_my_host_name());
}

ENVELOPE* berkeley_fetchstructure(MAIL_STREAM* stream, uint32_t number, BODY** body_out, long options) {
  uint32_t msgno = resolve(stream, number, &options);
  if (body_out) *body_out = nullptr;
  if (!msgno) return nullptr;
  StructureSlot slot = slot_of(stream, msgno);
  // The structure is parsed again when no envelope is cached, or a body is wanted but missing;
  // both are released first so neither is left from an older parse.
  if (!*slot.env || (body_out && !*slot.body)) {
    mail_envelope_release(slot.env);
    mail_body_release(slot.body);
    const BERKELEY_MESSAGE* loaded = berkeley_load_visible(stream, msgno);
    if (!loaded) return nullptr;
    const BERKELEY_MESSAGE& m = *loaded;
    std::string header, body;
    // Header and body are parsed in CR LF form, so the part offsets and sizes in the structure
    // count CR LF bytes, as the text in fetchbody does.
    to_crlf(m.header_text(), m.header_size, header);
    to_crlf(m.has_body ? m.body_text() : "", m.has_body ? m.body_size : 0, body);
    TEXT_SOURCE source;
    mail_text_source_init(&source, body.data(), uint32_t(body.size()));
    berkeley_parse_header(slot.env, slot.body, header.data(), uint32_t(header.size()), &source);
  }
  if (body_out) *body_out = *slot.body;
  return *slot.env;
}

char* berkeley_fetchbody(MAIL_STREAM* stream, uint32_t number, const char* section, uint32_t* length, long options) {
  uint32_t msgno = resolve(stream, number, &options);
  if (length) *length = 0;
  if (!msgno || !section) return nullptr;
  BODY* body = nullptr;
  // Only a section starting with a digit is read; its numbers are dotted, as in "2.1".
  if (!berkeley_fetchstructure(stream, msgno, &body, options) || !body || !(*section >= '0' && *section <= '9'))
    return nullptr;
  const char* s = section;
  uint64_t part_number = 0;
  while (*s >= '0' && *s <= '9' && part_number < 100000) part_number = part_number * 10 + uint64_t(*s++ - '0');
  // "0" alone is the message's header; "0" followed by anything is refused.
  if (part_number == 0) return *s ? nullptr : berkeley_fetchheader(stream, msgno, nullptr, length, options);
  uint64_t offset = 0;
  while (true) {
    // In a multipart the n-th part is taken and its offset added; any other body has only part 1.
    // Example "2.1" on a multipart whose part 2 is a message: part 2's offset is added, the '.'
    // leads into the encapsulated body adding its offset, and part 1 of that is taken.
    if (body->type == TYPE_MULTIPART) {
      PART* part = body->contents.part;
      for (uint64_t i = 1; part && i < part_number; ++i) part = part->next;
      if (!part) return nullptr;
      offset += part->offset;
      body = &part->body;
    } else if (part_number != 1) {
      return nullptr;
    }
    if (!*s) break;
    if (*s != '.') return nullptr;
    ++s;
    if (body->type == TYPE_MESSAGE) {
      if (!body->contents.msg.body) return nullptr;
      offset += body->contents.msg.offset;
      body = body->contents.msg.body;
    } else if (body->type != TYPE_MULTIPART) {
      return nullptr;
    }
    part_number = 0;
    while (*s >= '0' && *s <= '9' && part_number < 100000) part_number = part_number * 10 + uint64_t(*s++ - '0');
    if (part_number == 0) return nullptr;  // the header of an encapsulated message is not kept
  }
  // A multipart itself has no single content to hand out.
  if (body->type == TYPE_MULTIPART) return nullptr;
  const BERKELEY_MESSAGE* loaded = berkeley_load_visible(stream, msgno);
  if (!loaded) return nullptr;
  set_seen(stream, msgno);
  const BERKELEY_MESSAGE& m = *loaded;
  std::string text;
  to_crlf(m.has_body ? m.body_text() : "", m.has_body ? m.body_size : 0, text);
  // The offsets come from the message's own structure: never past its text.
  uint64_t start = offset < text.size() ? offset : text.size();
  // Example: a 100-byte text with offset 90 and stored size 30 gives start 90 and size 10; that
  // content is then decoded by its transfer encoding into the text buffer.
  uint64_t size = body->stored_size < text.size() - start ? body->stored_size : text.size() - start;
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  uint32_t out = 0;
  char* copy = rfc822_contents_copy(&local->text_buffer, &local->text_size, &out, text.data() + start, uint32_t(size),
                                    body->encoding);
  if (length) *length = out;
  return copy;
}

void berkeley_fetchinfo(MAIL_STREAM* stream, uint32_t number, SHORT_INFO* out, long options) {
  uint32_t msgno = resolve(stream, number, &options);
  if (!msgno) return;
  StructureSlot slot = slot_of(stream, msgno);
  SHORT_INFO* info = slot.info;
  // The info is built once, when no date is cached yet; the structure fetch first fills the
  // envelope and body it is made from.
  if (!info->date) {
    BODY* body = nullptr;
    ENVELOPE* env = berkeley_fetchstructure(stream, msgno, &body, 0);
    if (!env) return;
    slot = slot_of(stream, msgno);
    info = slot.info;
    char date[MAIL_INTERNAL_DATE_SIZE];
    CACHE_ELEMENT* elt = mail_elt(stream, msgno);
    info->date = text_copy(mail_format_internal_date(date, elt));
    ADDRESS* from = env->from;
    // Missing sender parts, subject or body give empty strings, so every text field gets a value.
    info->personal = text_copy(from && from->personal ? from->personal : "");
    info->mailbox = text_copy(from && from->mailbox ? from->mailbox : "");
    info->host = text_copy(from && from->host ? from->host : "");
    info->subject = text_copy(env->subject ? env->subject : "");
    info->body_type = text_copy(body ? rfc822_body_type_name(body->type) : "");
    info->size = text_copy(std::to_string(elt->rfc822_size).c_str());
    info->from = mail_format_short_from(info);
  }
  *out = *info;
}

char* berkeley_fromsender(MAIL_STREAM* stream, uint32_t msgno) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  if (!local || msgno == 0 || msgno > local->records.size()) return nullptr;
  const BERKELEY_MESSAGE* loaded = berkeley_load(stream, msgno);
  if (!loaded) return nullptr;
  std::string_view text = loaded->text.view();
  // The record's text begins with the "From " line; the sender is what follows those five bytes up
  // to the next space or line end, so "From user@host Mon ..." gives "user@host".
  std::size_t end = text.find_first_of(" \r\n", 5);
  return text_copy_n(text.data() + 5, (end == std::string_view::npos ? text.size() : end) - 5);
}

long berkeley_setflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return change_flags(stream, sequence, flags, options, true);
}

long berkeley_clearflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return change_flags(stream, sequence, flags, options, false);
}

long berkeley_set1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options) {
  return change_flags(stream, sequence, flag, options, true);
}

long berkeley_clear1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options) {
  return change_flags(stream, sequence, flag, options, false);
}
