/*
 * Builds the property sheet's pages on a shared grid layout and moves values between their
 * controls and the settings. PropPage supplies labelled edits and full-width check boxes by row.
 * Each concrete page creates its controls in its constructor, fills them in initialize, which also
 * sets opened, and reads them back in store. The MIME page works on the application's table rather
 * than the settings: selecting a row loads its fields, Accept Change writes them into the entry
 * and rebuilds that row, and New Type appends an entry from a dialog. Browse goes through a
 * replaceable file chooser.
 */
#include "shell/props/prop_pages.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "shell/app/columns_font.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/props/new_mime_entry_dialog.h"
#include "shell/props/props_logic.h"

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QLineEdit* edit) { return edit->text().toStdString(); }
// Settings keep flags as bytes: a checked box stores 1, otherwise 0.
uint8_t byte_of(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

std::string default_file_chooser(QWidget* parent) {
  QFileDialog dialog(parent, "MIME Open Method", QString(), " All Files (*)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Every file is offered: a program to open attachments with is seldom one
  // the user may write.
  dialog.setOption(QFileDialog::ReadOnly, false);
  // Lists files and directories but not . and .., so the user can walk into folders and pick any
  // file.
  dialog.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
  // Cancel or an empty selection yields an empty path, which on_browse ignores.
  if (exec_dialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

// The current Browse chooser is shared by every MimePage; set_file_chooser replaces it, and a null
// chooser restores the default.
MimePage::FileChooser file_chooser = default_file_chooser;

}  // namespace

// ---------------------------------------------------------------- common

PropPage::PropPage(const char* caption, int template_id, QWidget* parent)
    : QWidget(parent), caption_(caption), template_id_(template_id) {
  // The object name is the caption, so a page can be looked up by its caption with findChild.
  setObjectName(caption);
  auto* outer = new QVBoxLayout(this);
  grid_ = new QGridLayout();
  outer->addLayout(grid_);
  // The stretch below the grid keeps the rows packed at the top when the page is taller than its
  // controls.
  outer->addStretch(1);
}

void PropPage::set_modified(bool on) {
  // Emits modified_changed only on a real change, so repeated set_modified(true) calls signal
  // once.
  if (modified_ == on) return;
  modified_ = on;
  emit modified_changed(on);
}

QLineEdit* PropPage::add_edit(int id, const char* label, int row, const char* after) {
  grid_->addWidget(new QLabel(label, this), row, 0);
  auto* edit = new QLineEdit(this);
  // Object names such as edit3001 carry the control id, so controls can be found by id.
  edit->setObjectName(QString("edit%1").arg(id));
  grid_->addWidget(edit, row, 1);
  if (after) grid_->addWidget(new QLabel(after, this), row, 2);
  return edit;
}

QCheckBox* PropPage::add_check(int id, const char* label, int row) {
  auto* box = new QCheckBox(label, this);
  box->setObjectName(QString("check%1").arg(id));
  // Spans all three columns (label, edit and trailing text), since a check box carries its own
  // label.
  grid_->addWidget(box, row, 0, 1, 3);
  return box;
}

// ---------------------------------------------------------------- MailBox

MailBoxPage::MailBoxPage(QWidget* parent) : PropPage("MailBox", 132, parent) {
  mail_server = add_edit(3001, "Mail Server:", 0);
  mail_files = add_edit(3002, "MailFile Directory:", 1);
  in_box = add_edit(3003, "InBox:", 2);
  log_file = add_edit(3004, "Log File:", 3);
  interval = add_edit(3005, "Retrieve Every:", 4, "Seconds");
  delete_on_copy = add_check(3006, "Delete On Copy", 5);
  copy_same_mailbox = add_check(3007, "Copy Same Mailbox", 6);
  show_outbox = add_check(3009, "Show OutBox", 7);
}

void MailBoxPage::initialize(MivoSettings& settings) {
  mail_server->setText(q(settings.mail_server.working));
  mail_files->setText(q(settings.mail_files.working));
  in_box->setText(q(settings.in_box.working));
  log_file->setText(q(settings.log_file.working));
  interval->setText(QString::number(settings.interval));
  delete_on_copy->setChecked(settings.delete_on_copy != 0);
  copy_same_mailbox->setChecked(settings.copy_same_mailbox != 0);
  show_outbox->setChecked(settings.show_outbox != 0);
  opened = 1;
}

void MailBoxPage::store(MivoSettings& settings) {
  // The mail server goes into both as_read and working, while the other paths change only working.
  settings.mail_server.as_read = s(mail_server);
  settings.mail_server.working = s(mail_server);
  settings.mail_files.working = s(mail_files);
  settings.in_box.working = s(in_box);
  settings.log_file.working = s(log_file);
  settings.interval = props_integer(s(interval));
  settings.delete_on_copy = byte_of(delete_on_copy);
  settings.copy_same_mailbox = byte_of(copy_same_mailbox);
  settings.show_outbox = byte_of(show_outbox);
}

// ---------------------------------------------------------------- Send Option

SendOptionPage::SendOptionPage(QWidget* parent) : PropPage("Send Option", 136, parent) {
  smtp_server = add_edit(3004, "SMTP Server:", 0);
  full_name = add_edit(4006, "My Full Name:", 1);
  user_name = add_edit(3005, "My Username:", 2);
  mail_host = add_edit(3003, "My MailHost:", 3);
  included_text = add_edit(3002, "Included Text:", 4);
  deliver_on_connect = add_check(4017, "Deliver Outbox on Connect:", 5);
  log_message = add_check(3006, "Log all messages:", 6);
  oxa_format = add_check(3007, "Send using Oxa attachment format:", 7);
  send_80_col = add_check(3009, "Send 80 Columns:", 8);
  return_receipt = add_check(3010, "Return Receipt:", 9);
  hide_attachments = add_check(3008, "Hide Attachments Window:", 10);
}

void SendOptionPage::initialize(MivoSettings& settings) {
  smtp_server->setText(q(settings.smtp_server.working));
  full_name->setText(q(settings.full_name));
  user_name->setText(q(settings.user_name));
  mail_host->setText(q(settings.mail_host.working));
  included_text->setText(q(settings.included_text.working));
  deliver_on_connect->setChecked(settings.deliver_on_connect_time != 0);
  log_message->setChecked(settings.log_message != 0);
  oxa_format->setChecked(settings.oxa_format != 0);
  send_80_col->setChecked(settings.send_80_col != 0);
  return_receipt->setChecked(settings.return_receipt != 0);
  hide_attachments->setChecked(settings.hide_attachments != 0);
  opened = 1;
}

void SendOptionPage::store(MivoSettings& settings) {
  settings.smtp_server.working = s(smtp_server);
  settings.full_name = s(full_name);
  settings.user_name = s(user_name);
  settings.mail_host.working = s(mail_host);
  settings.included_text.working = s(included_text);
  // Any nonzero deliver_on_connect_time shows as checked, but only 1 or 0 is written back, so a
  // stored value such as 30 becomes 1 after apply.
  settings.deliver_on_connect_time = deliver_on_connect->isChecked() ? 1 : 0;
  settings.log_message = byte_of(log_message);
  settings.oxa_format = byte_of(oxa_format);
  settings.send_80_col = byte_of(send_80_col);
  settings.return_receipt = byte_of(return_receipt);
  settings.hide_attachments = byte_of(hide_attachments);
}

// ---------------------------------------------------------------- Miscellaneous

MiscPage::MiscPage(QWidget* parent) : PropPage("Miscellaneous", 137, parent) {
  debug = add_check(3006, "Debug Flag", 0);
  exit_confirm = add_check(3007, "Exit Confirm", 1);
  initial_headers = add_edit(3001, "Initially Fetch", 2, "Headers");
  save_cache_exit = add_check(3008, "Save Cache On Exit", 3);
  save_cache_disc = add_check(3009, "Save Cache On Disconnect", 4);
  save_cache_inbox = add_check(3010, "Save INBOX Cache Only", 5);
}

void MiscPage::initialize(MivoSettings& settings) {
  debug->setChecked(settings.debug != 0);
  exit_confirm->setChecked(settings.exit_confirm != 0);
  initial_headers->setText(QString::number(settings.initial_fast_headers));
  save_cache_exit->setChecked(settings.save_cache_exit != 0);
  save_cache_disc->setChecked(settings.save_cache_disc != 0);
  save_cache_inbox->setChecked(settings.save_cache_inbox != 0);
  opened = 1;
}

void MiscPage::store(MivoSettings& settings) {
  settings.debug = byte_of(debug);
  settings.exit_confirm = byte_of(exit_confirm);
  // One edit drives both header counts: the typed value is stored as fast and slow alike, while
  // initialize shows only the fast one.
  const int32_t headers = props_integer(s(initial_headers));
  settings.initial_fast_headers = headers;
  settings.initial_slow_headers = headers;
  settings.save_cache_exit = byte_of(save_cache_exit);
  settings.save_cache_disc = byte_of(save_cache_disc);
  settings.save_cache_inbox = byte_of(save_cache_inbox);
}

// ---------------------------------------------------------------- MIME

void MimePage::set_file_chooser(FileChooser chooser) { file_chooser = chooser ? chooser : default_file_chooser; }

MimePage::MimePage(QWidget* parent) : PropPage("MIME", 130, parent) {
  // A fixed-pitch font keeps the padded heading and the row texts in columns.
  const QFont fixed = columns_font();
  char captions[96];
  // Left-justifies the captions in fields of 29, 19 and 19 characters; with two spaces that makes
  // 69 characters, well within the 96-byte buffer.
  std::snprintf(captions, sizeof captions, "%-29s %-19s %-19s", "Type", "Open Method", "Extensions");
  auto* heading = new QLabel(captions, this);
  heading->setFont(fixed);
  grid()->addWidget(heading, 0, 0, 1, 4);
  list = new QListWidget(this);
  list->setObjectName("list3011");
  list->setFont(fixed);
  // With sorting on, a row's position need not match its table index, so each item keeps the index
  // in UserRole.
  list->setSortingEnabled(true);
  list->setMinimumHeight(150);
  grid()->addWidget(list, 1, 0, 1, 4);

  grid()->addWidget(new QLabel("Type:", this), 2, 0);
  type = new QLineEdit(this);
  // Type and subtype cannot be edited here; Accept Change takes only the extensions and the open
  // method.
  type->setReadOnly(true);
  grid()->addWidget(type, 2, 1);
  grid()->addWidget(new QLabel("Subtype:", this), 2, 2);
  subtype = new QLineEdit(this);
  subtype->setReadOnly(true);
  grid()->addWidget(subtype, 2, 3);
  grid()->addWidget(new QLabel("Extensions:", this), 3, 0);
  extensions = new QLineEdit(this);
  grid()->addWidget(extensions, 3, 1, 1, 3);
  known = new QRadioButton("Known", this);
  unknown = new QRadioButton("Unknown (Prompt User)", this);
  grid()->addWidget(known, 4, 0);
  grid()->addWidget(unknown, 4, 1, 1, 3);
  grid()->addWidget(new QLabel("Open Method:", this), 5, 0);
  open_method = new QLineEdit(this);
  grid()->addWidget(open_method, 5, 1, 1, 2);
  browse = new QPushButton("Browse...", this);
  grid()->addWidget(browse, 5, 3);
  auto* buttons = new QHBoxLayout();
  new_type = new QPushButton("New Type..", this);
  accept = new QPushButton("Accept Change", this);
  buttons->addWidget(new_type);
  buttons->addStretch(1);
  buttons->addWidget(accept);
  grid()->addLayout(buttons, 6, 0, 1, 4);

  // Loading follows selection changes, not clicks, so keyboard moves load the fields too.
  connect(list, &QListWidget::itemSelectionChanged, this, [this] { on_select_row(); });
  connect(known, &QRadioButton::clicked, this, [this] { on_known(); });
  connect(unknown, &QRadioButton::clicked, this, [this] { on_unknown(); });
  connect(browse, &QPushButton::clicked, this, [this] { on_browse(); });
  connect(accept, &QPushButton::clicked, this, [this] { on_accept_change(); });
  connect(new_type, &QPushButton::clicked, this, [this] { on_new_type(); });
}

void MimePage::add_row(size_t index, bool whole_method) {
  const MimeEntry& entry = (*table)[index];
  // Rows normally show only open_method_tail of the method; on_new_type passes true to show the
  // whole text.
  const std::string method = whole_method ? entry.open_method : open_method_tail(entry.open_method);
  auto* item = new QListWidgetItem(q(mime_row_text(entry, method)));
  item->setData(Qt::UserRole, static_cast<qulonglong>(index));
  list->addItem(item);
}

void MimePage::initialize(MivoSettings&) {
  MivoApp* app = mivo_app();
  // Without an application the table is null and the list stays empty; the handlers that touch the
  // table then return early.
  table = app ? &app->mime_table() : nullptr;
  // Records the table size before New Type appends anything to it.
  initial_count = table ? table->size() : 0;
  list->clear();
  for (size_t i = 0; i < initial_count; ++i) add_row(i, false);
  opened = 1;
}

void MimePage::on_select_row() {
  QListWidgetItem* item = list->currentItem();
  // Returns when nothing is current or the current item is deselected, leaving the fields as they
  // were.
  if (!table || !item || !item->isSelected()) return;
  const size_t index = item->data(Qt::UserRole).toULongLong();
  // Ignores an item whose stored index lies past the table's end.
  if (index >= table->size()) return;
  const MimeEntry& entry = (*table)[index];
  type->setText(q(entry.type));
  subtype->setText(q(entry.subtype));
  extensions->setText(q(entry.extensions));
  // A known method shows its text with editing and Browse enabled; an unknown one goes through
  // on_unknown, which clears and disables them.
  if (!mime_method_unknown(entry.open_method)) {
    known->setChecked(true);
    open_method->setText(q(entry.open_method));
    open_method->setEnabled(true);
    browse->setEnabled(true);
  } else {
    unknown->setChecked(true);
    on_unknown();
  }
}

void MimePage::on_known() {
  open_method->setEnabled(true);
  browse->setEnabled(true);
}

void MimePage::on_unknown() {
  // Clearing the field means Accept Change passes an empty method for an entry marked unknown.
  open_method->clear();
  open_method->setEnabled(false);
  browse->setEnabled(false);
}

void MimePage::on_browse() {
  const std::string path = file_chooser(this);
  if (!path.empty()) open_method->setText(q(path));
}

void MimePage::on_accept_change() {
  QListWidgetItem* item = list->currentItem();
  if (!table || !item || !item->isSelected()) return;
  const size_t index = item->data(Qt::UserRole).toULongLong();
  if (index >= table->size()) return;
  // The new extensions and method go into the entry through mime_accept_change; its type and
  // subtype stay as they are.
  mime_accept_change((*table)[index], s(extensions), s(open_method));
  // The old row is dropped and rebuilt from the updated entry; sorting may place it elsewhere, so
  // the loop below finds it by stored index to reselect it.
  delete list->takeItem(list->row(item));
  // Rebuilds the row with the shortened method, even if it had shown the whole one.
  add_row(index, false);
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->data(Qt::UserRole).toULongLong() == index) {
      list->setCurrentRow(i);
      break;
    }
  }
  // Only Accept Change marks the page modified; New Type does not call set_modified.
  set_modified(true);
}

void MimePage::on_new_type() {
  if (!table) return;
  NewMimeEntryDialog dialog(this);
  if (!dialog.run()) return;
  // The entry is appended at the end, so its index is size - 1; its row shows the full method
  // text, and the selection does not move to it.
  table->push_back(mime_new_entry(dialog.type, dialog.subtype));
  add_row(table->size() - 1, true);
}
