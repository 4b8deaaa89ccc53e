// Short info (the eight texts of a message-list line): fetched with the
// dialect's SHORTINFO item, or built from envelope and body on servers that
// do not speak it.
#include <strings.h>

#include <functional>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/dates.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/rfc822/mime.h"

namespace {

// The cached message whose UID is uid, or 0; nothing is fetched.
uint32_t cached_msgno(MAIL_STREAM* stream, uint32_t uid) {
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
    auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
    if (elt && elt->uid == uid) return i;
  }
  return 0;
}

bool fetch_short(MAIL_STREAM* stream, uint32_t n, const std::string& set, bool by_uid, long options) {
  IMAP_REPLY* reply = imap_command(stream, by_uid ? "UID FETCH" : "FETCH",
                                   {imap_arg(ARG_ATOM, set.c_str()),
                                    imap_arg(ARG_ATOM, (options & 0x80) ? "(SHORTINFO ENVELOPE)" : "SHORTINFO")});
  if (!imap_reply_ok(stream, reply)) {
    mm_report(imap_format("Fetch short rejected: %.80s", reply->text).c_str(), MM_ERROR);
    mm_server_numbered(stream, reply->text);
    return false;
  }
  return !by_uid || cached_msgno(stream, n) != 0;
}

// The short info made here from the envelope, the body, the internal date
// and the size, into the record slot answers once the fetches are done.
bool build_short(MAIL_STREAM* stream, uint32_t n, const std::function<SHORT_INFO*()>& slot, bool by_uid,
                 long options) {
  BODY* body = nullptr;
  ENVELOPE* env = imap4_fetchstructure(stream, n, &body, options);
  if (!env) return false;
  uint32_t msgno = by_uid ? cached_msgno(stream, n) : n;
  if (!msgno) return false;
  // The line's own UID, with the ones after it: an owed map waits for the first screen.
  if (!by_uid) imap_uid_leaving_map_owed(stream, msgno);
  CACHE_ELEMENT* elt = mail_elt(stream, msgno);
  SHORT_INFO* info = slot();
  mail_short_info_release(info);
  char date[MAIL_INTERNAL_DATE_SIZE];
  info->date = text_copy(mail_format_internal_date(date, elt));
  if (const ADDRESS* from = env->from) {
    info->personal = text_copy(from->personal);
    info->mailbox = text_copy(from->mailbox);
    info->host = text_copy(from->host);
  }
  info->subject = text_copy(env->subject ? env->subject : "");
  info->size = text_copy(std::to_string(elt->rfc822_size).c_str());
  info->body_type = text_copy(imap_short_type_name(body));
  info->from = mail_format_short_from(info);
  return true;
}

}  // namespace

bool imap_has_short_info(MAIL_STREAM* stream, uint32_t n) {
  return mail_lelt(stream, n)->short_info.date != nullptr;
}

const char* imap_short_type_name(const BODY* body) {
  if (!body) return "TEXT";
  auto plain = [](const BODY& b) { return !b.subtype || strcasecmp(b.subtype, "plain") == 0; };
  if (body->type == TYPE_MULTIPART) {
    const PART* first = body->contents.part;
    if (first && !first->next && first->body.type == TYPE_TEXT && plain(first->body)) return "TEXT";
    return "MULTIPART";
  }
  if (body->type == TYPE_TEXT && !plain(*body)) return "TEXT-OTHER";
  return rfc822_body_type_name(body->type);
}

void imap4_fetchinfo(MAIL_STREAM* stream, uint32_t n, SHORT_INFO* out, long options) {
  if (out) *out = SHORT_INFO{};
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local) {
    // Only what the cache holds.
    const bool current = (options & 1) || stream_flag(stream, STREAM_SHORT_CACHE);
    SHORT_INFO* info = current ? nullptr : &mail_lelt(stream, n)->short_info;
    if (info && info->date) {
      if (out) *out = *info;
    } else {
      imap_refused_without_connection(stream);
    }
    return;
  }
  const bool by_uid = (options & 1) && imap_is_imap4(stream);
  const bool current = by_uid || stream_flag(stream, STREAM_SHORT_CACHE);
  // Fetches may move the cache, so the long element is looked up again each time.
  auto slot = [stream, current, n]() { return current ? &stream->short_info : &mail_lelt(stream, n)->short_info; };
  SHORT_INFO* info = slot();
  std::string set;
  bool cached = false;
  if (by_uid) {
    // The cached messages of that UID get theirs by number first.
    for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
      auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
      if (elt && elt->uid == n) imap4_fetchinfo(stream, i, nullptr, options & ~1L);
    }
    local->flags |= IMAP_UID_FETCH;
    stream->msgno = 0;
    mail_short_info_release(info);
    set = std::to_string(n);
  } else {
    local->flags &= ~IMAP_UID_FETCH;
    if (current) {
      if (stream->msgno == n && info->date) {
        cached = true;
      } else {
        // The current slot now belongs to n: nothing of the old message may answer for it.
        mail_short_info_release(info);
        mail_envelope_release(&stream->env);
        mail_body_release(&stream->body);
        stream->msgno = n;
        set = std::to_string(n);
      }
    } else {
      if (info->date)
        cached = true;
      else if (stream->extension_active)
        // Only the dialect's item fetches the look-ahead; a short info built here
        // is one message's, from a structure fetched with its own look-ahead.
        set = imap_lookahead_range(stream, n, imap_has_short_info);
    }
  }
  bool result = cached;
  if (!cached)
    result = stream->extension_active ? fetch_short(stream, n, set, by_uid, options)
                                      : build_short(stream, n, slot, by_uid, options);
  if (imap_local(stream)) imap_local(stream)->flags &= ~IMAP_UID_FETCH;
  // The texts stay the cache's.
  if (result && out) *out = *slot();
}
