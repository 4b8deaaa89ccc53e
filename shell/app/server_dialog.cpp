/*
 * Asks for the mail server's host name in a modal dialog: the constructor builds the label, the
 * edit and the OK and Cancel buttons, then puts the still empty server field into the edit. accept
 * stores the trimmed text before closing, and ask runs the dialog through exec_dialog, answering
 * the field or nullopt.
 */
#include "shell/app/server_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/app/message_box.h"

ServerDialog::ServerDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(text_hook("IMAP Server?")));
  setObjectName("ServerDialog");
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8(text_hook("server hostname:")), this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QString::number(edit_id));
  edit_->setMinimumWidth(260);
  label->setBuddy(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &ServerDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ServerDialog::reject);
  layout->addWidget(label);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  load_fields();
}

void ServerDialog::load_fields() { edit_->setText(QString::fromStdString(server)); }

// Trimming turns "  host " into "host", and an all-blank entry becomes empty, which
// set_mail_server then refuses.
void ServerDialog::store_fields() { server = edit_->text().trimmed().toStdString(); }

void ServerDialog::accept() {
  store_fields();
  QDialog::accept();
}

std::optional<std::string> ServerDialog::ask(QWidget* parent) {
  ServerDialog dialog(parent);
  if (exec_dialog(&dialog) != QDialog::Accepted) return std::nullopt;
  // An answerer may have filled the edit without pressing OK through the buttons.
  dialog.store_fields();
  // An accepted dialog can still answer an empty string; only Cancel answers nullopt.
  return dialog.server;
}
