// The message list: selection, next and previous, delete and undelete,
// printing, and dragging messages between lists.
#include <QApplication>
#include <QItemSelectionModel>
#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstdio>

#include "mailsession/mail_session.h"
#include "mailsession/mailbox_identity.h"
#include "resources/mailbox_window_ids.h"
#include "mailsession/session_app.h"
#include "shell/mainwin/msg_scrolling_list_headers.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/drag_record.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/mivo_menu_window_commands.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

// Deleted messages stay listed in this view (else a deletion removes their rows).
bool keeps_deleted(MivoMenuWindow* owner) {
  // Deleted rows stay when the application displays deleted mail under any filter but 4, and
  // always under filter 1, the deleted view that undelete_selected also tests for.
  const int filter = owner->view_filter();
  return (session_app().display_deleted() && filter != 4) || filter == 1;
}

// Holds the window's busy state for one operation; the state is counted.
struct BusyState {
  // Begins the busy state on construction and ends it in the destructor, so every early return
  // from a scope holding one still ends it; the owner must outlive the object.
  explicit BusyState(MivoMenuWindow* owner) : owner(owner) { owner->begin_busy(); }
  ~BusyState() { owner->end_busy(); }
  MivoMenuWindow* owner;
};

}  // namespace

// ---- selection ----

bool MsgScrollingList::selected_rows(std::vector<long>& rows) {
  // Rows are sorted ascending, so callers can pair them with selection slots in row order and take
  // front and back as first and last; false without a model or with nothing selected.
  rows.clear();
  if (!selectionModel()) return false;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return !rows.empty();
}

bool MsgScrollingList::fetched_selection(std::vector<long>& rows, std::unique_ptr<MsgSelection>& selection) {
  selection.reset();
  // Two passes: the first deselects each selected row with no entry, no fetched header or no
  // message and throws its selection away; the second rebuilds from what is left. Example: rows 2,
  // 5, 7 with 5 unfetched, pass one deselects 5, pass two answers 2 and 7. A second pass that
  // still drops a row answers false.
  for (int pass = 0; pass < 2; ++pass) {
    if (!selected_rows(rows)) return false;
    // Slot k of msgnos and entries pairs with rows[k]; a dropped row leaves its slot unset, which
    // is why a pass that drops one starts over.
    selection = new_selection(static_cast<long>(rows.size()));
    bool dropped = false;
    for (size_t k = 0; k < rows.size(); ++k) {
      MsgEntry* e = entry_at_row(rows[k]);
      if (!e || !e->fetched() || !e->shows_message()) {
        deselect_row(rows[k]);
        dropped = true;
        continue;
      }
      selection->msgnos[k] = e->msgno;
      selection->entries[k] = e;
    }
    if (!dropped) return true;
    selection.reset();
  }
  return false;
}

std::unique_ptr<MsgSelection> MsgScrollingList::selected_messages() {
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  if (!fetched_selection(rows, selection)) {
    if (owner_) owner_->set_status("No message selected");
    return nullptr;
  }
  // A command goes to the server for one message after another, and any answer may bring
  // an expunge that renumbers the later ones.
  follow_expunges(*selection, owner_ ? owner_->session() : nullptr);
  return selection;
}

long MsgScrollingList::first_selected_msgno() {
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  // 0 stands for no fetched selection; print_selected tests for exactly that.
  if (!fetched_selection(rows, selection) || selection->msgnos.empty()) return 0;
  return selection->msgnos.front();
}

std::string MsgScrollingList::selection_sequence(const MsgSelection& selection) {
  std::vector<long> numbers;
  for (long m : selection.msgnos)
    if (m > 0) numbers.push_back(m);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string text;
  // Non-positive numbers and duplicates are gone; each run of consecutive numbers becomes
  // first:last, single numbers stand alone, joined by commas. Example: 9, 2, 3, 4, 9, 0 gives 2,
  // 3, 4, 9 and then "2:4,9". An empty selection gives an empty string.
  for (size_t k = 0; k < numbers.size();) {
    size_t end = k;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
    if (!text.empty()) text += ',';
    text += std::to_string(numbers[k]);
    if (end > k) text += ':' + std::to_string(numbers[end]);
    k = end + 1;
  }
  return text;
}

void MsgScrollingList::select_all() {
  if (count() > 0) selectAll();
}

void MsgScrollingList::clear_selection() { clearSelection(); }

void MsgScrollingList::deselect_all() { clearSelection(); }

void MsgScrollingList::select_row(long r) {
  // Rows out of range and a missing model are ignored, so callers may pass -1 or a row an expunge
  // has taken away.
  if (r < 0 || r >= count() || !selectionModel()) return;
  selectionModel()->select(model()->index(static_cast<int>(r), 0), QItemSelectionModel::Select);
}

void MsgScrollingList::deselect_row(long r) {
  if (r < 0 || r >= count() || !selectionModel()) return;
  selectionModel()->select(model()->index(static_cast<int>(r), 0), QItemSelectionModel::Deselect);
}

long MsgScrollingList::caret_row() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

void MsgScrollingList::set_caret_row(long r) {
  if (r < 0 || r >= count() || !selectionModel()) return;
  // NoUpdate moves the caret alone; the selected rows stay as they are.
  selectionModel()->setCurrentIndex(model()->index(static_cast<int>(r), 0), QItemSelectionModel::NoUpdate);
}

void MsgScrollingList::show_row(long r) {
  if (r >= 0 && r < count()) scrollTo(model()->index(static_cast<int>(r), 0));
}

// ---- next and previous ----

void MsgScrollingList::next_message(bool forced) {
  if (!owner_) return;
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  if (!fetched_selection(rows, selection)) {
    owner_->set_status("No Message Selected");
    return;
  }
  // Every selected row is deselected before the target is known, so a failed step below leaves
  // nothing selected.
  for (long r : rows) deselect_row(r);
  MsgEntry* e = selection->entries.back();
  // Without forced, and where deletions remove rows, e stays on the last selected entry and that
  // message is shown again; otherwise it steps to the next entry when there is one.
  if ((forced || keeps_deleted(owner_)) && index_->next(e)) e = index_->next(e);
  // Only an entry reached by the step can lack a message, since fetched_selection kept message
  // rows only; one such entry is skipped, and with no entry after it nothing is shown.
  if (!e->shows_message()) {
    e = index_->next(e);
    if (!e) return;
  }
  // The number is taken before showing, because display_message may hear an expunge that renumbers
  // the rows.
  const long m = e->msgno;
  show_row(e->row);
  display_message(m, false, nullptr);
  // Showing may have moved the rows (an expunge arrived meanwhile).
  const long r = row(m);
  if (r >= 0) {
    set_caret_row(r);
    select_row(r);
  }
}

void MsgScrollingList::previous_message() {
  if (!owner_) return;
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  if (!fetched_selection(rows, selection)) {
    owner_->set_status("No Message Selected");
    return;
  }
  MsgEntry* e = selection->entries.back();
  // Steps back unconditionally, unlike next_message; at the first entry e stays put and the same
  // message is shown again.
  if (index_->prev(e)) e = index_->prev(e);
  if (!e->shows_message()) {
    e = index_->prev(e);
    if (!e) return;
  }
  // Deselection waits until a target is found, so a missing previous entry leaves the selection
  // untouched.
  for (long r : rows) deselect_row(r);
  const long m = e->msgno;
  show_row(e->row);
  display_message(m, false, nullptr);
  const long r = row(m);
  // Unlike next_message, the caret is not moved here.
  if (r >= 0) select_row(r);
}

// ---- delete and undelete ----

// Under the busy state; the caller holds the guard.
bool MsgScrollingList::change_deleted_flag(bool deleted, std::vector<long>& rows,
                                           std::unique_ptr<MsgSelection>& selection, bool* made) {
  // owner_ and its session must be non-null; both callers check that before taking the guard.
  // *made is left untouched on this path, so callers start it at false.
  if (!fetched_selection(rows, selection)) {
    owner_->set_status("No Message Selected");
    return false;
  }
  // The busy state ends when this function returns, after the session call.
  BusyState busy(owner_);
  const std::string sequence = selection_sequence(*selection);
  *made = deleted ? owner_->session()->delete_messages(sequence.c_str())
                  : owner_->session()->undelete_messages(sequence.c_str());
  return true;
}

void MsgScrollingList::delete_selected() {
  if (!owner_ || !owner_->session()) return;
  DoitGuard guard("MsgScrollingList::delete_selected()");
  if (guard.refused()) return;
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  bool made = false;
  // Nothing fetched is selected: the status line already says so.
  if (!change_deleted_flag(true, rows, selection, &made)) return;
  // A change not made leaves its rows showing what the server will hold.
  if (made)
    update_after_delete(rows, *selection);
  else
    reformat_rows(rows, *selection);
}

void MsgScrollingList::undelete_selected() {
  if (!owner_ || !owner_->session()) return;
  DoitGuard guard("MsgScrollingList::undelete_selected()");
  if (guard.refused()) return;
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  bool made = false;
  if (!change_deleted_flag(false, rows, selection, &made)) return;
  if (!made) {
    reformat_rows(rows, *selection);
    return;
  }
  // In the deleted view an undeleted message no longer belongs, so its rows are removed and the
  // selection goes to the first removed row's number, now held by the row that moved up (ignored
  // when past the end).
  const bool deleted_view = owner_->view_filter() == 1;
  if (deleted_view) {
    remove_rows(rows, *selection);
    deselect_all();
    select_row(rows.front());
    return;
  }
  // Elsewhere the rows are redrawn in place with the flag cleared, and the last selected message
  // that still has a row is selected again.
  reformat_rows(rows, *selection);
  deselect_all();
  if (const long r = last_selected_row_now(*selection); r >= 0) select_row(r);
}

void MsgScrollingList::update_after_delete(const std::vector<long>& rows, const MsgSelection& selection) {
  if (rows.empty() || selection.entries.empty()) return;
  // Where deleted rows stay listed, they are only redrawn to show the flag, and the last one still
  // listed is selected.
  if (keeps_deleted(owner_)) {
    reformat_rows(rows, selection);
    deselect_all();
    if (const long r = last_selected_row_now(selection); r >= 0) select_row(r);
    return;
  }
  // Entries keep their slots while rows are removed, so the remembered one stays valid.
  MsgEntry* keep = index_->next(selection.entries.back());
  // The entry after the last selected one is preferred; at the end of the list the one before the
  // first is taken instead.
  if (!keep) keep = index_->prev(selection.entries.front());
  remove_rows(rows, selection);
  // live() of 0 means the list is now empty; a kept entry without a row is not selected.
  if (index_->live() > 0 && keep && keep->row >= 0) select_row(keep->row);
}

void MsgScrollingList::update_selection_after_delete() {
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  // Used after a move out of this list; with nothing fetched selected it does nothing.
  if (fetched_selection(rows, selection)) update_after_delete(rows, *selection);
}

void MsgScrollingList::refresh_selected() {
  if (!owner_) return;
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  if (!fetched_selection(rows, selection)) {
    owner_->set_status("No Message Selected");
    return;
  }
  reformat_rows(rows, *selection);
  deselect_all();
  // rows.back() is the highest selected row; reformat_rows removes no rows, so it still exists.
  select_row(rows.back());
}

void MsgScrollingList::reformat_rows(const std::vector<long>& rows, const MsgSelection& selection) {
  // Each line goes to the row its entry holds now: an expunge heard during the change moves
  // the rows, and the row numbers selected before would name later messages. An entry whose
  // message went has no row left to draw.
  std::vector<long> now;
  std::vector<DisplayLine> lines;
  auto& shown = owner_->display_lines();
  // rows counts how many slots to handle; the row each line goes to comes from its entry, not from
  // rows.
  for (size_t k = 0; k < rows.size() && k < selection.entries.size(); ++k) {
    MsgEntry* e = selection.entries[k];
    // Null entries, entries without a row or a positive message number, and rows past the end are
    // skipped, so now and lines may be shorter than rows.
    if (!e || e->row < 0 || e->msgno <= 0 || e->row >= count()) continue;
    DisplayLine line;
    // An unfetched entry's row gets a default DisplayLine and its display line in the owner is
    // left alone.
    if (e->fetched()) {
      line = format_line(e->msgno);
      if (e->row < static_cast<long>(shown.size())) shown[static_cast<size_t>(e->row)] = line;
    }
    now.push_back(e->row);
    lines.push_back(line);
  }
  replace_rows(now, lines);
}

long MsgScrollingList::last_selected_row_now(const MsgSelection& selection) const {
  // Scans back from the last entry, passing over entries whose message went (row below 0 or number
  // not positive).
  for (auto it = selection.entries.rbegin(); it != selection.entries.rend(); ++it)
    if (*it && (*it)->row >= 0 && (*it)->msgno > 0) return (*it)->row;
  return -1;
}

void MsgScrollingList::remove_rows(const std::vector<long>& rows, const MsgSelection& selection) {
  auto& lines = owner_->display_lines();
  // Back to front, so erasing one display line does not move the lines of entries still to be
  // erased; fetched_selection builds entries in ascending row order.
  for (auto it = selection.entries.rbegin(); it != selection.entries.rend(); ++it) {
    MsgEntry* e = *it;
    if (!e) continue;
    if (e->row >= 0 && e->row < static_cast<long>(lines.size())) lines.erase(lines.begin() + e->row);
    remove_entry(e);
  }
  // The owner's shown-line count drops by one per entry in the selection.
  owner_->set_shown_lines(owner_->shown_lines() - static_cast<long>(selection.entries.size()));
  // The list box rows go last, by the row numbers passed in, once display lines and index are
  // changed.
  delete_rows(rows);
}

// ---- printing ----

void MsgScrollingList::print_selected() {
  if (!owner_ || !owner_->session()) return;
  // Read before the guard is taken; 0 means nothing fetched is selected.
  const long n = first_selected_msgno();
  if (n == 0) {
    owner_->set_status("No message selected");
    return;
  }
  // Printing reads the message from the server: it takes the guard and the busy state.
  DoitGuard guard("MsgScrollingList::print_selected()");
  if (guard.refused()) return;
  MailSession* session = owner_->session();
  std::string joined;
  {
    BusyState busy(owner_);
    bool decoded = false;
    std::optional<std::string> text = session->message_text(n, &decoded);
    // Offline with no cached text, printing stops before any header fetch; the busy state ends on
    // this return.
    if (session->remote && session->offline && !text) {
      owner_->set_status("Message not cached");
      return;
    }
    std::optional<std::string> header = owner_->full_header()
                                            ? session->fetch_header(n, true)
                                            : session->fetch_header_lines(n, abbreviated_header_names());
    // When the first fetch did not set decoded, the text is fetched again and that answer replaces
    // it.
    if (!decoded) text = session->message_text(n, &decoded);
    // Nothing prints when neither part could be had; one missing part alone prints as empty.
    if (!header && !text) return;
    char status[64];
    std::snprintf(status, sizeof status, "%s: %ld", "Printing message", n);
    owner_->set_status(status);
    // The page shows what the viewer shows: the header decoded from its encoded words.
    joined = (header ? session->decode_header_block(*header) : std::string()) + text.value_or("");
  }
  // The busy state has ended by now, but the guard is held until this function returns.
  CViewMsgEdit::print_plain_text(CViewMsgEdit::display_text(joined), owner_->list_font(), owner_);
  // Printing is over, whether printed or cancelled: the status line counts the rows again.
  session->show_status();
}

// ---- dragging messages between lists ----

void MsgScrollingList::mousePressEvent(QMouseEvent* event) {
  // While the owner is busy, presses are ignored entirely, including the base class's selection
  // change.
  if (owner_ && owner_->busy()) return;
  // The right button is swallowed.
  if (event->button() == Qt::RightButton) return;
  BitmapListBox::mousePressEvent(event);
  // Kept for the drag-distance test in mouseMoveEvent.
  press_position_ = event->position().toPoint();
  // A drag armed beforehand through set_drag_armed starts on the press itself.
  if (event->button() == Qt::LeftButton && drag_armed_) start_drag();
}

void MsgScrollingList::mouseMoveEvent(QMouseEvent* event) {
  // Only a move with exactly the left button held can start a drag; any other move goes to the
  // base class.
  if (event->buttons() != Qt::LeftButton) {
    BitmapListBox::mouseMoveEvent(event);
    return;
  }
  // Left-button moves never reach the base class, whether short of the platform's drag distance or
  // not.
  if ((event->position().toPoint() - press_position_).manhattanLength() < QApplication::startDragDistance()) return;
  // Armed only for this drag and cleared after it, whatever start_drag did.
  drag_armed_ = true;
  start_drag();
  drag_armed_ = false;
}

void MsgScrollingList::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base class handles the click first; only a left double click opens the caret row.
  BitmapListBox::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) open_caret_row();
}

void MsgScrollingList::keyPressEvent(QKeyEvent* event) {
  // The keypad modifier is masked out, so keypad Enter counts as plain; any other modifier sends
  // the key to the base class.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    open_caret_row();
    return;
  }
  if (plain && event->key() == Qt::Key_Delete) {
    QAction* del = owner_ ? owner_->action(mbw_id::edit_delete) : nullptr;
    // Delete goes through the window's action, so it acts only when that action is enabled and the
    // window is idle; the key is consumed either way.
    if (del && del->isEnabled() && !owner_->busy()) del->trigger();
    return;
  }
  BitmapListBox::keyPressEvent(event);
}

void MsgScrollingList::start_drag() {
  std::vector<long> rows;
  // Without a selection no drag begins and the armed flag is cleared.
  if (!selected_rows(rows)) {
    drag_armed_ = false;
    return;
  }
  // The record lives exactly as long as the drag; drops arrive inside it.
  run_record_drag(this, DragRecord::messages, drag_loop_);
  drag_armed_ = false;
}

void MsgScrollingList::set_drag_loop(std::function<Qt::DropAction(QWidget*, QMimeData*, Qt::DropActions)> loop) {
  drag_loop_ = std::move(loop);
}

void MsgScrollingList::drop_messages(const DragRecord& record) {
  // The drop ends the drag, so the arming is cleared even when the transfer is refused.
  drag_armed_ = false;
  if (!transfer_drop(record)) return;
  // The drop's guard is released now: the check is free to list the messages here.
  if (owner_) owner_->check_mailbox();
  // The check appends any new messages at the end, so the end is scrolled into view.
  scroll_to_end();
}

bool MsgScrollingList::transfer_drop(const DragRecord& record) {
  // Only message drags from another list whose window has a session are taken; a drop on its own
  // list is refused.
  if (record.kind != DragRecord::messages || !owner_ || !owner_->session()) return false;
  // qobject_cast answers null for a source that is not a message list.
  auto* source = qobject_cast<MsgScrollingList*>(record.source.data());
  if (!source || source == this || !source->owner() || !source->owner()->session()) return false;
  // The transfer goes over the network: it takes the guard and the busy state.
  DoitGuard guard("MsgScrollingList::drop_messages()");
  if (guard.refused()) return false;
  std::vector<long> rows;
  // The source's selection is read under the guard; rows without a message are left out, but
  // unfetched rows are not.
  if (!source->selected_rows(rows)) return false;
  MsgSelection picked;
  for (long r : rows) {
    MsgEntry* e = source->entry_at_row(r);
    if (e && e->shows_message()) {
      picked.msgnos.push_back(e->msgno);
      picked.entries.push_back(e);
    }
  }
  picked.count = static_cast<int32_t>(picked.msgnos.size());
  if (picked.count == 0) return false;
  MailSession* from = source->owner()->session();
  MailSession* to = owner_->session();
  if (!copy_same_mailbox_allowed() && same_mailbox(from->mailbox, to->mailbox)) {
    owner_->set_status("Copy into the same mailbox has been disabled");
    return false;
  }
  // The busy state belongs to the source window, whose session does the transfer.
  BusyState busy(source->owner());
  // DeleteOnCopy decides whether this is a move or a copy.
  return transfer_dropped_messages(*source, picked, session_app().delete_on_copy());
}

// Any non-zero CopySameMailbox setting allows it.
bool MsgScrollingList::copy_same_mailbox_allowed() { return app_settings(mivo_app())->copy_same_mailbox != 0; }

bool MsgScrollingList::transfer_dropped_messages(MsgScrollingList& source, const MsgSelection& selection, bool move) {
  MivoMenuWindow* from_window = source.owner();
  MailSession* from = from_window->session();
  MailSession* to = owner_->session();
  std::vector<long> numbers = selection.msgnos;
  // The numbers go in the order the source rows were selected, without sorting.
  const std::string sequence = MailSession::sequence_text(numbers.data(), numbers.size());
  bool recorded = false;
  // The session moves or copies by "DeleteOnCopy" itself.
  const bool done = move ? from->move(sequence.c_str(), to->mailbox.c_str(), recorded)
                         : from->copy(sequence.c_str(), to->mailbox.c_str(), recorded);
  // A failure leaves both lists as they were.
  if (!done) {
    from_window->set_status("Transfer failed");
    return false;
  }
  // A recorded move marked the originals deleted in the cache: the rows show it too.
  if (move) source.update_selection_after_delete();
  // Offline, a transfer into anything but a drive path is only recorded; false keeps drop_messages
  // from checking the target mailbox and scrolling.
  if (from->offline && !MailSession::is_drive_path(to->mailbox.c_str())) {
    from_window->set_status("Transfer recorded");
    return false;
  }
  from_window->set_status("Transfer completed");
  return true;
}
