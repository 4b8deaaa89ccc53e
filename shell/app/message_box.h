// Message boxes and modal dialogs. Every box and every modal QDialog::exec of
// the program goes through this one layer, so tests can answer them (queue an
// answer or a callback that fills the dialog) and read back what was asked.
#pragma once
#include <memory>
#include <string>

class QDialog;
class QMessageBox;
class QWidget;

// The caption of every box of the program.
inline constexpr const char* message_box_caption = "Brevanta Internet Mail Client";

enum class BoxKind {
  stop_ok,          // errors
  information_ok,   // notices
  question_yes_no,  // confirmations
  stop_yes_no,      // questions whose Yes loses something; No is the default
  plain_ok,         // OK without an icon
};

enum class BoxAnswer { ok, cancel, yes, no };

// Returns its argument unchanged; user-visible texts pass through it.
const char* text_hook(const char* text);
std::string text_hook(const std::string& text);

// A box captioned message_box_caption; answers the button pressed.
BoxAnswer message_box(const std::string& text, BoxKind kind, QWidget* parent = nullptr);
// The same with another caption.
BoxAnswer message_box(const std::string& caption, const std::string& text, BoxKind kind,
                      QWidget* parent);
// Stop icon and OK.
void error_box(const std::string& text);
// Question icon, Yes and No: true on Yes.
bool ask_yes_no(const std::string& text, QWidget* parent = nullptr);

// The box message_box shows, not yet shown: icon, buttons and caption of kind.
std::unique_ptr<QMessageBox> build_message_box(const std::string& caption, const std::string& text,
                                               BoxKind kind, QWidget* parent);

// Runs dialog modally and answers QDialog::exec's result (QDialog::Accepted or
// QDialog::Rejected). The dialog is not deleted.
int exec_dialog(QDialog* dialog);

// What answers boxes and dialogs instead of the user. Null (the default) shows
// them. Without one on the offscreen platform nobody could answer, so a box is
// answered with its safe choice (OK, or No) and a dialog rejected, each with a
// line on stderr, rather than waiting for ever.
class ModalAnswerer {
 public:
  virtual ~ModalAnswerer() = default;
  virtual BoxAnswer answer_box(const std::string& caption, const std::string& text,
                               BoxKind kind) = 0;
  // Answers QDialog::Accepted or QDialog::Rejected; may fill the dialog's fields first.
  virtual int answer_dialog(QDialog* dialog) = 0;
};

// Installs answerer (not owned); null shows boxes and dialogs again.
void install_modal_answerer(ModalAnswerer* answerer);
ModalAnswerer* modal_answerer();
