// Answers the program's message boxes and modal dialogs in window tests. While
// a DialogAnswers lives, every box and dialog takes the next queued answer and
// is recorded; one that finds no answer is a test failure (answered with its
// safe choice: OK, No, or a rejected dialog), never a wait for ever. Answers
// left unused when the DialogAnswers goes are a test failure too.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/app/message_box.h"

class QDialog;

namespace mivo_test {

struct AskedBox {
  bool dialog = false;  // a modal dialog rather than a message box
  BoxKind kind = BoxKind::stop_ok;
  std::string caption;  // the box's caption or the dialog's title
  std::string text;     // the box's text; empty for a dialog
};

class DialogAnswers : public ModalAnswerer {
 public:
  DialogAnswers();   // installs itself
  ~DialogAnswers() override;  // uninstalls, restoring the one before
  DialogAnswers(const DialogAnswers&) = delete;
  DialogAnswers& operator=(const DialogAnswers&) = delete;

  // The next message box is answered with answer.
  void answer(BoxAnswer answer);
  // The same once the events waiting have run, as in the box's own event loop: a timer
  // due meanwhile (a check the program asked for soon) fires while the box is up.
  void answer_after_events(BoxAnswer answer);
  // Boxes with only an OK button need no queued answer while this is on.
  void answer_ok_boxes(bool on) { auto_ok_ = on; }
  // The next modal dialog: fill (when given) runs on it, then its accept() does,
  // as a click of OK would; the answer is the dialog's result after that.
  void accept_dialog(std::function<void(QDialog*)> fill = {});
  void reject_dialog();
  // The next modal dialog is answered by fn's result (QDialog::Accepted or Rejected).
  void answer_dialog(std::function<int(QDialog*)> fn);

  const std::vector<AskedBox>& asked() const { return asked_; }
  // The texts of the boxes asked so far, in order.
  std::vector<std::string> box_texts() const;
  size_t pending() const { return boxes_.size() + dialogs_.size(); }

  BoxAnswer answer_box(const std::string& caption, const std::string& text, BoxKind kind) override;
  int answer_dialog(QDialog* dialog) override;

 private:
  ModalAnswerer* previous_;
  bool auto_ok_ = false;
  struct QueuedBox {
    BoxAnswer answer;
    bool after_events;
  };
  std::vector<QueuedBox> boxes_;
  std::vector<std::function<int(QDialog*)>> dialogs_;
  std::vector<AskedBox> asked_;
};

}  // namespace mivo_test
