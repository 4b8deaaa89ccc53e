// The small modal dialog that asks for one text (the name of a mailbox to create).
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

class PromptDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int template_id = 133;
  static constexpr int prompt_id = 3002;
  static constexpr int answer_id = 3003;
  static constexpr int ok_result = 1;
  static constexpr int cancel_result = 2;

  explicit PromptDialog(QWidget* parent = nullptr);

  // Shows prompt with default_answer in the edit, modally (through the
  // program's dialog layer). answer is always set: the text typed on OK, the
  // default on Cancel. Answers ok_result or cancel_result.
  int run(const std::string& prompt, const std::string& default_answer, std::string& answer);

  QLabel* prompt_label() const { return prompt_; }
  QLineEdit* answer_edit() const { return answer_; }

 private:
  QLabel* prompt_ = nullptr;
  QLineEdit* answer_ = nullptr;
};
