/*
 * Builds a form with a combo box of main types and a subtype line edit. run copies the public type
 * and subtype strings into the controls, runs the dialog modally, and copies the values back only
 * on OK.
 */
#include "shell/props/new_mime_entry_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "shell/app/message_box.h"

NewMimeEntryDialog::NewMimeEntryDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New MIME Entry");
  setObjectName("NewMimeEntryDialog");
  auto* form = new QFormLayout(this);
  type_list_ = new QComboBox(this);
  type_list_->setObjectName("type");
  type_list_->addItems({"application", "audio", "image", "message", "text", "video"});
  subtype_ = new QLineEdit(this);
  subtype_->setObjectName("subtype");
  form->addRow("Type:", type_list_);
  form->addRow("Subtype:", subtype_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool NewMimeEntryDialog::run() {
  const int at = type_list_->findText(QString::fromStdString(type));
  // A type that is not in the list falls back to the first item, so the combo never starts empty.
  type_list_->setCurrentIndex(at >= 0 ? at : 0);
  subtype_->setText(QString::fromStdString(subtype));
  // On cancel the strings keep the values they had before the run.
  if (exec_dialog(this) != QDialog::Accepted) return false;
  type = type_list_->currentText().toStdString();
  subtype = subtype_->text().toStdString();
  return true;
}
