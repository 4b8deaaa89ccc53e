// The message-count, recent-count and expunge reports that drivers make back into the generic
// layer. Their numbers come from a peer or a file, so they are checked before the cache moves.
#include <cinttypes>
#include <cstdio>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/uid_map.h"

long mail_report_count(MAIL_STREAM* stream, int64_t count) {
  if (count < 0 || count > int64_t(MAIL_MAX_MESSAGES)) {
    char text[96];
    std::snprintf(text, sizeof text, "Message count %" PRId64 " out of range", count);
    mm_report(text, MM_ERROR);
    return 0;
  }
  uint32_t n = uint32_t(count);
  // The cache grows when a message is used, not to whatever count is announced.
  mail_uid_map_count(stream, n);
  if (!stream_flag(stream, STREAM_SILENT)) mm_msgcount(stream, n);
  stream->nmsgs = n;
  return 1;
}

void mail_set_recent(MAIL_STREAM* stream, uint32_t count) {
  stream->recent = count;
}

long mail_report_expunged(MAIL_STREAM* stream, uint32_t msgno) {
  if (msgno == 0 || msgno > stream->nmsgs) {
    char text[96];
    std::snprintf(text, sizeof text, "Expunged message %" PRIu32 " out of range", msgno);
    mm_report(text, MM_ERROR);
    return 0;
  }
  if (msgno <= stream->cache_size) {
    if (CACHE_ELEMENT* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, msgno, CH_GET))) {
      elt->msgno = 0;
      mail_cache_hook(stream, msgno, CH_RELEASE);
    }
    mail_cache_hook(stream, msgno, CH_CLOSE_GAP);
  }
  mail_uid_map_expunged(stream, msgno);
  stream->msgno = 0;
  --stream->nmsgs;
  mail_envelope_release(&stream->env);
  mail_body_release(&stream->body);
  if (!stream_flag(stream, STREAM_SILENT)) mm_msgremoved(stream, msgno);
  return 1;
}
