/*
 * Lays out a fixed-size modal login dialog from a template in dialog units, scaled by the dialog's
 * font so that it fits the desktop's font. run copies the stored texts into the edits, centres the
 * dialog and hands it to the installed runner. It copies the edits back only on OK.
 * login_dialog_prompt wraps this for the session: it seeds the user name, leaves the password edit
 * empty and returns both texts on OK.
 */
#include "mailsession/login/login_dialog.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "mailsession/session_callbacks.h"

namespace {

// Turns the dialog's accept or reject into the OK (1) or Cancel (2) answer.
int run_modal(LoginDialog& dialog) { return dialog.exec() == QDialog::Accepted ? LoginDialog::ok_answer : LoginDialog::cancel_answer; }

// The runner that run calls; tests replace it through set_login_dialog_runner.
LoginDialogRunner runner = &run_modal;

// The template's size in dialog units.
constexpr int template_width = 160;
constexpr int template_height = 89;

}  // namespace

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Login...");
  setModal(true);
  setObjectName("LoginDialog");

  user_label_ = new QLabel("Login:", this);
  place_label(user_label_, from_dialog_units(28, 10, 29, 10));
  user_edit_ = new QLineEdit(this);
  user_edit_->setObjectName("edit3000");
  user_edit_->setGeometry(from_dialog_units(61, 9, 85, 14));

  password_label_ = new QLabel("Password:", this);
  place_label(password_label_, from_dialog_units(21, 34, 33, 11));
  password_edit_ = new QLineEdit(this);
  password_edit_->setObjectName("edit3001");
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setGeometry(from_dialog_units(60, 34, 87, 14));

  ok_button_ = new QPushButton("OK", this);
  ok_button_->setDefault(true);
  ok_button_->setGeometry(from_dialog_units(45, 65, 50, 14));
  cancel_button_ = new QPushButton("Cancel", this);
  cancel_button_->setGeometry(from_dialog_units(105, 65, 50, 14));
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

  // The fixed size is the template's 160 by 89 units in pixels: with an average character width of
  // 6 and a line height of 16, that is 240 by 178.
  setFixedSize(from_dialog_units(0, 0, template_width, template_height).size());
}

QRect LoginDialog::from_dialog_units(int x, int y, int width, int height) const {
  // A dialog unit is a quarter of the average character width and an eighth of the line height.
  const QFontMetrics metrics(font());
  const int base_x = qMax(1, metrics.averageCharWidth());
  const int base_y = qMax(1, metrics.height());
  return QRect(x * base_x / 4, y * base_y / 8, width * base_x / 4, height * base_y / 8);
}

void LoginDialog::place_label(QLabel* label, QRect area) {
  // The label keeps the right edge of its place but is never narrower than its
  // text, whose width depends on the font this desktop has.
  const int needed = label->sizeHint().width();
  // Grows leftwards: a label area from 20 to 49 px whose text needs 40 px becomes 10 to 49. The
  // left edge stops at 0.
  if (area.width() < needed) area.setLeft(qMax(0, area.right() + 1 - needed));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setGeometry(area);
}

void LoginDialog::load_fields() {
  user_edit_->setText(QString::fromStdString(data.user_name));
  password_edit_->setText(QString::fromStdString(data.password));
}

void LoginDialog::store_fields() {
  data.user_name = user_edit_->text().toStdString();
  data.password = password_edit_->text().toStdString();
}

void LoginDialog::centre_on_desktop() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

int LoginDialog::run() {
  load_fields();
  centre_on_desktop();
  user_edit_->setFocus(Qt::OtherFocusReason);
  const int answer = runner(*this);
  if (answer == ok_answer) store_fields();
  return answer;
}

void set_login_dialog_runner(LoginDialogRunner replacement) { runner = replacement ? replacement : &run_modal; }

bool login_dialog_prompt(const char*, std::string& user, std::string& password) {
  LoginDialog dialog;
  dialog.data.user_name = user;
  // The host argument is ignored. A cancelled dialog leaves user and password unchanged.
  if (dialog.run() != LoginDialog::ok_answer) return false;
  user = dialog.data.user_name;
  password = dialog.data.password;
  return true;
}

void install_login_dialog() { session_install_login_prompt(&login_dialog_prompt); }
