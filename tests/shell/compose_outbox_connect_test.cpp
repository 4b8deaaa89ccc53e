// Sending while offline and delivering on Connect, and aliases expanding in the
// composer, in the whole program: it starts as the executable does, offscreen,
// with HOME and the XDG folders in a temporary directory, the private Dovecot as
// mail server and the private SMTP server receiving. Python's email package
// parses what arrived.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mailsession/delivery.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/aliases/mailrc_writer.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/props/prop_pages.h"
#include "shell/props/prop_sheet.h"
#include "shell/tools/outbox_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/peers.h"
#include "tests/support/python_filter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// One message in mbox form with its "From " separator line, so the Dovecot inbox holds exactly one
// message when the program logs in.
std::string one_message_inbox() {
  return "From a@example.org Mon Jan  5 10:00:00 2026\nFrom: a@example.org\nTo: testuser@example.org\n"
         "Subject: Hello\nDate: Mon, 5 Jan 2026 10:00:00 +0000\nMessage-ID: <hello@example.org>\n\nHi.\n\n";
}

// Python over one received message: m is the parsed message (policy default).
std::string oracle(const std::string& raw, const std::string& code) {
  // m is parsed with policy default, so address headers offer .addresses with display_name and
  // addr_spec. text() turns CRLF into LF and strips trailing newlines, so a body of "Hi.\r\n"
  // compares as "Hi.".
  const std::string prelude =
      "import sys, email, email.policy\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
      "def text(part): return part.get_content().replace('\\r\\n', '\\n').rstrip('\\n')\n";
  // A failed Python run yields "<python failed>", which matches no expected output, so the
  // comparison fails and prints the raw message.
  return python_filter(prelude + code, raw).value_or("<python failed>");
}

// Takes v by value and returns it sorted, so envelope recipients and received messages compare
// without depending on order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ComposeOutboxConnect : public ::testing::Test {
 protected:
  // The body runs after every member is built, so env has already saved HOME and the XDG variables
  // before use_home changes them.
  ComposeOutboxConnect() { use_home(home.path()); }
  // The body runs before any member is destroyed, so the peers and the temporary home still exist
  // at this point.
  ~ComposeOutboxConnect() override { session_forget_login(); }

  // smtp_server: the SmtpServer setting; empty: the private SMTP server.
  void start_peers(const std::string& extra_settings = "", const std::string& smtp_server = "") {
    // A fatal ASSERT here only returns from start_peers, but the test is still marked failed.
    ASSERT_TRUE(smtp.start()) << smtp.error();
    DovecotOptions options;
    options.files = {{"", "inbox", one_message_inbox()}};
    imap = std::make_unique<DovecotPeer>(options);
    ASSERT_TRUE(imap->start()) << imap->error();
    const std::string dir = home.path() + "/.config/mivo";
    // The settings file must exist before run_program starts the program, so these writes come
    // first.
    fs_mkdir_all(dir, 0700);
    // MailServer is the Dovecot port. SmtpServer is the private SMTP server unless a test passes
    // another. extra_settings goes last, for example "DeliverOnConnectTime=60\n".
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(imap->port()) +
                                       "\nSmtpServer=" + (smtp_server.empty() ? smtp_host() : smtp_server) +
                                       "\nUsername=testuser\nFullname=Test User\nMailHost=example.org\n"
                                       "Debug=0\nExitConfirm=0\nSaveCacheExit=0\nSend80Col=0\nShowOutbox=0\n" +
                                       extra_settings);
    // Each login dialog the program shows during the run is answered by type_test_password.
    answers.accept_dialog(&type_test_password);
  }

  // Runs the program; fn gets the primary window once it is up, then the
  // compose windows left are emptied (nobody is asked) and the program exits.
  void run_program(const std::function<void(MivoApp&, MivoMenuWindow&)>& fn) {
    // Shows that the start callback ran at all. Without this check, a program that exited early
    // would pass, because none of fn's checks would run.
    bool ran = false;
    when_started([&] {
      ran = true;
      MivoApp* app = mivo_app();
      MivoMenuWindow* window = app ? app->primary_window() : nullptr;
      if (app && window) {
        // Handles pending startup events before headers are fetched, so fn sees a settled primary
        // window.
        QApplication::processEvents();
        if (window->list()) window->list()->fetch_all_headers();
        fn(*app, *window);
      }
      if (app) {
        // Loops over a copy of the list, so windows that change app->compose_windows() during
        // clear_message do not break the loop.
        for (SendMsgWindow* w : std::vector<SendMsgWindow*>(app->compose_windows())) w->clear_message();
        app->on_exit();
      }
    });
    // when_started only registers the callback. mivo_run starts the program as the executable does
    // and returns its exit code, which must be 0.
    EXPECT_EQ(mivo_run(), 0);
    EXPECT_TRUE(ran);
  }

  std::string smtp_host() const { return "127.0.0.1:" + std::to_string(smtp.port()); }

  // Finds the new window by count: if there is exactly one more compose window after ComposeNew,
  // the last one is the new one. A missing command or any other count gives nullptr.
  static SendMsgWindow* compose_new(MivoApp& app, MivoMenuWindow& window) {
    const size_t before = app.compose_windows().size();
    Cmd* cmd = window.command("ComposeNew");
    if (!cmd) return nullptr;
    cmd->run();
    if (app.compose_windows().size() != before + 1) return nullptr;
    return app.compose_windows().back();
  }

  static void send(SendMsgWindow* compose) {
    compose->run_command("SendMessage");
    // Delivers pending DeferredDelete events, so a window that Send scheduled for deletion is gone
    // now and a QPointer to it reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static int queued(MivoApp& app) {
    std::vector<OutboxRow> rows;
    // Returns -1 when the outbox walk does not finish, so an unreadable queue never passes as an
    // empty one.
    return outbox_rows(app.outbox(), rows) == OutboxWalk::done ? static_cast<int>(rows.size()) : -1;
  }

  static int outbox_window_rows(MivoApp& app) {
    OutBoxMsgDialog* outbox = app.outbox_window();
    if (!outbox) return -1;
    // Re-reads the outbox first, so the row count reflects sends and deliveries made since the
    // window was last filled.
    outbox->refresh();
    return outbox->list() ? outbox->list()->count() : -1;
  }

  // Disconnect, then a new message composed and sent: it goes into the outbox.
  void send_offline(MivoApp& app, MivoMenuWindow& window) {
    window.command("Disconnect")->run();
    ASSERT_FALSE(app.connected());
    ASSERT_TRUE(window.session()->offline);
    SendMsgWindow* compose = compose_new(app, window);
    ASSERT_NE(compose, nullptr);
    compose->to_edit()->setText("\"Far Away\" <far@example.org>");
    compose->subject_edit()->setText("Written offline");
    compose->body()->setPlainText("Queued while disconnected.\nSecond line.");
    QPointer<SendMsgWindow> watch(compose);
    send(compose);
    EXPECT_TRUE(watch.isNull()) << "a queued Send closes the window";
    EXPECT_EQ(window.last_status() ? std::string(window.last_status()) : std::string(),
              "Putting Message In Your OutBox");
    // The queued message must be counted in three places: not yet at SMTP, in the queue file, and
    // in the Outbox window's list.
    EXPECT_EQ(smtp.message_count(), 0);
    EXPECT_EQ(queued(app), 1);
    EXPECT_EQ(outbox_window_rows(app), 1);
  }

  // Mail queued in one run of the program, then the program started again
  // online: it goes as at a Connect, when "DeliverOnConnectTime" is set.
  void queue_then_start_again(bool deliver) {
    // No cache saved at Disconnect: a cached mailbox would start offline.
    start_peers(std::string(deliver ? "DeliverOnConnectTime=60\n" : "DeliverOnConnectTime=0\n") +
                "SaveCacheDisc=0\n");
    // Both runs share home, peers and answers, so the second run starts with the queue file the
    // first one left.
    run_program([&](MivoApp& app, MivoMenuWindow& window) { send_offline(app, window); });
    ASSERT_EQ(smtp.message_count(), 0);
    run_program([&](MivoApp& app, MivoMenuWindow& window) {
      EXPECT_TRUE(app.connected());
      EXPECT_FALSE(window.session()->offline);
      // With DeliverOnConnectTime=60 the start delivers and empties the queue. With 0 the one
      // message stays queued.
      EXPECT_EQ(queued(app), deliver ? 0 : 1);
      EXPECT_FALSE(window.busy());
    });
  }

  // Members are built in declaration order and destroyed in reverse, so imap and smtp stop before
  // home and env are torn down.
  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-outbox-connect"};
  DialogAnswers answers;
  SmtpPeer smtp;
  std::unique_ptr<DovecotPeer> imap;
};

TEST_F(ComposeOutboxConnect, MailSentOfflineWaitsInTheOutboxAndConnectDeliversItOnce) {
  start_peers("DeliverOnConnectTime=60\n");
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    send_offline(app, window);
    window.command("Connect")->run();
    EXPECT_TRUE(app.connected());
    EXPECT_FALSE(window.session()->offline);
    // Connect sends the queued message exactly once. The check after the run at 194 shows that
    // Exit did not send it again.
    EXPECT_EQ(smtp.message_count(), 1);
    EXPECT_EQ(queued(app), 0);
    EXPECT_EQ(outbox_window_rows(app), 0);
    EXPECT_FALSE(window.busy());
  });
  ASSERT_EQ(smtp.message_count(), 1);
  const SmtpEnvelope envelope = smtp.envelope(1);
  ASSERT_TRUE(envelope.ok);
  EXPECT_EQ(envelope.rcpt_tos, std::vector<std::string>{"far@example.org"});
  // The envelope sender is Username at MailHost, "testuser" plus "example.org". The recipient is
  // the bare address, with no display name.
  EXPECT_EQ(envelope.mail_from, "testuser@example.org");
  const std::string raw = smtp.message(1);
  EXPECT_EQ(oracle(raw,
                   "for a in m['To'].addresses: print('To|%s|%s' % (a.display_name, a.addr_spec))\n"
                   "print('From|%s' % m['From'].addresses[0].addr_spec)\n"
                   "print('Subject|%s' % m['Subject'])\n"
                   "print('Body|%r' % text(m))\n"),
            "To|Far Away|far@example.org\n"
            "From|testuser@example.org\n"
            "Subject|Written offline\n"
            "Body|'Queued while disconnected.\\nSecond line.'\n")
      << raw;
}

TEST_F(ComposeOutboxConnect, AnSmtpServerDownAtConnectKeepsTheMessageInTheOutbox) {
  start_peers("DeliverOnConnectTime=60\n");
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    send_offline(app, window);
    // The host and port are saved before stop, because the expected box text names the server that
    // could not be reached.
    const std::string down = smtp_host();
    ASSERT_TRUE(smtp.stop());
    // Message boxes are now answered with OK, and their texts are recorded for box_texts().
    answers.answer_ok_boxes(true);
    window.command("Connect")->run();
    EXPECT_TRUE(app.connected()) << "the mail server is up; only delivery fails";
    const std::vector<std::string> boxes = answers.box_texts();
    EXPECT_EQ(boxes, std::vector<std::string>{"Could not contact Mail Delivery host " + down});
    EXPECT_EQ(queued(app), 1);
    EXPECT_EQ(outbox_window_rows(app), 1);
    ASSERT_EQ(app.outbox_window()->list()->count(), 1);
    const std::string row = app.outbox_window()->list()->item(0)->text().toStdString();
    // Only the prefix "Written of" is checked, so a row that cuts the subject "Written offline"
    // short still passes.
    EXPECT_NE(row.find("Written of"), std::string::npos) << row;
    EXPECT_FALSE(window.busy());
  });
  // The queue file still holds it after Exit.
  ASSERT_TRUE(fs_exists(outbox_queue_path()));
  // The queue file is read directly after Exit, and it still holds the body text.
  EXPECT_NE(read_file(outbox_queue_path()).find("Queued while disconnected."), std::string::npos);
  EXPECT_EQ(smtp.message_count(), 0);
}

TEST_F(ComposeOutboxConnect, ACorrectedSmtpServerIsUsedWithoutARestart) {
  // Port 9 of loopback: nothing listens there.
  const std::string wrong = "127.0.0.1:9";
  start_peers("DeliverOnConnectTime=0\n", wrong);
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    ASSERT_TRUE(app.connected());
    answers.answer_ok_boxes(true);
    const auto write = [&](const char* subject, const char* text) {
      SendMsgWindow* compose = compose_new(app, window);
      ASSERT_NE(compose, nullptr);
      compose->to_edit()->setText("far@example.org");
      compose->subject_edit()->setText(subject);
      compose->body()->setPlainText(text);
      send(compose);
    };
    const auto status = [&] { return window.last_status() ? std::string(window.last_status()) : std::string(); };

    // The wrong server: the message waits in the outbox, and delivering it
    // names the server that could not be reached, not the connection.
    write("First try", "Sent to the wrong server.");
    // A Send made while connected that cannot reach SMTP shows this box, queues the message, and
    // leaves a status of its own.
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{"     Could Not Contact your\nMail Delivery [SMTP] server " +
                                                            wrong + ".\nPutting Message In Your OutBox."});
    EXPECT_EQ(status(), "Failed to contact Mail Delivery host");
    EXPECT_EQ(queued(app), 1);
    app.outbox_window()->deliver_all();
    // Delivering from the Outbox shows a different text from the Send at 256, and it names the
    // same server.
    EXPECT_EQ(answers.box_texts().back(), "Could not contact Mail Delivery host " + wrong);
    EXPECT_EQ(queued(app), 1);

    // Corrected in the Properties sheet, as the user does it.
    answers.answer_dialog([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      // Any dialog other than the Properties sheet is rejected. For the sheet, the result of on_ok
      // decides Accepted.
      if (!sheet) return static_cast<int>(QDialog::Rejected);
      sheet->show_page(sheet->send_option_page());
      sheet->send_option_page()->smtp_server->setText(QString::fromStdString(smtp_host()));
      return sheet->on_ok() ? static_cast<int>(QDialog::Accepted) : static_cast<int>(QDialog::Rejected);
    });
    window.command("Properties")->run();
    // The new setting takes effect in the running program, with no restart.
    EXPECT_EQ(app.smtp_server(), smtp_host());
    // Later sends must add no box. The check at 284 compares against this count.
    const size_t boxes = answers.box_texts().size();

    // The queued message goes to the corrected server, and so does a new one.
    app.outbox_window()->deliver_all();
    EXPECT_EQ(queued(app), 0);
    EXPECT_EQ(smtp.message_count(), 1);
    EXPECT_NE(status(), "Failed to contact Mail Delivery host");
    write("Second try", "Sent at once.");
    EXPECT_EQ(smtp.message_count(), 2);
    EXPECT_EQ(status(), "Message Sent");
    EXPECT_EQ(answers.box_texts().size(), boxes);
  });
  ASSERT_EQ(smtp.message_count(), 2);
  std::vector<std::string> got;
  for (int i = 1; i <= 2; ++i)
    got.push_back(oracle(smtp.message(i), "print('%s|%s|%r' % (m['To'].addresses[0].addr_spec, m['Subject'], text(m)))\n"));
  EXPECT_EQ(sorted(got), (std::vector<std::string>{"far@example.org|First try|'Sent to the wrong server.'\n",
                                                   "far@example.org|Second try|'Sent at once.'\n"}));
}

TEST_F(ComposeOutboxConnect, WithoutDeliverOnConnectTheOutboxWaitsForTheUser) {
  start_peers("DeliverOnConnectTime=0\n");
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    send_offline(app, window);
    window.command("Connect")->run();
    EXPECT_TRUE(app.connected());
    EXPECT_EQ(smtp.message_count(), 0);
    EXPECT_EQ(queued(app), 1);
    // Deliver in the Outbox window sends it.
    app.outbox_window()->deliver_all();
    EXPECT_EQ(smtp.message_count(), 1);
    EXPECT_EQ(queued(app), 0);
    EXPECT_EQ(outbox_window_rows(app), 0);
  });
  EXPECT_EQ(smtp.message_count(), 1);
}

TEST_F(ComposeOutboxConnect, AnOnlineStartDeliversWhatWaitsInTheOutboxAsConnectDoes) {
  queue_then_start_again(true);
  EXPECT_EQ(smtp.message_count(), 1);
}

TEST_F(ComposeOutboxConnect, WithoutDeliverOnConnectAnOnlineStartLeavesTheOutboxAlone) {
  queue_then_start_again(false);
  EXPECT_EQ(smtp.message_count(), 0);
}

TEST_F(ComposeOutboxConnect, AliasesExpandInTheAddressFieldsIntoTheEnvelopeAndTheHeaders) {
  start_peers();
  // The user's own lines, then the program's block as the Aliases window writes it.
  const std::string mailrc = app_directory() + "/mailrc";
  write_file(mailrc, "set ask\nalias boss \"The Boss\" <boss@example.org>\n");
  // "everyone" contains "team", which expands to two addresses. So To becomes anna, Bob B. and
  // carol, followed by dave typed directly.
  std::vector<MailrcAlias> aliases = {
      {"team", "anna@example.org, \"Bob B.\" <bob@example.org>"},
      {"everyone", "team, carol@example.org"},
      {"quiet", "hidden@example.org"},
  };
  const MailrcWriteResult written = write_mailrc_file(mailrc, aliases);
  ASSERT_TRUE(written.ok) << written.message;
  // The rewrite drops the user's own alias line; it goes back in above the markers.
  std::string contents = read_file(mailrc);
  contents.insert(0, "alias boss \"The Boss\" <boss@example.org>\n");
  write_file(mailrc, contents);

  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = compose_new(app, window);
    ASSERT_NE(compose, nullptr);
    compose->to_edit()->setText("everyone, dave@example.org");
    compose->cc_edit()->setText("boss");
    compose->bcc_edit()->setText("quiet");
    compose->subject_edit()->setText("Aliased");
    compose->body()->setPlainText("To the team.");
    QPointer<SendMsgWindow> watch(compose);
    send(compose);
    EXPECT_TRUE(watch.isNull());
  });
  ASSERT_EQ(smtp.message_count(), 1);
  const SmtpEnvelope envelope = smtp.envelope(1);
  ASSERT_TRUE(envelope.ok);
  EXPECT_EQ(sorted(envelope.rcpt_tos),
            (std::vector<std::string>{"anna@example.org", "bob@example.org", "boss@example.org",
                                      "carol@example.org", "dave@example.org", "hidden@example.org"}));
  const std::string raw = smtp.message(1);
  EXPECT_EQ(oracle(raw,
                   "for a in m['To'].addresses: print('To|%s|%s' % (a.display_name, a.addr_spec))\n"
                   "for a in m['Cc'].addresses: print('Cc|%s|%s' % (a.display_name, a.addr_spec))\n"
                   "print('Bcc|%s' % m['Bcc'])\n"
                   "print('Subject|%s' % m['Subject'])\n"
                   "print('Body|%r' % text(m))\n"),
            "To||anna@example.org\n"
            "To|Bob B.|bob@example.org\n"
            "To||carol@example.org\n"
            "To||dave@example.org\n"
            "Cc|The Boss|boss@example.org\n"
            "Bcc|None\n"
            "Subject|Aliased\n"
            "Body|'To the team.'\n")
      << raw;
  // No alias name reaches the message.
  EXPECT_EQ(raw.find("everyone"), std::string::npos) << raw;
  // "quiet" appears only as a Bcc alias, so finding it in the raw message would mean the Bcc field
  // leaked.
  EXPECT_EQ(raw.find("quiet"), std::string::npos) << raw;
}

}  // namespace
