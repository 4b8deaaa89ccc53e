// Ranges of memory whose pieces the library hands out without owning each one: a free of
// a piece goes to the range's owner. A pointer outside every range costs two loads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "mailaccess/os/adopted_range.h"
#include "mailaccess/os/os.h"

namespace {

struct Range {
  const char* begin;
  std::size_t size;
  os_range_drop drop;
  void* owner;
};

std::mutex ranges_lock;
std::vector<Range>& ranges() {
  static std::vector<Range>* all = new std::vector<Range>;  // outlives every static destructor
  return *all;
}
// The bounds of all ranges: a pointer outside them (most of the heap) needs no lock.
std::atomic<std::uintptr_t> lowest{0}, highest{0};

void note_bounds(const std::vector<Range>& all) {
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (const Range& r : all) {
    lo = std::min(lo, reinterpret_cast<std::uintptr_t>(r.begin));
    hi = std::max(hi, reinterpret_cast<std::uintptr_t>(r.begin) + r.size);
  }
  lowest.store(all.empty() ? 0 : lo, std::memory_order_release);
  highest.store(hi, std::memory_order_release);
}

bool find(const void* p, Range& found) {
  auto at_address = reinterpret_cast<std::uintptr_t>(p);
  if (at_address < lowest.load(std::memory_order_acquire) || at_address >= highest.load(std::memory_order_acquire))
    return false;
  const char* at = static_cast<const char*>(p);
  std::lock_guard<std::mutex> hold(ranges_lock);
  for (const Range& r : ranges())
    if (at >= r.begin && at < r.begin + r.size) {
      found = r;
      return true;
    }
  return false;
}

}  // namespace

void os_adopt_range(const void* begin, std::size_t size, os_range_drop drop, void* owner) {
  if (!begin || !size) return;
  std::lock_guard<std::mutex> hold(ranges_lock);
  ranges().push_back(Range{static_cast<const char*>(begin), size, drop, owner});
  note_bounds(ranges());
}

void os_forget_range(const void* begin) {
  std::lock_guard<std::mutex> hold(ranges_lock);
  std::vector<Range>& all = ranges();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].begin == begin) {
      all.erase(all.begin() + long(i));
      break;
    }
  note_bounds(all);
}

void* os_range_owner(const void* p) {
  Range r{};
  if (!p || !find(p, r)) return nullptr;
  return r.owner;
}

bool os_free_in_range(void* p) {
  Range r{};
  if (!find(p, r)) return false;
  if (r.drop) r.drop(r.owner, p);
  return true;
}
