/*
 * Builds and runs the compose window: create_window makes the frame, reads the saved outer size,
 * adds the status label and toolbar, then layout creates the header fields, body, commands and
 * attachment pane before the window is shown. Children sit at fixed design coordinates that
 * place_children recomputes on every resize from body_top_ and body_bottom_margin_, which the Bcc
 * and attachment toggles move. The send and reply commands go through the getters and setters
 * here, and on_close asks before unsent text or attachments are thrown away. The window's outer
 * size is written back to the settings file whenever it is resized while visible.
 */
#include "msgwindows/composer/send_msg_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolBar>
#include <algorithm>

#include "mailsession/mail_session.h"
#include "msgwindows/aliases/aliases_cmd.h"
#include "msgwindows/composer/send_attach_area.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "platform/ini_file.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd.h"
#include "shell/commands/compose_include_cmds.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

// The window's field layout in client coordinates. Qt keeps the toolbar above
// and the status bar below the central widget, so their bands are taken off.
constexpr int toolbar_band = 28;
// The row and body tops count from the frame top, toolbar included, so each use subtracts
// toolbar_band; the bottom margins include the status bar, so each use subtracts status_band. For
// example, the To row at 30 lands at y 2 in the client widget.
constexpr int status_band = 15;
constexpr int label_left = 2, label_right = 65;
constexpr int edit_left = 70, edit_right = 400;
// Rows are To, Subject, Cc and Bcc in that order; the Bcc row starts at 99, which is why the body
// top without Bcc is also 99: the body moves up into that row.
constexpr int row_tops[4] = {30, 53, 76, 99};
constexpr int row_height = 20;
constexpr int body_left = 5;
constexpr int body_top_with_bcc = 121;
constexpr int body_top_without_bcc = 99;
constexpr int body_bottom_with_pane = 105;
constexpr int body_bottom_without_pane = 25;
// With the pane shown the strip starts 85 above the client bottom (100 - 15) and is 80 high,
// leaving 5 below it, while the body ends 90 above the bottom (105 - 15), leaving a 5-pixel gap
// above the strip.
constexpr int pane_top_from_bottom = 100;
constexpr int pane_height = 80;
constexpr int pane_toggle_step = 85;

// Null becomes an empty string, so the setters below can pass null through.
QString qs(const char* text) { return QString::fromUtf8(text ? text : ""); }

// A missing edit (before layout has run) reads as an empty field.
std::string from_edit(const QLineEdit* edit) { return edit ? edit->text().toStdString() : std::string(); }

}  // namespace

// A zero hide_attachments setting means the pane starts shown; the queue and list entries made
// here are removed again in the destructor.
SendMsgWindow::SendMsgWindow(const char* name, MailSession* session, MivoMenuWindow* main_window)
    : name_(name ? name : ""), session_(session), main_window_(main_window) {
  setObjectName(QString::fromStdString(name_));
  setAttribute(Qt::WA_DeleteOnClose);
  if (MivoApp* app = mivo_app()) show_attachments_ = app->settings().hide_attachments == 0;
  if (main_window_) main_window_->enqueue_sendwin(this);
  if (MivoApp* app = mivo_app()) app->add_compose_window(this);
}

// The bindings are released before the commands, then the window leaves the main window's queue
// and the application's list.
SendMsgWindow::~SendMsgWindow() {
  bindings_.clear();
  commands_.clear();
  if (main_window_) main_window_->dequeue_sendwin(this);
  if (MivoApp* app = mivo_app()) app->remove_compose_window(this);
}

// ---- construction ----

void SendMsgWindow::create_window() {
  // Only the first call builds anything; later calls return at once.
  if (created_) return;
  created_ = true;
  // The name is for lookups; the frame shows the composer's title until it is given another.
  setWindowTitle(QString::fromUtf8(text_hook("Send Message")));
  build_menus();

  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen a 1024x768 desktop stands in for clamping the saved size.
  const QRect desktop = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const std::string path = settings_file_path();
  const int32_t width = clamp_send_size(
      ini_read_profile_int(path, send_section, send_width_key, send_default_width), desktop.width(),
      send_min_width, send_default_width);
  const int32_t height = clamp_send_size(
      ini_read_profile_int(path, send_section, send_height_key, send_default_height), desktop.height(),
      send_min_height, send_default_height);
  resize(width, height);

  status_label_ = new QLabel(this);
  status_label_->setObjectName("status_pane_0");
  statusBar()->addWidget(status_label_, 1);
  build_toolbar();
  // The frame size is only known once the window is shown, so the inner-size correction below has
  // to follow show_window.
  layout();
  show_window();
  // The kept size is the outer one: once the frame is known, the inside is made smaller by it.
  const int frame_width = frameGeometry().width() - this->width();
  const int frame_height = frameGeometry().height() - this->height();
  // For example, a saved outer 800x600 with a 16x39 frame gives an inside of 784x561, never below
  // the minimum size.
  if (frame_width > 0 || frame_height > 0)
    resize(std::max(send_min_width, width - frame_width), std::max(send_min_height, height - frame_height));
  fit_window_on_screen(this);
}

void SendMsgWindow::layout() {
  // The fields are parented to this central widget, and its resize events reach eventFilter so the
  // layout follows the client area.
  client_ = new QWidget(this);
  client_->setObjectName("client");
  setCentralWidget(client_);
  client_->installEventFilter(this);
  // A detached window has no main window and falls back to the default font.
  const QFont font = main_window_ ? main_window_->list_font() : QFont();

  const auto make_label = [&](const char* text, int row) {
    auto* label = new QLabel(qs(text), client_);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(label_left, row_tops[row] - toolbar_band, label_right - label_left, row_height);
    return label;
  };
  const auto make_edit = [&](int id, int row) {
    auto* edit = new QLineEdit(client_);
    // Each edit's object name is its child id written as a number.
    edit->setObjectName(QString::number(id));
    edit->setFont(font);
    edit->setGeometry(edit_left, row_tops[row] - toolbar_band, edit_right - edit_left, row_height);
    // The filter lets a plain Tab in any field move to the next field.
    edit->installEventFilter(this);
    return edit;
  };
  to_label_ = make_label("To:", 0);
  subject_label_ = make_label("Subject:", 1);
  cc_label_ = make_label("Cc:", 2);
  bcc_label_ = make_label("Bcc:", 3);
  to_ = make_edit(to_edit_id, 0);
  subject_ = make_edit(subject_edit_id, 1);
  cc_ = make_edit(cc_edit_id, 2);
  bcc_ = make_edit(bcc_edit_id, 3);

  body_ = new CViewMsgEdit(client_);
  body_->setFont(font);
  body_->setReadOnly(false);
  body_->installEventFilter(this);

  if (MivoApp* app = mivo_app()) {
    const MivoSettings& s = app->settings();
    // Each option starts checked when its setting is nonzero.
    if (QAction* a = action(id_log_message)) a->setChecked(s.log_message != 0);
    if (QAction* a = action(id_oxa_format)) a->setChecked(s.oxa_format != 0);
    if (QAction* a = action(id_send_80_columns)) a->setChecked(s.send_80_col != 0);
    if (QAction* a = action(id_return_receipt)) a->setChecked(s.return_receipt != 0);
  }
  if (QAction* a = action(id_show_bcc)) a->setChecked(show_bcc_);
  if (QAction* a = action(id_show_attachments)) a->setChecked(show_attachments_);

  // build_menus has already run in create_window, so attachments_menu_ exists for
  // fill_composer_menu here.
  create_commands();
  attach_area_ = new SendAttachArea(this, session_, "AttachArea");
  attach_area_->create();
  attach_area_->fill_composer_menu(attachments_menu_);
  if (show_attachments_) attach_area_->show_pane();
  else attach_area_->hide_pane();
  // The body edges start from the toggle states; place_children turns them into client
  // coordinates.
  body_top_ = show_bcc_ ? body_top_with_bcc : body_top_without_bcc;
  body_bottom_margin_ = show_attachments_ ? body_bottom_with_pane : body_bottom_without_pane;
  place_children();
  to_->setFocus();
}

void SendMsgWindow::place_children() {
  // Nothing is placed before layout has made the client and body.
  if (!client_ || !body_) return;
  const int w = client_->width();
  const int h = client_->height();
  // Wider than 80 pixels, the edits reach to 5 pixels from the right edge; narrower, they keep
  // their design width of 330.
  const int edit_width = w > 80 ? std::max(0, w - 5 - edit_left) : edit_right - edit_left;
  for (QLineEdit* edit : {to_, subject_, cc_, bcc_}) edit->resize(edit_width, row_height);
  const int top = body_top_ - toolbar_band;
  int bottom = h - std::max(5, body_bottom_margin_ - status_band);
  int strip_top = h - (pane_top_from_bottom - status_band);
  int strip_height = pane_height;
  if (show_attachments_) {
    // In a small window the strip gives way first: the body keeps a few lines,
    // and is never shorter than the strip, before it shrinks itself.
    const int floor = std::max(pane_height + 1, 5 * body_->fontMetrics().lineSpacing() + 2 * body_->frameWidth());
    const int given = std::clamp(floor - (bottom - top), 0, pane_height);
    bottom += given;
    strip_top += given;
    strip_height -= given;
  }
  body_->setGeometry(body_left, top, std::max(0, w - 5 - body_left), std::max(0, bottom - top));
  if (attach_area_) {
    attach_area_->setGeometry(5, strip_top, std::max(0, w - 10), strip_height);
    attach_area_->setVisible(show_attachments_);
  }
}

void SendMsgWindow::detach_from_main_window() {
  // Highlighted is only detached, not disabled; the Aliases command also loses its window, and
  // after this set_replied_message finds no identity because the session is gone.
  for (const char* name : {"Bracketed", "Indented", "Aliases"})
    if (Cmd* cmd = command(name)) cmd->disable();
  for (const char* name : {"Bracketed", "Indented", "Highlighted"})
    if (auto* cmd = dynamic_cast<ComposeIncludeCmd*>(command(name))) cmd->detach();
  if (auto* aliases = dynamic_cast<AliasesCmd*>(command("Aliases"))) aliases->set_window(nullptr);
  main_window_ = nullptr;
  session_ = nullptr;
  if (attach_area_) attach_area_->set_session(nullptr);
}

// ---- window operations ----

void SendMsgWindow::set_title(const char* text) { setWindowTitle(qs(text)); }

void SendMsgWindow::set_status_text(const char* text) {
  // A null text leaves the current label as it is.
  if (text && status_label_) status_label_->setText(qs(text));
}

QString SendMsgWindow::status_text() const { return status_label_ ? status_label_->text() : QString(); }

void SendMsgWindow::hide_window() { hide(); }

void SendMsgWindow::show_window() {
  show();
  fit_window_on_screen(this);
  raise();
}

void SendMsgWindow::clear_message() {
  for (QLineEdit* edit : {to_, subject_, cc_, bcc_})
    if (edit) edit->clear();
  if (body_) body_->clear();
  if (attach_area_) attach_area_->clear();
}

void SendMsgWindow::begin_wait_cursor() {
  // The depth counts nested waits so each end pops one override cursor; an end without a matching
  // begin is ignored.
  ++wait_depth_;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void SendMsgWindow::end_wait_cursor() {
  if (wait_depth_ <= 0) return;
  --wait_depth_;
  QApplication::restoreOverrideCursor();
}

// ---- what the send command reads ----

std::string SendMsgWindow::get_to() const { return from_edit(to_); }
std::string SendMsgWindow::get_subject() const { return from_edit(subject_); }
std::string SendMsgWindow::get_cc() const { return from_edit(cc_); }
std::string SendMsgWindow::get_bcc() const { return from_edit(bcc_); }

std::string SendMsgWindow::get_body(BodyCharset& charset, bool oxa_format, bool* got) const {
  std::string text;
  if (body_) {
    // What the user typed goes out as UTF-8, and is labelled so: bytes of one
    // set under the other's label arrive as other characters. The raw text
    // keeps non-breaking spaces (the plain text turns them into blanks).
    QString shown = body_->document()->toRawText();
    shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text = shown.toStdString();
  }
  // Carriage returns are removed after the separators have become plain newlines.
  strip_carriage_returns(text);
  charset = body_charset(text, false, oxa_format);
  // got is set whenever it is given, even for an empty or missing body.
  if (got) *got = true;
  return text;
}

void SendMsgWindow::wrap_80_columns(std::string& text) const {
  ::wrap_80_columns(text, included_text_prefix());
}

// Each option is read from its action's check mark; an option without an action counts as off.
bool SendMsgWindow::log_message_on() const { return action(id_log_message) && action(id_log_message)->isChecked(); }
bool SendMsgWindow::oxa_format_on() const { return action(id_oxa_format) && action(id_oxa_format)->isChecked(); }
bool SendMsgWindow::send_80_columns_on() const {
  return action(id_send_80_columns) && action(id_send_80_columns)->isChecked();
}
bool SendMsgWindow::return_receipt_on() const {
  return action(id_return_receipt) && action(id_return_receipt)->isChecked();
}

AttachmentList* SendMsgWindow::attachment_list() const {
  return attach_area_ ? &attach_area_->attachments() : nullptr;
}

size_t SendMsgWindow::deleted_attachment_count() const {
  // A negative deleted count is reported as zero.
  return attach_area_ && attach_area_->deleted_count > 0 ? static_cast<size_t>(attach_area_->deleted_count) : 0;
}

// ---- what the reply and forward commands fill ----

void SendMsgWindow::append_to(const char* text) {
  // The text is appended with no separator, so the caller supplies any comma.
  if (to_ && text) to_->setText(to_->text() + qs(text));
}

void SendMsgWindow::set_subject(const char* text) {
  // A null subject leaves the field alone, whereas set_cc with null clears Cc through qs.
  if (subject_ && text) subject_->setText(qs(text));
}

void SendMsgWindow::set_cc(const char* text) {
  if (cc_) cc_->setText(qs(text));
}

void SendMsgWindow::set_body(const char* text) {
  // The whole body is replaced with the display form of the text.
  if (body_) body_->setPlainText(CViewMsgEdit::display_text(text ? text : ""));
}

void SendMsgWindow::append_body(const char* text) {
  if (!body_ || !text) return;
  QTextCursor cursor = body_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(CViewMsgEdit::display_text(text));
}

void SendMsgWindow::insert_text(const char* text) {
  if (body_) body_->insert_at_caret(text);
}

void SendMsgWindow::include_text(const char* text, const char* prefix) {
  // The quoted text goes in at the caret, not at the end of the body.
  insert_text(quoted_text(text ? text : "", prefix ? prefix : "").c_str());
}

void SendMsgWindow::set_included_body(const char* prefix, const char* text) {
  // After clearing, the caret is at the start, so the included text becomes the whole body.
  if (body_) body_->clear();
  include_text(text, prefix);
}

void SendMsgWindow::set_replied_message(long msgno) {
  replied_msgno_ = msgno;
  // The identity is looked up only with a session and a positive message number; otherwise it is
  // reset to empty.
  replied_identity_ = session_ && msgno > 0 ? compose_message_identity(*session_, msgno) : MessageIdentity{};
}

// ---- toggles and focus ----

void SendMsgWindow::on_show_attachments() {
  show_attachments_ = !show_attachments_;
  if (attach_area_) {
    if (show_attachments_) attach_area_->show_pane();
    else attach_area_->hide_pane();
  }
  if (QAction* a = action(id_show_attachments)) a->setChecked(show_attachments_);
  // The margin moves by a fixed step either way rather than being reset to its start value.
  body_bottom_margin_ += show_attachments_ ? pane_toggle_step : -pane_toggle_step;
  place_children();
}

void SendMsgWindow::on_show_bcc() {
  show_bcc_ = !show_bcc_;
  bcc_label_->setVisible(show_bcc_);
  bcc_->setVisible(show_bcc_);
  if (QAction* a = action(id_show_bcc)) a->setChecked(show_bcc_);
  body_top_ = show_bcc_ ? body_top_with_bcc : body_top_without_bcc;
  place_children();
}

void SendMsgWindow::on_check_toggle(int id) {
  if (QAction* a = action(id)) a->setChecked(!a->isChecked());
}

// Focus cycles To, Subject, Cc, Bcc (only when shown) and body back to To; with focus anywhere
// else nothing moves.
void SendMsgWindow::on_next_field() {
  QWidget* focus = QApplication::focusWidget();
  QWidget* next = nullptr;
  if (focus == to_) next = subject_;
  else if (focus == subject_) next = cc_;
  else if (focus == cc_) next = show_bcc_ ? static_cast<QWidget*>(bcc_) : body_;
  else if (focus == bcc_) next = body_;
  else if (focus == body_) next = to_;
  if (next) next->setFocus(Qt::TabFocusReason);
}

bool SendMsgWindow::on_close() {
  std::string body;
  if (body_) body_->get_all_text(body);
  // Attachments alone are work to lose too.
  const bool attached = attach_area_ && attach_area_->attachment_count > attach_area_->deleted_count;
  if (!attached && !composer_has_text(get_to(), get_subject(), get_cc(), get_bcc(), show_bcc_, body)) return true;
  return message_box(message_box_caption, text_hook("Modified text exists. Really want to quit?"),
                     BoxKind::stop_yes_no, this) == BoxAnswer::yes;
}

void SendMsgWindow::closeEvent(QCloseEvent* event) {
  if (!on_close()) {
    event->ignore();
    return;
  }
  event->accept();  // WA_DeleteOnClose destroys the window
}

void SendMsgWindow::save_size() {
  // Minimized, maximized or full-screen sizes are not saved, and the outer frame size is what
  // create_window reads back.
  if (isMinimized() || isMaximized() || isFullScreen()) return;
  const QSize outer = frameGeometry().size();
  const std::string path = settings_file_path();
  ini_write_profile_int(path, send_section, send_width_key, outer.width());
  ini_write_profile_int(path, send_section, send_height_key, outer.height());
}

void SendMsgWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The resize during creation happens before the window is visible, so it does not overwrite the
  // saved size.
  if (created_ && isVisible()) save_size();
  place_children();
}

bool SendMsgWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) place_children();
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool field = watched == to_ || watched == subject_ || watched == cc_ || watched == bcc_ || watched == body_;
    // Only an unmodified Tab is taken; returning true keeps the body from inserting a tab
    // character, while Shift+Tab and other combinations pass on.
    if (field && key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
      on_next_field();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}
