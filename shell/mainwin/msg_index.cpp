/*
 * Keeps the list's entries in a vector whose slots are linked into a chain by prev and next slot
 * numbers, each entry holding its message number and its row on the chain. Slot order is ascending
 * message order, so searches by number or by row are binary searches that step past collapsed (0),
 * expunged (-1) or hidden (row -1) slots. reset prepares chained slots that add_entry fills in
 * order before append grows the chain. remove_entry hides an entry and shifts later rows,
 * unlink_entry marks one expunged, and renumber_after_expunge lowers the numbers above it.
 */
#include "shell/mainwin/msg_index.h"

void msgvec::reset(int32_t n) {
  if (n < 0) n = 0;
  // The n entries are chained in slot order with rows 0 to n-1, plus spare slots. used_ stays 0 so
  // add_entry fills these slots before appending: after reset(3), four add_entry calls fill slots
  // 0, 1 and 2, then append slot 3.
  entries_.assign(static_cast<size_t>(n) + spare_slots, MsgEntry{});
  for (int32_t i = 0; i < n; ++i) {
    MsgEntry& e = entries_[static_cast<size_t>(i)];
    e.row = i;
    e.prev = i - 1;
    e.next = i + 1 < n ? i + 1 : -1;
  }
  live_ = n;
  used_ = 0;
  next_free_ = n;
  first_valid_ = 0;
  highest_ = 0;
  removed_ = 0;
  first_ = n > 0 ? 0 : -1;
  last_ = n > 0 ? n - 1 : -1;
}

void msgvec::clear() {
  for (MsgEntry& e : entries_) e = MsgEntry{};
  live_ = used_ = next_free_ = first_valid_ = highest_ = removed_ = 0;
  first_ = last_ = -1;
}

void msgvec::ensure_spare() {
  // Growth counts every slot handed out, removed and expunged ones included,
  // so the array never ends up smaller than the slots in use.
  if (next_free_ < capacity()) return;
  entries_.resize(static_cast<size_t>(next_free_) + spare_slots, MsgEntry{});
}

MsgEntry* msgvec::append() {
  // Checked before and after, so the slot taken here exists and another free one always follows
  // it.
  ensure_spare();
  const int32_t i = next_free_;
  MsgEntry& e = entries_[static_cast<size_t>(i)];
  e = MsgEntry{};
  // An empty chain: the new slot starts it, and the searches' lower bound moves back to reach it.
  if (live_ == 0 || last_ < 0) {
    first_ = last_ = i;
    removed_ = 0;
    if (first_valid_ > i) first_valid_ = i;
  } else {
    MsgEntry& tail = entries_[static_cast<size_t>(last_)];
    tail.next = i;
    e.prev = last_;
    last_ = i;
  }
  ++live_;
  ++next_free_;
  used_ = next_free_;
  ensure_spare();
  return &entries_[static_cast<size_t>(i)];
}

MsgEntry* msgvec::add_entry(int32_t m, bool fetched) {
  MsgEntry* e;
  // Slots prepared by reset are taken in order while any remain; later entries are appended to the
  // chain's end.
  if (used_ < live_ && used_ < next_free_) {
    e = &entries_[static_cast<size_t>(used_)];
    ++used_;
  } else {
    e = append();
  }
  MsgEntry* before = prev(e);
  e->msgno = m;
  // The row follows the chain: one more than the entry before, 0 for the first.
  e->row = before ? before->row + 1 : 0;
  e->flags = 0;
  e->set_fetched(fetched);
  if (m > highest_) highest_ = m;
  return e;
}

int32_t msgvec::step_forward(int32_t i, int32_t hi, bool skip_removed) const {
  for (; i <= hi; ++i) {
    const MsgEntry& e = entries_[static_cast<size_t>(i)];
    // Collapsed lines (0) and expunged messages (-1) break the ascending order
    // of numbers, so neither may answer a search by number.
    if (e.msgno <= 0) continue;
    if (skip_removed && e.row < 0) continue;
    return i;
  }
  return -1;
}

int32_t msgvec::search_msgno(int32_t m, bool skip_removed) const {
  if (m <= 0) return -1;
  // A probe landing on an unusable slot steps forward to the next usable one; when none lies up to
  // hi, the upper half is dropped.
  int32_t lo = first_valid_, hi = used_ - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t j = step_forward(mid, hi, skip_removed);
    if (j < 0) {
      hi = mid - 1;
      continue;
    }
    const int32_t here = entries_[static_cast<size_t>(j)].msgno;
    if (here == m) return j;
    if (here < m)
      lo = j + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Hidden entries are found too; find_entry below skips them. Both give the row or -1, and the slot
// or null through entry.
int32_t msgvec::row(int32_t m, MsgEntry** entry) {
  const int32_t i = search_msgno(m, false);
  if (entry) *entry = slot(i);
  return i >= 0 ? entries_[static_cast<size_t>(i)].row : -1;
}

int32_t msgvec::find_entry(int32_t m, MsgEntry** entry) {
  const int32_t i = search_msgno(m, true);
  if (entry) *entry = slot(i);
  return i >= 0 ? entries_[static_cast<size_t>(i)].row : -1;
}

bool msgvec::lookup_row(int32_t r, int32_t* m, MsgEntry** entry) {
  if (entry) *entry = nullptr;
  if (r < 0) return false;
  // Rows ascend along the slots as numbers do, so this is the same binary search by row, stepping
  // over slots with row -1.
  int32_t lo = first_valid_, hi = used_ - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int32_t j = mid;
    while (j <= hi && entries_[static_cast<size_t>(j)].row < 0) ++j;
    if (j > hi) {
      hi = mid - 1;
      continue;
    }
    MsgEntry& e = entries_[static_cast<size_t>(j)];
    if (e.row == r) {
      if (m) *m = e.msgno;
      if (entry) *entry = &e;
      return true;
    }
    if (e.row < r)
      lo = j + 1;
    else
      hi = mid - 1;
  }
  return false;
}

// Keeps the first n entries of the chain and blanks every slot after the n-th; false when n is
// negative, above live_, or the chain is shorter.
bool msgvec::shrink(int32_t n) {
  if (n == live_) return true;
  if (n > live_ || n < 0) return false;
  if (n == 0) {
    clear();
    return true;
  }
  MsgEntry* e = first();
  for (int32_t k = 1; k < n && e; ++k) e = next(e);
  if (!e) return false;
  const int32_t i = slot_of(e);
  for (int32_t j = i + 1; j < capacity(); ++j) entries_[static_cast<size_t>(j)] = MsgEntry{};
  e->next = -1;
  last_ = i;
  live_ = n;
  used_ = next_free_ = i + 1;
  highest_ = e->msgno;
  return true;
}

bool msgvec::on_chain(const MsgEntry* e) const {
  if (!e || e < entries_.data() || e >= entries_.data() + entries_.size()) return false;
  // Only the first entry has no predecessor; one that left the chain has neither.
  return e->prev >= 0 || slot_of(e) == first_;
}

void msgvec::remove_entry(MsgEntry* e) {
  // An entry already off the chain (hidden before, or expunged) has no
  // neighbours: taken for the only entry it would empty the whole index.
  if (live_ == 0 || !on_chain(e)) return;
  --live_;
  ++removed_;
  MsgEntry* before = prev(e);
  MsgEntry* after = next(e);
  // The only entry: the whole index is emptied.
  if (!before && !after) {
    *e = MsgEntry{};
    e->row = -1;
    first_ = last_ = -1;
    used_ = next_free_ = first_valid_ = highest_ = removed_ = 0;
    live_ = 0;
    return;
  }
  if (before && !after) {
    before->next = -1;
    last_ = slot_of(before);
    highest_ = before->msgno;
    // The slots after the new last entry are handed out again.
    for (int32_t j = last_ + 1; j < next_free_; ++j) {
      entries_[static_cast<size_t>(j)] = MsgEntry{};
      entries_[static_cast<size_t>(j)].row = -1;
    }
    used_ = next_free_ = last_ + 1;
    return;
  }
  if (before) {
    before->next = e->next;
    after->prev = e->prev;
  } else {
    // The first entry: searches start from its successor's slot.
    first_valid_ = slot_of(after);
    after->prev = -1;
    first_ = slot_of(after);
  }
  e->row = -1;
  e->prev = e->next = -1;
  // Each later entry moves up one row, so rows stay 0, 1, 2, and so on along the chain.
  for (MsgEntry* later = after; later; later = next(later)) --later->row;
}

// Unlike remove_entry, later rows are not shifted; the number -1 makes searches skip the slot, and
// the entry after it, or null, is returned for the caller's walk.
MsgEntry* msgvec::unlink_entry(MsgEntry* e) {
  if (live_ == 0 || !on_chain(e)) return nullptr;
  --live_;
  e->msgno = -1;
  MsgEntry* before = prev(e);
  MsgEntry* after = next(e);
  e->prev = e->next = -1;
  if (!before && !after) {
    first_ = last_ = -1;
    live_ = 0;
    return nullptr;
  }
  if (before) {
    before->next = after ? slot_of(after) : -1;
    if (after)
      after->prev = slot_of(before);
    else {
      last_ = slot_of(before);
      highest_ = before->msgno;
    }
    return after;
  }
  after->prev = -1;
  first_ = slot_of(after);
  return after;
}

void msgvec::renumber_after_expunge(int32_t m) {
  // Array order is number order, so every slot above m moves down by one,
  // on the chain or not, and the searches by number stay right.
  for (int32_t j = 0; j < used_; ++j) {
    MsgEntry& e = entries_[static_cast<size_t>(j)];
    // Example: after message 5 is expunged, a slot holding 7 holds 6; slots at 0 or -1 are left as
    // they are.
    if (e.msgno > m) --e.msgno;
  }
  if (highest_ > m) --highest_;
}

int digit_count(long n) {
  static const long limits[] = {10L, 100L, 1000L, 10000L, 100000L, 1000000L, 10000000L, 100000000L, 1000000000L};
  // Zero and negatives count as 1; 999 gives 3, 1000 gives 4, and anything from 1000000000 up
  // gives 9.
  if (n <= 0) return 1;
  for (int i = 0; i < 9; ++i)
    if (n < limits[i]) return i + 1;
  return 9;
}
