/*
 * Reads a UID sequence set such as "1:3,7,9:10" in two passes over the same text. take_uid reads
 * one number and each_range splits the set into low and high pairs. imap_uid_set_count uses them
 * to check that the set is ascending and within the limit, and to count it. imap_uid_set_each then
 * lists every UID. imap_uid_set_each does no checking of its own, so count must accept a set
 * before each is called on it.
 */
#include "mailaccess/drivers/imap4/imap_uid_set.h"

#include <cctype>

namespace {

// A number of one to ten digits from 1 to 2^32 - 1 at the cursor, moved past it.
std::optional<uint32_t> take_uid(std::string_view set, size_t& at) {
  // At most eleven digits are read, so n cannot overflow 64 bits. A value of 0 or above 2^32 - 1
  // is refused: "4294967296" gives nothing.
  uint64_t n = 0;
  const size_t start = at;
  while (at < set.size() && std::isdigit(static_cast<unsigned char>(set[at])) && at - start < 11)
    n = n * 10 + uint64_t(set[at++] - '0');
  if (at == start || n == 0 || n > UINT32_MAX) return std::nullopt;
  return uint32_t(n);
}

// Each range of the set in turn, low and high, until one is unreadable.
template <typename Range>
bool each_range(std::string_view set, Range range) {
  size_t at = 0;
  for (;;) {
    const std::optional<uint32_t> low = take_uid(set, at);
    if (!low) return false;
    std::optional<uint32_t> high = low;
    if (at < set.size() && set[at] == ':') {
      ++at;
      high = take_uid(set, at);
      if (!high) return false;
    }
    if (!range(*low, *high)) return false;
    // A set ends right after a range or goes on with a comma. A trailing comma fails, because
    // take_uid then finds no digits.
    if (at == set.size()) return true;
    if (set[at++] != ',') return false;
  }
}

}  // namespace

std::optional<uint32_t> imap_uid_set_count(std::string_view set, uint32_t limit) {
  uint64_t count = 0;
  uint32_t before = 0;
  // Each range must start above the previous range's high and must not be written high:low. For
  // "1:3,7,9:10" the count goes 3, 4, 6. The walk stops as soon as the count passes limit.
  const bool taken = each_range(set, [&](uint32_t low, uint32_t high) {
    if (low <= before || high < low) return false;
    count += uint64_t(high - low) + 1;
    before = high;
    return count <= limit;
  });
  if (!taken) return std::nullopt;
  return uint32_t(count);
}

void imap_uid_set_each(std::string_view set, const std::function<void(uint32_t)>& each) {
  each_range(set, [&](uint32_t low, uint32_t high) {
    // The counter is 64 bits wide, so a range ending at 2^32 - 1 stops instead of wrapping around.
    for (uint64_t uid = low; uid <= high; ++uid) each(uint32_t(uid));
    return true;
  });
}
