#include "msgwindows/viewer/view_msg_window.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/attach_save_logic.h"
#include "msgwindows/attach/file_dialogs.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/viewer_logic.h"
#include "msgwindows/viewer/viewer_menu.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/mivo_menu_window_logic.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

// Inset of the body inside the client area, and the attachment pane's height.
constexpr int body_inset = 5;
constexpr int pane_height = 80;

// Writes all of data to fd; false with errno set on failure.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

ViewerRect rect_of(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Whether every LF of text ends a CR LF: the view drops those CRs, and gives them back so.
bool every_line_end_crlf(std::string_view text) {
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    if (at == 0 || text[at - 1] != '\r') return false;
  return true;
}

// Gives the heap's free pages back to the system. Once a big block was freed
// the allocator serves blocks up to its size from its heap and keeps them when
// freed, so the pieces of a big text would stay resident after it went.
void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

ViewMsgWindow::ViewMsgWindow(const char* name, MailSession* session, MivoMenuWindow* main_window,
                             bool reusable)
    : name_(name ? name : ""), session_(session), main_window_(main_window), reusable_(reusable) {
  setObjectName(QString::fromStdString(name_));
  setAttribute(Qt::WA_DeleteOnClose);
}

ViewMsgWindow::~ViewMsgWindow() {
  // The view goes later, with the children; its text's memory is given back now.
  clear_text();
  attachments_.clear();
  compose_bindings_.clear();
  compose_commands_.clear();
  if (main_window_) main_window_->remove_viewer(this);
  if (queued_ && mivo_app()) mivo_app()->dequeue_view(this);
}

// ---- creation ----

void ViewMsgWindow::create() {
  // The name is for lookups; the frame shows a title until a message gives one.
  setWindowTitle(QString::fromUtf8(product_title));
  create_menus();
  create_toolbar();
  status_label_ = new QLabel(this);
  status_label_->setMinimumWidth(10);
  statusBar()->addWidget(status_label_, 1);
  create_children();
  place_window();
  if (main_window_) {
    body_->setFont(main_window_->list_font());
    attach_area_->setFont(main_window_->list_font());
    if (MsgScrollingList* list = main_window_->list()) {
      if (QItemSelectionModel* selection = list->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { update_actions(); });
    }
  }
  if (mivo_app()) {
    mivo_app()->enqueue_view(this);
    queued_ = true;
  }
  update_actions();
  show();
  body_->setFocus();
}

QAction* ViewMsgWindow::add_action(int id, const QString& text) {
  auto* a = new QAction(text, this);
  a->setData(id);
  actions_[id] = a;
  return a;
}

void ViewMsgWindow::create_menus() {
  connect(add_action(id_save_as, "Save &As..."), &QAction::triggered, this, [this] { on_save_as(); });
  connect(add_action(id_print, "&Print..."), &QAction::triggered, this, [this] { on_print(); });
  connect(add_action(id_cut, "Cu&t"), &QAction::triggered, this, [this] { body_->cut(); });
  connect(add_action(id_copy, "&Copy"), &QAction::triggered, this, [this] { body_->copy(); });
  connect(add_action(id_paste, "&Paste"), &QAction::triggered, this, [this] { body_->paste(); });
  connect(add_action(id_full_header, "&Full Header"), &QAction::triggered, this, [this] { on_full_header(); });
  connect(add_action(id_abbreviated_header, "&Abbreviated Header"), &QAction::triggered, this,
          [this] { on_abbreviated_header(); });
  connect(add_action(id_previous, "Previous"), &QAction::triggered, this, [this] { on_previous(); });
  connect(add_action(id_next, "Next"), &QAction::triggered, this, [this] { on_next(); });
  connect(add_action(id_delete, "Delete"), &QAction::triggered, this, [this] { on_delete(); });
  connect(add_action(id_undelete, "Undelete"), &QAction::triggered, this, [this] { on_undelete(); });
  connect(add_action(id_delete_next, "Delete and Next"), &QAction::triggered, this, [this] { on_delete_next(); });
  // Composing, replying and forwarding come with the composer: their items stay grayed.
  const std::pair<int, const char*> compose_items[] = {
      {id_compose_new, "&New"},
      {id_reply_sender, "To &Sender"},
      {id_reply_all, "To &All"},
      {id_reply_sender_include, "To S&ender, Include"},
      {id_reply_all_include, "To A&ll, Include"},
      {id_forward, "&Forward"},
  };
  for (const auto& [id, text] : compose_items) add_action(id, text)->setEnabled(false);
  build_viewer_menus(this);
}

void ViewMsgWindow::create_toolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("2007");
  toolbar_->setMovable(false);
  toolbar_->setIconSize(QSize(16, 15));
  addToolBar(Qt::TopToolBarArea, toolbar_);
  build_viewer_toolbar(this);
}

void ViewMsgWindow::create_children() {
  client_ = new QWidget(this);
  client_->setAutoFillBackground(true);
  QPalette grey = client_->palette();
  grey.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  client_->setPalette(grey);
  setCentralWidget(client_);
  client_->installEventFilter(this);

  body_ = new CViewMsgEdit(client_);
  body_->create_in_window(client_);
  // The attachment pane along the bottom, hidden until a message has attachments.
  attach_area_ = make_attach_pane();
  create_compose_commands();
  layout_children();
}

// built with the composer: the six compose commands and their bindings.
#include "shell/commands/compose_viewer_commands.h"
void ViewMsgWindow::create_compose_commands() {
  make_viewer_compose_commands(this, session_, main_window_, compose_commands_, compose_bindings_);
}

void ViewMsgWindow::place_window() {
  QScreen* screen = main_window_ ? main_window_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const ViewerRect desktop = rect_of(screen->availableGeometry());
  const int height = viewer_height(desktop);
  if (reusable_ && main_window_) {
    const ViewerRect r = reusable_viewer_rect(rect_of(main_window_->frameGeometry()), desktop);
    resize(r.width, r.height);
    move(r.x, r.y);
    return;
  }
  const int width = mivo_app() ? static_cast<int>(mivo_app()->settings().mv_width) : 600;
  resize(width > 0 ? width : 600, height);
}

bool ViewMsgWindow::pane_holds_attachments() const { return attachment_count() > 0; }

void ViewMsgWindow::layout_children() {
  if (!client_ || !body_) return;
  const QRect area = client_->rect();
  const int width = std::max(0, area.width() - 2 * body_inset);
  // While the pane is not built it takes no room; the body fills the window.
  const bool pane = attach_area_ && attach_area_->isVisibleTo(client_);
  const int reserved = pane ? pane_height + body_inset : 0;
  body_->setGeometry(body_inset, body_inset, width, std::max(0, area.height() - 2 * body_inset - reserved));
  if (attach_area_) attach_area_->setGeometry(body_inset, area.height() - body_inset - pane_height, width, pane_height);
}

bool ViewMsgWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) layout_children();
  return QMainWindow::eventFilter(watched, event);
}

void ViewMsgWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  layout_children();
}

void ViewMsgWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // After the show is through: the size is then asked of the window system, which a show under
  // way would override with the widget's own.
  QTimer::singleShot(0, this, [this] { fit_window_on_screen(this); });
  update_actions();
}

void ViewMsgWindow::hideEvent(QHideEvent* event) { QMainWindow::hideEvent(event); }

void ViewMsgWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) update_actions();
}

void ViewMsgWindow::focus_body() {
  if (body_) body_->setFocus();
}

void ViewMsgWindow::set_title(const char* text) { setWindowTitle(QString::fromUtf8(text ? text : "")); }

void ViewMsgWindow::set_status_text(const char* text) {
  // Once the message went, the status bar keeps saying so.
  if (text && message_gone_) text = message_expunged_text;
  if (text && status_label_) status_label_->setText(QString::fromUtf8(text));
}

QString ViewMsgWindow::status_text() const { return status_label_ ? status_label_->text() : QString(); }

// ---- filling ----

void ViewMsgWindow::show_attachments(bool show) {
  if (pane_holds_attachments()) clear_attachments();
  ViewAttachArea* pane = attach_pane();
  if (pane && pane->attachment_count > 0) pane->clear();
  if (show && !attachments_shown_) {
    if (show_attach_cmd_) show_attach_cmd_->run();
    attachments_shown_ = true;
  } else if (!show && attachments_shown_) {
    if (hide_attach_cmd_) hide_attach_cmd_->run();
    attachments_shown_ = false;
  }
}

void ViewMsgWindow::clear_text() {
  // The text's memory goes with it: the last message may have been a big one.
  const bool big = shown_text_.size() >= CViewMsgEdit::big_text_bytes ||
                   (body_ && size_t(body_->document()->characterCount()) >= CViewMsgEdit::big_text_bytes);
  std::string().swap(shown_text_);
  taken_at_ = -1;
  last_byte_ = 0;
  shown_latin1_ = false;
  if (body_) body_->setPlainText(QString());
  if (big) give_back_free_memory();
}

void ViewMsgWindow::set_text(const char* text) {
  shown_text_ = text ? text : "";
  taken_at_ = -1;
  last_byte_ = shown_text_.empty() ? 0 : shown_text_.back();
  if (body_) body_->setPlainText(CViewMsgEdit::big_display_text(shown_text_, &shown_latin1_));
}

std::string ViewMsgWindow::text() const {
  if (taken_at_ < 0 || !body_) return shown_text_;
  QTextCursor taken(body_->document());
  taken.setPosition(taken_at_);
  taken.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  QString rest = taken.selectedText();
  rest.replace(QChar::ParagraphSeparator, QChar('\n'));
  rest.replace(QChar::LineSeparator, QChar('\n'));
  if (taken_crlf_) rest.replace(QChar('\n'), QStringLiteral("\r\n"));
  return shown_text_ + rest.toStdString();
}

bool ViewMsgWindow::show_appended(std::string_view added) {
  const bool latin1 = !QByteArrayView(added.data(), static_cast<qsizetype>(added.size())).isValidUtf8();
  const bool empty = last_byte_ == 0 && shown_text_.empty() && taken_at_ < 0;
  const char before = last_byte_;
  if (!added.empty()) last_byte_ = added.back();
  // The view shows the whole text as one: where the new part could change how
  // the part before reads (a CR before its LF, Latin-1 on one side only) the
  // whole text is shown anew.
  if (!empty && (before == '\r' || shown_latin1_ || latin1)) {
    std::string whole = text();
    whole.append(added);
    shown_text_ = std::move(whole);
    taken_at_ = -1;
    body_->setPlainText(CViewMsgEdit::big_display_text(shown_text_, &shown_latin1_));
    return false;
  }
  shown_latin1_ = latin1;
  const bool big = added.size() >= CViewMsgEdit::big_text_bytes;
  QTextDocument* doc = body_->document();
  const bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  // A big text goes in in two pieces, cut after a line end (never inside a
  // character or between CR and LF): a few screens, drawn at once, then the
  // rest after them. The rest goes in whole, so the view's buffer grows in
  // one step, which the allocator gives back whole when it goes.
  int lines = 0;
  for (size_t at = 0; at < added.size();) {
    const std::string_view rest = added.substr(at);
    size_t size = at == 0 ? std::min(rest.size(), first_piece_bytes) : rest.size();
    if (size < rest.size()) {
      const size_t line_end = rest.rfind('\n', size - 1);
      size = line_end == std::string_view::npos ? rest.size() : line_end + 1;
    }
    end.insertText(CViewMsgEdit::display_piece(rest.substr(0, size), latin1, big, lines));
    at += size;
    if (at == size && at < added.size()) {
      // The first screen, while the rest goes in after it.
      body_->setTextCursor(QTextCursor(doc));
      body_->viewport()->repaint();
    }
  }
  doc->setUndoRedoEnabled(undo);
  doc->setModified(false);
  // As after setting the whole text: the caret at the start, not carried along by the insert.
  body_->setTextCursor(QTextCursor(doc));
  return true;
}

void ViewMsgWindow::append_text(const char* text) {
  const std::string_view added(text ? text : "");
  if (!body_) {
    if (taken_at_ < 0) shown_text_.append(added);
    return;
  }
  if (taken_at_ >= 0 && !every_line_end_crlf(added)) taken_crlf_ = false;
  // A text shown anew is kept whole already.
  if (show_appended(added) && taken_at_ < 0) shown_text_.append(added);
  body_->repaint();
}

void ViewMsgWindow::append_body_text(const char* text) { append_text(text); }

void ViewMsgWindow::append_body_text(std::string&& text) {
  // As a C string's text ends: at its first NUL.
  text.resize(std::strlen(text.c_str()));
  if (!body_ || text.size() < CViewMsgEdit::big_text_bytes) {
    append_text(text.c_str());
    return;
  }
  // A big body is handed to the view and not kept beside it; the view gives it back.
  const int at = body_->document()->characterCount() - 1;
  if (show_appended(text) && taken_at_ < 0) {
    if (!shown_latin1_) {
      taken_at_ = at;
      taken_crlf_ = every_line_end_crlf(text);
    }
    else if (shown_text_.empty())
      shown_text_ = std::move(text);  // Latin-1 would not read back as it came
    else
      shown_text_ += text;
  }
  std::string().swap(text);
  // The view holds the text now: the cache's copy of it need not stay in memory too.
  if (session_ && msgno_ > 0) session_->spill_message_text(msgno_);
  give_back_free_memory();
  body_->repaint();
}

void ViewMsgWindow::add_attachment(Attachment* attachment) {
  if (!attachment) return;
  if (ViewAttachArea* pane = attach_pane())
    pane->add_attachment(std::unique_ptr<Attachment>(attachment));
  else
    attachments_.emplace_back(attachment);
}

void ViewMsgWindow::layout_attachments() {
  if (ViewAttachArea* pane = attach_pane()) pane->relayout();
}

void ViewMsgWindow::clear_attachments() {
  attachments_.clear();
  if (ViewAttachArea* pane = attach_pane()) pane->clear();
}

void ViewMsgWindow::set_msgno(long msgno) {
  msgno_ = msgno;
  if (message_gone_ && msgno > 0) {
    // Showing another message: what was said of the expunged one no longer holds.
    message_gone_ = false;
    if (status_label_) status_label_->clear();
  }
}

void ViewMsgWindow::message_expunged(long m) {
  const bool own = msgno_ > 0 && msgno_ == m;
  if (own) {
    msgno_ = 0;
    message_gone_ = true;
    set_status_text(message_expunged_text);
  } else if (msgno_ > m) {
    --msgno_;
    set_title(renumbered_title(windowTitle().toStdString(), msgno_ + 1, msgno_).c_str());
  }
  if (ViewAttachArea* pane = attach_pane()) pane->message_expunged(m, own);
  update_actions();
}

void ViewMsgWindow::message_moved(long to) {
  if (msgno_ <= 0 || to == msgno_) return;
  if (to <= 0) {
    message_expunged(msgno_);
    return;
  }
  // UIDs rise with message numbers, so only messages before it can have gone:
  // each one moves every holder of its number down by one.
  while (msgno_ > to) message_expunged(1);
}

void ViewMsgWindow::message_shown_hook(long value) {
  (void)value;
  update_actions();
}

std::string ViewMsgWindow::selected_text() const {
  if (!body_) return {};
  QString text = body_->textCursor().selectedText();
  text.replace(QChar::ParagraphSeparator, QChar('\n'));
  text.replace(QChar::LineSeparator, QChar('\n'));  // the lines of a big text
  return text.toStdString();
}

// ---- Save As and Print ----

void ViewMsgWindow::on_save_as() {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setNameFilter("All Files (*)");
  dialog.setWindowTitle("Save As");
  dialog.setDirectory(save_as_start_folder());
  close_completion_with(&dialog);
  if (exec_dialog(&dialog) != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return;
  remember_save_as_folder(files.first());
  const std::string path = files.first().toStdString();
  std::string text;  // an empty body writes an empty file
  if (body_) body_->get_all_text(text);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
    // A new file renamed over the old one when complete: a failed write keeps
    // the old file whole.
    const std::string error = write_attachment_file(path, text);
    if (!error.empty()) error_box(error);
    return;
  }
  // A device or a FIFO is written into, never replaced; without waiting for a
  // reader. A directory refuses the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error_box(text_hook(file_error_text("Cannot create", path, errno)));
    return;
  }
  const bool written = write_all(fd, text);
  const int write_error = errno;
  if (::close(fd) != 0 && written) {
    error_box(text_hook(file_error_text("Unable to write", path, errno)));
    return;
  }
  if (!written) error_box(text_hook(file_error_text("Unable to write", path, write_error)));
}

void ViewMsgWindow::on_print() {
  if (main_window_busy() || !body_) return;
  // Printing runs a modal dialog and the spooler: no other mail operation may start meanwhile.
  DoitGuard guard("ViewMsgWindow::on_print()");
  if (guard.refused()) return;
  if (main_window_) main_window_->begin_busy();
  body_->print_text(nullptr);
  if (main_window_) main_window_->end_busy();
}

// ---- stepping, deleting, headers ----

bool ViewMsgWindow::main_window_busy() const { return main_window_ && main_window_->busy(); }

void ViewMsgWindow::bring_to_top() {
  show();
  raise();
  activateWindow();
}

void ViewMsgWindow::on_previous() {
  if (main_window_busy() || !main_window_ || !main_window_->list()) return;
  main_window_->list()->previous_message();
  bring_to_top();
  update_actions();
}

void ViewMsgWindow::on_next() {
  if (main_window_busy() || !main_window_ || !main_window_->list()) return;
  main_window_->list()->next_message(true);
  bring_to_top();
  update_actions();
}

void ViewMsgWindow::delete_or_undelete(bool undelete) {
  // A stream that can only read its cache takes no change (its buttons are off).
  if (msgno_ == 0 || !main_window_ || !session_ || session_->is_cache_only()) return;
  MsgScrollingList* list = main_window_->list();
  const long r = list ? list->row(msgno_) : -1;
  if (r >= 0) {
    // Through the list, which takes the application guard and updates the rows.
    list->deselect_all();
    list->select_row(r);
    if (undelete)
      list->undelete_selected();
    else
      list->delete_selected();
    return;
  }
  // The message is not listed in the current view: change its flag directly,
  // under the guard and the busy state like every other change of mail.
  DoitGuard guard(undelete ? "ViewMsgWindow::on_undelete()" : "ViewMsgWindow::on_delete()");
  if (guard.refused()) return;
  main_window_->begin_busy();
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "%ld", msgno_);
  if (undelete)
    session_->undelete_messages(sequence);
  else
    session_->delete_messages(sequence);
  const int shown_filter = undelete ? VIEW_FILTER_UNDELETED : VIEW_FILTER_DELETED;
  if (main_window_->view_filter() == shown_filter) {
    if (Cmd* view = main_window_->command(undelete ? "Undeleted" : "Deleted")) view->run_unguarded();
  }
  main_window_->end_busy();
}

void ViewMsgWindow::on_delete() {
  if (main_window_busy()) return;
  delete_or_undelete(false);
  update_actions();
}

void ViewMsgWindow::on_undelete() {
  if (main_window_busy()) return;
  delete_or_undelete(true);
  update_actions();
}

void ViewMsgWindow::on_delete_next() {
  if (main_window_busy() || !main_window_) return;
  delete_or_undelete(false);
  if (MsgScrollingList* list = main_window_->list()) list->next_message(true);
  bring_to_top();
  update_actions();
}

void ViewMsgWindow::show_with_header(bool full) {
  if (main_window_busy() || !main_window_ || !main_window_->list() || msgno_ <= 0) return;
  const bool previous = main_window_->full_header();
  main_window_->set_full_header(full);
  main_window_->list()->display_message(msgno_, false, this);
  main_window_->set_full_header(previous);
}

void ViewMsgWindow::on_full_header() { show_with_header(true); }

void ViewMsgWindow::on_abbreviated_header() { show_with_header(false); }

void ViewMsgWindow::update_actions() {
  ViewerButtonFacts facts;
  facts.msgno = msgno_;
  facts.reusable = reusable_;
  MsgScrollingList* list = main_window_ ? main_window_->list() : nullptr;
  if (list) {
    std::vector<long> rows;
    facts.list_has_selection = list->selected_rows(rows);
    facts.has_row = msgno_ > 0 && list->row(msgno_) >= 0;
  }
  MAIL_STREAM* stream = session_ ? session_->stream : nullptr;
  facts.cache_only = session_ && session_->is_cache_only();
  if (stream && msgno_ > 0 && static_cast<uint32_t>(msgno_) <= stream->nmsgs)
    facts.deleted = elt_get(mail_elt(stream, static_cast<uint32_t>(msgno_)), ELT_DELETED) != 0;

  for (int id : {id_full_header, id_abbreviated_header})
    if (QAction* a = action(id)) a->setEnabled(msgno_ > 0);
  update_viewer_compose_commands(this, compose_commands_);
  const bool step = step_buttons_enabled(facts);
  if (QAction* a = action(id_previous)) a->setEnabled(step);
  if (QAction* a = action(id_next)) a->setEnabled(step);
  const std::pair<int, ButtonUpdate> updates[] = {
      {id_delete, delete_button_update(facts)},
      {id_undelete, undelete_button_update(facts)},
      {id_delete_next, delete_next_button_update(facts)},
  };
  for (const auto& [id, update] : updates) {
    QAction* a = action(id);
    if (!a || update == ButtonUpdate::keep) continue;
    a->setEnabled(update == ButtonUpdate::enable);
  }
}

QAction* ViewMsgWindow::action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}
