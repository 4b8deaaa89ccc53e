// What a server's answer means for the cache, judged once the answer is complete
// from what the response parser noted while it read, and the fetch of the UID map
// anew that a judgement in doubt calls for.
#include <algorithm>
#include <utility>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_parse.h"

namespace {

// The elements above the count name no message the server holds.
void release_past_count(MAIL_STREAM* stream) {
  const uint32_t last = std::min(stream->cache_used, stream->cache ? stream->cache_size : 0);
  for (uint32_t m = stream->nmsgs + 1; m <= last; ++m) {
    if (auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, m, CH_GET))) {
      elt->msgno = 0;
      mail_cache_hook(stream, m, CH_RELEASE);
    }
  }
}

// What was cached for a message number that now names another message.
void forget_contents(MAIL_STREAM* stream, CACHE_ELEMENT* elt) {
  os_free(&elt->header);
  os_free(&elt->body_text);
  os_free(&elt->filtered_header);
  elt->header_size = elt->body_size = elt->filtered_size = 0;
  mail_stringlist_release(&elt->filter_list);
  const uint32_t locks = elt_get(elt, ELT_LOCK_COUNT);
  elt->time_flags = elt->state_date = 0;
  elt_set(elt, ELT_LOCK_COUNT, locks);
  elt->user_flags = elt->rfc822_size = elt->synced_msgno = 0;
  if (stream_flag(stream, STREAM_SHORT_CACHE)) return;
  LONG_CACHE_ELEMENT* lelt = mail_long_of(elt);
  mail_envelope_release(&lelt->env);
  mail_body_release(&lelt->body);
  mail_short_info_release(&lelt->short_info);
}

// The elements the cache holds already take their UIDs from a map fetched whole.
void give_held_elements_their_uids(MAIL_STREAM* stream) {
  const uint32_t held = std::min(stream->nmsgs, stream->cache ? stream->cache_size : 0);
  for (uint32_t m = 1; m <= held; ++m)
    if (auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, m, CH_GET)))
      elt->uid = mail_uid_map_get(stream, m);
}

}  // namespace

void imap_judge_answer(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local) return;
  const IMAP_ANSWER_NOTES notes = std::exchange(local->answer, {});
  if (local->flags & IMAP_UID_MAP_SEARCH) {
    // The order of the answer names the messages only when it gave one ascending UID
    // for each message and none was expunged meanwhile (the search may have seen it
    // before or after). Else the map is left empty, its UIDs asked for as changes name them.
    local->uid_map_whole =
        notes.map_uids == stream->nmsgs && !notes.map_unordered && !notes.map_refused && !notes.expunged;
    if (!local->uid_map_whole)
      mail_uid_map_clear(stream);
    else
      give_held_elements_their_uids(stream);
  }
  if (notes.map_contradicted) {
    // The server's FETCH and the map disagree on a message's UID: the map is fetched
    // anew before a change is named by it.
    local->uid_map_in_doubt = true;
  }
  if (notes.count_fell) {
    // Messages went without an expunge for each: which ones is not known, so neither
    // is the message a held UID stands for from the first one gone on.
    release_past_count(stream);
    local->uid_map_in_doubt = true;
  }
}

bool imap_fetch_uid_map(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  mail_uid_map_clear(stream);
  local->uid_map_whole = false;
  local->flags |= IMAP_UID_MAP_SEARCH;
  // The ESEARCH answer is one sequence set, a few bytes for a mailbox no client has
  // thinned, where the plain one writes out every UID.
  IMAP_REPLY* reply = (local->flags & IMAP_HAS_ESEARCH)
                          ? imap_command(stream, "UID SEARCH",
                                         {imap_arg(ARG_ATOM, "RETURN"), imap_arg(ARG_ATOM, "(ALL)"),
                                          imap_arg(ARG_ATOM, "ALL")})
                          : imap_command(stream, "UID SEARCH", {imap_arg(ARG_ATOM, "ALL")});
  local->flags &= ~IMAP_UID_MAP_SEARCH;
  if (!imap_reply_ok(stream, reply)) {
    if (local->connection) mm_report(reply->text, MM_ERROR);
    mail_uid_map_clear(stream);
    return false;
  }
  return local->uid_map_whole;
}

bool imap_refetch_uid_map(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  local->uid_map_in_doubt = false;
  mail_uid_map_clear(stream);
  const uint32_t held = std::min(stream->nmsgs, stream->cache ? stream->cache_size : 0);
  std::vector<uint32_t> before(held + 1, 0);
  for (uint32_t m = 1; m <= held; ++m)
    if (auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, m, CH_GET))) {
      before[m] = elt->uid;
      elt->uid = 0;
    }
  IMAP_REPLY* reply = stream->nmsgs ? imap_command(stream, "UID FETCH",
                                                   {imap_arg(ARG_ATOM, "1:*"), imap_arg(ARG_ATOM, "(UID)")})
                                    : nullptr;
  const bool answered = !reply || imap_reply_ok(stream, reply);
  // A held element keeps what it holds only where the server gave it the UID it had.
  const uint32_t now = std::min({held, stream->nmsgs, stream->cache ? stream->cache_size : 0});
  for (uint32_t m = 1; m <= now; ++m) {
    auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, m, CH_GET));
    if (!elt || (before[m] != 0 && before[m] == elt->uid)) continue;
    forget_contents(stream, elt);
    if (!stream_flag(stream, STREAM_SILENT)) mm_flagchange(stream, m);
  }
  if (!answered) {
    mm_report(reply->text, MM_ERROR);
    local->uid_map_in_doubt = true;
  }
  return !local->uid_map_in_doubt;
}

void imap_map_after_select(MAIL_STREAM* stream, uint32_t expunges_before) {
  IMAP_CONNECTION* local = imap_local(stream);
  // UIDs ascend strictly and stay below UIDNEXT: count of them below count + 1 are 1 to count.
  const bool one_to_count = local->uidnext != 0 && local->uidnext_count == stream->nmsgs &&
                            uint64_t(local->uidnext) == uint64_t(stream->nmsgs) + 1 &&
                            mail_uid_map_expunges(stream) == expunges_before;
  if (!one_to_count) {
    mail_uid_map_owe(stream);
    return;
  }
  mail_uid_map_contiguous(stream, stream->nmsgs);
  local->uid_map_whole = true;
  give_held_elements_their_uids(stream);
}

bool imap_take_owed_uid_map(MAIL_STREAM* stream) {
  if (!mail_uid_map_owed(stream)) return false;
  if (!stream->nmsgs) {
    mail_uid_map_clear(stream);
    return false;
  }
  // The first screen's fetches may have given every message's UID already (a small mailbox).
  if (mail_uid_map_complete(stream)) {
    mail_uid_map_settle(stream);
    imap_local(stream)->uid_map_whole = true;
    give_held_elements_their_uids(stream);
    return true;
  }
  return imap_fetch_uid_map(stream);
}

void imap_note_fetched_uid(MAIL_STREAM* stream, uint32_t n, uint32_t uid) {
  const uint32_t held = mail_uid_map_get(stream, n);
  if (held && held != uid) imap_local(stream)->answer.map_contradicted = true;
  mail_uid_map_note(stream, n, uid);
  if (uid > stream->uid_last) stream->uid_last = uid;
}
