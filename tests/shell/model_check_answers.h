// The user of the model-checked program at its boxes and dialogs: questions
// Yes, the login with the test password, a prompt with the text the user means,
// other dialogs rejected; every text asked is kept.
#pragma once
#include <functional>
#include <QLineEdit>
#include <string>
#include <vector>

#include "mailsession/login/login_dialog.h"
#include "shell/app/message_box.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/gui_support/program_start.h"

namespace mivo_model {

class ModelAnswerer : public ModalAnswerer {
 public:
  // prompt: what the user types into a prompt for a text (a mailbox's name); told: called
  // after each text is kept.
  ModelAnswerer(std::vector<std::string>& texts, const std::string& prompt, std::function<void()> told = {})
      : texts_(texts), prompt_(prompt), told_(std::move(told)), previous_(modal_answerer()) {
    install_modal_answerer(this);
  }
  ~ModelAnswerer() override { install_modal_answerer(previous_); }
  ModelAnswerer(const ModelAnswerer&) = delete;
  ModelAnswerer& operator=(const ModelAnswerer&) = delete;

  BoxAnswer answer_box(const std::string&, const std::string& text, BoxKind kind) override {
    texts_.push_back(text);
    if (told_) told_();
    if (kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no) return BoxAnswer::yes;
    return BoxAnswer::ok;
  }
  int answer_dialog(QDialog* dialog) override {
    if (auto* login = dynamic_cast<LoginDialog*>(dialog)) {
      mivo_test::type_test_password(login);
      return QDialog::Accepted;
    }
    if (auto* prompt = dynamic_cast<PromptDialog*>(dialog)) {
      prompt->answer_edit()->setText(QString::fromStdString(prompt_));
      return QDialog::Accepted;
    }
    texts_.push_back("(dialog)");
    if (told_) told_();
    return QDialog::Rejected;
  }

 private:
  std::vector<std::string>& texts_;
  const std::string& prompt_;
  std::function<void()> told_;
  ModalAnswerer* previous_;
};

}  // namespace mivo_model
