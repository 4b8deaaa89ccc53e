/*
 * Polls every 20 ms until the app exists, reports started and no network wait is running, then
 * runs a callback once; run_program_then uses this to call the test body inside mivo_run.
 */
#include "tests/gui_support/program_start.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>

#include "mailsession/login/login_dialog.h"
#include "mailsession/session_callbacks.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"

namespace mivo_test {

void when_started(std::function<void()> fn) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, fn] {
    MivoApp* app = mivo_app();
    // A network wait runs timers too: not from inside one.
    if (!app || !app->started() || session_network_wait_under_way()) return;
    // Stopping before fn runs means a nested loop inside fn cannot fire the timer again;
    // deleteLater frees it once control returns.
    poll->stop();
    poll->deleteLater();
    fn();
  });
  poll->start();
}

bool run_program_then(std::function<void(MivoApp& app, MivoMenuWindow& window)> fn) {
  bool ran = false;
  when_started([&] {
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    if (window) {
      ran = true;
      fn(*app, *window);
    } else {
      ADD_FAILURE() << "the program started without its window";
    }
    // on_exit runs even without a window, so the program still ends.
    app->on_exit();
  });
  return mivo_run() == 0 && ran;
}

void type_test_password(QDialog* dialog) {
  auto* login = dynamic_cast<LoginDialog*>(dialog);
  ASSERT_NE(login, nullptr);
  login->password_edit()->setText("testpass");
}

}  // namespace mivo_test
