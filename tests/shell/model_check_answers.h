// The user of the model-checked program at its boxes and dialogs: questions
// Yes unless the model asked for No, the login with the test password, a prompt
// with the text the user means, the server dialog with the server the model
// gives, other dialogs rejected; every text asked is kept.
#pragma once
#include <functional>
#include <QLineEdit>
#include <string>
#include <vector>

#include "mailsession/login/login_dialog.h"
#include "shell/app/message_box.h"
#include "shell/tools/prompt_dialog.h"
#include "shell/app/server_dialog.h"
#include "tests/gui_support/program_start.h"

namespace mivo_model {

// What the model wants said at the next questions: No to as many as `no` (then Yes), and
// the server to type into the dialog that asks for one (empty: that dialog is cancelled).
struct ModelAnswers {
  int no = 0;
  std::string server;
  int questions = 0;  // the yes-no questions asked
};

inline ModelAnswers& model_answers() {
  static ModelAnswers answers;
  return answers;
}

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
    if (kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no) {
      ModelAnswers& answers = model_answers();
      ++answers.questions;
      if (answers.no > 0) {
        --answers.no;
        return BoxAnswer::no;
      }
      return BoxAnswer::yes;
    }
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
    auto* server = dynamic_cast<ServerDialog*>(dialog);
    if (server && !model_answers().server.empty()) {
      texts_.push_back("(server dialog: " + model_answers().server + ")");
      server->edit()->setText(QString::fromStdString(model_answers().server));
      server->accept();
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
