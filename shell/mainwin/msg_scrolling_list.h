// The message list of a mailbox window: one row per listed message, drawn from
// its DisplayLine (icon and text), with an index (msgvec) that links rows to
// message numbers. A large mailbox is listed at once with placeholder rows; the
// header lines of the rows are fetched when the rows are drawn. Painting never
// talks to the server: it notes the rows it found without a header, and a
// zero-time timer fetches them afterwards under the application guard, in
// batches with the session's look-ahead.
//
// The owner window keeps its display lines in the same order as the rows and
// counts them in its shown lines; every operation here keeps rows, display
// lines and index in step.
#pragma once
#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/msg_bit_vector.h"
#include "shell/mainwin/bitmap_list_box.h"
#include "shell/mainwin/display_line.h"
#include "shell/mainwin/msg_index.h"
#include "shell/mainwin/msg_selection.h"

class MailSession;
class MivoMenuWindow;
class MsgListDropTarget;
class ViewMsgWindow;
class QTimer;
class QMimeData;
struct DragRecord;

class MsgScrollingList : public BitmapListBox {
  Q_OBJECT

 public:
  // Control id of the list in its window.
  static constexpr int list_id = 2014;
  // Row height of the status icons: the divisor of the lazy fetch's screen,
  // whatever font the list uses.
  static constexpr int status_icon_height = 17;
  // The least width the rows are laid out in, so long lines scroll into view.
  static constexpr int minimum_extent = 1000;

  // Only the owner is kept; parent is the widget the list lives in.
  MsgScrollingList(MivoMenuWindow* owner, QWidget* parent, const char* name);
  ~MsgScrollingList() override;

  virtual const char* class_name() const { return "MsgScrollingList"; }
  MivoMenuWindow* owner() const { return owner_; }

  // ---- rows of the list box ----
  // Empties the list and appends one row per line (the first count lines).
  void load_lines(const std::vector<DisplayLine>& lines, long count);
  // Replaces each row of rows by the line at the same position of lines.
  void replace_rows(const std::vector<long>& rows, const std::vector<DisplayLine>& lines);
  // The same for consecutive rows from start.
  void replace_rows_from(long start, const std::vector<DisplayLine>& lines);
  // Deletes those rows, last first.
  void delete_rows(const std::vector<long>& rows);

  // ---- the index ----
  // Null until the first view is shown.
  msgvec* index() const { return index_.get(); }
  void reset_msgvec(long n);
  static std::unique_ptr<msgvec> new_msgvec(long n);
  // Replaces the index (the window's collapsing of unfetched rows builds its own).
  void replace_msgvec(std::unique_ptr<msgvec> index);
  MsgEntry* add_entry(long m, bool fetched);
  static MsgEntry* add_entry(msgvec& index, long m, bool fetched);
  static MsgEntry* msgvec_append(msgvec& index);
  // Row of message m and its entry; -1 and null when it has no row.
  long row(long m, MsgEntry** entry = nullptr);
  // The same, for a message that is listed now (its row not removed).
  long find_entry(long m, MsgEntry** entry = nullptr);
  // Message number of row r (0 or below for a row without a message) and its
  // entry. Callers ask only for rows that exist; a row missing from the index is
  // an internal error that ends the program.
  long msgno(long r, MsgEntry** entry = nullptr);
  // The entry of row r, or null; for the painting, which must never end the program.
  MsgEntry* entry_at_row(long r);
  void shrink_msgvec(long n);
  void clear_msgvec();
  void free_msgvec();
  void remove_entry(MsgEntry* e);
  MsgEntry* unlink_entry(MsgEntry* e);

  // ---- drawing and lazy headers ----
  void draw_item(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) override;
  // Fetches the headers of the rows around r that have none, in one pass.
  void scrollaction(long r);
  // Fetches every header not fetched yet (its command holds the guard).
  void fetch_all_headers();
  // The row of message m: its state icon and text, or the placeholder line when
  // the session cannot give its list texts.
  DisplayLine format_line(long m);
  // The row the painting asked to fetch around, -1 when none is waiting.
  long pending_fetch_row() const { return pending_row_; }
  // Runs a waiting fetch now (the zero-time timer does this after a paint).
  void run_pending_fetch();
  // How many fetches the list is running (program-wide); painting then notes nothing.
  static int drawing_depth();

  // ---- new mail, filters, expunges ----
  // Lists the new messages first.. that pass the view, stopping at the first
  // whose line cannot be had; answers the last message number gone through
  // (listed or left out by the view), so that one is tried again later.
  long append_new_messages(long count, long first);
  bool append_message(long m);
  void apply_filter(MailSession* session, const char* expression);
  MsgBitVector& visible_set() { return visible_set_; }
  void listed_messages(MsgBitVector* set);
  // The library expunged m: its row goes, the later rows move up and the later
  // message numbers drop by one.
  void expunge_msgno(long m);
  void rebuild();
  // Set when an expunge changed the index; Remove Deleted Mail rebuilds then.
  bool changed() const { return changed_; }
  void set_changed(bool on) { changed_ = on; }
  void scroll_to_end();
  // Message number of the top visible row (callers ask only when there are rows).
  long top_msgno();

  // ---- selection ----
  bool selected_rows(std::vector<long>& rows);
  // The selection restricted to rows that show a message with a fetched header;
  // other selected rows are deselected. False when nothing suitable is selected.
  bool fetched_selection(std::vector<long>& rows, std::unique_ptr<MsgSelection>& selection);
  // Sets or clears \Deleted on the fetched selection → false when nothing is selected; *made
  // says whether the change was made (a recording that refuses it leaves it undone).
  bool change_deleted_flag(bool deleted, std::vector<long>& rows, std::unique_ptr<MsgSelection>& selection,
                           bool* made);
  // For the commands; null with "No message selected" on the status line. Its numbers
  // follow the expunges the session hears while the command holds it.
  std::unique_ptr<MsgSelection> selected_messages();
  long first_selected_msgno();
  // The session's sequence text of the selection's messages ("3,5:7").
  std::string selection_sequence(const MsgSelection& selection);
  void select_all();
  void clear_selection();
  void deselect_all();
  void select_row(long r);
  void deselect_row(long r);
  // The caret row (-1 without one) and moving it without changing the selection.
  long caret_row() const;
  void set_caret_row(long r);
  void show_row(long r);

  // ---- actions ----
  void display_message(long m, bool new_viewer, ViewMsgWindow* viewer);
  void next_message(bool forced);
  void previous_message();
  void delete_selected();
  void undelete_selected();
  void update_after_delete(const std::vector<long>& rows, const MsgSelection& selection);
  void update_selection_after_delete();
  void refresh_selected();
  void reformat_rows(const std::vector<long>& rows, const MsgSelection& selection);
  // The row the last selected message that is still listed holds now; -1 when none is.
  long last_selected_row_now(const MsgSelection& selection) const;
  void remove_rows(const std::vector<long>& rows, const MsgSelection& selection);
  void print_selected();
  // Messages dropped on this list from another list of this program.
  void drop_messages(const DragRecord& record);
  // The window's double-click on the list: shows the caret row's message.
  void open_caret_row();

  // ---- dragging out of the list ----
  bool drag_armed() const { return drag_armed_; }
  void set_drag_armed(bool on) { drag_armed_ = on; }
  MsgListDropTarget* drop_target() const { return drop_target_; }
  // The drag loop run_record_drag uses (tests put in their own); empty: QDrag's.
  void set_drag_loop(std::function<Qt::DropAction(QWidget*, QMimeData*, Qt::DropActions)> loop);
  // "CopySameMailbox": whether messages may be dropped into a window of their own mailbox.
  bool copy_same_mailbox_allowed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  // Enter (either key) opens the caret row as a double click does; Delete
  // runs the window's Delete command.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Puts line into the owner's display lines and the list at row i.
  void put_line(long i, const DisplayLine& line);
  void note_unfetched_row(long r);
  // scrollaction's work; false only when another operation held the guard.
  bool fetch_around(long r);
  void note_renumbered_from(long r);
  void refresh_renumbered_rows();
  bool session_online() const;
  // Replaces the display line and the list row of an entry whose header is
  // missing; answers whether a header was had.
  bool fetch_entry_line(MsgEntry* e, long i);
  void start_drag();
  // The guarded part of display_message: fills the viewer; null when refused.
  ViewMsgWindow* show_in_viewer(long n, bool new_viewer, ViewMsgWindow* viewer);
  // The guarded part of drop_messages; true when messages reached this window's mailbox.
  bool transfer_drop(const DragRecord& record);
  // Copies (or moves) the dropped messages into this window's mailbox; true
  // when they are there (not merely recorded).
  bool transfer_dropped_messages(MsgScrollingList& source, const MsgSelection& selection, bool move);

  MivoMenuWindow* owner_ = nullptr;
  MsgListDropTarget* drop_target_ = nullptr;
  bool drag_armed_ = false;
  bool changed_ = false;
  MsgBitVector visible_set_{};
  std::unique_ptr<msgvec> index_;
  QTimer* fetch_timer_ = nullptr;
  long pending_row_ = -1;
  long renumbered_from_ = -1;
  QPoint press_position_;
  std::function<Qt::DropAction(QWidget*, QMimeData*, Qt::DropActions)> drag_loop_;
};
