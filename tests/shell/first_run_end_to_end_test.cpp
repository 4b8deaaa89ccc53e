// What a new user meets first, through the whole program against the private
// Dovecot: a local InBox, a mailbox the server refuses, a wrong password and
// the debug window's trace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <string>

#include "mailsession/login/login_dialog.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/debug_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// Builds a Berkeley mailbox of `messages` messages, each opened by its own "From " line and closed
// by a blank line, all from one sender on one date. The open counts these as messages, so
// mbox_of(3) becomes "Total messages: 3" and three list rows. A count of zero gives an empty file.
std::string mbox_of(int messages) {
  std::string box;
  for (int n = 1; n <= messages; ++n) {
    box += "From sender@example.org Sun Nov  1 10:00:00 2026\n";
    box += "From: Sender " + std::to_string(n) + " <sender@example.org>\n";
    box += "Subject: Local message " + std::to_string(n) + "\n";
    box += "Date: 1 Nov 2026 10:00:00 +0000\n\nBody " + std::to_string(n) + ".\n\n";
  }
  return box;
}

// Leaves the offered user name as it is and types only the password. The ASSERT returns from this
// helper alone: if the dialog is not a LoginDialog, the failure is recorded and the password stays
// empty.
void type_password(QDialog* dialog, const char* password) {
  auto* login = dynamic_cast<LoginDialog*>(dialog);
  ASSERT_NE(login, nullptr);
  login->password_edit()->setText(password);
}

class FirstRun : public ::testing::Test {
 protected:
  // The destructor body calls session_forget_login before the members are destroyed, so it runs
  // while the temporary home still exists.
  FirstRun() { use_home(home.path()); }
  ~FirstRun() override { session_forget_login(); }

  // Every settings file gets Username, ExitConfirm=0 and SaveCacheExit=0, and the caller's lines
  // are appended after them. Each appended line must end in a newline, or the next key written
  // would join it.
  void write_settings(const std::string& lines) {
    const std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI",
               "[init]\nUsername=testuser\nExitConfirm=0\nSaveCacheExit=0\n" + lines);
  }
  // Message boxes are skipped through asked.dialog, so a refusal box between two logins does not
  // raise the count.
  int login_asks() const {
    int n = 0;
    for (const AskedBox& asked : answers.asked()) n += asked.dialog && asked.caption == "Login...";
    return n;
  }
  // The message boxes asked, without the dialogs.
  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    // Keeps the order in which they were asked, so tests can read the first or only box.
    for (const AskedBox& asked : answers.asked())
      if (!asked.dialog) texts.push_back(asked.text);
    return texts;
  }
  // The box is shown rather than run modally, so nothing waits for an answer. The events are
  // processed so that it is painted before the screenshot is taken.
  void shoot_box(const std::string& text, const char* name) {
    auto box = build_message_box("Brevanta Internet Mail Client", text, BoxKind::stop_ok, nullptr);
    box->show();
    QApplication::processEvents();
    save_screenshot(box.get(), name);
  }

  // Declared before home, so it is built first and destroyed last, after the temporary directory
  // is gone.
  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-first"};
  DialogAnswers answers;
};

TEST_F(FirstRun, ALocalInBoxPathIsOpenedLocally) {
  const std::string path = home.path() + "/local-inbox";
  write_file(path, mbox_of(3));
  // No server listens there: the mailbox must not need one.
  write_settings("MailServer=127.0.0.1:1\nDebug=0\nInBox=" + path + "\n");
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoMenuWindow* window = mivo_app()->primary_window();
    ASSERT_NE(window, nullptr);
    // No dialog and no box: either would mean the server in MailServer was tried.
    EXPECT_EQ(login_asks(), 0);
    // front() is evaluated only when the check fails, which is when at least one box exists.
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    EXPECT_NE(window->status_pane_text().toStdString().find("Total messages: 3"), std::string::npos)
        << window->status_pane_text().toStdString();
    ASSERT_NE(window->list(), nullptr);
    EXPECT_EQ(window->list()->count(), 3);
    mivo_app()->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

TEST_F(FirstRun, AMailboxTheServerRefusesIsShownAsNotOpenedWithItsReason) {
  DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  // A server mailbox name that is not INBOX: set in the file as a user would.
  write_settings("MailServer=127.0.0.1:" + std::to_string(imap.port()) + "\nDebug=0\nInBox=Nope\n");
  // Answers are used in the order they are queued: this one answers the login dialog, and the OK
  // answer below answers the refusal box.
  answers.accept_dialog([](QDialog* d) { type_password(d, "testpass"); });
  answers.answer_ok_boxes(true);
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoMenuWindow* window = mivo_app()->primary_window();
    ASSERT_NE(window, nullptr);
    const std::vector<std::string> shown = boxes();
    // Exactly one box: the failed open, with no login failure before it.
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 is a starts-with test: it equals 0 only when the text begins with the
    // prefix.
    EXPECT_EQ(shown[0].rfind("Could not open the mailbox \"Nope\":\n", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("Mailbox doesn't exist"), std::string::npos) << shown[0];  // the server's words
    const std::string status = window->status_pane_text().toStdString();
    EXPECT_EQ(status.find("Total messages"), std::string::npos) << status;
    EXPECT_NE(status.find("Could not open the mailbox"), std::string::npos) << status;
    // Nothing that acts on messages is offered.
    for (const char* name : {"Delete", "Undelete", "DeleteNext", "Print", "Save", "All", "Forward", "ToSender"}) {
      Cmd* command = window->command(name);
      ASSERT_NE(command, nullptr) << name;
      EXPECT_FALSE(command->enabled()) << name;
    }
    save_screenshot(window, "first_run_failed_open_window");
    shoot_box(shown[0], "first_run_failed_open_box");
    mivo_app()->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

TEST_F(FirstRun, AWrongPasswordIsRefusedWithTheServersWordsAndTheNextOneIsUsed) {
  DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  write_settings("MailServer=127.0.0.1:" + std::to_string(imap.port()) + "\nDebug=0\n");
  // Three answers queued in the order the program asks: a wrong password, OK on the refusal box,
  // then the right password.
  answers.accept_dialog([](QDialog* d) { type_password(d, "wrong"); });
  answers.answer_ok_boxes(true);
  answers.accept_dialog([](QDialog* d) { type_password(d, "testpass"); });
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoMenuWindow* window = mivo_app()->primary_window();
    EXPECT_TRUE(mivo_app()->connected());
    EXPECT_EQ(login_asks(), 2);
    // The refusal came between the two dialogs.
    ASSERT_GE(answers.asked().size(), 3u);
    EXPECT_TRUE(answers.asked()[0].dialog);
    EXPECT_FALSE(answers.asked()[1].dialog);
    EXPECT_EQ(answers.asked()[1].text.rfind("Login failed\n", 0), 0u) << answers.asked()[1].text;
    EXPECT_NE(answers.asked()[1].text.find("Authentication failed"), std::string::npos);
    EXPECT_TRUE(answers.asked()[2].dialog);
    // The peer was started with default options and no inbox file, so an empty INBOX is expected
    // after the second login.
    EXPECT_NE(window->status_pane_text().toStdString().find("Total messages: 0"), std::string::npos);
    shoot_box(answers.asked()[1].text, "first_run_login_failed_box");
    mivo_app()->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

TEST_F(FirstRun, TheDebugWindowShowsOneProtocolLinePerLine) {
  DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  // Debug=1 is what makes mivo_app()->debug_window() exist for this test.
  write_settings("MailServer=127.0.0.1:" + std::to_string(imap.port()) + "\nDebug=1\n");
  answers.accept_dialog([](QDialog* d) { type_password(d, "testpass"); });
  bool checked = false;
  when_started([&] {
    checked = true;
    CDebugWnd* frame = mivo_app()->debug_window();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->view(), nullptr);
    // Queued trace lines are flushed first, or toPlainText could miss the latest protocol lines.
    frame->view()->flush_queued();
    const QStringList lines = frame->view()->toPlainText().split('\n');
    ASSERT_GT(lines.size(), 4) << frame->view()->toPlainText().toStdString();
    bool greeting = false, capability = false;
    for (const QString& line : lines) {
      // The greeting must end at "ready.", so a line that also carries the next protocol line
      // fails the check.
      greeting |= line.startsWith("* OK") && line.contains("ready.") && line.endsWith("ready.");
      // The capability exchange must sit on a line of its own, apart from the greeting.
      capability |= line.contains("CAPABILITY") && !line.contains("ready.");
      EXPECT_FALSE(line.contains("testpass")) << line.toStdString();
    }
    EXPECT_TRUE(greeting) << frame->view()->toPlainText().toStdString();
    EXPECT_TRUE(capability);
    frame->show();
    QApplication::processEvents();
    save_screenshot(frame, "first_run_debug_window");
    mivo_app()->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

}  // namespace
