/*
 * Builds the one-text prompt at fixed pixel positions scaled from dialog units, and runs it
 * modally. run fills the label and the edit and preselects the default so typing replaces it. It
 * then maps the dialog's result onto ok_result or cancel_result.
 */
#include "shell/tools/prompt_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/app/message_box.h"

namespace {
// Dialog units of the template, in pixels at the usual 1.5 x 1.625 scale.
QRect dialog_rect(int x, int y, int w, int h) {
  // Integer division truncates: dialog_rect(160, 7, 50, 14) gives x 240, y 91/8 = 11, width 75,
  // height 182/8 = 22.
  return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}
}  // namespace

PromptDialog::PromptDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Prompt...");
  setObjectName("PromptDialog");
  prompt_ = new QLabel(this);
  prompt_->setObjectName("prompt");
  prompt_->setGeometry(dialog_rect(16, 7, 130, 11));
  answer_ = new QLineEdit(this);
  answer_->setObjectName("answer");
  answer_->setGeometry(dialog_rect(14, 28, 136, 16));
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  ok->setGeometry(dialog_rect(160, 7, 50, 14));
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setGeometry(dialog_rect(160, 26, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The fixed size 220 x 52 units becomes 330 x 84 pixels (52 * 13 / 8 = 84).
  setFixedSize(dialog_rect(0, 0, 220, 52).size());
}

int PromptDialog::run(const std::string& prompt, const std::string& default_answer, std::string& answer) {
  prompt_->setText(QString::fromStdString(prompt));
  answer_->setText(QString::fromStdString(default_answer));
  answer_->selectAll();
  answer_->setFocus();
  const bool accepted = exec_dialog(this) == QDialog::Accepted;
  // On Cancel the answer goes back to the default, so the caller never gets half-edited text.
  answer = accepted ? answer_->text().toStdString() : default_answer;
  return accepted ? ok_result : cancel_result;
}
