#include "mailsession/login/login_dialog.h"

#include "mailsession/session_callbacks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "mailsession/mail_session.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/session_doubles.h"

namespace {

// What the scripted runner does with the shown dialog, and what it saw.
std::function<int(LoginDialog&)> script;

int scripted_run(LoginDialog& dialog) { return script(dialog); }

class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { set_login_dialog_runner(&scripted_run); }
  void TearDown() override {
    set_login_dialog_runner(nullptr);
    script = nullptr;
  }
};

TEST_F(LoginDialogTest, DataExchangeMovesBothTextsBetweenRecordAndEdits) {
  LoginDialog dialog;
  EXPECT_EQ(dialog.data.user_name, "");
  EXPECT_EQ(dialog.data.password, "");
  dialog.data = {"testuser", "secret"};
  dialog.load_fields();
  EXPECT_EQ(dialog.user_edit()->text(), "testuser");
  EXPECT_EQ(dialog.password_edit()->text(), "secret");

  dialog.user_edit()->setText("other");
  dialog.password_edit()->setText("p\xc3\xa4ss");
  dialog.store_fields();
  EXPECT_EQ(dialog.data.user_name, "other");
  EXPECT_EQ(dialog.data.password, "p\xc3\xa4ss");
}

TEST_F(LoginDialogTest, OpensWithTheOfferedNameTheCaretInItAndAHiddenEmptyPassword) {
  bool checked = false;
  script = [&](LoginDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), "Login...");
    EXPECT_EQ(dialog.user_edit()->text(), "testuser");
    EXPECT_EQ(dialog.password_edit()->text(), "");
    EXPECT_EQ(dialog.password_edit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.user_edit()->hasFocus());
    EXPECT_EQ(dialog.ok_button()->text(), "OK");
    EXPECT_EQ(dialog.cancel_button()->text(), "Cancel");
    // Both labels show their whole text.
    for (QLabel* label : dialog.findChildren<QLabel*>())
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    // What a user types lands in the user name; the password shows no characters.
    QTest::keyClicks(dialog.password_edit(), "secret");
    EXPECT_NE(dialog.password_edit()->displayText(), "secret");
    EXPECT_FALSE(mivo_test::save_screenshot(&dialog, "login_dialog").empty());
    checked = true;
    return int(LoginDialog::ok_answer);
  };
  std::string user = "testuser", password;
  ASSERT_TRUE(login_dialog_prompt("127.0.0.1", user, password));
  EXPECT_TRUE(checked);
  EXPECT_EQ(user, "testuser");
  EXPECT_EQ(password, "secret");
}

TEST_F(LoginDialogTest, OkButtonAcceptsAndCancelButtonRejectsTheModalRun) {
  set_login_dialog_runner(nullptr);  // the real modal run, answered by clicking
  for (bool ok : {true, false}) {
    LoginDialog dialog;
    dialog.data = {"kept", "kept"};
    QTimer::singleShot(0, &dialog, [&] {
      dialog.user_edit()->setText("typed");
      dialog.password_edit()->setText("typed-password");
      QTest::mouseClick(ok ? dialog.ok_button() : dialog.cancel_button(), Qt::LeftButton);
    });
    const int answer = dialog.run();
    if (ok) {
      EXPECT_EQ(answer, LoginDialog::ok_answer);
      EXPECT_EQ(dialog.data.user_name, "typed");
      EXPECT_EQ(dialog.data.password, "typed-password");
    } else {
      EXPECT_EQ(answer, LoginDialog::cancel_answer);
      EXPECT_EQ(dialog.data.user_name, "kept");
      EXPECT_EQ(dialog.data.password, "kept");
    }
  }
}

TEST_F(LoginDialogTest, CancelLeavesTheCallersTextsAndAnswersNoLogin) {
  script = [](LoginDialog& dialog) {
    dialog.user_edit()->setText("typed");
    dialog.password_edit()->setText("typed");
    return int(LoginDialog::cancel_answer);
  };
  std::string user = "offered", password = "";
  EXPECT_FALSE(login_dialog_prompt("127.0.0.1", user, password));
  EXPECT_EQ(user, "offered");
  EXPECT_EQ(password, "");
}

TEST_F(LoginDialogTest, InstalledAsTheSessionsLoginPrompt) {
  install_login_dialog();
  EXPECT_EQ(session_login_prompt(), &login_dialog_prompt);
  session_install_login_prompt(nullptr);
}

// The dialog as the session's login prompt: what the user types there logs a
// mailbox window in at the private Dovecot, and serves the next window's login.
class LoginDialogSession : public mivo_test::SessionLibraryTest {
 protected:
  void SetUp() override {
    set_login_dialog_runner(&scripted_run);
    install_login_dialog();
    session_forget_login();
  }
  void TearDown() override {
    set_login_dialog_runner(nullptr);
    session_install_login_prompt(nullptr);
    session_forget_login();
    script = nullptr;
  }
  mivo_test::RecordingSessionWindow window;
};

TEST_F(LoginDialogSession, TypedLoginOpensTheServerMailbox) {
  mivo_test::DovecotPeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  app.user = "myusername";
  std::vector<std::string> offered;
  script = [&](LoginDialog& dialog) {
    offered.push_back(dialog.user_edit()->text().toStdString());
    dialog.user_edit()->setText(QString::fromStdString(peer.user()));
    dialog.password_edit()->setText(QString::fromStdString(peer.password()));
    return int(LoginDialog::ok_answer);
  };
  const std::string name = "{127.0.0.1:" + std::to_string(peer.port()) + "}INBOX";
  MailSession first{&window, name.c_str()};
  ASSERT_TRUE(first.open(false, false, true));
  EXPECT_EQ(offered, (std::vector<std::string>{"myusername"}));
  EXPECT_EQ(app.user, peer.user());

  MailSession second{&window, name.c_str()};
  ASSERT_TRUE(second.open(false, false, false));
  EXPECT_EQ(offered.size(), 1u);  // no dialog for the second window

  // Cancel in the dialog of a fresh login fails the open.
  session_forget_login();
  script = [](LoginDialog&) { return int(LoginDialog::cancel_answer); };
  MailSession third{&window, name.c_str()};
  EXPECT_FALSE(third.open(false, false, false));
  EXPECT_TRUE(app.aborted);
}

// Wrong passwords: each refusal is shown with the server's text before the
// next dialog; what is typed in any dialog shown is used; when the attempts
// are used up no dialog is shown whose answer would be thrown away.
TEST_F(LoginDialogSession, RefusalsAreShownAndNoDialogIsThrownAway) {
  mivo_test::DovecotPeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  const std::string name = "{127.0.0.1:" + std::to_string(peer.port()) + "}INBOX";
  struct Case {
    std::vector<std::string> passwords;  // typed in the dialogs, in order
    bool opens;
    size_t dialogs;
  };
  const Case cases[] = {
      {{"wrong", peer.password()}, true, 2},
      {{"wrong", "wrong", peer.password()}, true, 3},
      {{"wrong", "wrong", "wrong", peer.password()}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passwords.size());
    session_forget_login();
    app.boxes.clear();
    app.aborted = false;
    size_t dialogs = 0;
    std::vector<size_t> boxes_before_dialog;
    script = [&](LoginDialog& dialog) {
      boxes_before_dialog.push_back(app.boxes.size());
      dialog.user_edit()->setText(QString::fromStdString(peer.user()));
      dialog.password_edit()->setText(QString::fromStdString(c.passwords.at(dialogs++)));
      return int(LoginDialog::ok_answer);
    };
    MailSession session{&window, name.c_str()};
    EXPECT_EQ(session.open(false, false, true), c.opens);
    EXPECT_EQ(dialogs, c.dialogs);
    // Before every dialog after the first, one box more: the refusal.
    for (size_t i = 0; i < boxes_before_dialog.size(); ++i) EXPECT_EQ(boxes_before_dialog[i], i);
    ASSERT_FALSE(app.boxes.empty());
    for (const std::string& box : app.boxes) {
      EXPECT_EQ(box.rfind("Login failed\n", 0), 0u) << box;
      EXPECT_NE(box.find("Authentication failed"), std::string::npos) << box;  // the server's words
    }
    EXPECT_EQ(app.boxes.size(), c.opens ? c.dialogs - 1 : c.dialogs);
    // Used up: the open ends as the user's, not the server's, failure.
    EXPECT_EQ(app.aborted, !c.opens);
  }
}

}  // namespace
