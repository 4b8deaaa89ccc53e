/*
 * Builds and drives the search window for the open mailboxes. The constructor takes the first
 * mailbox-queue session as the target, builds the menus and controls, then applies the saved
 * search mode. Simple mode turns the check boxes and search field into an expression at Search or
 * Again time. Advanced mode appends pieces to the expression box while buttons_ tracks which
 * operators may come next, and update_buttons copies that state onto the buttons and Views items.
 * Search, Again, Create View and Save Edit run under a DoitGuard, and the mailbox list picks the
 * target, whose IMAP4 flag chooses the keyword table.
 */
#include "msgwindows/search/find_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QBoxLayout>
#include <QGridLayout>
#include <tuple>

#include "mailsession/mail_session.h"
#include "msgwindows/search/language/search_menu_window.h"
#include "msgwindows/search/search_window_style.h"
#include "msgwindows/search/view_name_dialog.h"
#include "msgwindows/search/views_window.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/main_commands.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

// Shown when a search needs the search field but it is empty. Add Expression, Search and Again all
// use it.
constexpr const char* empty_field_text = "You have entered an empty search field.\n";

// One Date Fields menu entry: its action id, which goes into actions_by_id_, its label with
// mnemonic, and the word that on_date_word puts into the search field.
struct DateItem {
  int id;
  const char* label;
  const char* word;
};

constexpr DateItem day_items[] = {
    {32012, "&Today", "TODAY"},         {32013, "&Yesterday", "YESTERDAY"}, {32014, "&Monday", "MONDAY"},
    {32015, "T&uesday", "TUESDAY"},     {32016, "&Wednesday", "WEDNESDAY"}, {32017, "T&hursday", "THURSDAY"},
    {32018, "&Friday", "FRIDAY"},       {32019, "&Saturday", "SATURDAY"},   {32020, "Su&nday", "SUNDAY"},
};
constexpr DateItem week_items[] = {{32021, "&Last Week", "LASTWEEK"}};
constexpr DateItem month_items[] = {
    {32036, "&Last Month", "LASTMONTH"}, {32037, "&This Month", "THISMONTH"}, {32038, "&January", "JANUARY"},
    {32039, "&February", "FEBRUARY"},    {32040, "&March", "MARCH"},          {32041, "&April", "APRIL"},
    {32042, "Ma&y", "MAY"},              {32043, "Ju&ne", "JUNE"},            {32044, "J&uly", "JULY"},
    {32045, "Au&gust", "AUGUST"},        {32046, "&September", "SEPTEMBER"},  {32047, "&October", "OCTOBER"},
    {32048, "No&vember", "NOVEMBER"},    {32049, "&December", "DECEMBER"},
};

// Returns null both for no session and for a session whose window is not a MivoMenuWindow.
// refresh_mailbox_list relies on this to leave such sessions out of the list.
MivoMenuWindow* window_of(MailSession* session) {
  return session ? dynamic_cast<MivoMenuWindow*>(session->window) : nullptr;
}

}  // namespace

FindDialog::FindDialog(const char* name, MivoApp* app, QWidget* parent)
    : QMainWindow(parent), name_(name ? name : ""), app_(app) {
  setObjectName(QString::fromStdString(name_));
  // The target is the first queue session only when there is an app and the queue is not empty.
  // Otherwise the target stays null and imap4_ falls back to true.
  if (app_ && !app_->mailbox_queue().empty()) {
    target_session_ = app_->mailbox_queue().front();
    target_window_ = window_of(target_session_);
  }
  imap4_ = target_session_ ? target_session_->server_imap4 : true;
  search_ = std::make_unique<MenuWindowSearch>(target_session_, target_window_);
  initialize();
  // Without an app the window starts in simple mode.
  const bool simple = app_ ? app_->settings().simple_search != 0 : true;
  // set_mode returns early when asked for the mode it already holds, so the flag is first set to
  // the opposite. For example, with simple true, simple_mode_ becomes false and set_mode(true)
  // then shows the check boxes and checks the Simple item.
  simple_mode_ = !simple;  // so that set_mode applies the state
  set_mode(simple);
}

FindDialog::~FindDialog() {
  if (app_) app_->forget_find_dialog(this);
}

// Menus and controls must exist before refresh_mailbox_list fills the list and enables the
// buttons. buttons_ is reset before update_buttons copies it onto the operator buttons.
void FindDialog::initialize() {
  setWindowTitle("Search...");
  build_menu();
  build_controls();
  resize(320, 410);
  refresh_mailbox_list();
  buttons_.reset();
  update_buttons();
}

// add records each action in actions_by_id_, so menu_action can find the mode items and Views
// items by id.
void FindDialog::build_menu() {
  auto add = [this](QMenu* menu, int id, const char* text) {
    QAction* a = menu->addAction(text);
    actions_by_id_.emplace_back(id, a);
    return a;
  };
  QMenu* views = menuBar()->addMenu("&Views");
  connect(add(views, id_menu_create, "&Create"), &QAction::triggered, this, [this] { on_create_view(); });
  connect(add(views, id_menu_save, "&Save"), &QAction::triggered, this, [this] { on_save_edit(); });
  connect(add(views, id_menu_discard, "&Discard Change"), &QAction::triggered, this, [this] { on_reset(); });
  connect(add(views, id_menu_show, "S&how..."), &QAction::triggered, this, [this] { on_show_views(); });
  QMenu* mode = menuBar()->addMenu("Search &Mode");
  QAction* simple = add(mode, id_menu_simple, "&Simple Search");
  QAction* advanced = add(mode, id_menu_advanced, "&Advanced Search");
  simple->setCheckable(true);
  advanced->setCheckable(true);
  connect(simple, &QAction::triggered, this, [this] { set_mode(true); });
  connect(advanced, &QAction::triggered, this, [this] { set_mode(false); });
  QMenu* dates = menuBar()->addMenu("&Date Fields");
  // Each handler captures its item's word pointer, which points into the static tables above.
  auto add_words = [&](QMenu* menu, const DateItem* items, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char* word = items[i].word;
      connect(add(menu, items[i].id, items[i].label), &QAction::triggered, this, [this, word] { on_date_word(word); });
    }
  };
  add_words(dates->addMenu("&Day"), day_items, std::size(day_items));
  add_words(dates->addMenu("&Week"), week_items, std::size(week_items));
  add_words(dates->addMenu("&Month"), month_items, std::size(month_items));
}

// Builds one column of labelled controls. The simple check boxes and the advanced keyword list
// with its operator buttons share one grid, and set_mode shows only one set.
void FindDialog::build_controls() {
  auto* area = new QWidget(this);
  search_window_style(area);
  const QFont label_font = search_label_font();
  const QFont list_font = search_list_font();
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(5, 3, 5, 5);
  column->setSpacing(3);

  column->addWidget(search_label(area, "Mailbox to Search:"));
  mailbox_list_ = new QListWidget(area);
  mailbox_list_->setFont(list_font);
  mailbox_list_->setObjectName("mailbox_list");
  mailbox_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mailbox_list_->setMinimumHeight(40);
  mailbox_list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // A row of -1, which the list reports when it has no current row, is ignored.
  connect(mailbox_list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) on_mailbox_selected(row);
  });
  // The stretch of 2 against the expression box's 1 gives the mailbox list twice the extra height.
  column->addWidget(mailbox_list_, 2);

  column->addWidget(search_label(area, "Search Field:"));
  search_field_ = new QLineEdit(area);
  search_field_->setFont(label_font);
  search_field_->setObjectName("search_field");
  column->addWidget(search_field_);

  keyword_label_ = search_label(area, "Search Keywords: ");
  column->addWidget(keyword_label_);
  // Simple mode's check boxes in two columns; advanced mode's keyword list
  // beside its operator buttons, in the same place.
  auto* choices = new QGridLayout();
  choices->setSpacing(3);
  for (int k = 0; k < find_simple_count; ++k) {
    auto* box = new QCheckBox(find_simple_keywords[k], area);
    box->setFont(label_font);
    box->setObjectName(QString("check_%1").arg(id_first_check + k));
    // The first five boxes go in column 0, rows 0 to 4, and the rest in column 2, row k-5. For
    // example, k=7 lands in row 2 of column 2. Column 1 is a 2-pixel gap.
    choices->addWidget(box, k < 5 ? k : k - 5, k < 5 ? 0 : 2);
    check_boxes_[k] = box;
  }
  keyword_list_ = new QListWidget(area);
  keyword_list_->setFont(list_font);
  keyword_list_->setObjectName("keyword_list");
  keyword_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  keyword_list_->setMinimumWidth(80);
  // The keyword list spans rows 0 to 4 of column 0, the same cells as the first check-box column.
  choices->addWidget(keyword_list_, 0, 0, 5, 1);

  // Each button is recorded in buttons_by_id_, so button(id) can find it, and its click calls the
  // given member handler.
  auto button = [&](int id, const char* text, void (FindDialog::*handler)()) {
    QPushButton* p = search_button(area, text);
    p->setObjectName(QString("button_%1").arg(id));
    connect(p, &QPushButton::clicked, this, handler);
    buttons_by_id_.emplace_back(id, p);
    return p;
  };
  choices->addWidget(button(id_add_expression, "Add Expression", &FindDialog::on_add_expression), 0, 2);
  auto* parentheses = new QHBoxLayout();
  parentheses->setSpacing(3);
  parentheses->addWidget(button(id_open, " ( ", &FindDialog::on_open_parenthesis));
  parentheses->addWidget(button(id_close, " ) ", &FindDialog::on_close_parenthesis));
  choices->addLayout(parentheses, 1, 2);
  choices->addWidget(button(id_and, " AND ", &FindDialog::on_and), 2, 2);
  choices->addWidget(button(id_or, " OR ", &FindDialog::on_or), 3, 2);
  choices->addWidget(button(id_not, " NOT ", &FindDialog::on_not), 4, 2);
  choices->setColumnStretch(0, 1);
  choices->setColumnStretch(2, 1);
  choices->setColumnMinimumWidth(1, 2);
  column->addLayout(choices);

  column->addWidget(search_label(area, "Current Search String:"));
  expression_edit_ = new QPlainTextEdit(area);
  expression_edit_->setFont(label_font);
  expression_edit_->setObjectName("expression");
  expression_edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  expression_edit_->setMinimumHeight(36);
  column->addWidget(expression_edit_, 1);

  auto* actions = new QHBoxLayout();
  actions->setSpacing(4);
  actions->addWidget(button(id_search, "Search", &FindDialog::on_search));
  actions->addWidget(button(id_again, "Again", &FindDialog::on_again));
  actions->addWidget(button(id_reset, "Reset", &FindDialog::on_reset));
  actions->addWidget(button(id_clear, "Clear", &FindDialog::on_clear));
  actions->addWidget(button(id_cancel, "Cancel", &FindDialog::on_cancel));
  // Reset stays hidden; Views > Discard Change reaches on_reset instead.
  this->button(id_reset)->hide();
  column->addLayout(actions);
  // Reached from the Views menu; kept as buttons, not shown.
  for (const auto& [id, text, handler] :
       {std::tuple{id_create_view, "Create View", &FindDialog::on_create_view},
        std::tuple{id_save_edit, "Save Edit", &FindDialog::on_save_edit},
        std::tuple{id_show_views, "Show Views...", &FindDialog::on_show_views}})
    button(id, text, handler)->hide();
  // Save Edit starts disabled, since no view is being edited yet.
  this->button(id_save_edit)->setEnabled(false);
  set_scrolling_area(this, area);
  fill_keyword_list();
}

// The rows follow find_keywords(imap4_), and on_add_expression passes the row index with the same
// flag. The list must therefore be refilled whenever imap4_ changes.
void FindDialog::fill_keyword_list() {
  keyword_list_->clear();
  for (const std::string& k : find_keywords(imap4_)) keyword_list_->addItem(QString::fromStdString(k));
  keyword_label_->setText(imap4_ ? "Search Keywords: (IMAP4)" : "Search Keywords: (IMAP2)");
}

// Returns null for an index outside 0 to find_simple_count-1.
QCheckBox* FindDialog::check_box(int index) const {
  return index >= 0 && index < find_simple_count ? check_boxes_[index] : nullptr;
}

// Returns null for an unknown id. Callers in this file dereference the result, so they use only
// ids registered in build_controls.
QPushButton* FindDialog::button(int id) const {
  for (const auto& [i, b] : buttons_by_id_)
    if (i == id) return b;
  return nullptr;
}

QAction* FindDialog::menu_action(int id) const {
  for (const auto& [i, a] : actions_by_id_)
    if (i == id) return a;
  return nullptr;
}

// showNormal restores a minimized or maximized window before fit_window_on_screen adjusts its
// placement.
void FindDialog::show() {
  showNormal();
  fit_window_on_screen(this);
  raise();
  activateWindow();
}

// Closing only hides the window, so its mode, fields and expression are still there when it is
// shown again.
void FindDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

void FindDialog::on_cancel() { hide(); }

// ---- mode and building ----

void FindDialog::set_mode(bool simple) {
  // Calling it for the current mode changes nothing.
  if (simple == simple_mode_) return;
  simple_mode_ = simple;
  for (QCheckBox* box : check_boxes_) box->setVisible(simple);
  keyword_list_->setVisible(!simple);
  keyword_label_->setVisible(!simple);
  for (int id : {id_add_expression, id_open, id_close, id_and, id_or, id_not}) button(id)->setVisible(!simple);
  // In simple mode the expression box is read-only, because Search rebuilds it, unless a view is
  // being edited.
  expression_edit_->setReadOnly(simple && !editing_);
  menu_action(id_menu_simple)->setChecked(simple);
  menu_action(id_menu_advanced)->setChecked(!simple);
}

// Each piece is appended at the end with a leading space, wherever the user left the cursor. For
// example, "FROM x" followed by AND gives " FROM x AND".
void FindDialog::append_to_expression(const std::string& piece) {
  QTextCursor cursor = expression_edit_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QString::fromStdString(" " + piece));
  expression_edit_->setTextCursor(cursor);
  expression_edit_->ensureCursorVisible();
}

// The view controls follow editing_: Create is enabled only when not editing, and Save and Discard
// only while editing.
void FindDialog::update_buttons() {
  button(id_add_expression)->setEnabled(buttons_.add);
  button(id_open)->setEnabled(buttons_.open);
  button(id_close)->setEnabled(buttons_.close);
  button(id_and)->setEnabled(buttons_.and_op);
  button(id_or)->setEnabled(buttons_.or_op);
  button(id_not)->setEnabled(buttons_.not_op);
  button(id_create_view)->setEnabled(!editing_);
  button(id_save_edit)->setEnabled(editing_);
  menu_action(id_menu_create)->setEnabled(!editing_);
  menu_action(id_menu_save)->setEnabled(editing_);
  menu_action(id_menu_discard)->setEnabled(editing_);
}

std::string FindDialog::expression_text() const {
  return find_expression_text(expression_edit_->toPlainText().toStdString());
}

void FindDialog::show_refusal(const std::string& text) { message_box(text, BoxKind::stop_ok, this); }

// Needs a current keyword row that is also selected. find_keyword_piece sets needs_field when the
// keyword needs text but the search field is empty, and an empty piece adds nothing.
void FindDialog::on_add_expression() {
  const int row = keyword_list_->currentRow();
  if (row < 0 || !keyword_list_->currentItem() || !keyword_list_->currentItem()->isSelected()) {
    show_refusal("No Search Keyword selected.\n");
    return;
  }
  bool needs_field = false;
  const std::string piece = find_keyword_piece(imap4_, row, search_field_->text().toStdString(), &needs_field);
  if (needs_field) {
    show_refusal(empty_field_text);
    return;
  }
  if (piece.empty()) return;  // the separator line
  append_to_expression(piece);
  buttons_.after_operand();
  update_buttons();
}

// AND and OR leave the same button state, through operand_state.
void FindDialog::on_and() {
  append_to_expression("AND");
  buttons_.operand_state();
  update_buttons();
}

void FindDialog::on_or() {
  append_to_expression("OR");
  buttons_.operand_state();
  update_buttons();
}

void FindDialog::on_open_parenthesis() {
  append_to_expression("(");
  buttons_.after_open();
  update_buttons();
}

void FindDialog::on_close_parenthesis() {
  append_to_expression(")");
  buttons_.after_close();
  update_buttons();
}

// NOT has its own button state, after_not, distinct from AND and OR.
void FindDialog::on_not() {
  append_to_expression("!");
  buttons_.after_not();
  update_buttons();
}

// The date word replaces the whole search field.
void FindDialog::on_date_word(const char* word) { search_field_->setText(word); }

// ---- Search and Again ----

bool FindDialog::run_search(const std::string& expression, bool narrow, const char* log_name) {
  // Returns false when there is no target, when the guard refuses, or when the target has no "All"
  // command of type SearchCmd.
  if (!target_window_) return false;
  // The window stays usable while other operations wait in nested loops; a
  // search must not be written into the middle of theirs.
  DoitGuard guard(log_name);
  if (guard.refused()) return false;
  auto* all = dynamic_cast<SearchCmd*>(target_window_->command("All"));
  if (!all) return false;
  // The expression and narrow flag are set only for this run and cleared afterwards, so the
  // command is left with no expression and narrow off.
  all->set_expression(expression.c_str());
  all->set_narrow(narrow);
  all->run_unguarded();
  target_window_->set_view_filter("Other");
  all->set_expression(nullptr);
  all->set_narrow(false);
  return true;
}

// Simple mode rebuilds the expression from the checks and the field, and an empty field is refused
// unless a view is being edited. Advanced mode searches the expression as it stands.
void FindDialog::on_search() {
  if (simple_mode_) {
    expression_edit_->clear();
    const std::string field = search_field_->text().toStdString();
    if (field.empty() && !editing_) {
      show_refusal(empty_field_text);
      return;
    }
    bool checked[find_simple_count];
    for (int k = 0; k < find_simple_count; ++k) checked[k] = check_boxes_[k]->isChecked();
    expression_edit_->setPlainText(QString::fromStdString(find_simple_search(checked, field)));
  }
  run_search(expression_text(), false, "FindDialog::on_search()");
}

// In simple mode an empty field is always refused, even while editing. find_simple_again combines
// the current expression with the checks and field, and the search is narrowed to the listed
// messages.
void FindDialog::on_again() {
  if (simple_mode_) {
    const std::string field = search_field_->text().toStdString();
    if (field.empty()) {
      show_refusal(empty_field_text);
      return;
    }
    bool checked[find_simple_count];
    for (int k = 0; k < find_simple_count; ++k) checked[k] = check_boxes_[k]->isChecked();
    const std::string current = expression_edit_->toPlainText().toStdString();
    expression_edit_->setPlainText(QString::fromStdString(find_simple_again(current, checked, field)));
  }
  run_search(expression_text(), true, "FindDialog::on_again()");
}

// ---- Clear, Reset ----

void FindDialog::on_clear() {
  // Clears only the expression and the operator state. The field, the checks and any view edit are
  // kept.
  expression_edit_->clear();
  buttons_.reset();
  update_buttons();
}

void FindDialog::end_editing() {
  editing_ = false;
  edited_view_ = nullptr;
  // Outside an edit, the box is read-only exactly when in simple mode, as set_mode leaves it.
  expression_edit_->setReadOnly(simple_mode_);
}

// Also ends any view edit without changing the view, since only on_save_edit writes to it.
void FindDialog::on_reset() {
  search_field_->clear();
  expression_edit_->clear();
  if (simple_mode_) {
    for (QCheckBox* box : check_boxes_) box->setChecked(false);
  } else {
    keyword_list_->clearSelection();
    // With no current row, Add Expression refuses until a keyword is chosen again.
    keyword_list_->setCurrentRow(-1);
  }
  buttons_.reset();
  end_editing();
  update_buttons();
}

// ---- views ----

bool FindDialog::parse_checked(const std::string& text) {
  // On success the filter holds the parsed terms until a caller takes them with take_terms.
  SearchFilter& filter = search_->filter();
  filter.set_expression(text.c_str());
  if (filter.parse()) return true;
  message_box(filter.error_box_text(), BoxKind::stop_ok, this);
  return false;
}

// The text is parsed first, so an expression that does not parse never reaches the views window.
// The name dialog then repeats until the name passes find_check_view_name or the user cancels.
void FindDialog::on_create_view() {
  const std::string text = expression_text();
  if (!parse_checked(text)) return;
  search_->filter().take_terms();  // the views window parses the text itself
  if (!app_) return;
  // Counting the new view searches the mailbox.
  DoitGuard guard("FindDialog::on_create_view()");
  if (guard.refused()) return;
  // The views window is titled only when views_window() was null before saved_search_dialog() was
  // called.
  const bool existed = app_->views_window() != nullptr;
  SavedSearchDialog* views = app_->saved_search_dialog();
  if (!views) return;
  if (!existed) views->setWindowTitle("Views...");

  ViewNameDialog dialog(this);
  for (;;) {
    dialog.set_name(last_view_name_);
    const int answer = exec_dialog(&dialog);
    // The typed name is kept even on cancel, so the next opening shows it again.
    last_view_name_ = dialog.name();
    if (answer != QDialog::Accepted) return;
    const ViewNameCheck check = find_check_view_name(dialog.name(), &views->user_views());
    if (check == ViewNameCheck::ok) break;
    show_refusal(find_view_name_message(check));
  }
  views->add_view(last_view_name_.c_str(), text.c_str());
}

void FindDialog::edit_view(SavedView* view) {
  // Null views and separators cannot be edited.
  if (!view || view->separator) return;
  edited_view_ = view;
  // The name is recorded now so on_save_edit can tell whether the view was renamed meanwhile.
  edited_name_ = view->name;
  editing_ = true;
  expression_edit_->setPlainText(QString::fromStdString(view->expression));
  expression_edit_->setReadOnly(false);
  buttons_.operand_state();
  // An edited text can end anywhere, so AND, OR and both parentheses are all enabled.
  buttons_.and_op = buttons_.or_op = buttons_.open = buttons_.close = true;
  update_buttons();
}

void FindDialog::on_save_edit() {
  const std::string text = expression_text();
  if (!parse_checked(text)) return;
  // The parsed terms are moved into the view below, so its list need not be parsed again.
  FilterTermList terms = search_->filter().take_terms();
  DoitGuard guard("FindDialog::on_save_edit()");
  if (guard.refused()) return;  // still editing: nothing changed
  // The view may have gone from the views window meanwhile: only a view still
  // listed there under its name is changed.
  SavedSearchDialog* views = app_ ? app_->views_window() : nullptr;
  if (editing_ && edited_view_ && views && views->user_views().index_of(edited_view_) >= 0 &&
      edited_view_->name == edited_name_) {
    edited_view_->expression = text;
    edited_view_->terms = std::move(terms);
    edited_view_->valid = true;
    views->view_edited(edited_view_);
  }
  // Editing ends even when the view was not changed.
  buttons_.reset();
  end_editing();
  update_buttons();
}

void FindDialog::on_show_views() {
  // Does nothing without a target or without its "SavedSearch" command.
  if (!target_window_) return;
  if (Cmd* cmd = target_window_->command("SavedSearch")) cmd->run();
}

// ---- the mailbox list ----

void FindDialog::set_target(MailSession* session) {
  // search_ is kept pointing at the same session and window as the dialog.
  target_session_ = session;
  target_window_ = window_of(session);
  search_->set_target(target_session_, target_window_);
}

// Only sessions with a menu window are listed. mailbox_names_ and mailbox_sessions_ stay parallel,
// so list row i belongs to mailbox_sessions_[i].
void FindDialog::refresh_mailbox_list() {
  mailbox_names_.clear();
  mailbox_sessions_.clear();
  if (app_)
    for (MailSession* s : app_->mailbox_queue()) {
      if (!window_of(s)) continue;
      mailbox_sessions_.push_back(s);
      mailbox_names_.push_back(s->mailbox);
    }
  // The blocker lasts to the end of the method, so clearing, filling and setCurrentRow(0) never
  // call on_mailbox_selected. The target is set directly instead.
  const QSignalBlocker block(mailbox_list_);
  mailbox_list_->clear();
  for (const std::string& n : mailbox_names_) mailbox_list_->addItem(QString::fromStdString(n));
  if (mailbox_sessions_.empty()) {
    set_target(nullptr);
    button(id_search)->setEnabled(false);
    button(id_again)->setEnabled(false);
    // destroying_ keeps a later refresh from scheduling a second deleteLater. The app forgets the
    // window at once, because deleteLater frees it only on a later event-loop pass.
    if (!destroying_) {
      destroying_ = true;
      if (app_) app_->forget_find_dialog(this);
      hide();
      deleteLater();
    }
    return;
  }
  set_target(mailbox_sessions_.front());
  button(id_search)->setEnabled(true);
  button(id_again)->setEnabled(true);
  mailbox_list_->setCurrentRow(0);
  // The keyword list is refilled only when the IMAP4 flag differs, so a refresh that keeps the
  // same table leaves the keyword selection alone.
  if (target_session_ && target_session_->server_imap4 != imap4_) {
    imap4_ = target_session_->server_imap4;
    fill_keyword_list();
  }
}

void FindDialog::on_mailbox_selected(int row) {
  // Rows index mailbox_sessions_, and any row outside it is ignored.
  if (row < 0 || row >= static_cast<int>(mailbox_sessions_.size())) return;
  set_target(mailbox_sessions_[static_cast<size_t>(row)]);
  // Unlike refresh_mailbox_list, this always refills the keyword list, which also drops the
  // keyword selection.
  imap4_ = target_session_ ? target_session_->server_imap4 : true;
  fill_keyword_list();
}
