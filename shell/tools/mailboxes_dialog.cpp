/*
 * A top-level window that lists the mailboxes under a host:directory text. Its menu,
 * fixed-geometry controls and drop target are built once, by initialize, and closing it only hides
 * it. list_now turns the edit's text into a listing request and asks the owner window's session
 * for all or subscribed names. It then drops the program's own files, adds a navigation entry and
 * fills the list; row_names_ keeps each row's full name, index for index. Open, subscribe,
 * unsubscribe, remove, create and dropped-message transfer all act on a mailbox name converted to
 * server form, each under a DoitGuard. Opening either descends into a directory or shows the
 * mailbox in a MivoMenuWindow, opened from the server or restored from its cache.
 */
#include "shell/tools/mailboxes_dialog.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstring>

#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/connect_commands.h"
#include "shell/commands/mivo_cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/drop_target.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_index.h"
#include "shell/tools/program_files.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_names.h"
#include "shell/tools/prompt_dialog.h"

namespace {

// The directory edit's text is read up to this many characters.
constexpr int directory_text_max = 250;

// The wait cursor for one scope.
class WaitCursor {
 public:
  // The override cursor is set for the object's lifetime. Copying is deleted so each set has
  // exactly one restore.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// A missing session counts as offline.
bool session_offline(MailSession* session) { return !session || session->offline; }

// Converts edges to a QRect. For example, (5, 5, 305, 25) gives a rectangle 300 wide and 20 high.
QRect rect_of(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

// A local path's folder part without the final "/" ("/a/b/" -> "/a/b"), or "".
std::string directory_without_slash(const std::string& name) {
  // A name that is too short, not absolute, or without a final slash gives "". remove_mailbox then
  // has no folder to try.
  if (name.size() < 2 || name[0] != '/' || name.back() != '/') return {};
  return name.substr(0, name.size() - 1);
}

// Creates the missing folders above a local mailbox path, one level after another.
bool make_missing_folders(const std::string& path) {
  // The search starts at 1, so the root "/" is never created. For "/m/x/box" it checks "/m" and
  // "/m/x", and never makes "box" itself. The result is true only when at least one folder was
  // made, so a retry follows only a real change.
  size_t slash = path.find('/', 1);
  bool made = false;
  while (slash != std::string::npos) {
    const std::string folder = path.substr(0, slash);
    if (!fs_is_directory(folder)) {
      if (!fs_mkdir(folder, 0700)) return false;
      made = true;
    }
    slash = path.find('/', slash + 1);
  }
  return made;
}

}  // namespace

MailBoxesDialog::MailBoxesDialog(const char* name, MivoMenuWindow* owner)
    : QMainWindow(owner, Qt::Window), name_(name ? name : ""), owner_(owner) {
  setObjectName(QString::fromUtf8(name_.c_str()));
}

MailBoxesDialog::~MailBoxesDialog() = default;

void MailBoxesDialog::initialize() {
  // Runs once. show_for and list_now both call it before they need the controls.
  if (initialized_) return;
  initialized_ = true;
  setWindowTitle("MailBoxes...");
  build_menu();
  build_controls();
  setFixedSize(fixed_width, fixed_height);
  // The edit shows the display form, while current_directory_ keeps the internal form.
  const std::string directory = initial_directory();
  directory_edit_->setText(QString::fromStdString(to_display_name(directory)));
  current_directory_ = directory;
  // Nothing is selected yet, so Open and the selection actions start disabled.
  update_selection_state();
  show();
}

void MailBoxesDialog::build_menu() {
  QMenu* mailbox = menuBar()->addMenu("&MailBox");
  QAction* open = mailbox->addAction("&Open");
  QAction* create = mailbox->addAction("&Create");
  mailbox->addSeparator();
  QAction* subscribe_item = mailbox->addAction("&Subscribe");
  QAction* unsubscribe_item = mailbox->addAction("&UnSubscribe");
  QMenu* edit = menuBar()->addMenu("&Edit");
  QAction* remove = edit->addAction("&Delete");
  connect(open, &QAction::triggered, this, [this] { on_open(); });
  connect(create, &QAction::triggered, this, [this] { create_mailbox(); });
  connect(subscribe_item, &QAction::triggered, this, [this] { subscribe(); });
  connect(unsubscribe_item, &QAction::triggered, this, [this] { unsubscribe(); });
  connect(remove, &QAction::triggered, this, [this] { remove_mailbox(); });
  // These four actions need a selected row. Create is left out and stays enabled.
  selection_actions_ = {open, subscribe_item, unsubscribe_item, remove};
}

void MailBoxesDialog::build_controls() {
  auto* central = new QWidget(this);
  central->setAutoFillBackground(true);
  QPalette palette = central->palette();
  palette.setColor(QPalette::Window, QColor(0xc0, 0xc0, 0xc0));
  central->setPalette(palette);
  QFont font("Arial");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  central->setFont(font);

  auto* label = new QLabel("Host:Directory", central);
  label->setGeometry(rect_of(5, 5, 305, 25));
  directory_edit_ = new QLineEdit(central);
  directory_edit_->setObjectName("directory");
  directory_edit_->setGeometry(rect_of(5, 28, 305, 48));
  directory_edit_->setMaxLength(directory_text_max);
  mailbox_list_ = new QListWidget(central);
  mailbox_list_->setObjectName("mailboxes");
  mailbox_list_->setGeometry(rect_of(5, 55, 305, 270));
  mailbox_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  mailbox_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mailbox_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  // Places a push button by its left, top, right and bottom edges.
  auto button = [central](const char* text, int l, int t, int r, int b) {
    auto* push = new QPushButton(text, central);
    push->setGeometry(rect_of(l, t, r, b));
    return push;
  };
  subscribe_button_ = button("Subscribe", 5, 247, 80, 266);
  unsubscribe_button_ = button("Unsubscribe", 83, 247, 173, 266);
  remove_button_ = button("Remove", 176, 247, 250, 266);
  create_button_ = button("Create...", 83, 269, 173, 288);
  // These four buttons stay hidden; the same operations remain reachable from the menu.
  for (QPushButton* hidden : {subscribe_button_, unsubscribe_button_, remove_button_, create_button_}) hidden->hide();
  subscribed_radio_ = new QRadioButton("List Subscribed Mailboxes Only", central);
  subscribed_radio_->setGeometry(rect_of(5, 273, 305, 292));
  subscribed_radio_->setChecked(true);
  all_radio_ = new QRadioButton("List All Mailboxes", central);
  all_radio_->setGeometry(rect_of(5, 295, 305, 314));
  list_button_ = button("List", 25, 320, 95, 340);
  open_button_ = button("Open", 108, 320, 183, 340);
  cancel_button_ = button("Cancel", 196, 320, 270, 340);
  setCentralWidget(central);

  connect(open_button_, &QPushButton::clicked, this, [this] { on_open(); });
  connect(mailbox_list_, &QListWidget::itemDoubleClicked, this, [this] { on_open(); });
  connect(mailbox_list_, &QListWidget::itemSelectionChanged, this, [this] { update_selection_state(); });
  connect(subscribe_button_, &QPushButton::clicked, this, [this] { subscribe(); });
  connect(unsubscribe_button_, &QPushButton::clicked, this, [this] { unsubscribe(); });
  connect(remove_button_, &QPushButton::clicked, this, [this] { remove_mailbox(); });
  connect(create_button_, &QPushButton::clicked, this, [this] { create_mailbox(); });
  connect(list_button_, &QPushButton::clicked, this, [this] { list_mailboxes(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] { hide(); });
  // Mode 0 lists all mailboxes and mode 1 only subscribed ones. Each toggle turns one radio off
  // and the other on, and only the one turned on acts.
  connect(all_radio_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_list_mode(0);
  });
  connect(subscribed_radio_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_list_mode(1);
  });

  // Messages dropped on the list arrive at transfer_messages, which uses the currently selected
  // row as the destination.
  drop_target_ = new MailBoxDropTarget(mailbox_list_->viewport());
  drop_target_->set_receiver([this](const DragRecord& record, Qt::DropAction) { transfer_messages(record); });
}

void MailBoxesDialog::closeEvent(QCloseEvent* event) {
  // Closing only hides: the window lives as long as its owner.
  event->ignore();
  hide();
}

void MailBoxesDialog::update_selection_state() {
  // A current row alone is not enough: a cleared selection can leave one. So both a current row
  // and a selected item are required.
  const bool selected = mailbox_list_ && mailbox_list_->currentRow() >= 0 && !mailbox_list_->selectedItems().isEmpty();
  if (open_button_) open_button_->setEnabled(selected);
  for (QAction* item : selection_actions_) item->setEnabled(selected);
}

bool MailBoxesDialog::effective_subscribed() const {
  // True when subscribed listing is chosen, or whenever the owner's session is missing or offline.
  return subscribed_chosen_ || session_offline(owner_ ? owner_->session() : nullptr);
}

MivoMenuWindow* MailBoxesDialog::last_opened_window() const { return last_opened_.data(); }

// The connection state is accepted and ignored.
void MailBoxesDialog::set_connected(bool) {}

void MailBoxesDialog::owner_status(const char* text) {
  if (owner_) owner_->set_status(text_hook(text));
}

std::string MailBoxesDialog::server_form(const std::string& internal) const {
  MailSession* session = owner_ ? owner_->session() : nullptr;
  // Without a session, "/" is the folder delimiter.
  return to_server_form(internal, session ? session->folder_delimiter : '/');
}

std::vector<std::string> MailBoxesDialog::to_window_names(const std::vector<std::string>& names, bool server) const {
  MailSession* session = owner_ ? owner_->session() : nullptr;
  const char delimiter = session ? session->folder_delimiter : '/';
  std::vector<std::string> shown;
  shown.reserve(names.size());
  // Server names come back in window form. Sorting and removing duplicates merges names that
  // convert to the same text.
  for (const std::string& name : names) shown.push_back(server ? from_server_form(name, delimiter) : name);
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  return shown;
}

// ---------------------------------------------------------------- the directory shown

std::string MailBoxesDialog::initial_directory() const {
  MailSession* session = owner_ ? owner_->session() : nullptr;
  const std::string mailbox = session ? session->mailbox : std::string();
  // A local mailbox path gives its folder with the final slash, so "/home/u/mail/inbox" gives
  // "/home/u/mail/".
  if (!mailbox.empty() && mailbox[0] != '{') {
    const size_t slash = mailbox.rfind('/');
    if (slash != std::string::npos) return mailbox.substr(0, slash + 1);
  }
  // With no owner, or for the primary window, the directory comes from the mail files setting, or
  // its default when the setting is empty.
  if (!owner_ || owner_->primary()) {
    MivoApp* app = mivo_app();
    std::string files = app ? app->settings().mail_files.working : std::string();
    if (files.empty()) files = settings_default_mail_files();
    return to_internal_name(files);
  }
  // Otherwise the session's mailbox name, converted from server form with the session's delimiter.
  return from_server_form(mailbox, session ? session->folder_delimiter : '/');
}

void MailBoxesDialog::show_for() {
  // Each showing resets the edit to the initial directory, but does not list again.
  if (!initialized_) initialize();
  const std::string directory = initial_directory();
  directory_edit_->setText(QString::fromStdString(to_display_name(directory)));
  show();
  // Fitted on screen before being raised and focused.
  fit_window_on_screen(this);
  raise();
  activateWindow();
  setFocus();
}

// ---------------------------------------------------------------- listing

void MailBoxesDialog::list_mailboxes() {
  // The listing talks to the server.
  DoitGuard guard("MailBoxesDialog::list_mailboxes()");
  // When the guard refuses, nothing is listed and the rows stay as they were.
  if (guard.refused()) return;
  list_now();
}

void MailBoxesDialog::list_now() {
  if (!initialized_) initialize();
  // Cleared first, so an empty edit or a refused request leaves no stale names.
  listed_names_.clear();
  const std::string text = directory_edit_->text().left(directory_text_max).toStdString();
  if (text.empty()) return;
  // A refused request with an empty error message returns without any box.
  const ListingRequest request = listing_request(text);
  if (!request.ok) {
    if (!request.error.empty()) message_box(text_hook(request.error), BoxKind::stop_ok, this);
    return;
  }
  MailSession* session = owner_ ? owner_->session() : nullptr;
  std::vector<std::string> names;
  // Cleared before listing, so the report at the end covers only this listing.
  if (session) session->unreadable_folder_names.clear();
  {
    WaitCursor wait;
    const bool offline = session_offline(session);
    // Offline and listing all: a local directory is listed with its raw pattern, while a server
    // one only gets a status message. In every other case the pattern goes in server form, and the
    // names come back through to_window_names.
    if (!session) {
      // A window without a session lists nothing.
    } else if (!request.server && offline && !subscribed_chosen_) {
      names = session->list_all(request.pattern.c_str());
    } else if (request.server && offline && !subscribed_chosen_) {
      owner_status("Recording changes until you connect to the network");
    } else if (effective_subscribed()) {
      names = to_window_names(session->list_subscribed(server_form(request.pattern).c_str()), request.server);
    } else {
      names = to_window_names(session->list_all(server_form(request.pattern).c_str()), request.server);
    }
  }
  // The program's own files lie in its directory beside the user's mailboxes.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return !is_server_name(n) && is_program_file(n); }),
              names.end());
  listed_names_ = names;
  // The navigation entry is inserted at its lower_bound position, and only when it is not already
  // listed.
  const std::string entry = navigation_entry(text, request.root);
  auto at = std::lower_bound(listed_names_.begin(), listed_names_.end(), entry);
  if (at == listed_names_.end() || *at != entry) listed_names_.insert(at, entry);
  // current_directory_ takes the request's directory only after a successful listing.
  current_directory_ = request.directory;

  mailbox_list_->clear();
  row_names_.clear();
  // row_names_ grows in step with the list, so a row index finds its full name.
  for (const ListedRow& row : listed_rows(listed_names_, current_directory_)) {
    mailbox_list_->addItem(QString::fromStdString(row.shown));
    row_names_.push_back(row.full);
  }
  // The new listing starts with nothing selected, which disables the selection actions.
  mailbox_list_->setCurrentRow(-1);
  mailbox_list_->clearSelection();
  update_selection_state();
  // Unreadable folders are reported once, after the list is filled.
  if (session && !session->unreadable_folder_names.empty())
    message_box(text_hook(unreadable_names_text(session->unreadable_folder_names)), BoxKind::stop_ok, this);
}

void MailBoxesDialog::set_list_mode(int mode) {
  // setChecked below fires the radios' toggled signals, which call this method again. The flag
  // stops that second call from listing a second time.
  if (mode_changing_) return;
  mode_changing_ = true;
  subscribed_chosen_ = mode == 1;
  if (all_radio_ && subscribed_radio_) {
    all_radio_->setChecked(mode == 0);
    subscribed_radio_->setChecked(mode == 1);
  }
  list_mailboxes();
  mode_changing_ = false;
}

// Selects the first row whose shown text matches exactly.
bool MailBoxesDialog::select_row(const std::string& text) {
  if (!mailbox_list_) return false;
  for (int i = 0; i < mailbox_list_->count(); ++i) {
    if (mailbox_list_->item(i)->text().toStdString() == text) {
      mailbox_list_->setCurrentRow(i);
      mailbox_list_->item(i)->setSelected(true);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- the selected row

std::optional<std::string> MailBoxesDialog::selected_or_report(const char* what) {
  const int row = mailbox_list_ ? mailbox_list_->currentRow() : -1;
  // The row must also fall inside row_names_, as well as being current and selected.
  const bool selected = row >= 0 && row < static_cast<int>(row_names_.size()) && !mailbox_list_->selectedItems().isEmpty();
  if (!selected) {
    // For example, "Remove : No mailbox selected." With no what, the status reads "No mailbox
    // selected".
    const std::string text = what ? std::string(what) + " : No mailbox selected." : std::string("No mailbox selected");
    owner_status(text.c_str());
    return std::nullopt;
  }
  const std::string& name = row_names_[static_cast<size_t>(row)];
  // A name containing a backslash is refused with a box and gives no name.
  if (name.find('\\') != std::string::npos) {
    message_box(text_hook(backslash_text), BoxKind::stop_ok, this);
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> MailBoxesDialog::selected_name() { return selected_or_report(nullptr); }

void MailBoxesDialog::on_open() {
  std::optional<std::string> name = selected_name();
  if (name) action(*name);
}

// ---------------------------------------------------------------- opening

void MailBoxesDialog::action(const std::string& name) {
  DoitGuard guard("MailBoxesDialog::action()");
  if (guard.refused()) return;
  // When the name leads to a directory, the window moves there and lists it instead of opening
  // anything.
  if (std::optional<std::string> directory = chosen_directory(name, current_directory_)) {
    current_directory_ = *directory;
    directory_edit_->setText(QString::fromStdString(to_display_name(*directory)));
    // The guard is held already: list without taking it again.
    list_now();
    return;
  }
  {
    // The wait cursor covers only the opening.
    WaitCursor wait;
    open_in_new_window(name);
  }
  // The selection is cleared after an open, whatever its outcome.
  if (mailbox_list_) {
    mailbox_list_->clearSelection();
    mailbox_list_->setCurrentRow(-1);
  }
  update_selection_state();
}

bool MailBoxesDialog::open_in_new_window(const std::string& name) {
  // The program's own files are never opened as mailboxes.
  if (!is_server_name(name) && is_program_file(name)) {
    message_box(text_hook(program_file_refusal(to_display_name(name))), BoxKind::stop_ok, this);
    return false;
  }
  MivoApp* app = mivo_app();
  // The server form is also the key used to find an already open window.
  const std::string mailbox = server_form(name);
  const bool local = !is_server_name(name);
  // One window per mailbox, under whatever name it is asked for: a second stream
  // would share the mailbox's cache and recording files, and a playback in one
  // window would remove the recording the other still writes into. The open window
  // comes forward instead.
  if (MivoMenuWindow* open = app ? app->window_of_mailbox(mailbox) : nullptr) {
    open->come_forward();
    // last_opened_ points to the window that came forward, just as it would to a new one.
    last_opened_ = open;
    return true;
  }
  auto* window = new MivoMenuWindow("Mail_View");
  window->initialize();
  MailSession* session = window->session();
  session->set_mailbox(mailbox.c_str());
  window->set_title(session->mailbox.c_str(), session->host());
  window->disable_busy_commands();
  const bool connected = app && app->connected();
  // cached applies only to server mailbox names. changes_wait means the session is connected while
  // recorded changes are waiting on this mailbox's cache.
  const bool cached = !local && session->has_cache_file(mailbox.c_str());
  // Changes recorded on the cache wait: it opens from there, and plays them back as Connect does.
  const bool changes_wait = connected && !local && session->offline_state.recording_waits_on_cache();

  // Open directly when connected with nothing waiting, when local, or when there is no cache.
  // Otherwise restore from the cache. For example, a disconnected server mailbox with a cache file
  // takes the cache branch.
  if ((connected && !changes_wait) || local || !cached) {
    const bool debug = app && app->settings().debug != 0;
    if (!session->open(debug, false, false)) {
      // The connection says nothing about a local file that would not open.
      const char* form = local       ? "Could not open mailbox: %s"
                         : connected ? "Connected. Could not open mailbox: %s"
                                     : "Disconnected Mode. Could not open REMOTE mailbox: %s";
      // snprintf cuts a longer name so the message fits the buffer.
      char text[1200];
      std::snprintf(text, sizeof text, form, to_display_name(name).c_str());
      message_box(text_hook(text), BoxKind::stop_ok, this);
      // On failure the new window is deleted, and last_opened_ keeps its earlier value.
      delete window;
      return false;
    }
    // Only a server mailbox makes the program connected: a local one says
    // nothing about the network, and outgoing mail must still be queued.
    if (!local && app) app->set_connected(true);
    // A local mailbox, or no application, counts as online. Otherwise the playback's result
    // decides.
    const bool online = local || !app || app->play_back_left_without_cache(window);
    window->set_shown_lines(session->message_count);
    // All runs without its guard, because this path already holds one.
    if (Cmd* all = window->command("All")) {
      all->enable();
      all->run_unguarded();
    }
    if (online) {  // else the replay's cut left the window recording, as Connect would
      window->start_timer();
      window->enable_busy_commands();
    }
    // The search and views windows list the open mailboxes.
    if (app) app->refresh_search_windows();
    window->disable_command("Properties");
    // A local path has no connection to drop, so Disconnect is disabled.
    if (!name.empty() && name[0] == '/') window->disable_command("Disconnect");
    session->show_status();
  } else {
    // A failed restore deletes the window just as a failed open does.
    if (!session->restore_cache(mailbox.c_str())) {
      char text[1200];
      std::snprintf(text, sizeof text, "Disconnected Mode. Could not open REMOTE mailbox: %s", to_display_name(name).c_str());
      message_box(text_hook(text), BoxKind::stop_ok, this);
      delete window;
      return false;
    }
    window->set_status(text_hook("We are initially Disconnected"));
    // The session is marked offline, and every busy level still held is ended.
    session->offline_state.move(OfflineMove::went_offline);
    while (window->busy()) window->end_busy();
    window->disable_command("Disconnect");
    window->enable_command("Connect");
    if (Cmd* all = window->command("All")) {
      all->enable();
      all->run_unguarded();
    }
    window->enable_busy_commands();
    window->disable_online_commands();
    if (app) app->refresh_search_windows();
    if (changes_wait) {
      // Straight to the doit: the guard is held already.
      if (auto* connect = dynamic_cast<ConnectCmd*>(window->command("Connect"))) connect->doit();
    }
  }
  last_opened_ = window;
  return true;
}

// ---------------------------------------------------------------- subscriptions

void MailBoxesDialog::subscribe() {
  DoitGuard guard("MailBoxesDialog::subscribe()");
  if (guard.refused()) return;
  std::optional<std::string> name = selected_or_report("Subscribe");
  if (!name) return;
  MailSession* session = owner_ ? owner_->session() : nullptr;
  // Clearing first makes session_last_refusal report only this call's refusal.
  session_clear_refusal();
  // A missing session counts as a failed subscription.
  const bool ok = session && session->subscribe(server_form(*name).c_str());
  // A refusal is told as one, not as a subscription.
  const std::string text = std::string(ok ? "Subscribed to" : "Could not subscribe to") + " " + to_display_name(*name);
  owner_status(text.c_str());
  if (!ok) message_box(text_hook(refusal_box_text(text, session_last_refusal())), BoxKind::stop_ok, this);
}

void MailBoxesDialog::unsubscribe() {
  // The outcome and refusal are kept outside the guard's scope, because they are reported after
  // the listing.
  std::string outcome;
  std::string refusal;
  bool refused = false;
  {
    DoitGuard guard("MailBoxesDialog::unsubscribe()");
    if (guard.refused()) return;
    std::optional<std::string> name = selected_or_report("Unsubscribe");
    if (!name) return;
    MailSession* session = owner_ ? owner_->session() : nullptr;
    session_clear_refusal();
    const bool ok = session && session->unsubscribe(server_form(*name).c_str());
    outcome = std::string(ok ? "Unsubscribed to" : "Could not unsubscribe to") + " " + to_display_name(*name);
    refused = !ok;
    refusal = session_last_refusal();
  }
  // The listing writes the status line itself: the outcome goes after it.
  list_mailboxes();
  // Written after the listing, so it is the last thing on the status line.
  owner_status(outcome.c_str());
  if (refused) message_box(text_hook(refusal_box_text(outcome, refusal)), BoxKind::stop_ok, this);
}

// ---------------------------------------------------------------- removing and creating

void MailBoxesDialog::remove_mailbox() {
  bool listed_again = false;
  std::string outcome;
  {
    DoitGuard guard("MailBoxesDialog::remove_mailbox()");
    if (guard.refused()) return;
    std::optional<std::string> name = selected_or_report("Remove");
    if (!name) return;
    if (!is_server_name(*name) && is_program_file(*name)) {
      message_box(text_hook(program_file_refusal(to_display_name(*name))), BoxKind::stop_ok, this);
      return;
    }
    // Removing a mailbox under an open window would cut that window off.
    MivoApp* app = mivo_app();
    // The open-window test uses the same server-form key that opening uses.
    if (app && app->window_of_mailbox(server_form(*name))) {
      message_box(text_hook(to_display_name(*name) + " is open in a window: close that window first."),
                  BoxKind::stop_ok, this);
      return;
    }
    const std::string question = std::string("Do you really want to remove \n") + " " + to_display_name(*name);
    if (!ask_yes_no(text_hook(question), this)) return;
    MailSession* session = owner_ ? owner_->session() : nullptr;
    const std::string target = server_form(*name);
    session_clear_refusal();
    // The session delete is tried first. For a local folder name that ends in "/", rmdir is the
    // fallback.
    bool ok = session && session->delete_mailbox(target.c_str());
    const std::string refusal = session_last_refusal();
    if (!ok) {
      // A local folder: only an empty directory goes, never what it holds.
      const std::string folder = directory_without_slash(*name);
      if (!folder.empty() && fs_is_directory(folder) && ::rmdir(folder.c_str()) == 0) ok = true;
    }
    if (ok) {
      outcome = session_offline(session) ? "Remove mailbox recorded" : "Remove mailbox succeeded";
      // A removed mailbox is also unsubscribed; the unsubscribe result is not checked.
      if (session) session->unsubscribe(target.c_str());
      listed_again = true;
    } else {
      owner_status("Remove mailbox failed");
      message_box(text_hook(refusal_box_text("Remove mailbox failed!", refusal)), BoxKind::stop_ok, this);
    }
  }
  if (listed_again) {
    // The listing writes the status line itself: the outcome goes after it.
    list_mailboxes();
    owner_status(outcome.c_str());
  }
}

void MailBoxesDialog::create_mailbox() {
  bool listed_again = false;
  std::string outcome;
  {
    DoitGuard guard("MailBoxesDialog::create_mailbox()");
    if (guard.refused()) return;
    // The directory text is offered as the prompt's starting text.
    const std::string directory = directory_edit_ ? directory_edit_->text().toStdString() : std::string();
    if (directory.find('\\') != std::string::npos) {
      message_box(text_hook(backslash_text), BoxKind::stop_ok, this);
      return;
    }
    PromptDialog prompt(this);
    std::string typed;
    // Cancelling the prompt creates nothing and shows no message.
    if (prompt.run("Create Mailbox", directory, typed) != PromptDialog::ok_result) return;
    const CreateName checked = check_create_name(typed);
    if (!checked.ok) {
      message_box(text_hook(checked.error), BoxKind::stop_ok, this);
      return;
    }
    MailSession* session = owner_ ? owner_->session() : nullptr;
    const std::string target = server_form(checked.name);
    session_clear_refusal();
    bool ok = session && session->create_mailbox(target.c_str());
    // The create is retried only for a local name, and only when make_missing_folders made at
    // least one folder.
    if (!ok && session && !is_server_name(checked.name) && make_missing_folders(checked.name)) {
      session_clear_refusal();
      ok = session->create_mailbox(target.c_str());
    }
    if (ok) {
      outcome = session_offline(session) ? "Create mailbox recorded" : "Create mailbox succeeded";
      // A created mailbox is subscribed straight away; the subscribe result is not checked.
      session->subscribe(target.c_str());
      listed_again = true;
    } else {
      owner_status("Create mailbox failed");
      message_box(text_hook(refusal_box_text("Create mailbox failed!", session_last_refusal())), BoxKind::stop_ok,
                  this);
    }
  }
  if (listed_again) {
    list_mailboxes();
    owner_status(outcome.c_str());
  }
}

// ---------------------------------------------------------------- dropped messages

void MailBoxesDialog::transfer_messages(const DragRecord& record) {
  const int row = mailbox_list_ ? mailbox_list_->currentRow() : -1;
  // A drop needs a selected row in range as its destination.
  if (row < 0 || row >= static_cast<int>(row_names_.size()) || mailbox_list_->selectedItems().isEmpty()) {
    message_box(text_hook("No Receiving Mailbox Selected"), BoxKind::information_ok, this);
    return;
  }
  const std::string destination = row_names_[static_cast<size_t>(row)];
  // A full name ending in "/" is a directory and cannot receive messages.
  if (!destination.empty() && destination.back() == '/') {
    message_box(text_hook("Can Not Transfer to a Directory"), BoxKind::information_ok, this);
    return;
  }
  // Only drops of messages are handled, and only when the source list's window has a session.
  if (record.kind != DragRecord::messages) return;
  auto* source = qobject_cast<MsgScrollingList*>(record.source.data());
  MivoMenuWindow* from_window = source ? source->owner() : nullptr;
  MailSession* from = from_window ? from_window->session() : nullptr;
  if (!from) return;
  // The transfer goes over the network.
  DoitGuard guard("MailBoxesDialog::transfer_messages()");
  if (guard.refused()) return;
  std::vector<long> rows;
  if (!source->selected_rows(rows)) return;
  std::vector<long> msgnos;
  // Selected rows become message numbers. Rows that show no message are skipped.
  for (long r : rows) {
    MsgEntry* e = source->entry_at_row(r);
    if (e && e->shows_message()) msgnos.push_back(e->msgno);
  }
  if (msgnos.empty()) return;
  const std::string sequence = MailSession::sequence_text(msgnos.data(), msgnos.size());
  const std::string target = server_form(destination);
  // The delete-on-copy setting chooses between a move and a copy.
  const bool move = session_app().delete_on_copy();
  bool recorded = false;
  bool ok = false;
  {
    // The source window stays busy only while the move or copy runs.
    WindowBusy busy(from_window);
    ok = move ? from->move(sequence.c_str(), target.c_str(), recorded)
              : from->copy(sequence.c_str(), target.c_str(), recorded);
  }
  if (ok) {
    from_window->set_status(text_hook(session_offline(from) ? "Transfer recorded" : "Transfer completed"));
    // After a move, the source list adjusts its selection for the removed messages.
    if (move) source->update_selection_after_delete();
  } else {
    from_window->set_status(text_hook("Transfer failed"));
    message_box(text_hook("Transfer Failed"), BoxKind::information_ok, this);
  }
}
