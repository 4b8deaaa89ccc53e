// Writing the checkpoint cache file's items, stream section and cache section.
#include <algorithm>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/offline/checkpoint_format.h"

namespace {

// Data bytes are written in pieces of this many bytes, so that a progress notice can be given
// between pieces of a long text.
constexpr uint32_t DATA_CHUNK = 8192;

// Every item is one text line. put returns 1 only when fwrite took every byte, and each writer
// below chains its items with &&, so the first short write stops the rest and the writer returns
// 0.
int put(CHECKPOINT_WRITER* w, const std::string& line) {
  return fwrite(line.data(), 1, line.size(), w->file) == line.size() ? 1 : 0;
}

}  // namespace

int checkpoint_write_int(CHECKPOINT_WRITER* w, long v) {
  return put(w, "I=" + std::to_string(v) + "\n");
}
int checkpoint_write_unsigned(CHECKPOINT_WRITER* w, uint32_t v) {
  return put(w, "U=" + std::to_string(v) + "\n");
}
int checkpoint_write_short(CHECKPOINT_WRITER* w, uint16_t v) {
  return put(w, "US=" + std::to_string(v) + "\n");
}
// A null string gets its own marker line. Otherwise the count written is strlen + 1, so "abc"
// becomes "S=4,abc\n", and the bytes follow unchanged after the comma.
int checkpoint_write_string(CHECKPOINT_WRITER* w, const char* s) {
  if (!s) return put(w, "S=#NULLSTRING#\n");
  size_t n = strlen(s);
  return put(w, "S=" + std::to_string(n + 1) + ",") && fwrite(s, 1, n, w->file) == n && put(w, "\n");
}

// A null pointer is written with the count 0 ("D=0"), which keeps it apart from a non-null empty
// text ("D=00"). The bytes then go out in DATA_CHUNK pieces, each one flushed. Example: count
// 20000 gives pieces of 8192, 8192 and 3616. The wait notice fires after the first full piece
// (chunks was 0), not after the second (1), and not after the short last one. So a notice comes
// after every second full piece.
int checkpoint_write_data(CHECKPOINT_WRITER* w, const char* data, uint32_t count) {
  if (!data) count = 0;
  // An empty text is written "D=00": a reader of older files takes it for the count 0 too.
  if (!put(w, data && count == 0 ? std::string("D=00\n") : "D=" + std::to_string(count) + "\n")) return 0;
  uint32_t done = 0, chunks = 0;
  while (done < count) {
    uint32_t n = std::min(count - done, DATA_CHUNK);
    if (fwrite(data + done, 1, n, w->file) != n || fflush(w->file) != 0) return 0;
    done += n;
    if (n == DATA_CHUNK && (chunks++ % 2) == 0) mm_netwait(w->stream, done, NETWAIT_CHECKPOINT);
  }
  return 1;
}

// Only the leading non-null slots are counted, up to NUSERFLAGS. The first null slot ends the
// list, so a flag after a gap is not written.
int checkpoint_write_user_flags(CHECKPOINT_WRITER* w, MAIL_STREAM* s) {
  int n = 0;
  while (n < NUSERFLAGS && s->user_flags[n]) ++n;
  int ok = put(w, "L=" + std::to_string(n) + "\n");
  for (int i = 0; i < n && ok; ++i) ok = checkpoint_write_string(w, s->user_flags[i]);
  return ok;
}

// A count line comes first, then five strings for each address in this fixed order. A null list
// writes "A=0" and nothing more.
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

// A count line, then one attribute and value pair for each parameter in list order.
int checkpoint_write_parameters(CHECKPOINT_WRITER* w, const PARAMETER* p) {
  int n = 0;
  for (const PARAMETER* q = p; q; q = q->next) ++n;
  if (!put(w, "PLIST=" + std::to_string(n) + "\n")) return 0;
  for (; p; p = p->next)
    if (!checkpoint_write_string(w, p->attribute) || !checkpoint_write_string(w, p->value)) return 0;
  return 1;
}

// A null envelope is the single line NILENV. Otherwise the fields sit between ENV and #ENDENV# in
// this fixed order, with addresses as counted lists.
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

// Every body starts with the same head. A multipart body ends after its head, because its parts
// are written by checkpoint_write_parts. A message body adds its envelope, header, text and nested
// body before the three sizes. Any other type ends with its text.
int checkpoint_write_body(CHECKPOINT_WRITER* w, const BODY* b) {
  if (!put(w, "BODY\n") || !checkpoint_write_short(w, b->type) || !checkpoint_write_short(w, b->encoding) ||
      !checkpoint_write_string(w, b->subtype) || !checkpoint_write_parameters(w, b->parameter) ||
      !checkpoint_write_string(w, b->id) || !checkpoint_write_string(w, b->description))
    return 0;
  if (b->type == TYPE_MULTIPART) return 1;
  if (b->type == TYPE_MESSAGE) {
    const BODY_MESSAGE& m = b->contents.msg;
    // Example: header_size 500 with a 300-byte text writes 300 header bytes, and the length item
    // after the header says 300.
    uint32_t text_length = m.text ? uint32_t(strlen(m.text)) : 0;
    // The header lies inside the text: never more of it than the text holds.
    uint32_t header_length = m.header ? std::min(m.header_size, text_length) : 0;
    if (!checkpoint_write_envelope(w, m.env) || !checkpoint_write_data(w, m.header, header_length) ||
        !checkpoint_write_unsigned(w, header_length) || !checkpoint_write_data(w, m.text, text_length) ||
        !checkpoint_write_unsigned(w, text_length) || !checkpoint_write_body_desc(w, m.body))
      return 0;
  }
  // Each data item is followed by its length as a separate unsigned item, so the count appears
  // twice.
  if (!checkpoint_write_unsigned(w, b->lines) || !checkpoint_write_unsigned(w, b->bytes) ||
      !checkpoint_write_unsigned(w, b->stored_size))
    return 0;
  if (b->type == TYPE_MESSAGE) return 1;
  // The text received may be shorter or longer than the size the structure claims: its own bytes go.
  uint32_t length = b->contents.text ? uint32_t(strlen(b->contents.text)) : 0;
  return checkpoint_write_data(w, b->contents.text, length);
}

// Parts are numbered from 1 under the prefix. Top-level parts are "1", "2"; the parts inside part
// 2 are "2.1", "2.2". Each part writes PART=number, its body and its offset, then recurses into
// its own parts. Every nesting level ends with its own NILPART line.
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

// A null body is the single line NILBODY. A multipart body's parts follow its own body, with an
// empty prefix.
int checkpoint_write_body_desc(CHECKPOINT_WRITER* w, const BODY* b) {
  if (!b) return put(w, "NILBODY\n");
  if (!put(w, "BODYDESC\n") || !checkpoint_write_body(w, b)) return 0;
  return b->type == TYPE_MULTIPART ? checkpoint_write_parts(w, b->contents.part, "") : 1;
}

// Eight strings in fixed order. A null field becomes the null-string marker.
int checkpoint_write_short_info(CHECKPOINT_WRITER* w, const SHORT_INFO* s) {
  return checkpoint_write_string(w, s->date) && checkpoint_write_string(w, s->personal) &&
         checkpoint_write_string(w, s->mailbox) && checkpoint_write_string(w, s->host) &&
         checkpoint_write_string(w, s->subject) && checkpoint_write_string(w, s->body_type) &&
         checkpoint_write_string(w, s->size) && checkpoint_write_string(w, s->from);
}

// An empty element collapses to one NILELT line that still carries its number. Otherwise the
// layout is: ELT=n, an unsigned 0, the uid, one int for each entry of CHECKPOINT_ELEMENT_FIELDS in
// that array's order, then the flags, the size and three data items.
int checkpoint_write_element(CHECKPOINT_WRITER* w, const CACHE_ELEMENT* e, uint32_t n) {
  if (checkpoint_element_is_empty(e)) return put(w, "NILELT=" + std::to_string(n) + "\n");
  if (!put(w, "ELT=" + std::to_string(n) + "\n") || !checkpoint_write_unsigned(w, 0) ||
      !checkpoint_write_unsigned(w, e->uid))
    return 0;
  for (const ELT_FIELD& f : CHECKPOINT_ELEMENT_FIELDS)
    if (!checkpoint_write_int(w, long(elt_get(e, f)))) return 0;
  return checkpoint_write_unsigned(w, e->user_flags) && checkpoint_write_unsigned(w, e->rfc822_size) &&
         checkpoint_write_data(w, e->header, e->header_size) && checkpoint_write_data(w, e->body_text, e->body_size) &&
         checkpoint_write_data(w, e->filtered_header, e->filtered_size);
}

// A long element is the plain element followed by its envelope, body tree and short info, in that
// order.
int checkpoint_write_long_element(CHECKPOINT_WRITER* w, LONG_CACHE_ELEMENT* l, uint32_t n) {
  return checkpoint_write_element(w, &l->elt, n) && checkpoint_write_envelope(w, l->env) &&
         checkpoint_write_body_desc(w, l->body) && checkpoint_write_short_info(w, &l->short_info);
}

// nmsgs is written twice: right after STREAM and again among the counters. Flags and pointers are
// written as 0 or 1 through != 0 or stream_flag.
int checkpoint_write_stream(CHECKPOINT_WRITER* w, MAIL_STREAM* s) {
  int ok = put(w, "STREAM\n") && checkpoint_write_unsigned(w, s->nmsgs) && checkpoint_write_string(w, s->mailbox);
  // Use count, sequence, lock, debug and silent bits: a restored stream starts without them.
  for (int i = 0; i < 5 && ok; ++i) ok = checkpoint_write_int(w, 0);
  ok = ok && checkpoint_write_int(w, stream_flag(s, STREAM_ANONYMOUS)) &&
       checkpoint_write_int(w, stream_flag(s, STREAM_SHORT_CACHE)) && checkpoint_write_int(w, 0);
  // The six permanent-flag bits are written in this listed order, one int each.
  for (uint32_t bit : {STREAM_PERM_SEEN, STREAM_PERM_DELETED, STREAM_PERM_FLAGGED, STREAM_PERM_ANSWERED,
                       STREAM_PERM_DRAFT, STREAM_KEYWORDS})
    ok = ok && checkpoint_write_int(w, stream_flag(s, bit));
  return ok && checkpoint_write_unsigned(w, s->perm_user_flags) && checkpoint_write_unsigned(w, s->tag_counter) &&
         checkpoint_write_unsigned(w, s->nmsgs) && checkpoint_write_unsigned(w, s->recent) &&
         checkpoint_write_unsigned(w, s->checkpoint_nmsgs) && checkpoint_write_unsigned(w, s->uid_validity) &&
         checkpoint_write_unsigned(w, s->uid_last) && checkpoint_write_string(w, s->flag_string) &&
         checkpoint_write_user_flags(w, s) && checkpoint_write_unsigned(w, 0) &&
         checkpoint_write_int(w, s->record_stream != 0) && checkpoint_write_int(w, s->checkpoint_imap4 != 0) &&
         checkpoint_write_unsigned(w, s->checksum_sum) && checkpoint_write_unsigned(w, s->checksum_size) &&
         checkpoint_write_string(w, s->checksum_type) && checkpoint_write_int(w, s->extension_active != 0) &&
         checkpoint_write_int(w, s->mime != 0) && checkpoint_write_int(w, s->no_half_open != 0) &&
         checkpoint_write_string(w, s->saved_uid_set) && put(w, "#ENDSTREAM#\n");
}

// A short cache writes bare elements. A long cache writes long elements and, after every tenth one
// written, gives a notice and flushes.
int checkpoint_write_cache(CHECKPOINT_WRITER* w, MAIL_STREAM* s) {
  bool short_cache = stream_flag(s, STREAM_SHORT_CACHE);
  // Only the elements the cache holds are written, each under its number: a server may
  // announce any count, and a line for every number would cost the file that count.
  const uint32_t last = std::min(s->nmsgs, s->cache ? s->cache_size : 0);
  uint32_t written = 0;
  for (uint32_t n = 1; n <= last; ++n) {
    auto* held = static_cast<CACHE_ELEMENT*>(mail_cache_hook(s, n, CH_GET));
    // Numbers with no element held are skipped, so the numbers in the file can have gaps.
    if (!held) continue;
    if (short_cache) {
      if (!checkpoint_write_element(w, held, n)) return 0;
      continue;
    }
    if (!checkpoint_write_long_element(w, mail_long_of(held), n)) return 0;
    // This counts elements written, not message numbers: with gaps, the tenth written element may
    // be message 37.
    if (++written % 10 == 0) {
      mm_netwait(s, n, NETWAIT_CHECKPOINT);
      if (fflush(w->file) != 0) return 0;
    }
  }
  return checkpoint_write_end(w);
}

// Ends the cache section. When nothing was held, it is all the section contains.
int checkpoint_write_end(CHECKPOINT_WRITER* w) {
  return put(w, "#ENDCACHE#\n");
}
