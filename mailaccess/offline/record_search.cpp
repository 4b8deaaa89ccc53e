// Searching a disconnected stream's cache, and the status of a local mailbox
// asked while disconnected.
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/dates.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/address.h"

namespace {

// The text fetch of a search: internal, and never marking \Seen.
constexpr long search_text_options = 0x18;

bool text_match(const char* text, const char* charset, const STRING_LIST* strings) {
  if (!text || !*text) return false;
  return record_match_text_buffer(text, uint32_t(std::strlen(text)), charset, strings) != 0;
}

bool address_match(const ADDRESS* list, const char* charset, const STRING_LIST* strings) {
  std::string line;  // grows with the list: no address list is too long to search
  rfc822_format_address_list(line, list);
  return text_match(line.c_str(), charset, strings);
}

bool sent_date_match(MAIL_STREAM* stream, uint32_t msgno, const SEARCH_PROGRAM* p) {
  if (!p->sent_before && !p->sent_on && !p->sent_since) return true;
  ENVELOPE* env = record_fetchenvelope(stream, msgno, 0);
  if (!env || !env->date) return false;
  CACHE_ELEMENT scratch{};
  if (!mail_read_date(&scratch, env->date)) return false;
  return mail_search_date_match(elt_date_key(&scratch), p->sent_before, p->sent_on, p->sent_since);
}

bool internal_date_match(const CACHE_ELEMENT* elt, const SEARCH_PROGRAM* p) {
  if (!p->before && !p->on && !p->since) return true;
  if (!elt_get(elt, ELT_DAY) && !elt_get(elt, ELT_MONTH) && !elt_get(elt, ELT_YEAR)) return false;
  return mail_search_date_match(elt_date_key(elt), p->before, p->on, p->since);
}

bool addresses_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const SEARCH_PROGRAM* p) {
  if (!p->bcc && !p->cc && !p->to && !p->from && !p->subject) return true;
  const SHORT_INFO& info = mail_lelt(stream, msgno)->short_info;
  ENVELOPE* env = record_fetchenvelope(stream, msgno, 0);
  if (p->bcc && !(env && address_match(env->bcc, charset, p->bcc))) return false;
  if (p->cc && !(env && address_match(env->cc, charset, p->cc))) return false;
  if (p->to && !(env && address_match(env->to, charset, p->to))) return false;
  if (p->from) {
    bool hit = info.from ? text_match(info.from, charset, p->from) : env && address_match(env->from, charset, p->from);
    if (!hit) return false;
  }
  if (p->subject) {
    const char* subject = info.subject ? info.subject : env ? env->subject : nullptr;
    if (!text_match(subject, charset, p->subject)) return false;
  }
  return true;
}

bool headers_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const SEARCH_HEADER* header) {
  for (; header; header = header->next) {
    STRING_LIST name{};
    name.text = header->line;
    name.size = header->line ? uint32_t(std::strlen(header->line)) : 0;
    STRING_LIST wanted{};
    wanted.text = header->text;
    wanted.size = header->text ? uint32_t(std::strlen(header->text)) : 0;
    uint32_t length = 0;
    char* text = record_fetchheader(stream, msgno, &name, &length, 0);
    if (!length || !record_match_text_buffer(text, length, charset, &wanted)) return false;
  }
  return true;
}

bool body_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const STRING_LIST* strings) {
  uint32_t length = 0;
  char* text = record_fetchtext(stream, msgno, &length, search_text_options);
  return length && record_match_text_buffer(text, length, charset, strings);
}

// In the header, else in the body; a body that is not in the cache may hold the
// text, so it does not fail the search (as on the server side of the search).
bool whole_text_match(MAIL_STREAM* stream, uint32_t msgno, const char* charset, const STRING_LIST* strings) {
  uint32_t length = 0;
  char* header = record_fetchheader(stream, msgno, nullptr, &length, 0);
  if (length && record_match_text_buffer(header, length, charset, strings)) return true;
  char* text = record_fetchtext(stream, msgno, &length, search_text_options);
  if (text == mail_missing_text()) return true;
  return length && record_match_text_buffer(text, length, charset, strings);
}

}  // namespace

// The cache search matches texts and keywords as every other search does.
int record_match_text_buffer(const char* text, uint32_t length, const char* charset, const STRING_LIST* strings) {
  return mail_match_text_buffer(text, length, charset, strings);
}

int record_match_keywords(MAIL_STREAM* stream, const CACHE_ELEMENT* elt, const STRING_LIST* keywords) {
  return mail_match_keywords(stream, elt, keywords);
}

int record_message_matches(MAIL_STREAM* stream, uint32_t msgno, const char* charset, SEARCH_PROGRAM* p) {
  CACHE_ELEMENT* elt = mail_elt(stream, msgno);
  if (p->msgno && !mail_search_set_holds(p->msgno, msgno)) return 0;
  if (p->uid && !mail_search_set_holds(p->uid, elt->uid)) return 0;
  if (p->larger && !(elt->rfc822_size && elt->rfc822_size > p->larger)) return 0;
  if (p->smaller && !(elt->rfc822_size && elt->rfc822_size < p->smaller)) return 0;
  if (!mail_search_flags_match(elt, p->criteria)) return 0;
  if (p->keyword && !record_match_keywords(stream, elt, p->keyword)) return 0;
  for (const STRING_LIST* u = p->unkeyword; u; u = u->next) {
    STRING_LIST one = *u;
    one.next = nullptr;
    if (record_match_keywords(stream, elt, &one)) return 0;
  }
  if (!sent_date_match(stream, msgno, p)) return 0;
  if (!internal_date_match(elt, p)) return 0;
  if (!addresses_match(stream, msgno, charset, p)) return 0;
  if (p->header && !headers_match(stream, msgno, charset, p->header)) return 0;
  if (p->body && !body_match(stream, msgno, charset, p->body)) return 0;
  if (p->text && !whole_text_match(stream, msgno, charset, p->text)) return 0;
  // Every node of the or-list counts, as in a search on the server.
  for (SEARCH_OR* o = p->or_list; o; o = o->next)
    if (!record_message_matches(stream, msgno, charset, o->first) &&
        !record_message_matches(stream, msgno, charset, o->second))
      return 0;
  for (SEARCH_NOT* n = p->not_list; n; n = n->next)
    if (record_message_matches(stream, msgno, charset, n->pgm)) return 0;
  return 1;
}

void record_search(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options) {
  if (stream)
    for (uint32_t i = 0; i < stream->cache_size && stream->cache; ++i)
      if (stream->cache[i]) elt_set(stream->cache[i], ELT_SEARCHED, 0);
  if (!record_guard(stream) || !program) return;
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
    if (!record_message_matches(stream, i, charset, program)) continue;
    CACHE_ELEMENT* elt = mail_elt(stream, i);
    if (options & SE_UID) {
      mm_searchhit(stream, elt->uid);
    } else {
      elt_set(elt, ELT_SEARCHED, 1);
      mm_searchhit(stream, i);
    }
  }
}

long record_status(MAIL_STREAM* stream, const char* mailbox, long items, void* context) {
  if (!record_guard(stream)) return 0;
  MAIL_DRIVER* driver = mail_find_driver(nullptr, mailbox, "get status of mailbox");
  if (!driver || !(driver->flags & DR_LOCAL)) return 0;
  if (driver->status) return driver->status(stream, mailbox, items, context);
  std::string file = dummy_file_name(mailbox);
  MAIL_STREAM* local = mail_open(nullptr, file.c_str(), OP_READONLY | OP_SILENT, nullptr);
  if (!local) return 0;
  MAILBOX_STATUS status;
  // A checksum is not reported: the recording stream's is of another mailbox.
  status.flags = uint32_t(items) & ~SA_CHECKSUM;
  status.messages = local->nmsgs;
  status.recent = local->recent;
  if (items & SA_UNSEEN)
    for (uint32_t i = 1; i <= local->nmsgs; ++i)
      if (!elt_get(mail_elt(local, i), ELT_SEEN)) ++status.unseen;
  status.uidnext = local->uid_last + 1;
  status.uidvalidity = local->uid_validity;
  mm_folderstatus(local, file.c_str(), &status);
  mail_close_stream(local, 0);
  return 1;
}
