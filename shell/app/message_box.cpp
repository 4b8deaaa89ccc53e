/*
 * Every message box and modal dialog of the program passes through one three-way choice. An
 * installed ModalAnswerer answers it; on the offscreen or minimal platform it gets its safe answer
 * (a dialog is rejected) with a line on stderr; otherwise it is shown and run modally.
 * build_message_box turns a BoxKind into icon, buttons and default button, and show_box maps the
 * pressed button back to a BoxAnswer.
 */
#include "shell/app/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace {

// Set by install_modal_answerer and not owned; while null, boxes and dialogs reach the user.
ModalAnswerer* g_answerer = nullptr;

// These platforms show no window, so exec would wait for input that can never come.
bool nobody_can_answer() {
  return QGuiApplication::platformName() == QLatin1String("offscreen") ||
         QGuiApplication::platformName() == QLatin1String("minimal");
}

// Used when nobody can answer: No for the two Yes/No kinds, OK for the three others, never the
// choice that acts.
BoxAnswer safe_answer(BoxKind kind) {
  return (kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no) ? BoxAnswer::no
                                                                            : BoxAnswer::ok;
}

bool asks_yes_no(BoxKind kind) {
  return kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no;
}

// plain_ok leaves the switch and gets NoIcon.
QMessageBox::Icon icon_of(BoxKind kind) {
  switch (kind) {
    case BoxKind::stop_ok:
    case BoxKind::stop_yes_no:
      return QMessageBox::Critical;
    case BoxKind::information_ok:
      return QMessageBox::Information;
    case BoxKind::question_yes_no:
      return QMessageBox::Question;
    case BoxKind::plain_ok:
      break;
  }
  return QMessageBox::NoIcon;
}

BoxAnswer show_box(const std::string& caption, const std::string& text, BoxKind kind,
                   QWidget* parent) {
  // Without a parent the box takes the active window, itself null when no window of the program is
  // active.
  if (!parent) parent = QApplication::activeWindow();
  std::unique_ptr<QMessageBox> box = build_message_box(caption, text, kind, parent);
  switch (box->exec()) {
    case QMessageBox::Yes:
      return BoxAnswer::yes;
    case QMessageBox::No:
      return BoxAnswer::no;
    case QMessageBox::Ok:
      return BoxAnswer::ok;
    default:
      // Escape on a Yes/No box answers No; on an OK box it is OK.
      return asks_yes_no(kind) ? BoxAnswer::no : BoxAnswer::ok;
  }
}

}  // namespace

std::unique_ptr<QMessageBox> build_message_box(const std::string& caption, const std::string& text,
                                               BoxKind kind, QWidget* parent) {
  // The two Yes/No kinds get Yes and No; every other kind gets OK alone, so exec can only answer
  // those buttons or Escape.
  auto box = std::make_unique<QMessageBox>(
      icon_of(kind), QString::fromStdString(caption), QString::fromStdString(text),
      asks_yes_no(kind) ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
  // A stop question's Yes loses something (unsent text, queued mail): No is the default.
  box->setDefaultButton(kind == BoxKind::stop_yes_no ? QMessageBox::No
                        : asks_yes_no(kind)           ? QMessageBox::Yes
                                                      : QMessageBox::Ok);
  return box;
}

const char* text_hook(const char* text) { return text; }
std::string text_hook(const std::string& text) { return text; }

void install_modal_answerer(ModalAnswerer* answerer) { g_answerer = answerer; }
ModalAnswerer* modal_answerer() { return g_answerer; }

BoxAnswer message_box(const std::string& caption, const std::string& text, BoxKind kind,
                      QWidget* parent) {
  // The answerer is asked before the platform check, so tests on offscreen still see and answer
  // every box.
  if (g_answerer) return g_answerer->answer_box(caption, text, kind);
  if (nobody_can_answer()) {
    std::fprintf(stderr, "mivo: message box nobody can answer: %s\n", text.c_str());
    return safe_answer(kind);
  }
  return show_box(caption, text, kind, parent);
}

BoxAnswer message_box(const std::string& text, BoxKind kind, QWidget* parent) {
  return message_box(message_box_caption, text, kind, parent);
}

void error_box(const std::string& text) { message_box(text, BoxKind::stop_ok); }

bool ask_yes_no(const std::string& text, QWidget* parent) {
  return message_box(text, BoxKind::question_yes_no, parent) == BoxAnswer::yes;
}

int exec_dialog(QDialog* dialog) {
  // A null dialog is rejected before any answerer or platform check.
  if (!dialog) return QDialog::Rejected;
  if (g_answerer) return g_answerer->answer_dialog(dialog);
  if (nobody_can_answer()) {
    std::fprintf(stderr, "mivo: dialog nobody can answer: %s\n",
                 dialog->windowTitle().toStdString().c_str());
    return QDialog::Rejected;
  }
  // The caller keeps the dialog: exec only runs it, and the result is Accepted or Rejected.
  return dialog->exec();
}
