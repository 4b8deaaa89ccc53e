// The index of a message list's rows: which message each row shows.
//
// Entries are handed out in array order, so message numbers grow along the
// array and row <-> number lookups are binary searches. The entries of the rows
// form a chain in row order; rows removed from the list (deleted messages
// hidden) and messages expunged by the server leave the chain but keep their
// slot until the index is rebuilt, and the searches step over them. No pixels
// here: the list widget keeps its rows in step with this index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One row of the list.
struct MsgEntry {
  // Message number; 0 for a collapsed line without a message, -1 once expunged.
  int32_t msgno = 0;
  // Row in the list; -1 once the row was removed.
  int32_t row = 0;
  // Bit 0: the row's header line has been fetched.
  int32_t flags = 0;
  // Neighbours along the chain as slot numbers, -1 for none. Slot numbers stay
  // right when the array grows; pointers would not.
  int32_t prev = -1;
  int32_t next = -1;

  bool fetched() const { return (flags & 1) != 0; }
  void set_fetched(bool on) { flags = on ? (flags | 1) : (flags & ~1); }
  // A row of a message that can be shown, fetched, deleted or printed.
  bool shows_message() const { return msgno > 0; }
};

class msgvec {
 public:
  // Spare slots kept after the used ones.
  static constexpr int32_t spare_slots = 64;

  // An index for n rows: entries 0..n-1 pre-chained (row i, no message yet),
  // filled in by add_entry.
  explicit msgvec(int32_t n = 0) { reset(n); }
  void reset(int32_t n);
  // No entries; the storage is kept.
  void clear();

  // Takes the next entry (a pre-chained one first, else a new slot at the end of
  // the chain) for message m; callers add in ascending message order.
  MsgEntry* add_entry(int32_t m, bool fetched);
  // A new slot chained after the last entry.
  MsgEntry* append();

  // The row of message m, stepping over expunged and collapsed entries; -1 and
  // null when it is not in the index.
  int32_t row(int32_t m, MsgEntry** entry = nullptr);
  // As row, and also stepping over entries whose row was removed: a message
  // that is listed now.
  int32_t find_entry(int32_t m, MsgEntry** entry = nullptr);
  // The message number of row r and its entry; false when no entry has that row.
  bool lookup_row(int32_t r, int32_t* m, MsgEntry** entry);

  // Keeps the first n entries of the chain (n at most live; larger is a caller's fault).
  bool shrink(int32_t n);

  // The row's entry leaves the chain and every later row moves up by one; an
  // entry no longer on the chain changes nothing.
  void remove_entry(MsgEntry* e);
  // An expunged message leaves the chain (its number becomes -1); rows are not
  // changed. Answers the entry after it, or null (also for an entry no longer
  // on the chain, which changes nothing).
  MsgEntry* unlink_entry(MsgEntry* e);
  // True while e is an entry of this index's chain.
  bool on_chain(const MsgEntry* e) const;
  // After message m was expunged every later message number drops by one.
  void renumber_after_expunge(int32_t m);

  // Chain walking.
  MsgEntry* first() { return slot(first_); }
  MsgEntry* last() { return slot(last_); }
  MsgEntry* next(const MsgEntry* e) { return e ? slot(e->next) : nullptr; }
  MsgEntry* prev(const MsgEntry* e) { return e ? slot(e->prev) : nullptr; }

  int32_t capacity() const { return static_cast<int32_t>(entries_.size()); }
  int32_t live() const { return live_; }
  int32_t spare() const { return capacity() - next_free_; }
  int32_t next_free() const { return next_free_; }
  int32_t used() const { return used_; }
  int32_t first_valid() const { return first_valid_; }
  int32_t highest() const { return highest_; }
  int32_t removed() const { return removed_; }
  // Slot number of an entry of this index.
  int32_t slot_of(const MsgEntry* e) const { return static_cast<int32_t>(e - entries_.data()); }

 private:
  MsgEntry* slot(int32_t i) { return i >= 0 ? &entries_[static_cast<size_t>(i)] : nullptr; }
  // First slot at or after i (up to hi) that the search may answer with.
  int32_t step_forward(int32_t i, int32_t hi, bool skip_removed) const;
  int32_t search_msgno(int32_t m, bool skip_removed) const;
  void ensure_spare();

  std::vector<MsgEntry> entries_;
  int32_t live_ = 0;
  int32_t used_ = 0;
  int32_t next_free_ = 0;
  int32_t first_valid_ = 0;
  int32_t highest_ = 0;
  int32_t removed_ = 0;
  int32_t first_ = -1;
  int32_t last_ = -1;
};

// Decimal digits of a countdown's start (1 to 9), so "%*d" keeps the status
// text's length as the count falls: 0 and below give 1, 10^9 and above give 9.
int digit_count(long n);
