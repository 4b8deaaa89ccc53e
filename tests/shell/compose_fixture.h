// The whole program composing and sending: started as the executable starts,
// offscreen, with HOME and the XDG folders in a temporary directory, the
// private Dovecot as mail server and the private SMTP server receiving.
// Python's email package parses what arrived; imaplib is the second client.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/login/login_dialog.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/python_filter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

inline std::string mbox_message(const std::string& from, const std::string& to, const std::string& cc,
                                const std::string& subject, const std::string& body, const std::string& extra = "") {
  std::string m = "From sender@example.org Mon Jan  5 10:00:00 2026\n";
  m += "From: " + from + "\n";
  m += "To: " + to + "\n";
  if (!cc.empty()) m += "Cc: " + cc + "\n";
  m += "Subject: " + subject + "\n";
  m += "Date: Mon, 5 Jan 2026 10:00:00 +0000\n";
  m += "Message-ID: <" + std::to_string(std::hash<std::string>{}(subject)) + "@example.org>\n";
  m += extra;
  m += "\n" + body + "\n";
  return m;
}

// Message 1 to 3: a message to several people, a reply already, and a third.
// Message 4 carries a binary attachment.
inline std::string test_inbox() {
  std::string box;
  box += mbox_message("Sender Name <sender@example.org>", "testuser@example.org, other@example.org",
                      "third@example.org, sender@example.org, other@example.org", "Meeting",
                      "Shall we meet on Monday?\nBring the papers.\n");
  box += mbox_message("Boss <boss@example.org>", "testuser@example.org", "", "RE: Budget", "Numbers attached.\n");
  box += mbox_message("Third Person <third@example.org>", "testuser@example.org", "", "Lunch",
                      "Lunch at noon?\n");
  box += mbox_message("Files <files@example.org>", "testuser@example.org", "", "With a file",
                      "This is a multi-part message.\n\n--b0\nContent-Type: text/plain\n\nSee the file.\n\n--b0\n"
                      "Content-Type: application/octet-stream; name=\"blob.bin\"\nContent-Transfer-Encoding: base64\n"
                      "Content-Disposition: attachment; filename=\"blob.bin\"\n\nAAECA/7/YWJj\n\n--b0--\n",
                      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n");
  return box;
}

// Python over one received message: m is the parsed message (policy default).
inline std::string oracle(const std::string& raw, const std::string& code) {
  const std::string prelude =
      "import sys, email, email.policy\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
      "def text(part): return part.get_content().replace('\\r\\n', '\\n').rstrip('\\n')\n";
  return python_filter(prelude + code, raw).value_or("<python failed>");
}

class ComposeEndToEnd : public ::testing::Test {
 protected:
  ComposeEndToEnd() { use_home(home.path()); }
  ~ComposeEndToEnd() override { session_forget_login(); }

  void start_peers(const std::string& inbox, const std::string& extra_settings = "") {
    ASSERT_TRUE(smtp.start()) << smtp.error();
    DovecotOptions options;
    options.files = {{"", "inbox", inbox}};
    imap = std::make_unique<DovecotPeer>(options);
    ASSERT_TRUE(imap->start()) << imap->error();
    const std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    const std::string smtp_server = own_smtp_server ? "127.0.0.1:" + std::to_string(smtp.port()) : "";
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(imap->port()) +
                                       "\nSmtpServer=" + smtp_server +
                                       "\nUsername=testuser\nFullname=Test User\nMailHost=" + mail_host +
                                       "\nDebug=0\nExitConfirm=0\nSaveCacheExit=0\nSend80Col=0\n" +
                                       extra_settings);
    answers.accept_dialog(&type_test_password);
  }

  // Runs the program; fn gets the primary window once it is up. Afterwards the
  // compose windows left are emptied (nobody is asked) and the program exits.
  void run_program(const std::function<void(MivoApp&, MivoMenuWindow&)>& fn) {
    bool ran = false;
    when_started([&] {
      ran = true;
      MivoApp* app = mivo_app();
      MivoMenuWindow* window = app ? app->primary_window() : nullptr;
      if (app && window) {
        QApplication::processEvents();
        if (window->list()) window->list()->fetch_all_headers();
        fn(*app, *window);
      }
      if (app) {
        for (SendMsgWindow* w : std::vector<SendMsgWindow*>(app->compose_windows())) w->clear_message();
        app->on_exit();
      }
    });
    EXPECT_EQ(mivo_run(), 0);
    EXPECT_TRUE(ran);
  }

  static void select(MivoMenuWindow& window, std::vector<long> msgnos) {
    MsgScrollingList* list = window.list();
    list->clear_selection();
    for (long m : msgnos) list->select_row(list->row(m));
  }

  // Runs a mailbox-window command; answers the compose window it opened.
  static SendMsgWindow* run_and_take_composer(MivoApp& app, MivoMenuWindow& window, const char* command) {
    const size_t before = app.compose_windows().size();
    Cmd* cmd = window.command(command);
    if (!cmd) return nullptr;
    cmd->run();
    if (app.compose_windows().size() != before + 1) return nullptr;
    return app.compose_windows().back();
  }

  static void send(SendMsgWindow* compose, const char* command = "SendMessage") {
    compose->run_command(command);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static std::string body_of(SendMsgWindow* compose) { return compose->body()->toPlainText().toStdString(); }

  // imaplib logged in with INBOX selected as c; answers its output.
  std::string imap_client(const std::string& code) {
    const std::string prelude =
        "import imaplib, sys\n"
        "c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "c.login('testuser', 'testpass')\n"
        "c.select('INBOX')\n";
    ProcessResult r = run_python(prelude + code + "\nc.logout()\n", {std::to_string(imap->port())});
    return r.out;
  }

  // The settings start_peers writes: MailHost, and whether SmtpServer names the private SMTP server.
  std::string mail_host = "example.org";
  bool own_smtp_server = true;

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-compose-e2e"};
  DialogAnswers answers;
  SmtpPeer smtp;
  std::unique_ptr<DovecotPeer> imap;
};

}  // namespace mivo_test
