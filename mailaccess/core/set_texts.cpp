// Compact set texts built from the in-sequence marks, and the expansion of UID sets.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/core/uid_map.h"

namespace {

bool marked(MAIL_STREAM* stream, uint32_t msgno) {
  return elt_get(mail_elt(stream, msgno), ELT_SEQUENCE) != 0;
}

// Writes the marked messages as runs: value(i) is what is written for message i, and a run goes on
// from i to i + 1 while i + 1 is marked and continues(i) holds.
char* write_runs(MAIL_STREAM* stream, const std::function<uint32_t(uint32_t)>& value,
                 const std::function<bool(uint32_t)>& continues) {
  std::string text;
  uint32_t n = stream->nmsgs;
  for (uint32_t i = 1; i <= n; ++i) {
    if (!marked(stream, i)) continue;
    uint32_t start = i;
    while (i < n && marked(stream, i + 1) && continues(i)) ++i;
    if (!text.empty()) text += ',';
    text += std::to_string(value(start));
    if (i != start) text += ':' + std::to_string(value(i));
  }
  return text_copy(text.c_str());
}

uint32_t msgno_of(uint32_t msgno) {
  return msgno;
}
bool always(uint32_t) {
  return true;
}

}  // namespace

char* mail_msgno_set_from_uids(MAIL_STREAM* stream, const char* uid_sequence) {
  if (!mail_select_uid_sequence(stream, uid_sequence)) return text_copy("");
  return write_runs(stream, msgno_of, always);
}

char* mail_uid_set_from_msgnos(MAIL_STREAM* stream, const char* sequence, int no_fetch) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (!mail_read_msgno_ranges(stream, sequence, ranges)) return text_copy("");
  if (!no_fetch && stream->nmsgs) mail_uid(stream, stream->nmsgs);
  return mail_uid_set_from_msgno_ranges(stream, ranges, nullptr);
}

char* mail_uid_set_of_rows(MAIL_STREAM* stream, const char* rows) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (!mail_read_msgno_ranges(stream, rows, ranges) || ranges.empty()) return text_copy("");
  // The numbers name the messages the caller meant until an expunge renumbers them:
  // one told while a missing UID is fetched leaves them naming others.
  const uint32_t expunges = mail_uid_map_expunges(stream);
  std::vector<uint32_t> uids;
  bool asked = false;
  for (const auto& [low, high] : ranges) {
    for (uint64_t m = low; m <= high; ++m) {
      if (m > stream->nmsgs) return text_copy("");
      uint32_t uid = mail_uid_map_get(stream, uint32_t(m));
      if (!uid) {
        const auto* held = static_cast<const CACHE_ELEMENT*>(mail_cache_hook(stream, uint32_t(m), CH_GET));
        uid = held ? held->uid : 0;
      }
      // The driver is asked once at least: one whose map the server's answers put in
      // doubt fetches it anew first. A message that arrived since the open is fetched here.
      if (!uid || !asked) {
        uid = mail_uid(stream, uint32_t(m));
        asked = true;
        if (mail_uid_map_expunges(stream) != expunges || m > stream->nmsgs) return text_copy("");
      }
      if (!uid) return text_copy("");
      uids.push_back(uid);
    }
  }
  std::sort(uids.begin(), uids.end());
  std::string text;
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i > 0 && uids[i] == uids[i - 1]) continue;
    const size_t first = i;
    while (i + 1 < uids.size() && uint64_t(uids[i + 1]) <= uint64_t(uids[i]) + 1) ++i;
    if (!text.empty()) text += ',';
    text += std::to_string(uids[first]);
    if (uids[i] != uids[first]) text += ':' + std::to_string(uids[i]);
  }
  return text_copy(text.c_str());
}

// Walks only the messages named: playback converts one set per recorded change,
// and a walk over the whole cache each time made a recording cost messages times records.
char* mail_uid_set_from_msgno_ranges(MAIL_STREAM* stream, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                     uint64_t* known) {
  std::string text;
  uint64_t written = 0;
  uint32_t run_first = 0, run_last = 0;  // UIDs of the open run; 0 when none is open
  auto close_run = [&] {
    if (!run_first) return;
    if (!text.empty()) text += ',';
    text += std::to_string(run_first);
    if (run_last != run_first) text += ':' + std::to_string(run_last);
    run_first = 0;
  };
  // Only the map and the elements the cache holds can know a UID: a server may announce
  // any count, and making an element for each number would cost that count.
  const uint32_t held = std::min<uint32_t>(
      stream->nmsgs, std::max(stream->cache ? stream->cache_size : 0, mail_uid_map_extent(stream)));
  for (const auto& [low, high] : ranges) {
    close_run();  // a gap in the message numbers ends a run
    for (uint64_t i = low; i <= high && i <= held; ++i) {
      uint32_t uid = mail_uid_map_get(stream, uint32_t(i));
      if (!uid) {
        const auto* elt = static_cast<const CACHE_ELEMENT*>(mail_cache_hook(stream, uint32_t(i), CH_GET));
        uid = elt ? elt->uid : 0;
      }
      if (uid == 0) {  // not known: left out
        close_run();
        continue;
      }
      ++written;
      if (run_first && run_last != UINT32_MAX && uid == run_last + 1) {
        run_last = uid;
        continue;
      }
      close_run();
      run_first = run_last = uid;
    }
  }
  close_run();
  if (known) *known = written;
  return text_copy(text.c_str());
}

char* mail_msgno_set_from_msgnos(MAIL_STREAM* stream, const char* sequence) {
  if (!mail_select_sequence_with_uids(stream, sequence)) return text_copy("");
  return write_runs(stream, msgno_of, always);
}

uint32_t* mail_expand_uid_set(MAIL_STREAM* stream, const char* uid_set, uint32_t* count) {
  if (count) *count = 0;
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [stream](uint32_t& value) {
    value = mail_uid_sequence_maximum(stream);
    return true;
  };
  if (!mail_read_sequence(uid_set, UINT32_MAX, star, mail_uid_sequence_texts, items)) return nullptr;
  // Sets come back from recording files too: a damaged one must not ask for a huge array.
  uint64_t total = 0;
  for (const SEQUENCE_ITEM& item : items) total += uint64_t(item.high()) - item.low() + 1;
  if (total > MAIL_MAX_UID_SET) {
    mm_report(mail_uid_sequence_texts.range_invalid, MM_ERROR);
    return nullptr;
  }
  uint32_t* uids = static_cast<uint32_t*>(os_alloc((size_t(total) + 1) * sizeof(uint32_t)));
  size_t k = 0;
  for (const SEQUENCE_ITEM& item : items)
    for (uint64_t u = item.low(); u <= item.high(); ++u) uids[k++] = uint32_t(u);
  uids[k] = 0;
  if (count) *count = uint32_t(total);
  return uids;
}
