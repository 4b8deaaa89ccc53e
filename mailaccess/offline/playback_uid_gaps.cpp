// Learning, before a replay by UID, the UIDs of recorded messages the cache never held (rows
// that were never listed when the connection was lost), from what the server's mailbox tells
// for certain now.
#include <algorithm>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/os.h"

namespace {

// A search names its sets on one command line, which servers bound.
constexpr std::size_t kGapsPerSearch = 500;

// Messages first..last of the cache without a UID, between the known UIDs below and above (0:
// none known on that side).
struct UID_GAP {
  uint32_t first;
  uint32_t last;
  uint32_t below;
  uint32_t above;
  uint32_t size() const { return last - first + 1; }
};

uint32_t cached_uid(MAIL_STREAM* stream, uint32_t msgno) {
  auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, msgno, CH_GET));
  return elt ? elt->uid : 0;
}

// The runs of messages 1 to count without a UID; none when the known UIDs do not ascend (the
// cache cannot then say what lies between them).
std::vector<UID_GAP> find_gaps(MAIL_STREAM* stream, uint32_t count) {
  std::vector<UID_GAP> gaps;
  uint32_t below = 0;
  bool open = false;
  for (uint32_t i = 1; i <= count; ++i) {
    const uint32_t uid = cached_uid(stream, i);
    if (!uid) {
      if (open)
        gaps.back().last = i;
      else
        gaps.push_back({i, i, below, 0});
      open = true;
      continue;
    }
    if (uid <= below) return {};
    if (open) gaps.back().above = uid;
    open = false;
    below = uid;
  }
  return gaps;
}

SEARCH_SET* append_set(SEARCH_SET** tail, uint32_t first, uint32_t last) {
  SEARCH_SET* set = mail_search_set_create();
  set->first = first;
  set->last = last != first ? last : 0;
  *tail = set;
  return set;
}

// The UIDs the server answers for the gaps' sets, ascending: their UIDs between the known ones
// around them (by_msgno false), or the UIDs of their message numbers (by_msgno true).
std::vector<uint32_t> server_uids(MAIL_STREAM* stream, const std::vector<UID_GAP>& gaps, bool by_msgno) {
  SEARCH_PROGRAM* program = mail_search_program_create();
  SEARCH_SET** tail = by_msgno ? &program->msgno : &program->uid;
  for (const UID_GAP& g : gaps)
    tail = &append_set(tail, by_msgno ? g.first : g.below + 1, by_msgno ? g.last : g.above - 1)->next;
  MailSearchWatch watch;
  stream->driver->search(stream, nullptr, program, SE_UID | SE_NOPREFETCH);
  mail_search_program_release(&program);
  std::vector<uint32_t> uids = std::move(watch.hits);
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

void give_uids(MAIL_STREAM* stream, const UID_GAP& gap, std::vector<uint32_t>::const_iterator uid) {
  for (uint32_t m = gap.first; m <= gap.last; ++m, ++uid) mail_elt(stream, m)->uid = *uid;
}

// The mailbox is as it was at disconnection: message number m is still the message m was.
uint32_t learn_by_msgno(MAIL_STREAM* stream, const std::vector<UID_GAP>& gaps) {
  uint32_t learned = 0;
  for (std::size_t at = 0; at < gaps.size(); at += kGapsPerSearch) {
    std::vector<UID_GAP> batch(gaps.begin() + long(at),
                               gaps.begin() + long(std::min(gaps.size(), at + kGapsPerSearch)));
    uint64_t wanted = 0;
    for (const UID_GAP& g : batch) wanted += g.size();
    const std::vector<uint32_t> uids = server_uids(stream, batch, true);
    if (uids.size() != wanted) continue;
    auto uid = uids.cbegin();
    for (const UID_GAP& g : batch) {
      give_uids(stream, g, uid);
      uid += g.size();
      learned += g.size();
    }
  }
  return learned;
}

// A gap between two known UIDs held exactly the messages whose UIDs lie between them, for no
// later message can get a UID below one already given. When the server holds as many of those
// as the gap has messages, none was expunged: they are the gap's messages, in order.
uint32_t learn_between_known(MAIL_STREAM* stream, const std::vector<UID_GAP>& all) {
  std::vector<UID_GAP> gaps;
  for (const UID_GAP& g : all)
    if (g.above && uint64_t(g.above) - g.below - 1 >= g.size()) gaps.push_back(g);
  uint32_t learned = 0;
  for (std::size_t at = 0; at < gaps.size(); at += kGapsPerSearch) {
    std::vector<UID_GAP> batch(gaps.begin() + long(at),
                               gaps.begin() + long(std::min(gaps.size(), at + kGapsPerSearch)));
    const std::vector<uint32_t> uids = server_uids(stream, batch, false);
    for (const UID_GAP& g : batch) {
      auto from = std::upper_bound(uids.cbegin(), uids.cend(), g.below);
      auto to = std::lower_bound(from, uids.cend(), g.above);
      if (to - from != long(g.size())) continue;
      give_uids(stream, g, from);
      learned += g.size();
    }
  }
  return learned;
}

}  // namespace

uint32_t playback_learn_missing_uids(MAIL_STREAM* stream, int checksum_valid) {
  const uint32_t count = std::min(stream->checkpoint_nmsgs, stream->cache_size);
  if (!count || !stream->driver || !stream->driver->search) return 0;
  const std::vector<UID_GAP> gaps = find_gaps(stream, count);
  if (gaps.empty()) return 0;
  const uint32_t learned = checksum_valid && stream->nmsgs == stream->checkpoint_nmsgs
                               ? learn_by_msgno(stream, gaps)
                               : learn_between_known(stream, gaps);
  if (!learned) return 0;
  // The resynchronisation finds the cached messages again by this set.
  const uint32_t now = stream->nmsgs;
  stream->nmsgs = count;
  os_free(&stream->saved_uid_set);
  stream->saved_uid_set = mail_uid_set_from_msgnos(stream, ("1:" + std::to_string(count)).c_str(), 1);
  stream->nmsgs = now;
  mm_report(("Replay: learned from the server the UIDs of " + std::to_string(learned) +
             " messages the cache had none for")
                .c_str(),
            MM_INFO);
  return learned;
}
