// Saved views in memory: one SavedView per view (a named expression with its
// parsed terms, its matching messages and three counts), the user's list of
// them with the operations of the views window (reorder, delete, separators,
// hidden empty views), and the list lines the window shows. No window here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailsession/msg_bit_vector.h"
#include "msgwindows/search/language/search_filter.h"
#include "msgwindows/search/language/views_file.h"

// Names of the two default views, always present and never stored.
inline constexpr const char* not_in_views_name = "NOT IN VIEWS";
inline constexpr const char* new_view_name = "NEW";

class SavedView {
 public:
  SavedView() = default;
  SavedView(std::string name, std::string expression, bool separator = false);
  ~SavedView();
  SavedView(const SavedView&) = delete;
  SavedView& operator=(const SavedView&) = delete;

  std::string name;        // empty for a separator
  std::string expression;  // views_file_separator for a separator
  int32_t count = 0;         // messages in the view
  int32_t new_count = 0;     // of those, what the "NEW" search finds
  int32_t unread_count = 0;  // of those, what the "UNSEEN" search finds
  FilterTermList terms;      // the parsed expression; null when it did not parse
  MsgBitVector set{};        // the matching messages
  bool separator = false;
  // False when the stored expression did not parse: the view holds nothing and
  // is not evaluated.
  bool valid = true;

  // Takes result into set (resized as needed) and recomputes the three counts;
  // answers whether any count changed. deleted may be null (nothing deleted).
  bool take_result(const MsgBitVector* result, const MsgBitVector* new_set, const MsgBitVector* unseen,
                   const MsgBitVector* deleted, bool display_deleted);
  // Empties the set (sized n) and the counts.
  void clear(int32_t n);
  ViewsFileEntry entry() const;
};

// Messages of set, less those also in deleted unless display_deleted is on.
// also, when given, narrows set first (the messages of set that are also in it).
int32_t view_visible_count(const MsgBitVector* set, const MsgBitVector* deleted, bool display_deleted,
                           const MsgBitVector* also = nullptr);

// The line of a view in the views window: 42 '-' for a separator; else the
// name padded with blanks to 22 characters, then "%5d (%d)" (count, unread
// count), or "%5d*(%d)" when the new count is above 0. Negative counts show 0.
std::string saved_view_line(const SavedView& view);
std::string saved_view_line(std::string_view name, int32_t count, int32_t new_count, int32_t unread_count,
                            bool separator);

// The user's views, in list order.
class SavedViewList {
 public:
  std::vector<std::unique_ptr<SavedView>>& views() { return views_; }
  const std::vector<std::unique_ptr<SavedView>>& views() const { return views_; }
  int size() const { return static_cast<int>(views_.size()); }
  SavedView* at(int index) const;
  // The named view (not a separator), or null.
  SavedView* find(std::string_view name) const;
  int index_of(const SavedView* view) const;

  // True for the two default names and any user view's name.
  bool name_taken(std::string_view name) const;

  SavedView* append(std::unique_ptr<SavedView> view);
  // Whether the view has a line while empty views are hidden.
  static bool shown(const SavedView& view, bool hide_empty);
  // The list indexes that have a line, in order.
  std::vector<int> shown_indexes(bool hide_empty) const;
  std::vector<std::string> lines(bool hide_empty) const;
  // The list index of the view on that line, or -1.
  int index_of_line(int line, bool hide_empty) const;

  // Deletes the view on that line; answers whether one went.
  bool remove_line(int line, bool hide_empty);
  // Deletes that view; answers whether it was in the list.
  bool remove(const SavedView* view);
  // Swaps the view with its neighbour; answers its new index, or -1 when it
  // cannot move (first up, last down, a separator, out of range).
  int move_up(int index);
  int move_down(int index);
  // Inserts a separator before the named view at index; answers the view's new
  // index, or -1 (no view there, or a separator).
  int insert_separator_before(int index);

  // The messages that no user view holds (sized n): the complement of the union
  // of every view's set, separators left out.
  void not_in_views(MsgBitVector* out, int32_t n) const;

  std::vector<ViewsFileEntry> entries() const;

 private:
  std::vector<std::unique_ptr<SavedView>> views_;
};
