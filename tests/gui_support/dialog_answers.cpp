/*
 * Queues answers for message boxes and dialogs and installs itself as the modal answerer for its
 * lifetime, putting the previous answerer back in the destructor. Each box or dialog asked takes
 * the front of its own queue, first in first out. Answers still queued at destruction, and
 * questions with nothing queued, are reported as test failures. asked_ records every question in
 * order, so box_texts can show what was asked.
 */
#include "tests/gui_support/dialog_answers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>

namespace mivo_test {

namespace {

// Kinds that offer only an OK button.
bool only_ok(BoxKind kind) {
  return kind == BoxKind::stop_ok || kind == BoxKind::information_ok || kind == BoxKind::plain_ok;
}

}  // namespace

DialogAnswers::DialogAnswers() : previous_(modal_answerer()) { install_modal_answerer(this); }

DialogAnswers::~DialogAnswers() {
  install_modal_answerer(previous_);
  if (!boxes_.empty()) ADD_FAILURE() << boxes_.size() << " queued box answer(s) never asked for";
  if (!dialogs_.empty())
    ADD_FAILURE() << dialogs_.size() << " queued dialog answer(s) never asked for";
}

void DialogAnswers::answer(BoxAnswer answer) { boxes_.push_back({answer, false}); }

void DialogAnswers::answer_after_events(BoxAnswer answer) { boxes_.push_back({answer, true}); }

void DialogAnswers::accept_dialog(std::function<void(QDialog*)> fill) {
  dialogs_.push_back([fill](QDialog* dialog) {
    if (fill) fill(dialog);
    // Through the dialog's own accept, so its checks and its storing of the
    // fields run as on a click of OK; a dialog that refuses stays rejected.
    dialog->setResult(QDialog::Rejected);
    dialog->accept();
    return dialog->result();
  });
}

void DialogAnswers::reject_dialog() {
  dialogs_.push_back([](QDialog* dialog) {
    dialog->reject();
    // Rejected whatever the dialog's reject does.
    return static_cast<int>(QDialog::Rejected);
  });
}

void DialogAnswers::answer_dialog(std::function<int(QDialog*)> fn) {
  dialogs_.push_back(std::move(fn));
}

std::vector<std::string> DialogAnswers::box_texts() const {
  std::vector<std::string> texts;
  for (const AskedBox& a : asked_)
    if (!a.dialog) texts.push_back(a.text);
  return texts;
}

BoxAnswer DialogAnswers::answer_box(const std::string& caption, const std::string& text,
                                    BoxKind kind) {
  asked_.push_back({false, kind, caption, text});
  if (!boxes_.empty()) {
    const QueuedBox a = boxes_.front();
    boxes_.erase(boxes_.begin());
    // Entries queued with answer_after_events let pending events run before the box is answered.
    if (a.after_events) QCoreApplication::processEvents();
    return a.answer;
  }
  // Even when auto_ok_ answers a box, it is still recorded in asked_.
  if (only_ok(kind) && auto_ok_) return BoxAnswer::ok;
  ADD_FAILURE() << "unanswered message box: \"" << text << "\"";
  // After the failure, OK-only boxes get ok and the rest get no.
  return only_ok(kind) ? BoxAnswer::ok : BoxAnswer::no;
}

int DialogAnswers::answer_dialog(QDialog* dialog) {
  // A dialog is recorded with its title as the caption and plain_ok only as a filler kind.
  asked_.push_back({true, BoxKind::plain_ok, dialog->windowTitle().toStdString(), ""});
  if (!dialogs_.empty()) {
    auto fn = std::move(dialogs_.front());
    dialogs_.erase(dialogs_.begin());
    return fn(dialog);
  }
  ADD_FAILURE() << "unanswered dialog: \"" << dialog->windowTitle().toStdString() << "\"";
  return QDialog::Rejected;
}

}  // namespace mivo_test
