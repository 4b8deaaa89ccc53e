/*
 * Holds a union of number sets as disjoint runs, low to high, with the runs' text length kept
 * current as they merge. add parses a set and passes each item to add_run, which folds in every
 * touching or overlapping run; text writes them ascending.
 */
#include "mailaccess/offline/playback_set_union.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "mailaccess/core/sequence.h"
#include "mailaccess/os/os.h"

namespace {

std::size_t run_chars(uint32_t low, uint32_t high) {
  // The run 7:12 counts 1+1+2 = 4.
  return std::size_t(text_digit_count(low)) + (high != low ? 1 + std::size_t(text_digit_count(high)) : 0);
}

}  // namespace

bool PlaybackSetUnion::add(const std::string& set) {
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR no_star = [](uint32_t&) { return false; };
  if (set.empty() || !mail_read_sequence(set.c_str(), UINT32_MAX, no_star, mail_uid_sequence_texts, items))
    return false;
  for (const SEQUENCE_ITEM& item : items) add_run(item.low(), item.high());
  return true;
}

void PlaybackSetUnion::add_run(uint32_t low, uint32_t high) {
  auto at = runs_.upper_bound(low);
  // Widened so a run ending at UINT32_MAX cannot wrap; with 1:3 held, adding 4 gives 3+1 >= 4, so
  // merging starts at 1:3.
  if (at != runs_.begin() && uint64_t(std::prev(at)->second) + 1 >= low) --at;
  // Every run that overlaps or touches [low, high] is taken into it.
  while (at != runs_.end() && uint64_t(at->first) <= uint64_t(high) + 1) {
    low = std::min(low, at->first);
    high = std::max(high, at->second);
    run_chars_ -= run_chars(at->first, at->second);
    at = runs_.erase(at);
  }
  runs_.emplace_hint(at, low, high);
  run_chars_ += run_chars(low, high);
}

std::string PlaybackSetUnion::text() const {
  std::string out;
  out.reserve(text_size());
  for (const auto& [low, high] : runs_) {
    if (!out.empty()) out += ',';
    out += std::to_string(low);
    if (high != low) out += ':' + std::to_string(high);
  }
  return out;
}
