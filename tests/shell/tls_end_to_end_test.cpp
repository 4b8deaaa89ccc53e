// The whole program over TLS: the private Dovecot with TLS required and the
// private SMTP server with STARTTLS, the program started through its own
// entry offscreen with HOME and the XDG folders in a temporary directory.
// Python's imaplib (IMAP4_SSL) is the second client that reads what reached the server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/debug_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

using namespace mivo_test;

namespace {

std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\nSubject: " +
            s + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " + s + "\n\n";
  return text;
}

class TlsEndToEnd : public ::testing::Test {
 protected:
  TlsEndToEnd() { use_home(home.path()); }
  ~TlsEndToEnd() override { session_forget_login(); }

  void SetUp() override {
    ASSERT_FALSE(test_certificates().empty());
    DovecotOptions options;
    options.files = {{"", "inbox", mbox({"m1", "m2", "m3"})}};
    options.tls_dir = test_certificates();
    imap = std::make_unique<DovecotPeer>(options);
    ASSERT_TRUE(imap->start()) << imap->error();
    smtp.set_tls_dir(test_certificates());
    ASSERT_TRUE(smtp.start()) << smtp.error();
  }

  std::string settings_file() const { return home.path() + "/.config/mivo/MIVO4.INI"; }
  void write_settings(const std::string& mail_server, const std::string& tls) {
    fs_mkdir_all(home.path() + "/.config/mivo", 0700);
    write_file(settings_file(), "[init]\nMailServer=" + mail_server + "\nSmtpServer=127.0.0.1:" +
                                    std::to_string(smtp.port()) +
                                    "\nUsername=testuser\nMailHost=example.org\nExitConfirm=0\nShowOutbox=0\n"
                                    "DeliverOnConnectTime=60\n[tls]\n" + tls);
  }
  std::string ca_line() const { return "CaFile=" + test_certificates() + "/ca.pem\n"; }

  void run_program(const std::function<void(MivoApp*, MivoMenuWindow*)>& check) {
    bool ran = false;
    when_started([&] {
      ran = true;
      MivoApp* app = mivo_app();
      ASSERT_NE(app, nullptr);
      MivoMenuWindow* window = app->primary_window();
      if (window) {
        QApplication::processEvents();
        check(app, window);
      }
      app->on_exit();
    });
    EXPECT_EQ(mivo_run(), 0);
    EXPECT_TRUE(ran);
  }

  static Cmd* cmd(MivoMenuWindow* w, const char* name) {
    Cmd* c = w->command(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // What the server holds, read by imaplib over TLS with the certificate checked.
  std::string server_flags() {
    auto r = run_other_client(imap->tls_port(), imap->user(), imap->password(), "dump INBOX\n", false,
                              test_certificates() + "/ca.pem");
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }

  // Online, then Disconnect, m2 flagged and a message sent into the outbox.
  void work_offline(MivoApp* app, MivoMenuWindow* w) {
    ASSERT_TRUE(app->connected());
    ASSERT_EQ(w->session()->message_count, 3);
    w->list()->fetch_all_headers();
    cmd(w, "Disconnect")->run();
    MailSession* s = w->session();
    ASSERT_TRUE(s->offline);
    ASSERT_TRUE(s->is_recording());
    s->stream->driver->setflag(s->stream, "2", "\\Flagged", 0);
    const size_t before = app->compose_windows().size();
    cmd(w, "ComposeNew")->run();
    ASSERT_EQ(app->compose_windows().size(), before + 1);
    SendMsgWindow* compose = app->compose_windows().back();
    compose->to_edit()->setText("far@example.org");
    compose->subject_edit()->setText("Sent over TLS");
    compose->body()->setPlainText("Queued offline.");
    compose->run_command("SendMessage");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(smtp.message_count(), 0);
  }

  void whole_session(const std::string& server);

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-tls-e2e"};
  DialogAnswers answers;
  std::unique_ptr<DovecotPeer> imap;
  SmtpPeer smtp;
};

// Login, offline work, a start offline from the cache and Connect, which
// plays the change back and delivers the outbox, each over TLS; SmtpTls
// makes sure the mail went over STARTTLS.
void TlsEndToEnd::whole_session(const std::string& server) {
  write_settings(server, ca_line() + "SmtpTls=1\n");
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) { work_offline(app, w); });
  session_forget_login();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_TRUE(s->offline);
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
    EXPECT_FALSE(s->is_recording());
  });
  EXPECT_EQ(smtp.message_count(), 1);
  EXPECT_EQ(server_flags(), "INBOX m1\nINBOX m2 \\Flagged\nINBOX m3\n");
}

TEST_F(TlsEndToEnd, WholeSessionOverTlsFromTheFirstByte) {
  whole_session("127.0.0.1:" + std::to_string(imap->tls_port()) + "/ssl");
}

TEST_F(TlsEndToEnd, WholeSessionOverStartTls) { whole_session("127.0.0.1:" + std::to_string(imap->port())); }

// A certificate refused at Connect is a failed reconnect: the window stays
// offline and recording and nothing is played. Trusting it in the box
// writes its fingerprint into the settings, and the next Connect plays.
TEST_F(TlsEndToEnd, RefusedCertificateAtConnectKeepsTheWindowOfflineUntilTrusted) {
  write_settings("127.0.0.1:" + std::to_string(imap->port()), ca_line());
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) { work_offline(app, w); });
  // The server's certificate is now one this machine does not trust.
  {
    IniFile ini;
    ASSERT_TRUE(ini.load(settings_file()));
    ini.remove_key("tls", "CaFile");
    ASSERT_TRUE(ini.save(settings_file()));
  }
  session_forget_login();
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_TRUE(s->offline);
    answers.answer(BoxAnswer::no);
    cmd(w, "Connect")->run();
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(s->offline);
    EXPECT_TRUE(s->is_recording());
    const std::vector<std::string> boxes = answers.box_texts();
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes[0].find("127.0.0.1"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("it is not trusted"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(test_fingerprint("good")), std::string::npos) << boxes[0];
    EXPECT_EQ(server_flags(), "INBOX m1\nINBOX m2\nINBOX m3\n");
    EXPECT_EQ(smtp.message_count(), 0);

    answers.answer(BoxAnswer::yes);
    answers.accept_dialog(&type_test_password);
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
  });
  EXPECT_EQ(server_flags(), "INBOX m1\nINBOX m2 \\Flagged\nINBOX m3\n");
  IniFile ini;
  ASSERT_TRUE(ini.load(settings_file()));
  EXPECT_EQ(ini.get_string("certificates", "127.0.0.1", ""), test_fingerprint("good"));
}

// The debug window names the TLS the session runs over and never shows the password.
TEST_F(TlsEndToEnd, DebugWindowShowsTheTlsAndNeverThePassword) {
  write_settings("127.0.0.1:" + std::to_string(imap->port()), ca_line());
  {
    IniFile ini;
    ASSERT_TRUE(ini.load(settings_file()));
    ini.set_string("init", "Debug", "1");
    ASSERT_TRUE(ini.save(settings_file()));
  }
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow*) {
    ASSERT_TRUE(app->connected());
    CDebugWnd* frame = app->debug_window();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->view(), nullptr);
    frame->view()->flush_queued();
    const std::string text = frame->view()->toPlainText().toStdString();
    EXPECT_NE(text.find("TLS 1.3 to 127.0.0.1 (certificate checked)"), std::string::npos) << text;
    EXPECT_NE(text.find("LOGIN"), std::string::npos) << text;
    EXPECT_EQ(text.find("testpass"), std::string::npos) << text;
  });
}

// A certificate refused at start-up is asked about once: the start tries
// the server again only for faults that may pass, and the user's No stands.
TEST_F(TlsEndToEnd, CertificateRefusedAtStartIsAskedAboutOnce) {
  write_settings("127.0.0.1:" + std::to_string(imap->port()), "");
  answers.answer_ok_boxes(true);
  answers.answer(BoxAnswer::no);
  run_program([&](MivoApp* app, MivoMenuWindow*) { EXPECT_FALSE(app->connected()); });
  size_t asked = 0;
  for (const std::string& text : answers.box_texts())
    if (text.find("The certificate of 127.0.0.1 was refused") != std::string::npos) ++asked;
  EXPECT_EQ(asked, 1u);
}

// A password kept off a plain connection at start-up is refused once: the
// rule would refuse it again on every try, so the start does not try again
// (the debug window shows each refusal); a box says why and which setting allows it.
TEST_F(TlsEndToEnd, PlainLoginRefusedAtStartIsToldOnce) {
  DovecotOptions options;
  options.files = {{"", "inbox", mbox({"m1"})}};
  DovecotPeer plain(options);
  ASSERT_TRUE(plain.start()) << plain.error();
  write_settings("127.0.0.1:" + std::to_string(plain.port()), "");
  {
    IniFile ini;
    ASSERT_TRUE(ini.load(settings_file()));
    ini.set_string("init", "Debug", "1");
    ASSERT_TRUE(ini.save(settings_file()));
  }
  answers.answer_ok_boxes(true);
  tls_set_loopback_exempt(false);  // as for a server elsewhere
  std::string shown;
  run_program([&](MivoApp* app, MivoMenuWindow*) {
    EXPECT_FALSE(app->connected());
    CDebugWnd* frame = app->debug_window();
    ASSERT_NE(frame, nullptr);
    frame->view()->flush_queued();
    shown = frame->view()->toPlainText().toStdString();
  });
  tls_set_loopback_exempt(true);
  size_t told = 0;
  for (size_t at = 0; (at = shown.find("No password was sent to 127.0.0.1", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << shown;
  // And the box says why, once.
  size_t boxes = 0;
  for (const std::string& text : answers.box_texts())
    if (text.find("No password was sent to 127.0.0.1") != std::string::npos &&
        text.find("PlainLogin=127.0.0.1") != std::string::npos)
      ++boxes;
  EXPECT_EQ(boxes, 1u) << testing::PrintToString(answers.box_texts());
}

}  // namespace
