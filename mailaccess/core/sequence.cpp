// Marking the messages a sequence selects.
#include "mailaccess/core/sequence.h"

#include <algorithm>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"

namespace {

void clear_marks(MAIL_STREAM* stream) {
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) elt_set(mail_elt(stream, i), ELT_SEQUENCE, 0);
}

// "*" stands for nmsgs. On an empty stream it reports an error and fails, so "*" can never give
// message 0.
bool message_count_star(MAIL_STREAM* stream, uint32_t& value) {
  if (stream->nmsgs == 0) {
    mm_report("No messages, so no maximum message number", MM_ERROR);
    return false;
  }
  value = stream->nmsgs;
  return true;
}

// The marks are cleared first, so a sequence that fails to parse leaves no message marked. The
// limit is nmsgs, so every index passed to mail_elt lies in 1..nmsgs.
int select_msgnos(MAIL_STREAM* stream, const char* sequence, bool only_known_uids) {
  clear_marks(stream);
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [stream](uint32_t& value) { return message_count_star(stream, value); };
  if (!mail_read_sequence(sequence, stream->nmsgs, star, mail_msgno_sequence_texts, items)) return 0;
  for (const SEQUENCE_ITEM& item : items) {
    for (uint32_t i = item.low(); i <= item.high(); ++i) {
      CACHE_ELEMENT* elt = mail_elt(stream, i);
      // With only_known_uids set, a message whose element still has UID 0 stays unmarked.
      if (!only_known_uids || elt->uid != 0) elt_set(elt, ELT_SEQUENCE, 1);
    }
  }
  return 1;
}

}  // namespace

uint32_t mail_uid_sequence_maximum(MAIL_STREAM* stream) {
  // On an empty stream the stream's uid_last is the answer.
  return stream->nmsgs ? mail_uid(stream, stream->nmsgs) : stream->uid_last;
}

int mail_select_sequence(MAIL_STREAM* stream, const char* sequence) {
  return select_msgnos(stream, sequence, false);
}

int mail_select_sequence_with_uids(MAIL_STREAM* stream, const char* sequence) {
  return select_msgnos(stream, sequence, true);
}

int mail_read_msgno_ranges(MAIL_STREAM* stream, const char* sequence,
                           std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  // Cleared first, so a failed parse returns with no ranges.
  ranges.clear();
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [stream](uint32_t& value) { return message_count_star(stream, value); };
  if (!mail_read_sequence(sequence, stream->nmsgs, star, mail_msgno_sequence_texts, items)) return 0;
  std::vector<std::pair<uint32_t, uint32_t>> sorted;
  for (const SEQUENCE_ITEM& item : items) sorted.emplace_back(item.low(), item.high());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& r : sorted) {
    // Adjacent ranges merge as well as overlapping ones. "5,1:3,4" sorts to (1,3),(4,4),(5,5) and
    // merges to (1,5). The uint64 sum keeps second + 1 from wrapping at UINT32_MAX.
    if (!ranges.empty() && uint64_t(r.first) <= uint64_t(ranges.back().second) + 1)
      ranges.back().second = std::max(ranges.back().second, r.second);
    else
      ranges.push_back(r);
  }
  return 1;
}

int mail_select_uid_sequence(MAIL_STREAM* stream, const char* sequence) {
  clear_marks(stream);
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [stream](uint32_t& value) {
    value = mail_uid_sequence_maximum(stream);
    return true;
  };
  // The limit is UINT32_MAX rather than nmsgs because UIDs may be far above the message count.
  if (!mail_read_sequence(sequence, UINT32_MAX, star, mail_uid_sequence_texts, items)) return 0;
  // An empty sequence text succeeds with every mark cleared.
  if (items.empty()) return 1;

  // Merged, sorted UID intervals, so each message costs one lookup of its UID.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const SEQUENCE_ITEM& item : items) ranges.emplace_back(item.low(), item.high());
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && uint64_t(r.first) <= uint64_t(merged.back().second) + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
    uint32_t uid = mail_uid(stream, i);
    // upper_bound finds the first interval that starts after uid, so only the one before it can
    // hold uid. For merged (3,7),(10,12): uid 11 gives prev (10,12) and is marked; uid 8 gives
    // prev (3,7), where 7 < 8, and is not marked.
    auto it = std::upper_bound(merged.begin(), merged.end(), std::make_pair(uid, UINT32_MAX));
    if (it != merged.begin() && std::prev(it)->second >= uid) elt_set(mail_elt(stream, i), ELT_SEQUENCE, 1);
  }
  return 1;
}
