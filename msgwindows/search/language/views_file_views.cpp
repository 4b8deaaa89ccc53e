/*
 * Keeps each saved view's matching messages as a bit vector, its counts and its line text, and
 * keeps the user's ordered list of views. take_result stores a search result and recomputes the
 * counts through view_visible_count. That function masks each word to its vector's bit count
 * before counting, so bits past a vector's end are never counted. SavedViewList addresses views
 * either by list index or by visible line. shown_indexes links the two, so a caller must pass the
 * same hide_empty flag that lines() used.
 */
#include "msgwindows/search/language/views_file_views.h"

#include <bit>
#include <cstdio>
#include <utility>

#include "mailsession/text_width.h"

namespace {

// The word i of v, zero past its end.
uint32_t word_at(const MsgBitVector* v, int32_t i) {
  // A null vector, a missing word array or an index past the end reads as an empty word.
  return v && i < v->word_count && v->words ? v->words[i] : 0u;
}

// Bits of word i that lie inside bit_count. For example, bit_count 40 gives 0xFFFFFFFF for word 0,
// 0xFF for word 1 and 0 for word 2; int64_t keeps i * 32 from overflowing.
uint32_t valid_mask(int32_t bit_count, int32_t i) {
  const int64_t first = int64_t{i} * 32;
  const int64_t rest = bit_count - first;
  if (rest >= 32) return 0xFFFFFFFFu;
  if (rest <= 0) return 0u;
  return (uint32_t{1} << rest) - 1;
}

bool same_counts(const SavedView& v, int32_t c, int32_t n, int32_t u) {
  return v.count == c && v.new_count == n && v.unread_count == u;
}

}  // namespace

// ---- SavedView ----

SavedView::SavedView(std::string view_name, std::string view_expression, bool is_separator)
    : name(std::move(view_name)), expression(std::move(view_expression)), separator(is_separator) {
  // A separator never keeps a name or an expression of its own, whatever was passed in.
  if (separator) {
    name.clear();
    expression = views_file_separator;
  }
}

SavedView::~SavedView() { bitvec_free(&set); }

bool SavedView::take_result(const MsgBitVector* result, const MsgBitVector* new_set, const MsgBitVector* unseen,
                            const MsgBitVector* deleted, bool display_deleted) {
  // A null result leaves an empty set and counts of 0.
  const int32_t n = result ? result->bit_count : 0;
  if (set.bit_count != n) {
    bitvec_free(&set);
    bitvec_init(&set, n);
  } else {
    bitvec_zero(&set);
  }
  if (result) bitvec_copy(&set, result);
  const int32_t c = view_visible_count(&set, deleted, display_deleted);
  const int32_t nc = new_set ? view_visible_count(&set, deleted, display_deleted, new_set) : 0;
  const int32_t uc = unseen ? view_visible_count(&set, deleted, display_deleted, unseen) : 0;
  // The comparison runs before the counts are assigned, so the answer reflects the old values.
  const bool changed = !same_counts(*this, c, nc, uc);
  count = c;
  new_count = nc;
  unread_count = uc;
  return changed;
}

void SavedView::clear(int32_t n) {
  bitvec_free(&set);
  bitvec_init(&set, n);
  count = new_count = unread_count = 0;
}

ViewsFileEntry SavedView::entry() const {
  if (separator) return views_file_separator_entry();
  return ViewsFileEntry{name, expression, false};
}

// ---- counts and lines ----

int32_t view_visible_count(const MsgBitVector* set, const MsgBitVector* deleted, bool display_deleted,
                           const MsgBitVector* also) {
  if (!set || set->word_count <= 0 || !set->words) return 0;
  int32_t count = 0;
  for (int32_t i = 0; i < set->word_count; ++i) {
    uint32_t w = set->words[i] & valid_mask(set->bit_count, i);
    // Words of also past its end read as zero, so messages beyond its size drop out of the count.
    if (also) w &= word_at(also, i) & valid_mask(also->bit_count, i);
    // Deleted messages are removed only when they are hidden and a deleted set was given.
    if (!display_deleted && deleted) w &= ~(word_at(deleted, i) & valid_mask(deleted->bit_count, i));
    count += std::popcount(w);
  }
  return count;
}

std::string saved_view_line(std::string_view name, int32_t count, int32_t new_count, int32_t unread_count,
                            bool separator) {
  // Separators always get a line of 42 dashes.
  if (separator) return std::string(42, '-');
  // Padded in columns of the list's fixed-pitch font, so the counts line up.
  std::string line(name);
  const size_t width = display_width(line);
  // Names of 22 or more columns are neither padded nor cut. For example, "Work" with count 7, new
  // 1 and unread 2 gives "Work", 18 blanks, then "    7*(2)".
  if (width < 22) line.append(22 - width, ' ');
  char numbers[40];
  // new_count only picks the marker, '*' or a blank; it is never printed.
  std::snprintf(numbers, sizeof numbers, new_count > 0 ? "%5d*(%d)" : "%5d (%d)", count < 0 ? 0 : count,
                unread_count < 0 ? 0 : unread_count);
  return line + numbers;
}

std::string saved_view_line(const SavedView& view) {
  return saved_view_line(view.name, view.count, view.new_count, view.unread_count, view.separator);
}

// ---- SavedViewList ----

SavedView* SavedViewList::at(int index) const {
  // Out-of-range indexes give null rather than failing.
  return index >= 0 && index < size() ? views_[static_cast<size_t>(index)].get() : nullptr;
}

SavedView* SavedViewList::find(std::string_view name) const {
  // Separators are skipped, so a view with an empty name is never matched against one.
  for (const auto& v : views_)
    if (!v->separator && v->name == name) return v.get();
  return nullptr;
}

int SavedViewList::index_of(const SavedView* view) const {
  for (int i = 0; i < size(); ++i)
    if (views_[static_cast<size_t>(i)].get() == view) return i;
  return -1;
}

bool SavedViewList::name_taken(std::string_view name) const {
  return name == not_in_views_name || name == new_view_name || find(name) != nullptr;
}

SavedView* SavedViewList::append(std::unique_ptr<SavedView> view) {
  views_.push_back(std::move(view));
  return views_.back().get();
}

bool SavedViewList::shown(const SavedView& view, bool hide_empty) {
  // Separators always have a line; when hide_empty is on, only views with a count of 0 are hidden.
  return !hide_empty || view.separator || view.count != 0;
}

std::vector<int> SavedViewList::shown_indexes(bool hide_empty) const {
  std::vector<int> out;
  for (int i = 0; i < size(); ++i)
    if (shown(*views_[static_cast<size_t>(i)], hide_empty)) out.push_back(i);
  return out;
}

std::vector<std::string> SavedViewList::lines(bool hide_empty) const {
  std::vector<std::string> out;
  for (int i : shown_indexes(hide_empty)) out.push_back(saved_view_line(*views_[static_cast<size_t>(i)]));
  return out;
}

// Line numbers count only the views that are shown, so the same line can point to different views
// when hide_empty differs.
int SavedViewList::index_of_line(int line, bool hide_empty) const {
  const std::vector<int> shown_at = shown_indexes(hide_empty);
  return line >= 0 && line < static_cast<int>(shown_at.size()) ? shown_at[static_cast<size_t>(line)] : -1;
}

bool SavedViewList::remove_line(int line, bool hide_empty) {
  const int index = index_of_line(line, hide_empty);
  if (index < 0) return false;
  // The erased unique_ptr destroys the view, so pointers obtained from at or find must not be used
  // afterwards.
  views_.erase(views_.begin() + index);
  return true;
}

bool SavedViewList::remove(const SavedView* view) {
  const int index = index_of(view);
  if (index < 0) return false;
  views_.erase(views_.begin() + index);
  return true;
}

int SavedViewList::move_up(int index) {
  SavedView* v = at(index);
  if (!v || v->separator || index == 0) return -1;
  // A view can swap with a separator next to it; only a separator cannot move itself.
  std::swap(views_[static_cast<size_t>(index)], views_[static_cast<size_t>(index - 1)]);
  return index - 1;
}

int SavedViewList::move_down(int index) {
  SavedView* v = at(index);
  if (!v || v->separator || index + 1 >= size()) return -1;
  std::swap(views_[static_cast<size_t>(index)], views_[static_cast<size_t>(index + 1)]);
  return index + 1;
}

int SavedViewList::insert_separator_before(int index) {
  SavedView* v = at(index);
  if (!v || v->separator) return -1;
  // The view shifts down by one, so its new index is index + 1.
  views_.insert(views_.begin() + index, std::make_unique<SavedView>("", views_file_separator, true));
  return index + 1;
}

void SavedViewList::not_in_views(MsgBitVector* out, int32_t n) const {
  bitvec_free(out);
  bitvec_init(out, n);
  for (const auto& v : views_) {
    // Views whose expression did not parse add nothing, so their messages count as in no view.
    if (v->separator || !v->valid) continue;
    // A view's words past its end read as zero, and words past out's size are ignored.
    for (int32_t i = 0; i < out->word_count; ++i) out->words[i] |= word_at(&v->set, i);
  }
  bitvec_invert(out);
}

std::vector<ViewsFileEntry> SavedViewList::entries() const {
  std::vector<ViewsFileEntry> out;
  // Separators come out as separator entries, keeping their place in the list.
  for (const auto& v : views_) out.push_back(v->entry());
  return out;
}
