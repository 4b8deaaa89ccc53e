// Matching one message against a search program.
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/dates.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"
#include "mailaccess/rfc822/address.h"

namespace {

// Fetch options of the driver header and text fetches used here.
constexpr long fetch_peek = 0x2;
constexpr long fetch_internal = 0x8;

// A null text becomes "".
std::string upper(const char* text) {
  std::string s = text ? text : "";
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Null, empty or "US-ASCII" in any case is accepted. Any other set is reported on every call and
// makes the match fail, so a search under it finds nothing.
bool charset_known(const char* charset) {
  if (!charset || !*charset || upper(charset) == "US-ASCII") return true;
  std::string text = std::string("Unknown character set ") + charset;
  mm_report(text.c_str(), MM_ERROR);
  return false;
}

// The message's envelope: a driver without an envelope fetch of its own (local mailboxes)
// gives it with the structure, so address, subject and sent-date criteria can match there too.
ENVELOPE* message_envelope(MAIL_STREAM* stream, uint32_t msgno) {
  if (stream->driver && !stream->driver->fetchenvelope) return mail_fetchstructure_full(stream, msgno, nullptr, 0);
  return mail_fetchenvelope_full(stream, msgno, 0);
}

// The sent date's key from the envelope, or 0.
uint16_t sent_key(MAIL_STREAM* stream, uint32_t msgno) {
  ENVELOPE* env = message_envelope(stream, msgno);
  if (!env || !env->date) return 0;
  CACHE_ELEMENT scratch{};
  if (!mail_read_date(&scratch, env->date)) return 0;
  return elt_date_key(&scratch);
}

// Each SEARCH_HEADER must hold: the header is fetched filtered to its one named line, and that
// line must contain its text. With a DR_LOCAL driver, mail_search_hook runs after every fetch,
// found or not.
bool headers_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const SEARCH_HEADER* header) {
  for (; header; header = header->next) {
    STRING_LIST name{};
    name.text = header->line;
    name.size = header->line ? static_cast<uint32_t>(std::strlen(header->line)) : 0;
    STRING_LIST wanted{};
    wanted.text = header->text;
    wanted.size = header->text ? static_cast<uint32_t>(std::strlen(header->text)) : 0;
    uint32_t length = 0;
    char* text = mail_fetchheader(stream, msgno, &name, &length, fetch_internal);
    bool found = text && mail_match_text_buffer(text, length, charset, &wanted);
    if (stream->driver && (stream->driver->flags & DR_LOCAL)) mail_search_hook(stream, msgno);
    if (!found) return false;
  }
  return true;
}

// Every string must occur in the body text; a text that cannot be fetched fails.
bool body_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const STRING_LIST* strings) {
  uint32_t length = 0;
  char* text = mail_fetchtext(stream, msgno, &length, fetch_peek | fetch_internal);
  return text && mail_match_text_buffer(text, length, charset, strings);
}

// In the header, else in the body; a body that cannot be had does not fail it.
bool text_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const STRING_LIST* strings) {
  uint32_t length = 0;
  char* header = mail_fetchheader(stream, msgno, nullptr, &length, fetch_internal);
  if (header && mail_match_text_buffer(header, length, charset, strings)) return true;
  char* text = mail_fetchtext(stream, msgno, &length, fetch_peek | fetch_internal);
  if (!text || text == mail_missing_text()) return true;
  return mail_match_text_buffer(text, length, charset, strings);
}

// The envelope is fetched lazily, at most once, and only when a criterion needs it. from and
// subject are tried from the cached short info first.
bool addresses_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const SEARCH_PROGRAM* p) {
  if (!p->bcc && !p->cc && !p->to && !p->from && !p->subject) return true;
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, msgno);
  ENVELOPE* env = nullptr;
  auto envelope = [&]() {
    if (!env) env = message_envelope(stream, msgno);
    return env;
  };
  if (p->bcc && !(envelope() && mail_match_address_list(env->bcc, charset, p->bcc))) return false;
  if (p->cc && !(envelope() && mail_match_address_list(env->cc, charset, p->cc))) return false;
  if (p->to && !(envelope() && mail_match_address_list(env->to, charset, p->to))) return false;
  if (p->from) {
    if (lelt->short_info.from) {
      if (!mail_match_text_string(lelt->short_info.from, charset, p->from)) return false;
    } else if (!(envelope() && mail_match_address_list(env->from, charset, p->from))) {
      return false;
    }
  }
  if (p->subject) {
    const char* subject = lelt->short_info.subject;
    // An absent or empty subject fails, since mail_match_text_string gives 0 for it.
    if (!subject) subject = envelope() ? env->subject : nullptr;
    if (!mail_match_text_string(subject, charset, p->subject)) return false;
  }
  return true;
}

}  // namespace

// last == 0 means a single number. Otherwise the range is taken in either order, so first 9, last
// 3 holds 5.
bool mail_search_set_holds(const SEARCH_SET* set, uint32_t n) {
  for (; set; set = set->next) {
    if (set->last == 0 ? n == set->first
                       : (n >= std::min(set->first, set->last) && n <= std::max(set->first, set->last)))
      return true;
  }
  return false;
}

// Each pair tests one flag both ways, so criteria with both bits of a pair never match.
bool mail_search_flags_match(const CACHE_ELEMENT* elt, uint32_t c) {
  struct Pair { uint32_t set, unset; ELT_FIELD field; };
  static const Pair pairs[] = {
      {SEARCH_ANSWERED, SEARCH_UNANSWERED, ELT_ANSWERED}, {SEARCH_DELETED, SEARCH_UNDELETED, ELT_DELETED},
      {SEARCH_DRAFT, SEARCH_UNDRAFT, ELT_DRAFT},          {SEARCH_FLAGGED, SEARCH_UNFLAGGED, ELT_FLAGGED},
      {SEARCH_RECENT, SEARCH_OLD, ELT_RECENT},            {SEARCH_SEEN, SEARCH_UNSEEN, ELT_SEEN},
  };
  for (const Pair& p : pairs) {
    if ((c & p.set) && !elt_get(elt, p.field)) return false;
    if ((c & p.unset) && elt_get(elt, p.field)) return false;
  }
  return true;
}

// before is strict and since is inclusive. For a key k, before = k fails, since = k passes and on
// = k passes.
bool mail_search_date_match(uint16_t key, uint16_t before, uint16_t on, uint16_t since) {
  if (before && !(key < before)) return false;
  if (on && key != on) return false;
  if (since && !(key >= since)) return false;
  return true;
}

// The charset is checked first. Each string must occur; an empty list matches when the charset is
// known.
int mail_match_text_buffer(const char* text, uint32_t length, const char* charset, const STRING_LIST* strings) {
  if (!charset_known(charset)) return 0;
  for (; strings; strings = strings->next)
    if (!text_search(text, static_cast<int32_t>(length), strings->text, static_cast<int32_t>(strings->size)))
      return 0;
  return 1;
}

// Gives 0 for a null or empty text even when there are no strings.
int mail_match_text_string(const char* text, const char* charset, const STRING_LIST* strings) {
  if (!text || !*text) return 0;
  return mail_match_text_buffer(text, static_cast<uint32_t>(std::strlen(text)), charset, strings);
}

// The list is written as one line, so a string can span name and address. An empty list gives an
// empty line, so it never matches.
int mail_match_address_list(const ADDRESS* list, const char* charset, const STRING_LIST* strings) {
  std::string line;
  rfc822_format_address_list(line, list);
  return mail_match_text_string(line.c_str(), charset, strings);
}

// Keywords are compared case-blind with the stream's user flag names, up to the first null name or
// NUSERFLAGS. Bit i of the element's user_flags stands for name i. A keyword naming no defined
// flag fails.
int mail_match_keywords(MAIL_STREAM* stream, const CACHE_ELEMENT* elt, const STRING_LIST* keywords) {
  for (; keywords; keywords = keywords->next) {
    std::string wanted = upper(keywords->text);
    bool found = false;
    for (int i = 0; i < NUSERFLAGS && stream->user_flags[i] && !found; i++)
      found = (elt->user_flags & (1u << i)) && upper(stream->user_flags[i]) == wanted;
    if (!found) return 0;
  }
  return 1;
}

// Checks run from cheap cached data to fetches, and the first failing one returns 0.
int mail_message_matches(MAIL_STREAM* stream, uint32_t msgno, const char* charset, SEARCH_PROGRAM* p) {
  CACHE_ELEMENT* elt = mail_elt(stream, msgno);
  if (p->msgno && !mail_search_set_holds(p->msgno, msgno)) return 0;
  if (p->uid && !mail_search_set_holds(p->uid, mail_uid(stream, msgno))) return 0;
  if (p->larger || p->smaller) {
    // A size of 0 is taken as not yet known, and the fast data is fetched for this one message
    // number.
    if (!elt->rfc822_size) mail_fetch_fast_data(stream, std::to_string(msgno).c_str(), 0);
    // Both bounds are strict: a size equal to larger or to smaller fails.
    if (p->larger && !(elt->rfc822_size > p->larger)) return 0;
    if (p->smaller && !(elt->rfc822_size < p->smaller)) return 0;
  }
  if (!mail_search_flags_match(elt, p->criteria)) return 0;
  if (p->keyword && !mail_match_keywords(stream, elt, p->keyword)) return 0;
  // each unkeyword on its own: one of them set fails the match, as a server answers
  for (const STRING_LIST* u = p->unkeyword; u; u = u->next) {
    // The node is copied with next cleared, because mail_match_keywords over the whole list would
    // need every keyword to be set.
    STRING_LIST one = *u;
    one.next = nullptr;
    if (mail_match_keywords(stream, elt, &one)) return 0;
  }
  if (p->sent_before || p->sent_on || p->sent_since) {
    uint16_t key = sent_key(stream, msgno);
    if (!key || !mail_search_date_match(key, p->sent_before, p->sent_on, p->sent_since)) return 0;
  }
  if ((p->before || p->on || p->since) && !mail_search_date_match(elt_date_key(elt), p->before, p->on, p->since)) return 0;
  if (!addresses_match(stream, msgno, charset, p)) return 0;
  if (p->header && !headers_match(stream, msgno, charset, p->header)) return 0;
  if (p->body && !body_match(stream, msgno, charset, p->body)) return 0;
  if (p->text && !text_match(stream, msgno, charset, p->text)) return 0;
  // Each OR entry needs either of its programs. Any matching NOT program fails the message. Both
  // recurse through this function.
  for (SEARCH_OR* o = p->or_list; o; o = o->next)
    if (!mail_message_matches(stream, msgno, charset, o->first) &&
        !mail_message_matches(stream, msgno, charset, o->second))
      return 0;
  for (SEARCH_NOT* n = p->not_list; n; n = n->next)
    if (mail_message_matches(stream, msgno, charset, n->pgm)) return 0;
  return 1;
}
