/*
 * Lays out a prompt, a name edit and OK/Cancel in one column. The edit's text reaches name() only
 * through store(), which accept runs before closing. Cancel therefore leaves name() as it was.
 */
#include "msgwindows/search/view_name_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ViewNameDialog::ViewNameDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Create New View");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Please name your current view:", this));
  edit_ = new QLineEdit(this);
  edit_->setObjectName("view_name");
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &ViewNameDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ViewNameDialog::reject);
  layout->addWidget(buttons);
}

void ViewNameDialog::set_name(const std::string& name) {
  name_ = name;
  edit_->setText(QString::fromStdString(name));
  // Selecting the whole preset name lets the first keystroke replace it.
  edit_->selectAll();
}

void ViewNameDialog::store() { name_ = edit_->text().toStdString(); }

void ViewNameDialog::accept() {
  store();
  QDialog::accept();
}
