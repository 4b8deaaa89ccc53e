// The modal dialog in which the user types the user name and password of a
// server login. Only the session's login callback shows it, through
// login_dialog_prompt, which the program installs with install_login_dialog.
#pragma once
#include <QDialog>
#include <string>

class QLineEdit;
class QLabel;
class QPushButton;

// The dialog's two texts, both empty when the dialog is made.
struct LoginData {
  std::string user_name;
  std::string password;
};

class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  // Answers of run, as the buttons' ids.
  enum : int { ok_answer = 1, cancel_answer = 2 };

  explicit LoginDialog(QWidget* parent = nullptr);

  // Data exchange between the texts and the edits.
  void load_fields();   // edits := texts
  void store_fields();  // texts := edits

  // Modal: loads the edits, centres the dialog on the desktop with the focus in
  // the user name, and runs it through the installed runner. OK (1) stores both
  // texts from the edits; Cancel (2) leaves them.
  int run();

  LoginData data;

  QLineEdit* user_edit() const { return user_edit_; }
  QLineEdit* password_edit() const { return password_edit_; }
  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 private:
  // A rectangle of the template in dialog units, in pixels of the dialog's font.
  QRect from_dialog_units(int x, int y, int width, int height) const;
  void place_label(QLabel* label, QRect area);
  void centre_on_desktop();

  QLabel* user_label_;
  QLineEdit* user_edit_;
  QLabel* password_label_;
  QLineEdit* password_edit_;
  QPushButton* ok_button_;
  QPushButton* cancel_button_;
};

// How a shown dialog is answered: the program runs it modally; tests install a
// runner that fills the edits and answers without a user. Answers 1 (OK) or 2 (Cancel).
using LoginDialogRunner = int (*)(LoginDialog& dialog);
// Null restores the modal run.
void set_login_dialog_runner(LoginDialogRunner runner);

// The session's login prompt over the dialog: offers user, and on OK answers
// true with both texts typed.
bool login_dialog_prompt(const char* host, std::string& user, std::string& password);
// Installs login_dialog_prompt as the session's login prompt.
void install_login_dialog();
