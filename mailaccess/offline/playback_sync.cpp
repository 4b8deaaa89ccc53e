// Matching the message cache kept across a disconnection to the server's mailbox by UID, after
// messages were expunged there meanwhile.
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/os.h"

namespace {

mailcache_t cache_manager(MAIL_STREAM* stream) {
  return reinterpret_cast<mailcache_t>(mail_setting(stream, GET_CACHE_HOOK, nullptr));
}

CACHE_ELEMENT* existing(MAIL_STREAM* stream, uint32_t msgno) {
  return static_cast<CACHE_ELEMENT*>(cache_manager(stream)(stream, msgno, CH_GET));
}

// The rows that list the cache go with its messages the server no longer holds, as at an expunge.
void tell_removed(MAIL_STREAM* stream, uint32_t msgno, uint32_t k) {
  if (stream_flag(stream, STREAM_SILENT)) return;
  for (uint32_t i = 0; i < k; ++i) mm_msgremoved(stream, msgno);
}

}  // namespace

void playback_drop_elements(MAIL_STREAM* stream, uint32_t position, uint32_t k) {
  uint32_t last = stream->checkpoint_nmsgs < stream->cache_size ? stream->checkpoint_nmsgs : stream->cache_size;
  if (k == 0 || position <= k || position > last + 1) return;
  mailcache_t cache = cache_manager(stream);
  for (uint32_t i = position - k; i < position; ++i)
    if (cache(stream, i, CH_GET)) cache(stream, i, CH_FREE);
  for (uint32_t i = position; i <= last; ++i) {
    stream->cache[i - 1 - k] = stream->cache[i - 1];
    stream->cache[i - 1] = nullptr;
  }
  for (uint32_t i = last - k + 1; i <= last; ++i) stream->cache[i - 1] = nullptr;
}

int playback_sync_cache(MAIL_STREAM* stream, uint32_t* gone) {
  if (gone) *gone = 0;
  if (!stream->driver || !stream->driver->uidsync) return 0;
  if (stream->checkpoint_nmsgs == 0) return 1;
  uint32_t count = stream->checkpoint_nmsgs;
  for (uint32_t i = 1; i <= count; ++i)
    if (CACHE_ELEMENT* elt = existing(stream, i)) elt->synced_msgno = 0;

  const long answered = stream->driver->uidsync(stream, stream->saved_uid_set);
  if (!answered && !playback_link_alive(stream)) {
    // Nothing is known of the server's mailbox: the cache and the saved UIDs stay for the next
    // Connect, which matches them again.
    for (uint32_t i = 1; i <= count; ++i)
      if (CACHE_ELEMENT* elt = existing(stream, i)) elt->synced_msgno = 0;
    return -1;
  }
  os_free(&stream->saved_uid_set);

  // Each element found again has the server's number s; the elements in front of it that the
  // server no longer holds are dropped so that it comes to slot s.
  uint32_t dropped = 0;
  uint32_t removed = 0;
  uint32_t synced = 0;
  for (uint32_t i = 1; i <= count;) {
    CACHE_ELEMENT* elt = existing(stream, i);
    if (!elt || elt->synced_msgno == 0) {
      ++i;
      continue;
    }
    ++synced;
    uint32_t s = elt->synced_msgno;
    uint32_t m = elt->msgno;
    if (s < m && m - s > dropped) {
      uint32_t k = m - s - dropped;
      std::string text = "Msgno " + std::to_string(m) + " != Synced Msgno " + std::to_string(s) + ": Free " +
                         std::to_string(k) + " elements";
      mm_report(text.c_str(), MM_WARNING);
      playback_drop_elements(stream, i, k);
      tell_removed(stream, i - k, k);
      dropped = m - s;
      removed += k;
      count -= k;
      i = s + 1;
      continue;
    }
    ++i;
  }

  // Messages after the last one found again are gone from the server.
  mailcache_t cache = cache_manager(stream);
  while (count > 0) {
    CACHE_ELEMENT* elt = existing(stream, count);
    if (elt && elt->synced_msgno != 0) break;
    if (elt) cache(stream, count, CH_FREE);
    tell_removed(stream, count, 1);
    --count;
  }
  // Those after the last one found again leave every other number as it was.
  if (gone) *gone = removed;

  if (removed > 0) {
    uint32_t last = stream->nmsgs < stream->cache_size ? stream->nmsgs : stream->cache_size;
    for (uint32_t i = 1; i <= last; ++i) {
      CACHE_ELEMENT* elt = existing(stream, i);
      if (!elt) continue;
      if (elt->synced_msgno != 0 && elt->synced_msgno != i) {
        std::string text = "Cache syncronization error: msgno = " + std::to_string(elt->msgno) +
                           ", should = " + std::to_string(i);
        mm_report(text.c_str(), MM_ERROR);
      }
      elt->msgno = i;
      elt->synced_msgno = 0;
    }
  }

  if (stream->nmsgs) {
    std::string all = "1:" + std::to_string(stream->nmsgs);
    char* set = mail_msgno_set_from_msgnos(stream, all.c_str());
    if (set && *set) mail_fetch_flag_data(stream, set, 0);
    os_free(&set);
  }
  return synced > 0 ? 1 : 0;
}
