// Ranges of memory whose pieces the library hands out without owning each one: a free of
// a piece goes to the range's owner. The common case, no range at all, costs one load.
#include <atomic>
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
std::atomic<std::size_t> range_count{0};

bool find(const void* p, Range& found) {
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
  range_count.store(ranges().size(), std::memory_order_release);
}

void os_forget_range(const void* begin) {
  std::lock_guard<std::mutex> hold(ranges_lock);
  std::vector<Range>& all = ranges();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].begin == begin) {
      all.erase(all.begin() + long(i));
      break;
    }
  range_count.store(all.size(), std::memory_order_release);
}

void* os_range_owner(const void* p) {
  Range r{};
  if (!p || range_count.load(std::memory_order_acquire) == 0 || !find(p, r)) return nullptr;
  return r.owner;
}

bool os_free_in_range(void* p) {
  Range r{};
  if (range_count.load(std::memory_order_acquire) == 0 || !find(p, r)) return false;
  if (r.drop) r.drop(r.owner, p);
  return true;
}
