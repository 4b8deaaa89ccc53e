// Reads of a disconnected stream, answered from its message cache only.
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/os/os.h"

namespace {

// Fetch options that leave \Seen alone.
constexpr long fetch_peek = 0x2;
// Either bit in a fetch's options keeps mark_seen from setting \Seen.
constexpr long fetch_no_seen = 0x10;

// The message a number names (a UID with FT_UID), or 0.
uint32_t resolve(MAIL_STREAM* stream, uint32_t number, long options) {
  // With FT_UID the number is looked up as a UID; otherwise it must lie in 1..nmsgs, so 0 or
  // nmsgs+1 give 0, which every caller treats as no message.
  if (options & FT_UID) return record_msgno_for_uid(stream, number);
  return number >= 1 && number <= stream->nmsgs ? number : 0;
}

// The \Seen change goes through the same set1flag entry as any user's flag change, with the
// message number as its sequence and options 0, so it is not read as a UID.
void mark_seen(MAIL_STREAM* stream, uint32_t msgno, long options) {
  if (options & (fetch_peek | fetch_no_seen)) return;
  record_set1flag(stream, std::to_string(msgno).c_str(), "\\Seen", 0);
}

// The part a section names in a cached structure, or null.
BODY* section_part(BODY* body, const char* section) {
  // Each dot-separated number picks the nth part of a multipart, counting from 1, or must be 1 for
  // a single-part body; after a dot a message part descends into its enclosed body. For "2.1" on a
  // multipart whose second part is a message: 2 picks that part, the dot enters its body, and 1
  // names that body itself if it is single-part. Empty sections, 0, non-digits and a leading or
  // trailing dot all give null.
  if (!section || !*section) return nullptr;
  const char* p = section;
  for (;;) {
    if (*p < '0' || *p > '9') return nullptr;
    uint32_t number = 0;
    while (*p >= '0' && *p <= '9') {
      // Checking before the multiply bounds the result at 100000000*10+9 = 1000000009, below 2^32,
      // so the number never wraps.
      if (number > 100000000) return nullptr;
      number = number * 10 + uint32_t(*p++ - '0');
    }
    if (number == 0) return nullptr;
    if (body->type == TYPE_MULTIPART) {
      PART* part = body->contents.part;
      for (uint32_t i = 1; part && i < number; ++i) part = part->next;
      if (!part) return nullptr;
      body = &part->body;
    } else if (number != 1) {
      return nullptr;
    }
    if (!*p) break;
    if (*p++ != '.') return nullptr;
    if (body->type == TYPE_MESSAGE) {
      body = body->contents.msg.body;
      if (!body) return nullptr;
    } else if (body->type != TYPE_MULTIPART) {
      return nullptr;
    }
  }
  // A section that ends on a multipart names no single text of its own.
  return body->type == TYPE_MULTIPART ? nullptr : body;
}

}  // namespace

uint32_t record_msgno_for_uid(MAIL_STREAM* stream, uint32_t uid) {
  return mail_msgno_for_uid(stream, uid);
}

// *body is cleared first so every failure leaves it null. When a body is asked for, the cached
// envelope alone is not enough: both must be cached.
ENVELOPE* record_fetchstructure(MAIL_STREAM* stream, uint32_t number, BODY** body, long options) {
  if (body) *body = nullptr;
  if (!record_guard(stream)) return nullptr;
  if (stream_flag(stream, STREAM_SHORT_CACHE)) {
    mm_report("record_fetchstructure: \"scache\" call unsupported", MM_ERROR);
    return nullptr;
  }
  uint32_t msgno = resolve(stream, number, options);
  if (!msgno) return nullptr;
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, msgno);
  if (body && !lelt->body) return nullptr;
  if (!lelt->env) return nullptr;
  if (body) *body = lelt->body;
  return lelt->env;
}

// Passing no body pointer lets an envelope be returned even when no structure is cached.
ENVELOPE* record_fetchenvelope(MAIL_STREAM* stream, uint32_t msgno, long options) {
  return record_fetchstructure(stream, msgno, nullptr, options);
}

// *info is zeroed first; the cached short info is copied only when it has a date, the sign here
// that it was filled.
void record_fetchinfo(MAIL_STREAM* stream, uint32_t number, SHORT_INFO* info, long options) {
  if (info) *info = SHORT_INFO{};
  if (!record_guard(stream)) return;
  if (stream_flag(stream, STREAM_SHORT_CACHE)) {
    mm_report("record_fetchinfo: \"scache\" call unsupported in recording mode", MM_ERROR);
    return;
  }
  uint32_t msgno = resolve(stream, number, options);
  if (!msgno || !info) return;
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, msgno);
  // The texts stay the cache's, as with every driver's short info.
  if (lelt->short_info.date) *info = lelt->short_info;
}

// Without lines, the whole cached header is returned. With lines, a fresh filtered copy replaces
// the previous one on each call, and the names are kept so that a later call with an equal list is
// answered from that copy even when the full header is not cached.
char* record_fetchheader(MAIL_STREAM* stream, uint32_t number, STRING_LIST* lines, uint32_t* length,
                         long options) {
  if (length) *length = 0;
  if (!record_guard(stream)) return mail_missing_text();
  uint32_t msgno = resolve(stream, number, options);
  if (!msgno) return mail_missing_text();
  CACHE_ELEMENT* elt = mail_elt(stream, msgno);
  if (elt->header) {
    if (!lines) {
      if (length) *length = elt->header_size;
      return mail_cached_text(&elt->header, elt->header_size);
    }
    os_free(&elt->filtered_header);
    mail_stringlist_release(&elt->filter_list);
    elt->filtered_header = text_copy_n(elt->header, elt->header_size);
    elt->filtered_size = mail_filter_header_lines(elt->filtered_header, elt->header_size, lines, options & FH_NOT);
    elt->filter_list = mail_stringlist_copy(lines);
    if (length) *length = elt->filtered_size;
    return elt->filtered_header;
  }
  // A header filtered earlier answers only for the same names.
  if (lines && elt->filtered_header && mail_stringlist_equal(elt->filter_list, lines)) {
    if (length) *length = elt->filtered_size;
    return mail_cached_text(&elt->filtered_header, elt->filtered_size);
  }
  return mail_missing_text();
}

// \Seen is set only when cached text is actually returned.
char* record_fetchtext(MAIL_STREAM* stream, uint32_t number, uint32_t* length, long options) {
  if (length) *length = 0;
  if (!record_guard(stream)) return mail_missing_text();
  uint32_t msgno = resolve(stream, number, options);
  if (!msgno) return mail_missing_text();
  CACHE_ELEMENT* elt = mail_elt(stream, msgno);
  if (!elt->body_text) return mail_missing_text();
  if (length) *length = elt->body_size;
  mark_seen(stream, msgno, options);
  return mail_cached_text(&elt->body_text, elt->body_size);
}

// With no cached structure, section "1" falls back to the whole body text; msgno is already
// resolved, so FT_UID is cleared or the number would be looked up as a UID a second time.
char* record_fetchbody(MAIL_STREAM* stream, uint32_t number, const char* section, uint32_t* length,
                       long options) {
  if (length) *length = 0;
  if (!record_guard(stream)) return nullptr;
  uint32_t msgno = resolve(stream, number, options);
  if (!msgno) return nullptr;
  BODY* body = nullptr;
  ENVELOPE* env = record_fetchstructure(stream, msgno, &body, options);
  if (!env || !body) {
    if (section && std::strcmp(section, "1") == 0) return record_fetchtext(stream, msgno, length, options & ~FT_UID);
    return nullptr;
  }
  BODY* part = section_part(body, section);
  if (!part) return nullptr;
  // The text is returned as held in the cached structure, with no copy made; a message part keeps
  // it in contents.msg.text.
  char* text = part->type == TYPE_MESSAGE ? part->contents.msg.text : part->contents.text;
  if (!text) return nullptr;
  // The length is that of the text kept, whatever size the structure claims.
  std::size_t kept = std::strlen(text);
  if (length) *length = uint32_t(kept);
  mark_seen(stream, msgno, options);
  return text;
}

// Unlike the fetches, the argument is always a message number; out of range, or for a stream that
// is not recording, the result is 0.
uint32_t record_uid(MAIL_STREAM* stream, uint32_t msgno) {
  if (!record_guard(stream)) return 0;
  if (msgno < 1 || msgno > stream->nmsgs) return 0;
  return mail_elt(stream, msgno)->uid;
}
