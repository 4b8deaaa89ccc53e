/*
 * Keeps the Views window: the user views read from the views file plus two built-in views ("not in
 * views" and "new"), all counted against one target mailbox session. Counting first builds three
 * reference sets by running NEW, DELETED and UNSEEN through the session. The search filter then
 * evaluates each user view's parsed terms, and the view takes its result with those sets; "not in
 * views" is built last from the messages no user view holds. line_views_ maps each user list row
 * back to its view. Adding, editing, moving, deleting and separators rewrite the file at once, and
 * stale_ marks counts that must be redone before Display.
 */
#include "msgwindows/search/views_window.h"

#include <QAction>
#include <functional>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QBoxLayout>

#include "mailsession/mail_session.h"
#include "platform/app_directory.h"
#include "msgwindows/search/find_dialog.h"
#include "msgwindows/search/language/search_menu_window.h"
#include "msgwindows/search/search_window_style.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

// Status text on the target window while views are counted.
constexpr const char* updating_text = "Updating Views....";

// A null session, or one whose window is not a mailbox menu window, gives null; such sessions are
// never made the target.
MivoMenuWindow* window_of(MailSession* session) {
  return session ? dynamic_cast<MivoMenuWindow*>(session->window) : nullptr;
}

// The views are counted: the window's busy state ends and its status line
// describes its own view again instead of the update.
void end_updating(MivoMenuWindow* window, MailSession* session) {
  // A null window was never made busy, so there is nothing to end.
  if (!window) return;
  window->end_busy();
  if (session) session->show_status();
}

// A set holding the session's found set after one criteria search, sized to
// the mailbox; the session's remembered view is left as it was.
class CriteriaSet {
 public:
  // search_options is zeroed for this one run and restored after it. The found set is copied out
  // because the next run overwrites session->found. With a null session the set stays
  // zero-initialised.
  CriteriaSet(MailSession* session, const char* criteria) {
    if (!session) return;
    const long options = session->search_options;
    session->search_options = 0;
    session->run_view(criteria, nullptr, false, false);
    session->search_options = options;
    bitvec_init(&set, session->message_count);
    bitvec_copy(&set, &session->found);
  }
  // Copying is deleted so the bit buffer has one owner, which frees it.
  ~CriteriaSet() { bitvec_free(&set); }
  CriteriaSet(const CriteriaSet&) = delete;
  CriteriaSet& operator=(const CriteriaSet&) = delete;
  MsgBitVector set{};
};

// Watches a list's focus for the window.
class FocusWatch : public QObject {
 public:
  FocusWatch(QObject* parent, std::function<void()> on_focus) : QObject(parent), on_focus_(std::move(on_focus)) {}
  // on_focus runs on each FocusIn of a list this filter is installed on; the event is still passed
  // on, so the list keeps its normal focus handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) on_focus_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_focus_;
};

}  // namespace

// The three reference sets of one update, taken once.
struct ReferenceSets {
  // Members are built in declaration order, so NEW, DELETED and UNSEEN are each searched once. One
  // instance serves every view of an update.
  explicit ReferenceSets(MailSession* s) : new_set(s, "NEW"), deleted(s, "DELETED"), unseen(s, "UNSEEN") {}
  CriteriaSet new_set;
  CriteriaSet deleted;
  CriteriaSet unseen;
};

SavedSearchDialog::SavedSearchDialog(const char* name, QWidget* parent)
    : QMainWindow(parent), name_(name ? name : "") {
  setObjectName(QString::fromStdString(name_));
  MivoApp* app = mivo_app();
  // The first queued session with a mailbox window becomes the target. With none, the target stays
  // null, the file is still read and every view stays empty.
  if (app) {
    for (MailSession* s : app->mailbox_queue())
      if (window_of(s)) {
        target_session_ = s;
        target_window_ = window_of(s);
        break;
      }
    views_path_ = app->views_path();
    // Auto update starts on only when the fast_net setting is non-zero.
    auto_update_ = app->settings().fast_net != 0;
  }
  // Start-up sets the application's path; before it the file is still the one
  // in the program directory.
  if (views_path_.empty()) views_path_ = app_directory() + "/mivossf";
  // The search helper must exist before load_views, which parses every view through its filter.
  search_ = std::make_unique<MenuWindowSearch>(target_session_, target_window_);
  // The built-in "not in views" view has no expression and is filled from the messages outside all
  // user views; "new" runs the NEW criteria.
  not_in_views_ = std::make_unique<SavedView>(not_in_views_name, "");
  new_view_ = std::make_unique<SavedView>(new_view_name, "NEW");
  load_views();
}

SavedSearchDialog::~SavedSearchDialog() {
  if (MivoApp* app = mivo_app()) {
    // Clearing the application's pointer first keeps it from handing out this window while it is
    // destroyed.
    app->forget_views_window(this);
    // No mailbox window may keep naming a view that goes now.
    for (MivoMenuWindow* w : app->mailbox_windows()) w->set_current_saved_view(nullptr, nullptr);
  }
}

bool SavedSearchDialog::display_deleted() const {
  MivoApp* app = mivo_app();
  // With no application, deleted messages count as displayed.
  return app ? app->settings().display_deleted != 0 : true;
}

// Zero with no target, so views cleared with it hold empty sets.
int32_t SavedSearchDialog::message_count() const { return target_session_ ? target_session_->message_count : 0; }

// ---- loading ----

void SavedSearchDialog::load_views() {
  if (target_window_) {
    // The busy state begun here is ended by end_updating once the file is read.
    target_window_->begin_busy();
    target_window_->set_status(updating_text);
  }
  // Both built-in views are sized to the current mailbox before read_views_file fills them.
  not_in_views_->clear(message_count());
  new_view_->clear(message_count());
  read_views_file();
  end_updating(target_window_, target_session_);
  // create builds the window once; the list buttons start disabled because no user line is
  // selected yet.
  create();
  set_list_buttons(false);
}

void SavedSearchDialog::parse_view(SavedView* view) {
  SearchFilter& filter = search_->filter();
  // The expression is cleaned before parsing so the stored and the parsed text agree.
  view->expression = views_file_clean_expression(view->expression);
  filter.set_expression(view->expression.c_str());
  // Only a successful parse hands terms over; a view that does not parse holds
  // none, lists nothing and is never evaluated.
  view->valid = filter.parse();
  view->terms = view->valid ? filter.take_terms() : FilterTermList{};
  if (!view->valid) view->clear(message_count());
}

void SavedSearchDialog::read_views_file() {
  std::vector<ViewsFileEntry> entries;
  uint64_t size = 0;
  // Progress is counted in entry line lengths against size + 1, so a size of zero still gives a
  // total of one.
  const ViewsFileStatus status = views_file_read(views_path_, &entries, {}, &size);
  // A missing file simply means no user views; only an unreadable one is reported.
  if (status == ViewsFileStatus::missing) return;
  if (status == ViewsFileStatus::unreadable) {
    message_box("Cannot open file " + views_path_, BoxKind::stop_ok, this);
    return;
  }
  if (target_window_) {
    target_window_->set_progress_total(static_cast<long>(size + 1));
    target_window_->set_progress_count(0);
  }
  std::unique_ptr<ReferenceSets> sets;
  // Reference sets are taken only with a target mailbox window. Without them each view is parsed
  // but left cleared to the mailbox size.
  if (target_session_ && target_window_) sets = std::make_unique<ReferenceSets>(target_session_);
  long done = 0;
  for (const ViewsFileEntry& e : entries) {
    SavedView* view = views_.append(std::make_unique<SavedView>(e.name, e.expression, e.separator));
    // Separators carry no expression and are neither parsed nor counted.
    if (!view->separator) {
      parse_view(view);
      if (view->valid && sets)
        evaluate_user_view(view, false, &sets->new_set.set, &sets->unseen.set, &sets->deleted.set);
      else
        view->clear(message_count());
    }
    done += static_cast<long>(views_file_line(e).size());
    if (target_window_) target_window_->set_progress_count(done);
  }
  // "not in views" is counted after the loop because it needs every user view's set.
  if (sets) update_not_in_views(&sets->new_set.set, &sets->unseen.set, &sets->deleted.set);
}

// ---- counting ----

void SavedSearchDialog::take_reference_sets(MsgBitVector* new_set, MsgBitVector* deleted, MsgBitVector* unseen) {
  ReferenceSets sets(target_session_);
  // Each output that is not null is freed, resized to the source's bit count and copied into. A
  // caller may pass vectors used before, or null for any set it does not want.
  auto take = [](MsgBitVector* out, const MsgBitVector& in) {
    if (!out) return;
    bitvec_free(out);
    bitvec_init(out, in.bit_count);
    bitvec_copy(out, &in);
  };
  take(new_set, sets.new_set.set);
  take(deleted, sets.deleted.set);
  take(unseen, sets.unseen.set);
}

void SavedSearchDialog::evaluate_user_view(SavedView* view, bool show, const MsgBitVector* new_set,
                                           const MsgBitVector* unseen, const MsgBitVector* deleted) {
  if (!view || view->separator) return;
  // A view that failed to parse, holds no terms or has no mailbox window ends with an empty set
  // sized to the mailbox, not with old counts.
  if (!view->valid || !view->terms || !target_window_) {
    view->clear(message_count());
    return;
  }
  SearchFilter& filter = search_->filter();
  filter.set_expression(view->expression.c_str());
  // The target is told which view is evaluated before the filter runs; the view then takes the
  // result together with the reference sets and the display_deleted setting.
  search_->target().set_saved_view(view);
  MsgBitVector* result = filter.evaluate(view->terms.get(), false, show, view->name.c_str());
  view->take_result(result, new_set, unseen, deleted, display_deleted());
}

void SavedSearchDialog::update_not_in_views(const MsgBitVector* new_set, const MsgBitVector* unseen,
                                            const MsgBitVector* deleted) {
  const bool dd = display_deleted();
  // NEW's own set serves as both result and new set; the three counts are then overwritten with
  // one visible count, since each of its messages is new and unread.
  new_view_->take_result(new_set, new_set, unseen, deleted, dd);
  const int32_t n = view_visible_count(new_set, deleted, dd);
  new_view_->count = new_view_->new_count = new_view_->unread_count = n;
  MsgBitVector outside{};
  // outside receives the messages no user view holds, sized to the mailbox; it is freed once the
  // view has taken it.
  views_.not_in_views(&outside, message_count());
  not_in_views_->take_result(&outside, new_set, unseen, deleted, dd);
  bitvec_free(&outside);
}

void SavedSearchDialog::evaluate_view(const char* name, bool show, const MsgBitVector* unseen,
                                      const MsgBitVector* deleted, const MsgBitVector* new_set, bool unread_only) {
  // Names matching the built-in constants choose those views and any other name a user view;
  // default_line is 0 for "not in views", 1 for "new" and -1 for a user view.
  if (!name || !target_session_ || !target_window_) return;
  const std::string view_name = name;
  SavedView* view = nullptr;
  int default_line = -1;
  if (view_name == not_in_views_name) {
    view = not_in_views_.get();
    default_line = 0;
  } else if (view_name == new_view_name) {
    view = new_view_.get();
    default_line = 1;
  } else {
    view = views_.find(view_name);
  }
  if (!view) return;

  MsgBitVector result{};
  if (default_line == 1) {
    // NEW is run through the session under the built-in name, and session->found is copied at once
    // before another run can overwrite it.
    target_session_->run_view("NEW", new_view_name, true, true);
    bitvec_init(&result, target_session_->found.bit_count);
    bitvec_copy(&result, &target_session_->found);
    if (show) {
      target_window_->set_search_expression(nullptr);
      target_window_->set_current_saved_view(view, new_view_name);
    }
    // Every message of NEW is new and unread: its three counts are one.
    const int32_t n = view_visible_count(&result, deleted, display_deleted());
    const bool changed = view->count != n || view->new_count != n || view->unread_count != n;
    // No reference sets are passed here because the counts are set directly to n afterwards.
    view->take_result(&result, nullptr, nullptr, nullptr, true);
    view->count = view->new_count = view->unread_count = n;
    if (changed) refresh_default_lines();
  } else if (default_line == 0) {
    bitvec_init(&result, view->set.bit_count);
    bitvec_copy(&result, &view->set);
    // The stored set is shown as it is; the session's view name is reset because no named search
    // produced it.
    target_session_->view_name.reset();
    if (show) {
      target_window_->set_search_expression(view->expression.c_str());
      target_window_->set_current_saved_view(view, not_in_views_name);
    }
    // The built-in lines are redrawn only when take_result reports a change.
    if (view->take_result(&result, new_set, unseen, deleted, display_deleted())) refresh_default_lines();
  } else {
    // The three counts from before the evaluation are kept, so the user list is rebuilt only when
    // one of them changes.
    const int32_t before[3] = {view->count, view->new_count, view->unread_count};
    evaluate_user_view(view, show, new_set, unseen, deleted);
    bitvec_init(&result, view->set.bit_count);
    bitvec_copy(&result, &view->set);
    if (before[0] != view->count || before[1] != view->new_count || before[2] != view->unread_count) refresh_lists();
  }
  if (show) {
    // With unread only, the result is narrowed to unseen messages before it is shown.
    if (unread_only && unseen) bitvec_combine(BITVEC_AND, &result, unseen);
    MsgBitVector dropped{};
    // The deleted set is copied into a vector owned here; with no deleted set, null is passed on
    // instead.
    bitvec_init(&dropped, deleted ? deleted->bit_count : 0);
    if (deleted) bitvec_copy(&dropped, deleted);
    target_window_->show_results(&result, deleted ? &dropped : nullptr);
    bitvec_free(&dropped);
  }
  bitvec_free(&result);
}

// ---- the file ----

bool SavedSearchDialog::rewrite_views_file() {
  std::string why;
  // why holds the reason for a failed rewrite for the message box; callers get false then.
  if (views_file_rewrite(views_path_, views_.entries(), &why)) return true;
  message_box("Cannot save the views: " + why, BoxKind::stop_ok, this);
  return false;
}

bool SavedSearchDialog::add_view(const char* name, const char* expression) {
  // Refused, and nothing added, for a null or empty name, a name with a control character, a null
  // expression or a name already in use.
  if (!name || !*name || view_name_has_control(name) || !expression || views_.name_taken(name)) return false;
  SavedView* view = views_.append(std::make_unique<SavedView>(name, expression));
  parse_view(view);
  if (view->valid && target_session_ && target_window_) {
    ReferenceSets sets(target_session_);
    evaluate_user_view(view, false, &sets.new_set.set, &sets.unseen.set, &sets.deleted.set);
    update_not_in_views(&sets.new_set.set, &sets.unseen.set, &sets.deleted.set);
  }
  // Hide Empty is switched off so the new view is listed even at zero; set_hide_empty refreshes
  // the lists itself, so refresh_lists runs only otherwise.
  if (hide_empty_) set_hide_empty(false);
  else refresh_lists();
  refresh_default_lines();
  return rewrite_views_file();
}

bool SavedSearchDialog::view_edited(SavedView* view) {
  // Only a view still in the list is accepted; one removed meanwhile returns false.
  if (!view || views_.index_of(view) < 0) return false;
  view->expression = views_file_clean_expression(view->expression);
  // A view that still holds terms keeps them; only one without terms is parsed again.
  if (!view->terms) parse_view(view);
  if (view->valid && target_session_ && target_window_) {
    ReferenceSets sets(target_session_);
    evaluate_user_view(view, false, &sets.new_set.set, &sets.unseen.set, &sets.deleted.set);
    update_not_in_views(&sets.new_set.set, &sets.unseen.set, &sets.deleted.set);
  }
  refresh_lists();
  // The edit is stored at once, not at some later rewrite.
  return rewrite_views_file();
}

bool SavedSearchDialog::view_name_taken(const char* name) const { return name && views_.name_taken(name); }

// ---- updating ----

void SavedSearchDialog::auto_update(MailSession* session, bool forced) {
  // Runs when auto update is on or the call is forced, and only for the target session while it
  // has a mailbox window.
  if (!auto_update_ && !forced) return;
  if (!session || session != target_session_ || !target_window_) return;
  target_window_->begin_busy();
  target_window_->set_status(updating_text);
  // The progress total counts all lines, separators included, while the count rises only for real
  // views.
  target_window_->set_progress_total(views_.size());
  target_window_->set_progress_count(0);
  {
    // The inner block frees the reference sets before the window leaves its busy state.
    ReferenceSets sets(target_session_);
    long done = 0;
    for (const auto& v : views_.views()) {
      if (v->separator) continue;
      evaluate_user_view(v.get(), false, &sets.new_set.set, &sets.unseen.set, &sets.deleted.set);
      target_window_->set_progress_count(++done);
    }
    update_not_in_views(&sets.new_set.set, &sets.unseen.set, &sets.deleted.set);
  }
  // A full pass makes the counts fresh, so Display need not recount.
  stale_ = false;
  end_updating(target_window_, target_session_);
  refresh_lists();
}

void SavedSearchDialog::on_update() {
  DoitGuard guard("SavedSearchDialog::on_update()");
  // When the guard refuses, nothing is updated.
  if (guard.refused()) return;
  auto_update(target_session_, true);
}

// ---- the window ----

void SavedSearchDialog::create() {
  // Later calls, such as from load_views, leave the built window as it is.
  if (created_) return;
  created_ = true;
  setWindowTitle("Views");
  build_menu();
  build_controls();
  resize(320, 420);
  refresh_mailbox_list_names();
  refresh_lists();
}

void SavedSearchDialog::build_menu() {
  // Actions are kept by id so menu_action can find them later to check or enable them.
  auto add = [this](QMenu* menu, int id, const char* text) {
    QAction* a = menu->addAction(text);
    actions_by_id_.emplace_back(id, a);
    return a;
  };
  QMenu* view = menuBar()->addMenu("&View");
  connect(add(view, id_menu_display_all, "Display &All"), &QAction::triggered, this, [this] { on_display(false); });
  connect(add(view, id_menu_display_unread, "Display &Unread"), &QAction::triggered, this,
          [this] { on_display(true); });
  // The item beside the Update button updates too.
  connect(add(view, id_menu_update, "U&pdate"), &QAction::triggered, this, [this] { on_update(); });
  connect(add(view, id_menu_edit, "&Edit"), &QAction::triggered, this, [this] { on_edit(); });
  QMenu* option = menuBar()->addMenu("&Option");
  QAction* automatic = add(option, id_menu_auto_update, "&Auto Update");
  automatic->setCheckable(true);
  // The check mark starts from the fast_net setting read in the constructor.
  automatic->setChecked(auto_update_);
  connect(automatic, &QAction::triggered, this, [this] { on_toggle_auto_update(); });
  QAction* hide = add(option, id_menu_hide_empty, "&Hide Empty");
  hide->setCheckable(true);
  connect(hide, &QAction::triggered, this, [this] { on_toggle_hide_empty(); });
}

void SavedSearchDialog::build_controls() {
  auto* area = new QWidget(this);
  search_window_style(area);
  const QFont list_font = search_list_font();
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(5, 3, 5, 5);
  column->setSpacing(3);

  column->addWidget(search_label(area, "MailBox to View:"));
  mailbox_list_ = new QListWidget(area);
  mailbox_list_->setObjectName("mailbox_list");
  mailbox_list_->setFont(list_font);
  mailbox_list_->setMinimumHeight(40);
  // filling_ is set while the list is refilled, so the row chosen by the refill neither retargets
  // nor recounts.
  connect(mailbox_list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0 && !filling_) on_mailbox_selected(row);
  });
  // Stretch factors 2, 2 and 5 share the extra height among the three lists in that ratio.
  column->addWidget(mailbox_list_, 2);

  column->addWidget(search_label(area, "Default Views:"));
  auto* heading = new QHBoxLayout();
  heading->addWidget(search_label(area, "Name"));
  QLabel* counts = search_label(area, "Number of Messages (Unread)");
  counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  heading->addWidget(counts, 1);
  column->addLayout(heading);
  default_list_ = new QListWidget(area);
  default_list_->setObjectName("default_list");
  default_list_->setFont(list_font);
  // The default list always holds two lines, so it needs no scroll bar.
  default_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  default_list_->setMinimumHeight(40);
  column->addWidget(default_list_, 2);

  column->addWidget(search_label(area, "User Defined Views : "));
  user_list_ = new QListWidget(area);
  user_list_->setObjectName("user_list");
  user_list_->setFont(list_font);
  user_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  user_list_->setMinimumHeight(50);
  column->addWidget(user_list_, 5);

  for (QListWidget* list : {default_list_, user_list_})
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { on_display(false); });
  // Focus and a pressed item both switch the list buttons: the user list clears the default list's
  // selection and enables them, the default list does the reverse. Pressing also covers a click on
  // a list that already has focus.
  user_list_->installEventFilter(new FocusWatch(this, [this] { on_user_list_focus(); }));
  default_list_->installEventFilter(new FocusWatch(this, [this] { on_default_list_focus(); }));
  connect(user_list_, &QListWidget::itemPressed, this, [this] { on_user_list_focus(); });
  connect(default_list_, &QListWidget::itemPressed, this, [this] { on_default_list_focus(); });

  // Each button is named button_<id> and kept by id for button() and set_list_buttons; a null row
  // keeps it out of every layout.
  auto button = [&](QBoxLayout* row, int id, const char* text, auto handler) {
    QPushButton* p = search_button(area, text);
    p->setObjectName(QString("button_%1").arg(id));
    connect(p, &QPushButton::clicked, this, handler);
    buttons_by_id_.emplace_back(id, p);
    if (row) row->addWidget(p);
    return p;
  };
  auto* list_row = new QHBoxLayout();
  list_row->setSpacing(4);
  button(list_row, id_up, "Up", &SavedSearchDialog::on_up);
  button(list_row, id_down, "Down", &SavedSearchDialog::on_down);
  button(list_row, id_delete, "Delete", &SavedSearchDialog::on_delete);
  button(list_row, id_add_separator, "Add Separator", &SavedSearchDialog::on_add_separator);
  column->addLayout(list_row);
  // Reached from the menus; kept as buttons, not shown.
  button(nullptr, id_edit, "Edit", &SavedSearchDialog::on_edit)->hide();
  button(nullptr, id_auto_update, "DisableAutoUpdate", &SavedSearchDialog::on_toggle_auto_update)->hide();
  button(nullptr, id_hide_empty, "HideEmpty", &SavedSearchDialog::on_toggle_hide_empty)->hide();
  auto* action_row = new QHBoxLayout();
  action_row->setSpacing(4);
  button(action_row, id_display, "Display", [this] { on_display(false); });
  button(action_row, id_update, "Update", &SavedSearchDialog::on_update);
  button(action_row, id_cancel, "Cancel", &SavedSearchDialog::on_cancel);
  column->addLayout(action_row);
  // The area is placed in a scroll area as the central widget, so the window scrolls below its
  // layout's least size.
  set_scrolling_area(this, area);
}

// Linear search by id; null when no button has that id.
QPushButton* SavedSearchDialog::button(int id) const {
  for (const auto& [i, b] : buttons_by_id_)
    if (i == id) return b;
  return nullptr;
}

QAction* SavedSearchDialog::menu_action(int id) const {
  for (const auto& [i, a] : actions_by_id_)
    if (i == id) return a;
  return nullptr;
}

// Shown in normal state, kept on screen, then raised and given focus.
void SavedSearchDialog::show() {
  showNormal();
  fit_window_on_screen(this);
  raise();
  activateWindow();
}

void SavedSearchDialog::closeEvent(QCloseEvent* event) {
  // Closing only hides; the window stays until the application destroys it or the last mailbox
  // closes.
  event->ignore();
  hide();
}

void SavedSearchDialog::on_cancel() { hide(); }

void SavedSearchDialog::set_list_buttons(bool on) {
  for (int id : {id_up, id_down, id_delete, id_add_separator, id_edit})
    if (QPushButton* b = button(id)) b->setEnabled(on);
  // Edit is the only menu item switched together with the buttons.
  if (QAction* a = menu_action(id_menu_edit)) a->setEnabled(on);
}

void SavedSearchDialog::on_user_list_focus() {
  if (!default_list_) return;
  default_list_->clearSelection();
  set_list_buttons(true);
}

void SavedSearchDialog::on_default_list_focus() {
  if (!user_list_) return;
  user_list_->clearSelection();
  set_list_buttons(false);
}

int SavedSearchDialog::selected_user_line() const {
  if (!user_list_) return -1;
  const QList<QListWidgetItem*> items = user_list_->selectedItems();
  return items.isEmpty() ? -1 : user_list_->row(items.front());
}

void SavedSearchDialog::refresh_default_lines() {
  if (!default_list_) return;
  const int selected = default_list_->currentRow();
  const std::string lines[2] = {saved_view_line(*not_in_views_), saved_view_line(*new_view_)};
  // Lines are rebuilt only when the count is not two; otherwise their text is replaced in place so
  // the current row stays.
  if (default_list_->count() != 2) {
    default_list_->clear();
    for (const std::string& l : lines) default_list_->addItem(QString::fromStdString(l));
    default_list_->setCurrentRow(0);
    return;
  }
  for (int i = 0; i < 2; ++i) default_list_->item(i)->setText(QString::fromStdString(lines[i]));
  // When the user list has a selection the default list's is cleared, so only one list shows a
  // selection.
  if (selected >= 0 && !user_list_->selectedItems().isEmpty()) default_list_->clearSelection();
}

SavedView* SavedSearchDialog::line_view(int line) const {
  if (line < 0 || line >= static_cast<int>(line_views_.size())) return nullptr;
  const SavedView* view = line_views_[static_cast<size_t>(line)];
  // The stored pointer is looked up in the current list, so a row whose view has left the list
  // gives null.
  const int index = views_.index_of(view);
  return index < 0 ? nullptr : views_.at(index);
}

void SavedSearchDialog::select_view(const SavedView* view) {
  // Nothing is selected when the view has no line, as with an empty view while empty views are
  // hidden.
  if (!user_list_ || !view) return;
  for (size_t line = 0; line < line_views_.size(); ++line)
    if (line_views_[line] == view) user_list_->setCurrentRow(static_cast<int>(line));
}

void SavedSearchDialog::refresh_lists() {
  refresh_default_lines();
  if (!user_list_) return;
  const SavedView* keep = selected_view();
  user_list_->clear();
  line_names_.clear();
  line_views_.clear();
  // shown_indexes skips empty views while hide_empty_ is set. Separators get an empty name, so the
  // list rows and both line vectors stay the same length.
  for (int i : views_.shown_indexes(hide_empty_)) {
    const SavedView* v = views_.at(i);
    user_list_->addItem(QString::fromStdString(saved_view_line(*v)));
    line_names_.push_back(v->separator ? std::string() : v->name);
    line_views_.push_back(v);
  }
  // The selected line stays selected while its view still has a line.
  select_view(keep);
}

void SavedSearchDialog::set_hide_empty(bool on) {
  hide_empty_ = on;
  // The hidden button names the action a click would take; the menu item shows the state.
  if (QPushButton* b = button(id_hide_empty)) b->setText(on ? " Show Empty " : " Hide Empty ");
  if (QAction* a = menu_action(id_menu_hide_empty)) a->setChecked(on);
  refresh_lists();
}

// ---- buttons ----

void SavedSearchDialog::on_display(bool unread_only) {
  std::string name;
  // A selected user line wins over a default line; default row 0 is "not in views" and row 1
  // "new". A separator or no selection does nothing.
  const int user_line = selected_user_line();
  if (user_line >= 0) {
    const SavedView* v = line_view(user_line);
    if (!v || v->separator) return;
    name = v->name;
  } else if (default_list_ && !default_list_->selectedItems().isEmpty()) {
    name = default_list_->row(default_list_->selectedItems().front()) == 0 ? not_in_views_name : new_view_name;
  } else {
    return;
  }
  if (!target_window_ || !target_session_) return;
  DoitGuard guard("SavedSearchDialog::on_display()");
  if (guard.refused()) return;
  // The stored sets belong to the mailbox they were counted on.
  if (stale_ || not_in_views_->set.bit_count != message_count()) auto_update(target_session_, true);
  // Busy begins after any recount, which ends its own busy state.
  target_window_->begin_busy();
  {
    ReferenceSets sets(target_session_);
    evaluate_view(name.c_str(), true, &sets.unseen.set, &sets.deleted.set, &sets.new_set.set, unread_only);
  }
  // The window's view filter is set to "Other" once the results are shown.
  target_window_->set_view_filter("Other");
  target_window_->end_busy();
}

void SavedSearchDialog::forget_shown_view(const SavedView* view) {
  MivoApp* app = mivo_app();
  if (!app) return;
  // Each mailbox window currently showing view drops it.
  for (MivoMenuWindow* w : app->mailbox_windows())
    if (w->current_saved_view() == view) w->set_current_saved_view(nullptr, nullptr);
}

void SavedSearchDialog::on_delete() {
  const int line = selected_user_line();
  SavedView* view = line_view(line);
  if (!view) return;
  // Windows forget the view before it leaves the list. The list row and both line vectors are then
  // trimmed in step instead of rebuilt.
  forget_shown_view(view);
  views_.remove(view);
  delete user_list_->takeItem(line);
  line_names_.erase(line_names_.begin() + line);
  line_views_.erase(line_views_.begin() + line);
  rewrite_views_file();
  // "NOT IN VIEWS" is counted again at the next update; a Display before it recounts.
  stale_ = true;
}

void SavedSearchDialog::on_up() {
  // Moves work on the full list, so hidden empty views are shown first. The view is kept by
  // pointer so its selection survives the rebuild. A negative result means nothing moved and
  // nothing is written.
  if (hide_empty_) set_hide_empty(false);
  const SavedView* view = selected_view();
  if (views_.move_up(views_.index_of(view)) < 0) return;
  refresh_lists();
  select_view(view);
  rewrite_views_file();
}

void SavedSearchDialog::on_down() {
  // Same steps as Up, moving the view one place down.
  if (hide_empty_) set_hide_empty(false);
  const SavedView* view = selected_view();
  if (views_.move_down(views_.index_of(view)) < 0) return;
  refresh_lists();
  select_view(view);
  rewrite_views_file();
}

void SavedSearchDialog::on_add_separator() {
  // The separator goes before the selected view; as with Up, a negative result writes nothing.
  if (hide_empty_) set_hide_empty(false);
  const SavedView* view = selected_view();
  if (views_.insert_separator_before(views_.index_of(view)) < 0) return;
  refresh_lists();
  select_view(view);
  rewrite_views_file();
}

void SavedSearchDialog::on_edit() {
  SavedView* view = selected_view();
  if (!view || view->separator || !target_window_) return;
  // The target window's Find command opens the find dialog; the view is then handed to that dialog
  // for editing when the application has one.
  if (Cmd* find = target_window_->command("Find")) find->run();
  MivoApp* app = mivo_app();
  if (FindDialog* dialog = app ? app->find_dialog() : nullptr) dialog->edit_view(view);
}

void SavedSearchDialog::on_toggle_auto_update() {
  // Turning auto update on runs an update at once; turning it off only changes the labels.
  auto_update_ = !auto_update_;
  if (QPushButton* b = button(id_auto_update)) b->setText(auto_update_ ? "Disable Auto Update" : "Enable Auto Update");
  if (QAction* a = menu_action(id_menu_auto_update)) a->setChecked(auto_update_);
  if (auto_update_) on_update();
}

void SavedSearchDialog::on_toggle_hide_empty() { set_hide_empty(!hide_empty_); }

// ---- the mailbox list ----

void SavedSearchDialog::set_target(MailSession* session) {
  // A new target makes the stored counts stale; setting the same session again keeps them.
  if (session != target_session_) stale_ = true;
  target_session_ = session;
  target_window_ = window_of(session);
  // The search helper follows the same target, so later filters evaluate this mailbox.
  search_->set_target(target_session_, target_window_);
}

void SavedSearchDialog::refresh_mailbox_list_names() {
  mailbox_names_.clear();
  mailbox_sessions_.clear();
  if (MivoApp* app = mivo_app())
    for (MailSession* s : app->mailbox_queue()) {
      if (!window_of(s)) continue;
      mailbox_sessions_.push_back(s);
      mailbox_names_.push_back(s->mailbox);
    }
  if (!mailbox_list_) return;
  filling_ = true;
  mailbox_list_->clear();
  for (const std::string& n : mailbox_names_) mailbox_list_->addItem(QString::fromStdString(n));
  if (!mailbox_names_.empty()) mailbox_list_->setCurrentRow(0);
  filling_ = false;
}

void SavedSearchDialog::refresh_mailbox_list() {
  refresh_mailbox_list_names();
  // With no mailbox left the window takes itself down. destroying_ prevents a second deleteLater,
  // and clearing the application's pointer first keeps it from reaching this window again.
  if (mailbox_sessions_.empty()) {
    set_target(nullptr);
    if (user_list_) user_list_->clear();
    line_names_.clear();
    line_views_.clear();
    if (!destroying_) {
      destroying_ = true;
      if (MivoApp* app = mivo_app()) app->forget_views_window(this);
      hide();
      deleteLater();
    }
    return;
  }
  // Otherwise the first mailbox, the row the refill selected, becomes the target; its counts are
  // redone at the next update or Display.
  set_target(mailbox_sessions_.front());
}

void SavedSearchDialog::on_mailbox_selected(int row) {
  // Rows outside the session list are ignored.
  if (row < 0 || row >= static_cast<int>(mailbox_sessions_.size())) return;
  set_target(mailbox_sessions_[static_cast<size_t>(row)]);
  // The counts shown must be this mailbox's, whatever auto update says.
  DoitGuard guard("SavedSearchDialog::on_mailbox_selected()");
  if (guard.refused()) return;
  auto_update(target_session_, true);
}
