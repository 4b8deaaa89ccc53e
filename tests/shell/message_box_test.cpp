/*
 * Tests the message box and dialog helpers by installing DialogAnswers, which answers each box or
 * dialog from a queue and records what was asked. Box answers are taken in the order they were
 * queued, and each ask is kept with its kind, caption and whether it was a dialog. A dialog is
 * filled by a callback and then closed through its own accept, so the dialog's checks still apply.
 * When nothing answers, the box or dialog gives a nonfatal failure and a no or Rejected result
 * instead of waiting. Answerers nest and restore the outer one, and each BoxKind is built with its
 * icon, buttons and default button.
 */
#include "shell/app/message_box.h"

#include <gtest/gtest-spi.h>

#include <QPushButton>
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>
#include <memory>

#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"

namespace {

using mivo_test::DialogAnswers;

// A dialog with data exchange as the program's dialogs have: accept stores the
// field into its record, and refuses an empty one.
class ServerLikeDialog : public QDialog {
 public:
  ServerLikeDialog() {
    setWindowTitle("IMAP Server?");
    edit = new QLineEdit(this);
    (new QVBoxLayout(this))->addWidget(edit);
  }
  // Returning without calling QDialog::accept leaves the dialog open and its result Rejected,
  // which the empty case below relies on.
  void accept() override {
    if (edit->text().isEmpty()) return;  // stays open
    stored = edit->text().toStdString();
    QDialog::accept();
  }
  QLineEdit* edit;
  std::string stored;
};

TEST(MessageBox, BoxesTakeTheQueuedAnswersAndAreRecorded) {
  DialogAnswers answers;
  // Four answers are queued and taken one per box in order: ok for the error box, then yes, no and
  // yes for the three questions.
  answers.answer(BoxAnswer::ok);
  answers.answer(BoxAnswer::yes);
  answers.answer(BoxAnswer::no);
  answers.answer(BoxAnswer::yes);

  error_box("Remove mailbox failed!");
  EXPECT_TRUE(ask_yes_no("Do you really want to exit Mivo?"));
  EXPECT_FALSE(ask_yes_no("Do you really want to remove cache?"));
  EXPECT_EQ(message_box("Modified text exists. Really want to quit?", BoxKind::stop_yes_no),
            BoxAnswer::yes);

  ASSERT_EQ(answers.asked().size(), 4u);
  const BoxKind kinds[] = {BoxKind::stop_ok, BoxKind::question_yes_no, BoxKind::question_yes_no,
                           BoxKind::stop_yes_no};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(answers.asked()[i].kind, kinds[i]) << i;
    EXPECT_EQ(answers.asked()[i].caption, "Brevanta Internet Mail Client");
    // Boxes are recorded with dialog false, unlike the entries exec_dialog leaves below.
    EXPECT_FALSE(answers.asked()[i].dialog);
  }
  EXPECT_EQ(answers.box_texts()[0], "Remove mailbox failed!");
  // pending() is zero only once every queued answer has been taken.
  EXPECT_EQ(answers.pending(), 0u);
}

TEST(MessageBox, OkBoxesCanBeAnsweredWithoutQueueing) {
  DialogAnswers answers;
  // With this set, any ok-only box is answered without a queued answer, and its text is still
  // recorded.
  answers.answer_ok_boxes(true);
  error_box("In Box : empty name illegal");
  message_box("notice", BoxKind::information_ok);
  EXPECT_EQ(answers.box_texts(),
            (std::vector<std::string>{"In Box : empty name illegal", "notice"}));
}

TEST(MessageBox, DialogsAreFilledAndAcceptedThroughTheirOwnAccept) {
  DialogAnswers answers;
  // The callback fills the field before the answerer accepts through the dialog's own accept, so
  // stored receives the text.
  answers.accept_dialog([](QDialog* d) {
    static_cast<ServerLikeDialog*>(d)->edit->setText("imap.example.org");
  });
  answers.accept_dialog();  // left empty: the dialog refuses
  answers.reject_dialog();

  ServerLikeDialog filled, empty, cancelled;
  EXPECT_EQ(exec_dialog(&filled), QDialog::Accepted);
  EXPECT_EQ(filled.stored, "imap.example.org");
  // The second queued accept meets an empty field, which accept refuses, so the run counts as
  // Rejected and nothing is stored.
  EXPECT_EQ(exec_dialog(&empty), QDialog::Rejected);
  EXPECT_EQ(empty.stored, "");
  EXPECT_EQ(exec_dialog(&cancelled), QDialog::Rejected);
  ASSERT_EQ(answers.asked().size(), 3u);
  EXPECT_TRUE(answers.asked()[0].dialog);
  EXPECT_EQ(answers.asked()[0].caption, "IMAP Server?");
}

TEST(MessageBox, UnansweredBoxesAndDialogsFailTheTestInsteadOfWaiting) {
  ServerLikeDialog dialog;
  BoxAnswer answer = BoxAnswer::yes;
  int result = QDialog::Accepted;
  // Each DialogAnswers lives inside its block, so the failure it reports falls inside
  // EXPECT_NONFATAL_FAILURE. That failure comes from an unanswered ask, or in the last case from a
  // queued answer never taken by the time it is destroyed.
  EXPECT_NONFATAL_FAILURE(
      {
        DialogAnswers answers;
        answer = message_box("Execute: gv /tmp/a.ps ?", BoxKind::question_yes_no);
      },
      "unanswered message box: \"Execute: gv /tmp/a.ps ?\"");
  EXPECT_EQ(answer, BoxAnswer::no);  // the safe choice
  EXPECT_NONFATAL_FAILURE(
      {
        DialogAnswers answers;
        result = exec_dialog(&dialog);
      },
      "unanswered dialog");
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_NONFATAL_FAILURE(
      {
        DialogAnswers answers;
        answers.answer(BoxAnswer::yes);
      },
      "never asked for");
}

TEST(MessageBox, NestedAnswerersRestoreTheOuterOne) {
  DialogAnswers outer;
  outer.answer(BoxAnswer::yes);
  {
    DialogAnswers inner;
    inner.answer(BoxAnswer::no);
    EXPECT_FALSE(ask_yes_no("inner"));
  }
  EXPECT_TRUE(ask_yes_no("outer"));
  // The inner answerer's scope has ended, so the outer one is installed again and supplied the
  // yes.
  EXPECT_EQ(modal_answerer(), &outer);
}

TEST(MessageBox, WithoutAnAnswererOffscreenNothingWaits) {
  // No answerer may be left installed here. Boxes then return at once, a question reads as no, and
  // any dialog, even a null one, reads as Rejected.
  ASSERT_EQ(modal_answerer(), nullptr);
  error_box("nobody reads this");
  EXPECT_FALSE(ask_yes_no("nobody answers this"));
  ServerLikeDialog dialog;
  EXPECT_EQ(exec_dialog(&dialog), QDialog::Rejected);
  EXPECT_EQ(exec_dialog(nullptr), QDialog::Rejected);
}

TEST(MessageBox, EachKindShowsItsIconAndButtons) {
  struct Case {
    BoxKind kind;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    const char* shot;
    QMessageBox::StandardButton default_button;  // what Enter answers
  } cases[] = {
      {BoxKind::stop_ok, QMessageBox::Critical, QMessageBox::Ok, "message_box_stop", QMessageBox::Ok},
      {BoxKind::information_ok, QMessageBox::Information, QMessageBox::Ok, "message_box_information",
       QMessageBox::Ok},
      {BoxKind::question_yes_no, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       "message_box_question", QMessageBox::Yes},
      // Its Yes discards work: the safe answer is the default.
      {BoxKind::stop_yes_no, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No,
       "message_box_stop_yes_no", QMessageBox::No},
      {BoxKind::plain_ok, QMessageBox::NoIcon, QMessageBox::Ok, "message_box_plain", QMessageBox::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    // build_message_box only builds the box, so its icon, buttons and default can be read and
    // shown for a screenshot without waiting for an answer.
    auto box = build_message_box(message_box_caption,
                                 "Could not open \"/home/me/.local/share/mivo/mivossf\":\n"
                                 "Outgoing mail cannot be queued.",
                                 c.kind, nullptr);
    EXPECT_EQ(box->windowTitle().toStdString(), "Brevanta Internet Mail Client");
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->standardButtons(), c.buttons);
    // defaultButton() gives the button widget, and standardButton maps it back to the
    // StandardButton value it stands for.
    EXPECT_EQ(box->standardButton(box->defaultButton()), c.default_button);
    box->show();
    EXPECT_FALSE(mivo_test::save_screenshot(box.get(), c.shot).empty());
  }
}

}  // namespace
