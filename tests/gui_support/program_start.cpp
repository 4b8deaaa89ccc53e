#include "tests/gui_support/program_start.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>

#include "mailsession/login/login_dialog.h"
#include "shell/app/mivo_app.h"

namespace mivo_test {

void when_started(std::function<void()> fn) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, fn] {
    MivoApp* app = mivo_app();
    if (!app || !app->started()) return;
    poll->stop();
    poll->deleteLater();
    fn();
  });
  poll->start();
}

void type_test_password(QDialog* dialog) {
  auto* login = dynamic_cast<LoginDialog*>(dialog);
  ASSERT_NE(login, nullptr);
  login->password_edit()->setText("testpass");
}

}  // namespace mivo_test
