// Headers as the people who receive them read them, through the whole program
// with the private Dovecot and SMTP servers and Python's email as the reader:
// a forward's copy of the original header, the viewer's own Reply and Forward,
// the Message-ID without a MailHost, and the SMTP server taken from the mail
// server's host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <string>

#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/app/mivo_app.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/screenshot.h"
#include "tests/shell/compose_fixture.h"

using namespace mivo_test;

namespace {

// As a Japanese mail program writes it: the sender's name in one encoded word,
// the subject in two, folded onto a second line.
const char* japanese_from = "=?utf-8?b?5bGx55SwIOiKseWtkA==?= <yamada@example.jp>";
const char* japanese_subject =
    "=?utf-8?b?5Lya6K2w6LOH5paZ44Gu56K66KqN44Go?=\n =?utf-8?b?5p2l6YCx44Gu5LqI5a6a44Gr44Gk44GE44Gm?=";
const char* japanese_subject_text = "\xE4\xBC\x9A\xE8\xAD\xB0\xE8\xB3\x87\xE6\x96\x99\xE3\x81\xAE\xE7\xA2\xBA"
                                    "\xE8\xAA\x8D\xE3\x81\xA8\xE6\x9D\xA5\xE9\x80\xB1\xE3\x81\xAE\xE4\xBA\x88"
                                    "\xE5\xAE\x9A\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6";
const char* japanese_name = "\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90";
// A Hebrew subject whose time went onto a folded line of its own.
const char* hebrew_subject = "=?utf-8?b?16TXkteZ16nXlCDXkdeZ15XXnSDXqdec15nXqdeZINeR16nXoteU?=\n 10:30";
const char* hebrew_subject_text =
    "\xD7\xA4\xD7\x92\xD7\x99\xD7\xA9\xD7\x94 \xD7\x91\xD7\x99\xD7\x95\xD7\x9D \xD7\xA9\xD7\x9C\xD7\x99\xD7\xA9"
    "\xD7\x99 \xD7\x91\xD7\xA9\xD7\xA2\xD7\x94 10:30";

// Messages 1 to 4 of the usual inbox, then the Japanese (5) and the Hebrew (6) one.
std::string inbox_with_encoded_headers() {
  return test_inbox() +
         mbox_message(japanese_from, "testuser@example.org", "", japanese_subject, "Please check the papers.\n") +
         mbox_message("Dana <dana@example.org>", "testuser@example.org", "", hebrew_subject, "See you.\n");
}

// True when something on this machine takes connections on loopback's SMTP port.
bool smtp_port_taken() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return true;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(25);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return taken;
}

TEST_F(ComposeEndToEnd, AForwardCarriesTheOriginalHeaderDecodedAndUnfoldedAsTheViewerShowsIt) {
  start_peers(inbox_with_encoded_headers());
  std::string shown;
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    window.list()->display_message(5, false, nullptr);
    ViewMsgWindow* viewer = window.current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    shown = viewer->text();
    select(window, {5});
    SendMsgWindow* forward = run_and_take_composer(app, window, "Forward");
    ASSERT_NE(forward, nullptr);
    save_screenshot(forward, "compose_e2e_forward_decoded");
    forward->to_edit()->setText("friend@example.org");
    send(forward);
  });
  const std::string from_line = std::string("From: ") + japanese_name + " <yamada@example.jp>";
  const std::string subject_line = std::string("Subject: ") + japanese_subject_text;
  EXPECT_NE(shown.find(from_line + "\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(subject_line + "\r\n"), std::string::npos) << shown;
  ASSERT_EQ(smtp.message_count(), 1);
  // What the recipient reads: the header lines as the viewer showed them, no encoded word left.
  const std::string body = oracle(smtp.message(1), "print(text(m))");
  EXPECT_NE(body.find("\n" + from_line + "\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\n" + subject_line + "\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("=?"), std::string::npos) << body;
  EXPECT_NE(body.find("Please check the papers.\n"), std::string::npos) << body;
}

TEST_F(ComposeEndToEnd, AFoldedEncodedSubjectShowsOnOneLineInTheViewer) {
  start_peers(inbox_with_encoded_headers());
  std::string abbreviated;
  std::string full;
  run_program([&](MivoApp&, MivoMenuWindow& window) {
    window.list()->display_message(6, false, nullptr);
    ViewMsgWindow* viewer = window.current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    abbreviated = viewer->text();
    viewer->on_full_header();
    full = viewer->text();
    save_screenshot(viewer, "viewer_e2e_folded_hebrew_subject");
  });
  const std::string subject_line = std::string("Subject: ") + hebrew_subject_text + "\r\n";
  for (const std::string* text : {&abbreviated, &full}) {
    EXPECT_NE(text->find(subject_line), std::string::npos) << *text;
    EXPECT_EQ(text->find("\r\n 10:30"), std::string::npos) << *text;
  }
}

TEST_F(ComposeEndToEnd, AViewersRepliesAndForwardAnswerItsOwnMessageWhateverTheListHasSelected) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    window.list()->display_message(3, false, nullptr);
    ViewMsgWindow* viewer = window.current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    const auto run_viewer = [&](int id) -> SendMsgWindow* {
      const size_t before = app.compose_windows().size();
      QAction* action = viewer->action(id);
      if (!action || !action->isEnabled()) return nullptr;
      action->trigger();
      return app.compose_windows().size() == before + 1 ? app.compose_windows().back() : nullptr;
    };
    // No row selected in the list.
    window.list()->clear_selection();
    SendMsgWindow* forward = run_viewer(ViewMsgWindow::id_forward);
    ASSERT_NE(forward, nullptr) << (window.last_status() ? window.last_status() : "");
    EXPECT_EQ(forward->get_subject(), "Lunch (Fwd)");
    EXPECT_NE(body_of(forward).find("Lunch at noon?"), std::string::npos) << body_of(forward);
    EXPECT_EQ(forward->replied_msgno(), 3);
    // Another row selected.
    select(window, {1});
    SendMsgWindow* reply = run_viewer(ViewMsgWindow::id_reply_sender_include);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->get_subject(), "Re: Lunch");
    EXPECT_NE(reply->get_to().find("third@example.org"), std::string::npos) << reply->get_to();
    EXPECT_NE(body_of(reply).find("> Lunch at noon?"), std::string::npos) << body_of(reply);
    select(window, {1, 2});
    SendMsgWindow* to_all = run_viewer(ViewMsgWindow::id_reply_all);
    ASSERT_NE(to_all, nullptr) << "one message: no question about several";
    EXPECT_EQ(to_all->get_subject(), "Re: Lunch");
    to_all->to_edit()->setText("friend@example.org");
    send(to_all);
  });
  ASSERT_EQ(smtp.message_count(), 1);
  // The answered mark goes to the viewer's message, not to the selected ones.
  const std::string flags = imap_client(
      "for n in (1, 2, 3):\n"
      "  t, d = c.fetch(str(n), '(FLAGS)')\n"
      "  print(n, 'Answered' in d[0].decode())\n");
  EXPECT_EQ(flags, "1 False\n2 False\n3 True\n");
}

TEST_F(ComposeEndToEnd, WithoutAMailHostTheMessageIdNamesTheMailServersHostWithoutItsPort) {
  mail_host.clear();
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    compose->to_edit()->setText("friend@example.org");
    compose->subject_edit()->setText("Identified");
    compose->body()->setPlainText("text");
    send(compose);
  });
  ASSERT_EQ(smtp.message_count(), 1);
  const std::string out = oracle(smtp.message(1),
                                 "h = m['Message-ID']\n"
                                 "print(len(h.defects), str(h).rsplit('@', 1)[-1])\n"
                                 "print(m['From'].addresses[0].domain)\n");
  EXPECT_EQ(out, "0 [127.0.0.1]>\n[127.0.0.1]\n") << smtp.message(1).substr(0, 800);
}

TEST_F(ComposeEndToEnd, AnEmptySmtpServerTakesTheMailServersHostWithTheSmtpPortNotTheImapPort) {
  if (smtp_port_taken()) GTEST_SKIP() << "a mail server listens on 127.0.0.1:25; nothing is sent to it";
  own_smtp_server = false;
  start_peers(test_inbox());
  answers.answer_ok_boxes(true);
  std::string smtp_server;
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    smtp_server = app.smtp_server();
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    compose->to_edit()->setText("friend@example.org");
    compose->subject_edit()->setText("Where to");
    compose->body()->setPlainText("text");
    send(compose);
  });
  EXPECT_EQ(smtp_server, "127.0.0.1");
  // Nothing takes SMTP on loopback's port 25 here: the message waits in the
  // outbox, and the box names the host the program tried, without the IMAP port.
  ASSERT_FALSE(answers.box_texts().empty());
  EXPECT_EQ(answers.box_texts().front(),
            "     Could Not Contact your\nMail Delivery [SMTP] server 127.0.0.1.\nPutting Message In Your OutBox.");
}

}  // namespace
