// A mailbox window on the private Dovecot for the viewer and command tests:
// the window made and initialised as at start-up, its session opened on the
// server's INBOX with the typed login, the "All" view listed. Python's imaplib
// is the second client that checks what reached the server.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace viewer_test {

// One message of a test mailbox in the Berkeley format.
inline std::string mbox_message(const std::string& subject, const std::string& extra_headers,
                                const std::string& body) {
  std::string m = "From sender@example.org Mon Jan  5 10:00:00 2026\n";
  m += "From: Sender Name <sender@example.org>\n";
  m += "To: testuser@example.org\n";
  m += "Subject: " + subject + "\n";
  m += "Date: Mon, 5 Jan 2026 10:00:00 +0000\n";
  m += "X-Mailer: test-mailer 1.0\n";
  m += "Message-ID: <" + subject.substr(0, 8) + "@example.org>\n";
  m += extra_headers;
  m += "\n" + body + "\n";
  return m;
}

// Simple numbered messages "message 1" ... "message n".
inline std::string numbered_mbox(int count) {
  std::string box;
  for (int n = 1; n <= count; ++n)
    box += mbox_message("message " + std::to_string(n), "", "Body of message " + std::to_string(n) + ".\n");
  return box;
}

// The application's list of abbreviated header lines, as start-up makes it.
class AbbreviatingApp : public mivo_test::RecordingSessionApp {
 public:
  AbbreviatingApp() {
    for (const char* name : {"Date", "From", "Subject", "To", "Cc"})
      MailSession::append_string_list(&headers_, name);
  }
  ~AbbreviatingApp() override { mail_stringlist_release(&headers_); }
  STRING_LIST* abbreviated_headers() override { return headers_; }

 private:
  STRING_LIST* headers_ = nullptr;
};

class MailboxOnDovecot : public mivo_test::SessionLibraryTest {
 protected:
  MailboxOnDovecot() { session_install_app(&abbreviating); }
  ~MailboxOnDovecot() override {
    delete window;  // its session, commands and viewers with it
    session_install_app(&app);
  }

  // Starts the server with the mailbox and opens it in a new mailbox window.
  void open_mailbox(const std::string& inbox) {
    mivo_test::use_home(home.path());
    mivo_test::DovecotOptions options;
    options.files.push_back({"", "inbox", inbox});
    peer = std::make_unique<mivo_test::DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    login.ok(peer->user(), peer->password());
    window = new MivoMenuWindow("Mail_View");
    window->initialize();
    session = window->session();
    ASSERT_NE(session, nullptr);
    const std::string name = "{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX";
    session->set_mailbox(name.c_str());
    ASSERT_TRUE(session->open(false, false, true));
    list = window->list();
    ASSERT_NE(list, nullptr);
    run_view("All");
  }

  void run_view(const char* name) {
    Cmd* view = window->command(name);
    ASSERT_NE(view, nullptr) << name;
    view->run_unguarded();
  }

  // Shows message m in the window's reusable viewer, as a double-click does.
  ViewMsgWindow* show(long m) {
    list->display_message(m, false, nullptr);
    QApplication::processEvents();
    return window->current_reusable_viewer();
  }

  // The message numbers the list shows, row by row.
  std::vector<long> listed() {
    std::vector<long> out;
    for (long r = 0; r < list->count(); ++r) out.push_back(list->msgno(r));
    return out;
  }

  // Runs Python with imaplib logged in and INBOX selected as c; answers its output.
  std::string client(const std::string& code) {
    const std::string prelude =
        "import imaplib, sys\n"
        "c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "c.login(sys.argv[2], sys.argv[3])\n"
        "c.select('INBOX')\n";
    mivo_test::ProcessResult r = mivo_test::run_python(prelude + code + "\nc.logout()\n",
                                                       {std::to_string(peer->port()), peer->user(), peer->password()});
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // The numbers the second client finds for a search, e.g. "DELETED" -> "2 3".
  std::string server_search(const std::string& criteria) {
    std::string out = client("typ, data = c.search(None, '" + criteria + "')\nprint(data[0].decode())");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  mivo_test::ScopedEnv env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir home{"mivo-viewer"};
  AbbreviatingApp abbreviating;
  mivo_test::LoginAnswers login;
  std::unique_ptr<mivo_test::DovecotPeer> peer;
  MivoMenuWindow* window = nullptr;
  MailSession* session = nullptr;
  MsgScrollingList* list = nullptr;
};

}  // namespace viewer_test
