// The mailbox window's construction, layout, command table, menus and toolbar,
// its child windows, the list font and the handlers of its menu and toolbar.
// Status, busy state, timer, views and closing are in mivo_menu_window_status.cpp.
#include "shell/mainwin/mivo_menu_window.h"
#include "msgwindows/composer/compose_windows.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/aliases/aliases_dialog.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "resources/icon_ids.h"
#include "resources/mailbox_window_commands.h"
#include "resources/mailbox_window_ids.h"
#include "resources/mailbox_window_menu.h"
#include "resources/mailbox_window_strings.h"
#include "resources/mailbox_window_toolbar.h"
#include "shell/app/columns_font.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window_commands.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/push_button.h"
#include "shell/mainwin/status_gauge.h"
#include "shell/tools/mailboxes_dialog.h"

struct MivoMenuWindow::CommandEntry {
  std::string name;
  std::unique_ptr<Cmd> cmd;
};

namespace {

ListFontDescription g_font;
ListFontDescription g_saved_font;

}  // namespace

// ---------------------------------------------------------------- construction

MivoMenuWindow::MivoMenuWindow(const char* name, QWidget* parent)
    : QMainWindow(parent), name_(name ? name : "") {
  // The name is for lookups; the frame shows a title until the mailbox gives one.
  setObjectName(QString::fromStdString(name_));
  setWindowTitle(QString::fromUtf8(product_title));
  display_lines_.reserve(64);
  bitvec_reset(&view_set_);
  bitvec_reset(&match_set_);
  if (MivoApp* app = mivo_app()) app->add_mailbox_window(this);
}

MivoMenuWindow::~MivoMenuWindow() {
  stop_timer();
  release_busy_cursor();
  // Bindings first: they point at the commands and the actions.
  menu_bindings_.clear();
  toolbar_bindings_.clear();
  handler_bindings_.clear();
  commands_.clear();

  // A viewer takes itself off the array when destroyed: walk a copy.
  const std::vector<ViewMsgWindow*> viewers = std::move(viewers_);
  viewers_.clear();
  reusable_viewer_ = nullptr;
  for (auto it = viewers.rbegin(); it != viewers.rend(); ++it) {
    (*it)->hide();
    delete *it;
  }

  delete list_;
  list_ = nullptr;

  if (session_) {
    session_->window = nullptr;
    MivoApp* app = mivo_app();
    // The compose windows still send through the last session.
    const bool keep = app && app->mailbox_windows().size() <= 1 && !app->compose_windows().empty();
    if (!keep) delete session_;
    session_ = nullptr;
  }
  // built with the composer: the compose windows of the queue are detached here
  detach_compose_windows(compose_queue_);
  compose_queue_.clear();
  // built with the aliases and mailboxes windows: they are destroyed here
  delete aliases_;
  aliases_ = nullptr;
  delete mailboxes_;
  mailboxes_ = nullptr;

  display_lines_.clear();
  last_status_.reset();
  bitvec_free(&view_set_);
  bitvec_free(&match_set_);
  for (PushButton* button : push_buttons_) delete button;
  push_buttons_.clear();

  if (MivoApp* app = mivo_app()) {
    const auto& windows = app->mailbox_windows();
    if (std::find(windows.begin(), windows.end(), this) != windows.end()) app->remove_mailbox_window(this);
  }
}

void MivoMenuWindow::initialize() {
  if (initialized_) return;
  initialized_ = true;
  setAttribute(Qt::WA_DeleteOnClose, !primary_);

  build_menus();

  read_list_font(list_font_section, g_font);
  g_saved_font = g_font;
  list_font_ = font_from_description(g_font);

  build_toolbar();
  create_children();
  create_toolbar_commands();
  create_menu_commands();
  refresh_toolbar_states();
  place_window();
}

void MivoMenuWindow::create_children() {
  if (!session_) session_ = new MailSession(this, "INBOX");
  build_status_bar();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(5, 5, 5, 5);
  list_ = new MsgScrollingList(this, central, "Message_List");
  list_->setFont(list_font_);
  layout->addWidget(list_);
  setCentralWidget(central);
  setFocusProxy(list_);
}

void MivoMenuWindow::build_status_bar() {
  status_bar_ = new ProgressStatusBar(this);
  setStatusBar(status_bar_);
  if (!status_bar_) message_box("sbar failed", BoxKind::plain_ok, this);
}

void MivoMenuWindow::create_toolbar_commands() {
  const auto& table = mailbox_window_commands();
  for (const CommandTableEntry& entry : table) {
    if (entry.toolbar_id == 0) continue;
    make_command(entry.name, make_mailbox_command(entry, session_, this));
  }
  for (const PushButtonEntry& b : mailbox_window_push_buttons()) {
    auto* button = new PushButton(this, QString::fromUtf8(b.caption), b.left, b.top, b.right, b.bottom, b.id);
    const int id = b.id;
    connect(button, &QPushButton::clicked, this, [this, id] { on_command_id(id); });
    push_buttons_.push_back(button);
  }
  for (const MenuBindingEntry& b : mailbox_window_toolbar_bindings()) bind_toolbar(b.name, b.menu_id);
}

void MivoMenuWindow::create_menu_commands() {
  const auto& table = mailbox_window_commands();
  for (const CommandTableEntry& entry : table) {
    if (entry.toolbar_id != 0) continue;
    make_command(entry.name, make_mailbox_command(entry, session_, this));
  }
  if (Cmd* disconnect = command("Disconnect")) {
    if (Cmd* connect = command("Connect")) disconnect->add_to_enable_list(connect);
    disconnect->add_to_disable_list(disconnect);
  }
  for (const MenuBindingEntry& b : mailbox_window_menu_bindings()) bind_menu(b.name, b.menu_id);
}

void MivoMenuWindow::make_command(const char* name, Cmd* cmd) {
  auto entry = std::make_unique<CommandEntry>();
  entry->name = name;
  entry->cmd.reset(cmd);
  commands_.push_back(std::move(entry));
}

Cmd* MivoMenuWindow::command(const char* name) const {
  if (!name) return nullptr;
  for (const auto& entry : commands_) {
    if (entry->name == name) return entry->cmd.get();
  }
  return nullptr;
}

QAction* MivoMenuWindow::action(int id) const {
  for (const auto& [action_id, action] : actions_) {
    if (action_id == id) return action;
  }
  return nullptr;
}

void MivoMenuWindow::bind_menu(const char* name, int id) {
  Cmd* cmd = command(name);
  if (!cmd) return;
  auto binding = std::make_unique<CmdBinding>(cmd, false, id, &action_table_);
  CmdBinding* raw = binding.get();
  menu_bindings_.push_back(std::move(binding));
  // Ids that carry two bindings (Print and SaveCache) run the one bound last.
  for (auto& [handler_id, handler] : handler_bindings_) {
    if (handler_id == id) {
      handler = raw;
      return;
    }
  }
  handler_bindings_.emplace_back(id, raw);
}

void MivoMenuWindow::bind_toolbar(const char* name, int id) {
  Cmd* cmd = command(name);
  if (!cmd) return;
  auto binding = std::make_unique<CmdBinding>(cmd, true, id, &action_table_);
  handler_bindings_.emplace_back(id, binding.get());
  toolbar_bindings_.push_back(std::move(binding));
}

// ---------------------------------------------------------------- menus and toolbar

namespace {

QAction* make_action(QObject* owner, int id, const QString& text) {
  auto* action = new QAction(text, owner);
  action->setData(id);
  const std::string prompt = mailbox_window_prompt(id);
  const std::string tip = mailbox_window_tip(id);
  if (!prompt.empty()) action->setStatusTip(QString::fromStdString(prompt));
  if (!tip.empty()) action->setToolTip(QString::fromStdString(tip));
  return action;
}

}  // namespace

void MivoMenuWindow::build_menus() {
  QMenuBar* bar = menuBar();
  std::vector<QMenu*> open;
  for (const MenuEntry& entry : mailbox_window_menu()) {
    switch (entry.kind) {
      case MenuEntry::popup: {
        QMenu* menu = open.empty() ? bar->addMenu(QString::fromUtf8(entry.text))
                                   : open.back()->addMenu(QString::fromUtf8(entry.text));
        open.push_back(menu);
        break;
      }
      case MenuEntry::end_popup:
        if (!open.empty()) open.pop_back();
        break;
      case MenuEntry::separator:
        if (!open.empty()) open.back()->addSeparator();
        break;
      case MenuEntry::item: {
        if (open.empty()) break;
        QAction* action = make_action(this, entry.id, QString::fromUtf8(entry.text));
        const int id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { on_command_id(id); });
        open.back()->addAction(action);
        actions_.emplace_back(id, action);
        action_table_.add(id, action);
        break;
      }
    }
  }
}

void MivoMenuWindow::build_toolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("Toolbar");
  toolbar_->setMovable(false);
  toolbar_->setIconSize(QSize(mailbox_toolbar_button_width, mailbox_toolbar_button_height));
  addToolBar(Qt::TopToolBarArea, toolbar_);
  for (int id : mailbox_window_toolbar()) {
    if (id == 0) {
      toolbar_->addSeparator();
      continue;
    }
    // The Reply button shares the action of its menu item.
    QAction* action = this->action(id);
    if (!action) {
      action = make_action(this, id, QString::fromStdString(mailbox_window_tip(id)));
      connect(action, &QAction::triggered, this, [this, id] { on_command_id(id); });
      actions_.emplace_back(id, action);
      action_table_.add(id, action);
    }
    action->setIcon(icon_of(id));
    toolbar_->addAction(action);
  }
}

void MivoMenuWindow::refresh_toolbar_states() {
  // Toolbar buttons show exactly their command's state; the bindings keep them so.
  for (const auto& binding : toolbar_bindings_) {
    if (Cmd* cmd = binding->command()) {
      if (QAction* a = action(binding->command_id())) a->setEnabled(cmd->enabled());
    }
  }
}

// ---------------------------------------------------------------- geometry

void MivoMenuWindow::place_window() {
  MivoApp* app = mivo_app();
  MivoSettings defaults;
  const MivoSettings* s = app ? app_settings(app) : &defaults;
  uint32_t width = static_cast<uint32_t>(s->mv_width);
  uint32_t height = static_cast<uint32_t>(s->mv_height);
  QRect desk(0, 0, 1024, 768);
  if (QScreen* screen = QGuiApplication::primaryScreen()) desk = screen->availableGeometry();
  const uint32_t desk_width = static_cast<uint32_t>(desk.width());
  const uint32_t desk_height = static_cast<uint32_t>(desk.height());
  if (width > desk_width) {
    width = desk_width / 2;
    if (app) app->set_mv_width(width);
  }
  if (height > desk_height) {
    height = desk_height / 2;
    if (app) app->set_mv_height(height);
  }
  // The kept size is the outer one, as stored: the inside is what is left once
  // the frame is known (now, or when the desktop first reports it).
  outer_size_ = QSize(static_cast<int>(width), static_cast<int>(height));
  resize(outer_size_);
  if (primary_) {
    int x = s->mv_x;
    int y = s->mv_y;
    if (desk.width() <= x) x = 0;
    if (desk.height() <= y) y = 0;
    // MvX and MvY hold where the frame was, in desktop coordinates.
    move(x, y);
  }
  show();
  apply_outer_size();
  fit_window_on_screen(this);
  raise();
}

void MivoMenuWindow::come_forward() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MivoMenuWindow::apply_outer_size() {
  if (!outer_size_.isValid()) return;
  const QSize extra = frameGeometry().size() - size();
  if (extra.isNull()) return;  // the frame is not known yet
  const QSize outer = outer_size_;
  outer_size_ = QSize();
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) request_window_size(this, inner_for_outer(outer, extra));
}

void MivoMenuWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!buttons_hidden_) {
    for (PushButton* button : push_buttons_) button->hide();
    buttons_hidden_ = true;
  }
  if (primary_ && initialized_ && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
    if (MivoApp* app = mivo_app()) {
      app->set_mv_width(static_cast<uint32_t>(frameGeometry().width()));
      app->set_mv_height(static_cast<uint32_t>(frameGeometry().height()));
    }
  }
}

void MivoMenuWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (windowState() & Qt::WindowMinimized) {
    for (ViewMsgWindow* viewer : viewers_) viewer->hide();
  } else if (!(windowState() & Qt::WindowMaximized)) {
    for (ViewMsgWindow* viewer : viewers_) {
      viewer->setAttribute(Qt::WA_ShowWithoutActivating, true);
      viewer->show();
      viewer->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
  }
}

void MivoMenuWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  apply_outer_size();
  if (!primary_ || !initialized_) return;
  if (MivoApp* app = mivo_app()) {
    const QRect frame = frameGeometry();
    app->set_mv_x(static_cast<int16_t>(frame.x()));
    app->set_mv_y(static_cast<int16_t>(frame.y()));
  }
}

void MivoMenuWindow::focusInEvent(QFocusEvent* event) {
  QMainWindow::focusInEvent(event);
  if (list_) list_->setFocus();
}

void MivoMenuWindow::mousePressEvent(QMouseEvent* event) {
  // Presses on the frame are swallowed while the window is busy.
  if (busy()) return;
  QMainWindow::mousePressEvent(event);
}

// ---------------------------------------------------------------- handlers

void MivoMenuWindow::run_binding(const char* name) {
  if (busy()) return;
  for (const auto& [id, binding] : handler_bindings_) {
    if (binding->name() == name) {
      binding->run();
      return;
    }
  }
}

void MivoMenuWindow::on_command_id(int id) {
  namespace ids = mbw_id;
  switch (id) {
    case ids::change_fonts:
      on_change_fonts();
      return;
    case ids::remove_deleted:
      on_remove_deleted();
      return;
    case ids::print:
      on_print();
      return;
    case ids::remove_cache:
      on_remove_cache();
      return;
    case ids::drag_switch:
      if (!busy() && list_) list_->set_drag_armed(!list_->drag_armed());
      return;
    case ids::help_contents:
    case ids::help:
    case ids::help_using:
    case ids::context_help:
      open_help(false);
      return;
    case ids::help_search:
      open_help(true);
      return;
    case ids::about:
      if (MivoApp* app = mivo_app()) app->show_about();
      return;
    case ids::exit:
      if (MivoApp* app = mivo_app()) app->on_exit();
      return;
    case ids::full_header:
    case ids::abbreviated_header:
    case ids::tool_stop:
      return;  // no handler in this window
    case ids::outbox:
      if (busy()) return;
      if (MivoApp* app = mivo_app()) app->outbox_session = session_;
      break;
    default:
      break;
  }
  if (busy()) return;
  for (const auto& [handler_id, binding] : handler_bindings_) {
    if (handler_id == id) {
      // The binding (and this window) may be gone when run returns.
      binding->run();
      return;
    }
  }
}

// ---------------------------------------------------------------- list font

ListFontDescription& MivoMenuWindow::list_font_description() { return g_font; }
ListFontDescription& MivoMenuWindow::saved_list_font_description() { return g_saved_font; }

void MivoMenuWindow::read_list_font(const char* section, ListFontDescription& font) {
  list_font_load(settings_file_path(), section ? section : list_font_section, &font);
}

void MivoMenuWindow::write_list_font(const char* section, const ListFontDescription& font,
                                     ListFontDescription& saved) {
  list_font_save(settings_file_path(), section ? section : list_font_section, font, &saved);
}

QFont MivoMenuWindow::font_from_description(const ListFontDescription& d) {
  if (d.height == 0) return columns_font();
  QFont font(QString::fromStdString(d.face_name.empty() ? std::string("System") : d.face_name));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch((d.pitch_and_family & 0x3) == 1);
  // A negative height is the character height, a positive one the cell height: both in pixels.
  const int pixels = d.height < 0 ? (d.height == INT32_MIN ? 72 : -d.height) : d.height;
  font.setPixelSize(std::clamp(pixels, 4, 72));
  if (d.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(d.weight, 1, 1000)));
  font.setItalic(d.italic != 0);
  font.setUnderline(d.underline != 0);
  return font;
}

ListFontDescription MivoMenuWindow::description_from_font(const QFont& font) {
  ListFontDescription d;
  const QFontInfo info(font);
  d.height = -std::max(1, info.pixelSize());
  d.weight = static_cast<int32_t>(font.weight());
  d.italic = font.italic() ? 1 : 0;
  d.underline = font.underline() ? 1 : 0;
  d.pitch_and_family = static_cast<uint8_t>(info.fixedPitch() ? 0x31 : 0x32);  // fixed/variable, modern/swiss
  std::string face = font.family().toStdString();
  face = std::string(utf8_prefix(face, list_font_face_max));
  d.face_name = face;
  return d;
}

bool MivoMenuWindow::apply_list_font(const QFont& chosen) {
  // The new font is made before the old one is given up; a font that cannot
  // be made leaves the list and the settings as they were.
  const QFont font(chosen);
  if (font.family().isEmpty()) return false;
  const ListFontDescription d = description_from_font(font);
  list_font_ = font;
  if (list_) list_->setFont(list_font_);
  g_font = d;
  for (auto it = viewers_.rbegin(); it != viewers_.rend(); ++it) {
    if (CViewMsgEdit* body = (*it)->body()) body->setFont(list_font_);
  }
  write_list_font(list_font_section, g_font, g_saved_font);
  return true;
}

void MivoMenuWindow::on_change_fonts() {
  ++font_dialog_depth_;
  if (font_dialog_depth_ > 1) {
    --font_dialog_depth_;
    return;
  }
  // The list is laid out in columns: only fixed-pitch families are offered. The
  // filter is set before the current font, as a dialog made with a font keeps
  // the family list it filled then; a desktop's own chooser ignores the filter.
  QFontDialog dialog(this);
  dialog.setOptions(QFontDialog::MonospacedFonts | QFontDialog::ScalableFonts | QFontDialog::DontUseNativeDialog);
  dialog.setCurrentFont(list_ ? list_->font() : font_from_description(ListFontDescription{}));
  QPointer<MivoMenuWindow> self(this);
  const int answer = exec_dialog(&dialog);
  if (!self) return;
  if (answer == QDialog::Accepted) apply_list_font(dialog.selectedFont());
  --font_dialog_depth_;
}

// ---------------------------------------------------------------- viewers and child windows

ViewMsgWindow* MivoMenuWindow::reusable_viewer() {
  if (!reusable_viewer_) {
    auto* viewer = new ViewMsgWindow("Message_View", session_, this, true);
    viewer->create();
    reusable_viewer_ = viewer;
    add_viewer(viewer);
  }
  return reusable_viewer_;
}

ViewMsgWindow* MivoMenuWindow::new_viewer() {
  auto* viewer = new ViewMsgWindow("Message_View", session_, this, false);
  viewer->create();
  viewer->focus_body();
  add_viewer(viewer);
  return viewer;
}

void MivoMenuWindow::add_viewer(ViewMsgWindow* viewer) {
  if (!viewer) return;
  if (std::find(viewers_.begin(), viewers_.end(), viewer) != viewers_.end()) return;
  viewers_.push_back(viewer);
  if (CViewMsgEdit* body = viewer->body()) {
    if (g_font.height != 0) body->setFont(list_font_);
  }
}

void MivoMenuWindow::remove_viewer(ViewMsgWindow* viewer) {
  if (viewer == reusable_viewer_) reusable_viewer_ = nullptr;
  auto it = std::find(viewers_.begin(), viewers_.end(), viewer);
  if (it != viewers_.end()) viewers_.erase(it);
}

// built with the aliases window
AliasesDialog* MivoMenuWindow::aliases_dialog() {
  if (!aliases_) aliases_ = new AliasesDialog("Aliases", this);
  return aliases_;
}
// The Mailboxes window, made (and shown) on first use.
MailBoxesDialog* MivoMenuWindow::mailboxes_dialog() {
  if (!mailboxes_) {
    mailboxes_ = new MailBoxesDialog("MailBoxes", this);
    mailboxes_->initialize();
  }
  return mailboxes_;
}

void MivoMenuWindow::enqueue_sendwin(SendMsgWindow* window) { compose_queue_.push_back(window); }

void MivoMenuWindow::dequeue_sendwin(SendMsgWindow* window) {
  auto it = std::find(compose_queue_.begin(), compose_queue_.end(), window);
  if (it == compose_queue_.end()) {
    std::fputs("dequeue_sendwin: queue corrupted\n", stderr);
    std::abort();
  }
  compose_queue_.erase(it);
}

void MivoMenuWindow::set_current_saved_view(SavedView* view, const char* name) {
  current_saved_view_ = view;
  current_saved_view_name_ = name ? name : "";
}

const char* MivoMenuWindow::saved_view_name() {
  return current_saved_view_ ? current_saved_view_name_.c_str() : nullptr;
}

// ---------------------------------------------------------------- the message list for the session

void MivoMenuWindow::expunge_msgno(long msgno) {
  const long rows_before = shown_lines_;
  if (list_) list_->expunge_msgno(msgno);
  // Rows the server took away under an operation: once it is over the status
  // line says what the window shows, whatever the operation said last.
  if (shown_lines_ != rows_before && !status_stale_) {
    status_stale_ = true;
    refresh_stale_status(0);
  }
  // Viewers, their panes and attachment windows hold message numbers too.
  for (ViewMsgWindow* viewer : viewers_)
    if (viewer) viewer->message_expunged(msgno);
}

void MivoMenuWindow::refresh_stale_status(int delay_ms) {
  QTimer::singleShot(delay_ms, this, [this] {
    if (!status_stale_) return;  // the view was listed again meanwhile
    if (busy()) return;           // the end of the busy state asks again
    MivoApp* app = mivo_app();
    if ((app && app->busy()) || session_network_wait_under_way()) {
      refresh_stale_status(200);
      return;
    }
    status_stale_ = false;
    // An error the session put there stays until the next view.
    if (session_ && !session_->error_shown) session_->show_status();
  });
}

MivoMenuWindow::ViewedMessages MivoMenuWindow::viewed_messages() const {
  ViewedMessages viewed;
  MAIL_STREAM* stream = session_ ? session_->stream : nullptr;
  if (!stream) return viewed;
  viewed.uid_validity = stream->uid_validity;
  for (ViewMsgWindow* viewer : viewers_) {
    const long m = viewer ? viewer->msgno() : 0;
    if (m > 0 && m <= static_cast<long>(stream->nmsgs))
      viewed.shown.emplace_back(viewer, mail_uid(stream, static_cast<uint32_t>(m)));
  }
  return viewed;
}

void MivoMenuWindow::find_viewed_messages(const ViewedMessages& viewed) {
  MAIL_STREAM* stream = session_ ? session_->stream : nullptr;
  // Another UID validity: the UIDs name other messages now, none of the shown ones is there.
  const bool same_mailbox = stream && stream->uid_validity == viewed.uid_validity;
  for (const auto& [viewer, uid] : viewed.shown) {
    if (!viewer || uid == 0) continue;
    viewer->message_moved(same_mailbox ? static_cast<long>(mail_msgno_for_uid(stream, uid)) : 0);
  }
}

long MivoMenuWindow::top_msgno() {
  if (!list_ || list_->count() <= 0) return 0;
  return list_->top_msgno();
}

void MivoMenuWindow::scroll_to_end() {
  if (list_) list_->scroll_to_end();
}

// Every viewer's attachment pane learns the offline state (the reusable viewer is one of them).
void MivoMenuWindow::viewers_offline() {
  for (ViewMsgWindow* viewer : viewers_) {
    if (ViewAttachArea* pane = viewer ? viewer->attach_pane() : nullptr) pane->session_went_offline();
    if (viewer) viewer->update_actions();  // a window left on its cache alone takes no change
  }
}
void MivoMenuWindow::mailboxes_set_connected(bool connected) {
  if (mailboxes_) mailboxes_->set_connected(connected);
}
