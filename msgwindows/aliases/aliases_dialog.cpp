/*
 * Builds the Aliases window at fixed pixel places and keeps its list a mirror of the session's
 * alias store, where alias_names gives the order and alias_table the addresses for each name.
 * Every edit goes to the store first, and the list is then rebuilt from it, so a list row is the
 * index of the same name in alias_names; delete and change rely on that. Apply and Dismiss write
 * the store out to the mailrc file in the application directory. Clear drops the in-memory store
 * and reloads it.
 */
#include "msgwindows/aliases/aliases_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "mailsession/mail_session.h"
#include "msgwindows/aliases/mailrc_writer.h"
#include "platform/app_directory.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

constexpr int window_width = 430;
constexpr int window_height = 300;

// Holds one button's id, label and rectangle as left, top, right and bottom; place turns that
// rectangle into a position and a size.
struct ButtonPlace {
  int id;
  const char* text;
  int left, top, right, bottom;
};

// Order matters here: buttons_ holds the made buttons at the same indexes, and button() relies on
// that.
constexpr ButtonPlace button_places[] = {
    {AliasesDialog::id_add, "Add", 330, 90, 390, 120},
    {AliasesDialog::id_delete, "Delete", 330, 130, 390, 160},
    {AliasesDialog::id_change, "Change", 330, 170, 390, 200},
    {AliasesDialog::id_apply, "Apply", 10, 200, 90, 230},
    {AliasesDialog::id_clear, "Clear", 100, 200, 190, 230},
    {AliasesDialog::id_dismiss, "Dismiss", 200, 200, 290, 230},
};

void place(QWidget* widget, int left, int top, int right, int bottom) {
  widget->setGeometry(left, top, right - left, bottom - top);
}

QString text_of(const std::string& text) { return QString::fromUtf8(text.c_str()); }

std::string line_for(const std::string& name, const std::string& addresses) { return name + " = " + addresses; }

}  // namespace

AliasesDialog::AliasesDialog(const char* name, MivoMenuWindow* main_window)
    : QWidget(nullptr, Qt::Window), name_(name ? name : ""), main_window_(main_window) {
  create_window();
}

AliasesDialog::~AliasesDialog() = default;

MailSession* AliasesDialog::session() const { return main_window_ ? main_window_->session() : nullptr; }

void AliasesDialog::create_window() {
  setObjectName(text_of(name_));
  setWindowTitle(QStringLiteral("Aliases..."));
  setFixedSize(window_width, window_height);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, QColor(192, 192, 192));
  grey.setColor(QPalette::Button, QColor(192, 192, 192));
  setPalette(grey);
  setAutoFillBackground(true);

  alias_label_ = new QLabel(QStringLiteral("Alias:"), this);
  place(alias_label_, 20, 10, 70, 40);
  alias_edit_ = new QLineEdit(this);
  alias_edit_->setObjectName(QStringLiteral("AliasEdit"));
  place(alias_edit_, 80, 10, 300, 40);
  addresses_label_ = new QLabel(QStringLiteral("Addresses:"), this);
  place(addresses_label_, 5, 50, 75, 80);
  addresses_edit_ = new QLineEdit(this);
  addresses_edit_->setObjectName(QStringLiteral("AddressesEdit"));
  place(addresses_edit_, 80, 50, 300, 80);
  aliases_label_ = new QLabel(QStringLiteral("Aliases:"), this);
  place(aliases_label_, 10, 90, 70, 120);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("AliasList"));
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  QPalette white = list_->palette();
  white.setColor(QPalette::Base, Qt::white);
  list_->setPalette(white);
  alias_edit_->setPalette(white);
  addresses_edit_->setPalette(white);
  place(list_, 80, 90, 320, 190);
  // Both signals lead to on_select, because clicking the row that is already current does not
  // change the current row; in that case itemClicked is what refills the edits.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) on_select(row);
  });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { on_select(list_->row(item)); });

  for (size_t i = 0; i < std::size(button_places); ++i) {
    const ButtonPlace& b = button_places[i];
    auto* push = new QPushButton(QString::fromUtf8(b.text), this);
    place(push, b.left, b.top, b.right, b.bottom);
    push->setAutoDefault(false);
    buttons_[i] = push;
    const int id = b.id;
    // The id is captured by value, so each button's lambda dispatches to its own action. Apply
    // writes the file but keeps the window open.
    connect(push, &QPushButton::clicked, this, [this, id] {
      switch (id) {
        case id_add: on_add(); break;
        case id_delete: on_delete(); break;
        case id_change: on_change(); break;
        case id_apply: write_mailrc(); break;
        case id_clear: on_clear(); break;
        case id_dismiss: on_dismiss(); break;
        default: break;
      }
    });
  }

  // The store is loaded only when it has no names yet, so another window's dialog reuses what was
  // already loaded or edited.
  if (MailSession* s = session()) {
    if (s->alias_names().empty()) s->load_aliases();
  }
  fill_list();
}

QPushButton* AliasesDialog::button(int id) const {
  for (size_t i = 0; i < std::size(button_places); ++i)
    if (button_places[i].id == id) return buttons_[i];
  return nullptr;
}

void AliasesDialog::show() {
  // The store is the program's: another window's Aliases window may have changed it.
  refresh_lines();
  QWidget::show();
  raise();
  activateWindow();
  alias_edit_->setFocus();
}

void AliasesDialog::hide() { QWidget::hide(); }

// The list's lines from the store, the edits left alone: the store decides the
// order, so the list's rows and the store's indexes never drift apart.
void AliasesDialog::refresh_lines() {
  // Signals are blocked so that clearing and refilling cannot reach on_select and overwrite the
  // edits; current_index_ is reset by hand instead.
  const QSignalBlocker quiet(list_);
  list_->clear();
  MailSession* s = session();
  if (!s) return;
  const MailSession::AliasTable& table = s->alias_table();
  for (const std::string& name : s->alias_names()) {
    const auto found = table.find(name);
    // A name missing from the table shows with empty addresses, as "name = ".
    list_->addItem(text_of(line_for(name, found == table.end() ? std::string() : found->second)));
  }
  current_index_ = -1;
}

void AliasesDialog::fill_list() {
  refresh_lines();
  alias_edit_->clear();
  addresses_edit_->clear();
}

bool AliasesDialog::validate_alias(const std::string& name) {
  // An empty name and a name that alias_name_writable refuses each get their own box.
  if (name.empty()) {
    error_box(text_hook("Cannot add NULL alias"));
    return false;
  }
  if (!alias_name_writable(name)) {
    error_box(text_hook("Cannot add alias with blanks in its name\nAn alias name is a single word"));
    return false;
  }
  return true;
}

bool AliasesDialog::check_addresses(const std::string& addresses) {
  const char* rest = nullptr;
  const int code = MailSession::check_address_syntax(addresses.c_str(), &rest);
  // A code of 0 means the syntax passed. Otherwise the box shows the addresses over the reason
  // text, which is empty when there is none.
  if (code == 0) return true;
  const char* why = MailSession::address_error_text(code);
  error_box(addresses + "\n" + (why ? why : ""));
  return false;
}

int AliasesDialog::index_of(const std::string& name) const {
  MailSession* s = session();
  if (!s) return -1;
  const std::vector<std::string>& names = s->alias_names();
  // This is a binary search, so it finds a name only while alias_names is kept sorted; it gives -1
  // when the name is absent or there is no session.
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  return at != names.end() && *at == name ? static_cast<int>(at - names.begin()) : -1;
}

int AliasesDialog::selected_row() const {
  const QList<QListWidgetItem*> picked = list_->selectedItems();
  if (picked.isEmpty()) return -1;
  return list_->row(picked.front());
}

void AliasesDialog::select_row(int row) {
  if (row < 0 || row >= list_->count()) return;
  // Blocked so that selecting by hand does not run on_select; current_index_ is set here instead.
  const QSignalBlocker quiet(list_);
  list_->setCurrentRow(row);
  list_->item(row)->setSelected(true);
  current_index_ = row;
}

void AliasesDialog::on_add() {
  MailSession* s = session();
  if (!s) return;
  const std::string name = alias_edit_->text().toStdString();
  const std::string addresses = addresses_edit_->text().toStdString();
  if (!validate_alias(name) || !check_addresses(addresses)) return;
  // An existing name is replaced only after the user agrees: its old entry is removed and the list
  // rebuilt before the new one is added. Declining leaves everything as it was.
  const int existing = index_of(name);
  if (existing >= 0) {
    if (!ask_yes_no(text_hook("That alias already exists. Overwrite?"), this)) return;
    s->remove_alias(existing);
    refresh_lines();
    alias_edit_->clear();
    addresses_edit_->clear();
  }
  // The name and addresses were read before the edits were cleared, so clearing the edits does not
  // change what goes to add_alias.
  s->add_alias(name.c_str(), addresses.c_str());
  refresh_lines();
}

void AliasesDialog::on_delete() {
  MailSession* s = session();
  const int row = selected_row();
  // The selected row doubles as the store index, which holds because every rebuild follows the
  // store's order.
  if (!s || row < 0) {
    error_box(text_hook("Select an item to delete"));
    return;
  }
  s->remove_alias(row);
  fill_list();
}

void AliasesDialog::on_change() {
  MailSession* s = session();
  if (!s) return;
  const std::string name = alias_edit_->text().toStdString();
  const std::string addresses = addresses_edit_->text().toStdString();
  // Input is validated before the old entry is removed, so bad input leaves the selected alias
  // intact.
  if (!validate_alias(name) || !check_addresses(addresses)) return;
  const int row = selected_row();
  if (row < 0) {
    error_box(text_hook("Select an item to change"));
    return;
  }
  s->remove_alias(row);
  // The row to select is the index add_alias returns, not the old row, since the name may have
  // changed.
  const int at = s->add_alias(name.c_str(), addresses.c_str());
  refresh_lines();
  select_row(at);
}

void AliasesDialog::on_select(int row) {
  MailSession* s = session();
  // A row outside alias_names is ignored.
  if (!s || row < 0 || static_cast<size_t>(row) >= s->alias_names().size()) return;
  current_index_ = row;
  const std::string name = s->alias_names()[static_cast<size_t>(row)];
  const MailSession::AliasTable& table = s->alias_table();
  const auto found = table.find(name);
  alias_edit_->setText(text_of(name));
  addresses_edit_->setText(text_of(found == table.end() ? std::string() : found->second));
}

void AliasesDialog::on_clear() {
  MailSession* s = session();
  if (!s) return;
  // Both store containers are emptied, so every in-memory edit is dropped before load_aliases
  // refills the store.
  s->alias_table().clear();
  s->alias_names().clear();
  list_->clear();
  s->load_aliases();
  fill_list();
}

void AliasesDialog::on_dismiss() {
  // Writes before hiding; the window hides even when the write fails and shows its box.
  write_mailrc();
  hide();
}

std::string AliasesDialog::mailrc_path() { return app_directory() + "/mailrc"; }

namespace {

std::vector<MailrcAlias> aliases_of(MailSession* s) {
  std::vector<MailrcAlias> out;
  if (!s) return out;
  const MailSession::AliasTable& table = s->alias_table();
  for (const std::string& name : s->alias_names()) {
    const auto found = table.find(name);
    out.push_back({name, found == table.end() ? std::string() : found->second});
  }
  return out;
}

}  // namespace

std::string AliasesDialog::write_alias_block() const { return mailrc_alias_block(aliases_of(session())); }

std::string AliasesDialog::write_marker_lines() { return mailrc_marker_lines(); }

bool AliasesDialog::write_mailrc() {
  // busy_ turns away a second write started while one is under way, and that call returns false.
  if (busy_) return false;
  busy_ = true;
  const MailrcWriteResult result = write_mailrc_file(mailrc_path(), aliases_of(session()));
  // A failed write shows its message and returns false; busy_ is cleared either way.
  if (!result.ok) error_box(result.message);
  busy_ = false;
  return result.ok;
}
