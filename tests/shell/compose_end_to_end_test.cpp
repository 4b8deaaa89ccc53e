// Composing, replying, forwarding and sending in the whole program: started as
// the executable starts, offscreen, with HOME and the XDG folders in a
// temporary directory, the private Dovecot as mail server and the private SMTP
// server receiving. Python's email package parses what arrived; imaplib is the
// second client that checks flags and expunges messages behind our back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mailaccess/attachfmt/oxa_read.h"
#include "mailsession/delivery.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/composer/send_attach_area.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/outbox_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/shell/compose_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/python_filter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// The display names hold a comma, escaped quotes inside a quoted string and non-ASCII letters, and
// Python must read back the same names. The Bcc address must reach the server as a recipient but
// appear in no header.
TEST_F(ComposeEndToEnd, NewMessageWithToCcAndBccArrivesOnceWithTheSameNamesAndBccOnlyInTheEnvelope) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(compose->windowTitle(), "Send Message");
    // The C++ escapes leave a quoted display name containing backslash-escaped quotes, followed by
    // a second recipient.
    compose->to_edit()->setText(QString::fromUtf8(
        "\"Doe, John \\\"JD\\\"\" <john@example.org>, \"Zo\xC3\xAB \xC3\x9Cnal\" <zoe@example.org>"));
    compose->cc_edit()->setText("\"Smith, Anna\" <anna@example.org>");
    compose->bcc_edit()->setText("hidden@example.org");
    compose->subject_edit()->setText(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e and a plan"));
    compose->body()->setPlainText("Hello all,\nsee you.");
    save_screenshot(compose, "compose_e2e_new_message");
    // QPointer turns null when the window is deleted, so it tells whether Send closed the window
    // without touching a freed pointer.
    QPointer<SendMsgWindow> watch(compose);
    send(compose);
    EXPECT_TRUE(watch.isNull()) << "a successful Send closes the window";
  });
  ASSERT_EQ(smtp.message_count(), 1);
  // Every line ends in CR LF on the wire.
  const std::string wire = smtp.message(1);
  // Scans the raw SMTP data for any LF not preceded by CR; the i > 0 test keeps the check from
  // reading before the first byte.
  for (size_t i = 0; i < wire.size(); ++i)
    if (wire[i] == '\n') {
      ASSERT_TRUE(i > 0 && wire[i - 1] == '\r') << "bare LF at " << i << ": " << wire;
    }
  const SmtpEnvelope envelope = smtp.envelope(1);
  ASSERT_TRUE(envelope.ok);
  std::vector<std::string> rcpt = envelope.rcpt_tos;
  // Sorted because only the set of RCPT TO addresses matters, not their order.
  std::sort(rcpt.begin(), rcpt.end());
  EXPECT_EQ(rcpt, (std::vector<std::string>{"anna@example.org", "hidden@example.org", "john@example.org",
                                            "zoe@example.org"}));
  const std::string raw = smtp.message(1);
  // The snippet reads the parsed message as m. Bcc printing None shows that the header was left
  // out of the message.
  const std::string out = oracle(raw,
                                 "for a in m['To'].addresses: print('To|%s|%s' % (a.display_name, a.addr_spec))\n"
                                 "for a in m['Cc'].addresses: print('Cc|%s|%s' % (a.display_name, a.addr_spec))\n"
                                 "print('Bcc|%s' % m['Bcc'])\n"
                                 "print('Subject|%s' % m['Subject'])\n"
                                 "print('Body|%r' % text(m))\n");
  EXPECT_EQ(out,
            "To|Doe, John \"JD\"|john@example.org\n"
            "To|Zo\xC3\xAB \xC3\x9Cnal|zoe@example.org\n"
            "Cc|Smith, Anna|anna@example.org\n"
            "Bcc|None\n"
            "Subject|Gr\xC3\xBC\xC3\x9F" "e and a plan\n"
            "Body|'Hello all,\\nsee you.'\n")
      << raw;
}

TEST_F(ComposeEndToEnd, RepliesToSenderAndToAllFollowTheRecipientAndSubjectRulesAndMarkTheOriginal) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    select(window, {1});
    SendMsgWindow* to_sender = run_and_take_composer(app, window, "ToSender");
    ASSERT_NE(to_sender, nullptr);
    EXPECT_EQ(to_sender->get_to(), "\"Sender Name\" <sender@example.org>");
    EXPECT_EQ(to_sender->get_subject(), "Re: Meeting");
    EXPECT_EQ(to_sender->windowTitle(), "Re: Meeting");
    EXPECT_EQ(to_sender->get_cc(), "");
    // A reply without an include style starts with an empty body.
    EXPECT_EQ(body_of(to_sender), "");
    to_sender->body()->setPlainText("Yes, Monday.");
    send(to_sender);

    select(window, {1});
    SendMsgWindow* to_all = run_and_take_composer(app, window, "ToAll");
    ASSERT_NE(to_all, nullptr);
    // Everyone but the sender and the user (the From this program writes), each once, in the order of To then Cc.
    EXPECT_EQ(to_all->get_cc(), "other@example.org, third@example.org");
    EXPECT_EQ(to_all->get_to(), "\"Sender Name\" <sender@example.org>");
    // This reply is only inspected; it is cleared and deleted without being sent, so the first
    // reply stays the only SMTP message.
    to_all->clear_message();
    delete to_all;

    // A subject that already begins "re:" in any case stays as it is.
    select(window, {2});
    SendMsgWindow* again = run_and_take_composer(app, window, "ToSender");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->get_subject(), "RE: Budget");
    delete again;
  });
  ASSERT_EQ(smtp.message_count(), 1);
  EXPECT_EQ(oracle(smtp.message(1), "print(m['To'].addresses[0].addr_spec, '|', m['Subject'], '|', text(m))"),
            "sender@example.org | Re: Meeting | Yes, Monday.\n");
  // The original carries \Answered on the server; the others do not.
  const std::string flags = imap_client(
      "for n in (1, 2, 3):\n"
      "  t, d = c.fetch(str(n), '(FLAGS)')\n"
      "  print(n, 'Answered' in d[0].decode())\n");
  EXPECT_EQ(flags, "1 True\n2 False\n3 False\n");
}

TEST_F(ComposeEndToEnd, IncludeStylesQuoteTheMessageTextAndForwardPutsItBetweenTheMarkers) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    select(window, {1});
    SendMsgWindow* include = run_and_take_composer(app, window, "ToSenderInclude");
    ASSERT_NE(include, nullptr);
    // The include style opens with an empty line, prefixes each original line with "> ", and ends
    // with two newlines.
    EXPECT_EQ(body_of(include), "\n> Shall we meet on Monday?\n> Bring the papers.\n\n");
    save_screenshot(include, "compose_e2e_reply_included");

    // The Include menu of a compose window: Bracketed and Indented take the list's selection.
    select(window, {3});
    // Moving the cursor to the end makes each insertion go after the existing text. Bracketed
    // quotes the list's current selection, message 3, not the message being replied to.
    include->body()->moveCursor(QTextCursor::End);
    include->command("Bracketed")->run();
    const std::string bracketed = body_of(include);
    EXPECT_NE(bracketed.find("\n>----- Begin Included Message -----<\n\nLunch at noon?\n"), std::string::npos)
        << bracketed;
    EXPECT_NE(bracketed.find("\n>----- End Included Message -----<\n"), std::string::npos) << bracketed;
    include->body()->moveCursor(QTextCursor::End);
    include->command("Indented")->run();
    EXPECT_NE(body_of(include).find("> Lunch at noon?\n"), std::string::npos) << body_of(include);

    // Highlighted takes the text selected in a viewer.
    window.list()->display_message(3, false, nullptr);
    ViewMsgWindow* viewer = window.current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    QTextCursor cursor = viewer->body()->document()->find("noon");
    ASSERT_FALSE(cursor.isNull());
    viewer->body()->setTextCursor(cursor);
    include->body()->moveCursor(QTextCursor::End);
    include->command("Highlighted")->run();
    EXPECT_NE(body_of(include).find("\n> noon\n"), std::string::npos) << body_of(include);
    // The viewer's own Compose menu opens composers for its mailbox window.
    select(window, {3});
    // The count before and after shows that each viewer action opens exactly one composer.
    // Deleting that composer restores the count, so the second action is checked against the same
    // number.
    const size_t before = app.compose_windows().size();
    ASSERT_NE(viewer->action(ViewMsgWindow::id_reply_sender), nullptr);
    EXPECT_TRUE(viewer->action(ViewMsgWindow::id_reply_sender)->isEnabled());
    viewer->action(ViewMsgWindow::id_reply_sender)->trigger();
    ASSERT_EQ(app.compose_windows().size(), before + 1);
    EXPECT_EQ(app.compose_windows().back()->get_subject(), "Re: Lunch");
    delete app.compose_windows().back();
    viewer->action(ViewMsgWindow::id_compose_new)->trigger();
    ASSERT_EQ(app.compose_windows().size(), before + 1);
    EXPECT_EQ(app.compose_windows().back()->get_to(), "");
    delete app.compose_windows().back();
    // The include reply is sent here and becomes SMTP message 1; the forward below becomes message
    // 2.
    send(include);

    select(window, {1});
    SendMsgWindow* forward = run_and_take_composer(app, window, "Forward");
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->get_subject(), "Meeting (Fwd)");
    const std::string body = body_of(forward);
    // rfind(x, 0) == 0 holds only when the body starts with x.
    EXPECT_EQ(body.rfind(">----------------Begin Forwarded Message----------------<\n\n", 0), 0u) << body;
    EXPECT_NE(body.find("Subject: Meeting"), std::string::npos) << body;
    EXPECT_NE(body.find("Shall we meet on Monday?\nBring the papers.\n"), std::string::npos) << body;
    EXPECT_NE(body.find(">----------------End Forwarded Message----------------<\n"), std::string::npos) << body;
    forward->to_edit()->setText("friend@example.org");
    send(forward);
  });
  ASSERT_EQ(smtp.message_count(), 2);
  const std::string forwarded = oracle(smtp.message(2), "print(m['Subject']); print(text(m))");
  EXPECT_EQ(forwarded.rfind("Meeting (Fwd)\n>----------------Begin Forwarded Message----------------<\n", 0), 0u)
      << forwarded;
  EXPECT_NE(forwarded.find("Bring the papers.\n"), std::string::npos) << forwarded;
  // Message 1 is answered because the include reply was made to it.
  const std::string flags = imap_client("t, d = c.fetch('1', '(FLAGS)')\nprint('Answered' in d[0].decode())\n");
  EXPECT_EQ(flags, "True\n");
}

TEST_F(ComposeEndToEnd, TheAnsweredMarkGoesToTheRightMessageAfterAnotherClientExpunged) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    // A reply to message 3 ("Lunch") is opened, and then another client removes message 1.
    // Numbering shifts so that Lunch becomes message 2, and the Answered flag must follow the
    // message rather than its old number.
    select(window, {3});
    SendMsgWindow* reply = run_and_take_composer(app, window, "ToSender");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->get_subject(), "Re: Lunch");
    // Another client removes message 1; our window learns it at its next check.
    EXPECT_EQ(imap_client("c.store('1', '+FLAGS', '\\\\Deleted')\nc.expunge()\nprint('gone')\n"), "gone\n");
    // check_mailbox plus processEvents let the window learn of the expunge; a count of 3 confirms
    // it before sending.
    window.check_mailbox();
    QApplication::processEvents();
    ASSERT_EQ(window.session()->message_count, 3);
    reply->body()->setPlainText("Noon is fine.");
    send(reply);
  });
  ASSERT_EQ(smtp.message_count(), 1);
  // "Lunch" is message 2 now; it, and only it, is answered.
  const std::string flags = imap_client(
      "for n in (1, 2, 3):\n"
      "  t, d = c.fetch(str(n), '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')\n"
      "  print(n, 'Answered' in d[0][0].decode(), d[0][1].decode().strip())\n");
  EXPECT_EQ(flags, "1 False Subject: RE: Budget\n2 True Subject: Lunch\n3 False Subject: With a file\n");
}

TEST_F(ComposeEndToEnd, AttachmentsOfEveryKindArriveByteIdentical) {
  start_peers(test_inbox());
  std::string binary;
  // 3000 bytes from (i*37+11)%256: i=0 gives 11, i=1 gives 48, i=7 gives 270%256=14. Since 37 is
  // odd, every run of 256 consecutive i covers each byte value once.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 37 + 11) % 256));
  // The high bytes here are not valid UTF-8, so any recoding on the way would change them.
  const std::string latin1 = "Gr\xFC\xDF" "e aus K\xF6ln\n";  // ISO-8859-1 text
  const std::string binary_path = home.file("data.bin");
  const std::string latin1_path = home.file("latin1.txt");
  const std::string dropped_path = home.file("dropped.txt");
  write_file(binary_path, binary);
  write_file(latin1_path, latin1);
  std::vector<std::string> expected;  // the contents of each attachment, in order
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    SendAttachArea* pane = compose->attach_area();
    ASSERT_TRUE(pane->add_dropped_file(binary_path));
    ASSERT_TRUE(pane->add_dropped_file(latin1_path));
    // A file dropped from the desktop, holding a line that looks like a boundary.
    write_file(dropped_path, "first line\n--lentolino-mp-1\n------=_NextPart_000\nlast line\n");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped_path))});
    // The enter event comes first as in a real drag, then the drop carrying the file URL; the pane
    // must add it as the third attachment.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &drop);
    ASSERT_EQ(pane->attachments().count(), 3u);

    // A viewer's attachment dragged in.
    window.list()->display_message(4, false, nullptr);
    ViewMsgWindow* viewer = window.current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    ViewAttachArea* source = viewer->attach_pane();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->attachments().count(), 1u);
    attachment_icon(source->attachments().at(0))->select();
    // The selected icon of the viewer's pane is copied, not moved: the source still has one
    // attachment afterwards.
    pane->accept_drop(DragRecord(DragRecord::attachments, source));
    ASSERT_EQ(pane->attachments().count(), 4u);
    EXPECT_EQ(source->attachments().count(), 1u) << "the viewer keeps its own";

    // One message, then two, dragged from the list.
    select(window, {3});
    // A single dragged message becomes a message part named "message-file"; two become a multipart
    // named "mail-file".
    pane->accept_drop(DragRecord(DragRecord::messages, window.list()));
    ASSERT_EQ(pane->attachments().count(), 5u);
    EXPECT_EQ(pane->attachments().at(4).display_name, "message-file");
    EXPECT_EQ(pane->attachments().at(4).body_type, TYPE_MESSAGE);
    select(window, {1, 2});
    pane->accept_drop(DragRecord(DragRecord::messages, window.list()));
    ASSERT_EQ(pane->attachments().count(), 6u);
    EXPECT_EQ(pane->attachments().at(5).display_name, "mail-file");
    EXPECT_EQ(pane->attachments().at(5).body_type, TYPE_MULTIPART);
    // Dropping a pane's attachments on the pane itself does nothing.
    attachment_icon(pane->attachments().at(0))->select();
    // A drop whose source is the pane itself is ignored, so the count stays 6.
    pane->accept_drop(DragRecord(DragRecord::attachments, pane));
    EXPECT_EQ(pane->attachments().count(), 6u);

    for (size_t i = 0; i < pane->attachments().count(); ++i)
      expected.push_back(pane->attachments().at(i).contents.value_or("<none>"));
    EXPECT_EQ(expected[0], binary);
    // The viewer's attachment from message 4 is nine bytes including a NUL, so the length is given
    // explicitly.
    EXPECT_EQ(expected[3], std::string("\x00\x01\x02\x03\xfe\xff" "abc", 9));
    EXPECT_EQ(expected[4].find("From "), std::string::npos) << "one message has no From line";
    EXPECT_NE(expected[4].find("Subject: Lunch"), std::string::npos);
    compose->to_edit()->setText("files@example.org");
    compose->subject_edit()->setText("Six attachments");
    compose->body()->setPlainText("See the attachments.");
    QApplication::processEvents();
    save_screenshot(compose, "compose_e2e_attachments");
    send(compose);
  });
  ASSERT_EQ(smtp.message_count(), 1);
  ASSERT_EQ(expected.size(), 6u);
  const std::string raw = smtp.message(1);
  // Every leaf part's decoded bytes, hex, one line each; a message part as its inner text.
  const std::string out = oracle(raw,
                                 "parts = list(m.iter_parts())\n"
                                 "print(m.get_content_type(), len(parts))\n"
                                 "for p in parts[1:]:\n"
                                 "  if p.get_content_type() == 'message/rfc822':\n"
                                 "    inner = p.get_payload(0)\n"
                                 "    print('message', inner['Subject'], inner.get_content().strip())\n"
                                 "  else:\n"
                                 "    print(p.get_content_type(), p.get_payload(decode=True).hex())\n");
  std::vector<std::string> lines;
  // Splits the output at each newline. Output ending in a newline stops with no empty last piece,
  // and a last piece without one is still kept before the break.
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Seven lines: the top-level type, then one line per attachment. The top-level line reports 7
  // parts, the body text plus six attachments, and the loop skips the first part.
  ASSERT_EQ(lines.size(), 7u) << out << raw.substr(0, 2000);
  EXPECT_EQ(lines[0], "multipart/mixed 7");
  // Drops the content type before the first space, leaving the hex of the decoded payload.
  const auto payload_hex = [](const std::string& line) { return line.substr(line.find(' ') + 1); };
  EXPECT_EQ(payload_hex(lines[1]), to_hex(expected[0])) << lines[1];
  EXPECT_EQ(payload_hex(lines[2]), to_hex(expected[1])) << lines[2];
  EXPECT_EQ(payload_hex(lines[3]), to_hex(expected[2])) << lines[3];
  EXPECT_EQ(payload_hex(lines[4]), to_hex(expected[3])) << lines[4];
  // The single dragged message arrives as a message/rfc822 part, printed as its subject and inner
  // text.
  EXPECT_EQ(lines[5], "message Lunch Lunch at noon?");
  EXPECT_EQ(payload_hex(lines[6]), to_hex(expected[5])) << lines[6];
}

TEST_F(ComposeEndToEnd, TheOxaFormatSendsTheWritersFormAndTheReaderGivesTheSameAttachmentsBack) {
  // The extra settings text turns the Oxa format on, which the composer reports through
  // oxa_format_on.
  start_peers(test_inbox(), "OxaFormat=1\n");
  std::string binary;
  // 700 bytes from (i*53+7)%256: i=0 gives 7, i=1 gives 60; 53 is odd, so byte values are spread
  // over the whole range.
  for (int i = 0; i < 700; ++i) binary.push_back(static_cast<char>((i * 53 + 7) % 256));
  const std::string binary_path = home.file("photo.bin");
  const std::string text_path = home.file("notes.txt");
  write_file(binary_path, binary);
  write_file(text_path, "plain notes\nsecond line\n");
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    EXPECT_TRUE(compose->oxa_format_on());
    ASSERT_TRUE(compose->attach_area()->add_dropped_file(binary_path));
    ASSERT_TRUE(compose->attach_area()->add_dropped_file(text_path));
    compose->to_edit()->setText("oxa@example.org");
    compose->subject_edit()->setText("Oxa form");
    compose->body()->setPlainText("Two files.");
    send(compose);
  });
  ASSERT_EQ(smtp.message_count(), 1);
  const std::string raw = smtp.message(1);
  EXPECT_NE(raw.find("X-Oxa"), std::string::npos) << raw.substr(0, 1500);
  // The library's reader turns it back into MIME; Python reads that.
  std::string mime;
  // oxa_convert_text must return 1 and fill mime with the MIME form of what the server received.
  ASSERT_EQ(oxa_convert_text(raw, &mime), 1) << raw.substr(0, 1500);
  // The reader keeps the parts uuencoded and says so ("X-uuencode"); Python undoes that.
  const std::string out = oracle(mime,
                                 "import binascii\n"
                                 "def uu(data):\n"
                                 "  out, started = b'', False\n"
                                 "  for l in data.split(b'\\n'):\n"
                                 "    l = l.rstrip(b'\\r')\n"
                                 "    if l.startswith(b'begin '): started = True; continue\n"
                                 "    if l == b'end': break\n"
                                 "    if started and l: out += binascii.a2b_uu(l)\n"
                                 "  return out\n"
                                 "for p in m.walk():\n"
                                 "  if p.is_multipart() or not p.get_filename(): continue\n"
                                 "  conv = str(p.get_param('conversions') or '')\n"
                                 "  data = p.get_payload(decode=True)\n"
                                 "  print(p.get_filename(), conv, (uu(data) if 'uuencode' in conv else data).hex())\n");
  // Both files come back marked X-uuencode, and the snippet's uu helper decodes the lines between
  // "begin" and "end" to the original bytes.
  EXPECT_EQ(out, "photo.bin X-uuencode " + to_hex(binary) + "\nnotes.txt X-uuencode " +
                     to_hex("plain notes\nsecond line\n") + "\n")
      << mime.substr(0, 3000);
}

TEST_F(ComposeEndToEnd, ClosingAModifiedComposerAsksAndItsSizeIsKeptInTheSendSection) {
  start_peers(test_inbox());
  QSize outer;
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    // A size the screen has room for, whatever its scale.
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    // The size is capped 40 pixels inside the available area. A 1024x768 area gives 560x430, and a
    // 500x400 area gives 460x360.
    const QSize inner(std::min(560, desk.width() - 40), std::min(430, desk.height() - 40));
    compose->resize(inner);
    QApplication::processEvents();
    // frameGeometry includes the window frame; that outer size is what must be written to the
    // settings.
    outer = compose->frameGeometry().size();
    compose->subject_edit()->setText("draft");
    // Answering No keeps the modified composer open. The Yes that follows lets the close go
    // through.
    answers.answer(BoxAnswer::no);
    EXPECT_FALSE(compose->close());
    EXPECT_EQ(answers.box_texts().back(), "Modified text exists. Really want to quit?");
    answers.answer(BoxAnswer::yes);
    QPointer<SendMsgWindow> watch(compose);
    EXPECT_TRUE(compose->close());
    // The deletion is deferred; sending the pending DeferredDelete events carries it out now, so
    // the QPointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    // A send that is refused (no To) leaves the window as it was.
    SendMsgWindow* empty_to = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(empty_to, nullptr);
    // A new composer opens at the size the closed one had.
    EXPECT_EQ(empty_to->size(), inner);
    empty_to->body()->setPlainText("text without a recipient");
    // The refused Send shows an OK box, which this answers; automatic answering is turned off
    // again afterwards.
    answers.answer_ok_boxes(true);
    QPointer<SendMsgWindow> stays(empty_to);
    send(empty_to);
    EXPECT_FALSE(stays.isNull());
    EXPECT_EQ(body_of(empty_to), "text without a recipient");
    answers.answer_ok_boxes(false);
  });
  EXPECT_EQ(smtp.message_count(), 0);
  // The settings file lives under the temporary HOME and is read after the program has exited.
  const std::string settings = home.path() + "/.config/mivo/MIVO4.INI";
  // Exit wrote the settings back; the "Send" section is still there.
  // The outer size, frame included.
  EXPECT_EQ(ini_read_profile_int(settings, "Send", "SendWidth", 0), outer.width());
  EXPECT_EQ(ini_read_profile_int(settings, "Send", "SendHeight", 0), outer.height());
}

TEST_F(ComposeEndToEnd, OfflineAReplyWithoutTheCachedTextTakesSenderAndSubjectAndGreysTheIncludes) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    MailSession* session = window.session();
    // disconnect(false) leaves the session offline. Message 3 is not cached, so the reply cannot
    // fetch its text or Cc.
    ASSERT_TRUE(session->disconnect(false));
    ASSERT_TRUE(session->offline);
    ASSERT_FALSE(session->is_message_cached(3));
    select(window, {3});
    SendMsgWindow* reply = run_and_take_composer(app, window, "ToAll");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(window.last_status() ? std::string(window.last_status()) : std::string(),
              "Cannot get text and cc info: Disconnected!");
    EXPECT_EQ(reply->get_subject(), "Re: Lunch");  // the same subject rule as online
    EXPECT_NE(reply->get_to().find("Third Person"), std::string::npos) << reply->get_to();
    EXPECT_EQ(reply->get_cc(), "");
    // Bracketed and Indented need the message text and are greyed. Highlighted takes a viewer's
    // selection and stays enabled.
    EXPECT_FALSE(reply->command("Bracketed")->enabled());
    EXPECT_FALSE(reply->command("Indented")->enabled());
    EXPECT_TRUE(reply->command("Highlighted")->enabled());
    delete reply;
  });
}

// Answers every box Yes, noting whether the mailbox window was busy when asked.
class BusyProbe : public ModalAnswerer {
 public:
  explicit BusyProbe(MivoMenuWindow* window) : window_(window) {}
  BoxAnswer answer_box(const std::string&, const std::string& text, BoxKind) override {
    texts.push_back(text);
    // Records whether the mailbox window was busy at the moment of each box; the test expects busy
    // during the question and idle after.
    busy_when_asked.push_back(window_->busy());
    return BoxAnswer::yes;
  }
  // Any dialog is answered with 0.
  int answer_dialog(QDialog*) override { return 0; }
  std::vector<std::string> texts;
  std::vector<bool> busy_when_asked;

 private:
  MivoMenuWindow* window_;
};

TEST_F(ComposeEndToEnd, ReplyingToSeveralMessagesAsksOnceWhileTheWindowIsBusyAndOpensOneComposerEach) {
  start_peers(test_inbox());
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    select(window, {1, 2, 3});
    BusyProbe probe(&window);
    // The probe answers only around this command; the fixture's answerer is put back at once so
    // later boxes are answered as usual.
    install_modal_answerer(&probe);
    const size_t before = app.compose_windows().size();
    window.command("ToSender")->run();
    install_modal_answerer(&answers);
    ASSERT_EQ(probe.texts.size(), 1u);
    EXPECT_EQ(probe.texts[0], "Do you really want to reply to 3 messages?");
    EXPECT_TRUE(probe.busy_when_asked[0]);
    EXPECT_FALSE(window.busy());
    ASSERT_EQ(app.compose_windows().size(), before + 3);
    EXPECT_EQ(app.compose_windows()[before]->get_subject(), "Re: Meeting");
    EXPECT_EQ(app.compose_windows()[before + 1]->get_subject(), "RE: Budget");
    EXPECT_EQ(app.compose_windows()[before + 2]->get_subject(), "Re: Lunch");
    // The last composer remembers message 3 as the one it replies to.
    EXPECT_EQ(app.compose_windows()[before + 2]->replied_msgno(), 3);
    // The loop walks a copy of the list, so deleting windows cannot change what it iterates over.
    for (SendMsgWindow* w : std::vector<SendMsgWindow*>(app.compose_windows())) delete w;

    select(window, {1, 3});
    probe.texts.clear();
    install_modal_answerer(&probe);
    window.command("Forward")->run();
    install_modal_answerer(&answers);
    ASSERT_EQ(probe.texts.size(), 1u);
    EXPECT_EQ(probe.texts[0], "Do you really want to forward 2 messages?");
    // The composers from the replies were deleted, so forwarding two messages leaves exactly two
    // new ones.
    EXPECT_EQ(app.compose_windows().size(), before + 2);
  });
}

TEST_F(ComposeEndToEnd, SendAndLeaveSendsTwiceSendAndClearEmptiesAndTheOutboxModeNeverUsesSmtp) {
  start_peers(test_inbox());
  int queued_rows = -1;
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
    ASSERT_NE(compose, nullptr);
    compose->to_edit()->setText("friend@example.org");
    compose->subject_edit()->setText("Twice");
    compose->body()->setPlainText("same text");
    QPointer<SendMsgWindow> watch(compose);
    // "Leave" sends and keeps the window and its text, so sending twice gives two SMTP messages
    // with the same text.
    send(compose, "SendMessageLeaveMessage");
    ASSERT_FALSE(watch.isNull());
    EXPECT_EQ(body_of(compose), "same text");
    send(compose, "SendMessageLeaveMessage");
    EXPECT_EQ(smtp.message_count(), 2);

    // "Clear" sends a third message and then empties To, Subject and the body, keeping the window
    // open.
    send(compose, "SendMessageClearMessage");
    ASSERT_FALSE(watch.isNull());
    EXPECT_EQ(smtp.message_count(), 3);
    EXPECT_EQ(compose->get_to(), "");
    EXPECT_EQ(compose->get_subject(), "");
    EXPECT_EQ(body_of(compose), "");

    compose->to_edit()->setText("later@example.org");
    compose->subject_edit()->setText("Queued");
    compose->body()->setPlainText("for the outbox");
    // The outbox mode queues the message and closes the window without contacting SMTP, so the
    // count stays 3.
    send(compose, "SendMessageOutBox");
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(smtp.message_count(), 3);
    std::vector<OutboxRow> rows;
    // queued_rows stays -1 unless the walk of the outbox completes, so a failed walk also fails
    // the check below.
    if (outbox_rows(app.outbox(), rows) == OutboxWalk::done) queued_rows = static_cast<int>(rows.size());
  });
  EXPECT_EQ(smtp.message_count(), 3);
  EXPECT_EQ(queued_rows, 1);
  // All three SMTP messages carry "same text", including the one sent by Clear before it emptied
  // the window.
  for (int n = 1; n <= 3; ++n) EXPECT_NE(smtp.message(n).find("same text"), std::string::npos) << n;
}

// Text files whose lines relays refuse: each one arrives, sent at once or
// through the outbox, with no line over 998 bytes and decoding to exactly the
// bytes attached.
TEST_F(ComposeEndToEnd, TextAttachmentsWithOverlongLinesBareCrOrNulArriveQuotedPrintableAndWhole) {
  // The MIME table makes a ".txt" file a text part.
  start_peers(test_inbox(), "[MIME]\nNumMimeEntry=1\nmimetype0=text\nmimesubtype0=plain\nmimeext0=txt\n");
  struct Case {
    const char* file;
    std::string text;
    // Every file but fits.txt must be quoted-printable. fits.txt has a 998-byte line, which is
    // within the limit and may travel as 7bit.
    const char* encoding = "quoted-printable";
  } cases[] = {
      // the long line's end at an even offset, then at an odd one
      {"even.txt", "first\n" + std::string(1500, 'a') + "\nlast\n"},
      {"odd.txt", std::string(1001, 'b') + "\nlast\n"},
      {"limit.txt", std::string(998, 'c') + "\n" + std::string(999, 'd') + "\n"},
      {"cr.txt", "one\rtwo\nthree\n"},
      {"nul.txt", std::string("nul\0end\n", 8)},
      {"fits.txt", std::string(998, 'f') + "\n", "7bit"},
      {"latin1.txt", std::string(1200, 'e') + "\xE9t\xE9\n"},
  };
  // The files are written before the program starts, so the composers can attach them by path.
  for (const Case& c : cases) write_file(home.file(c.file), c.text);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp& app, MivoMenuWindow& window) {
    // Each command builds a composer with all seven files. The first sends at once and the second
    // queues; deliver_all then sends the queued one, giving two SMTP messages.
    for (const char* command : {"SendMessage", "SendMessageOutBox"}) {
      SendMsgWindow* compose = run_and_take_composer(app, window, "ComposeNew");
      ASSERT_NE(compose, nullptr);
      for (const Case& c : cases) ASSERT_TRUE(compose->attach_area()->add_dropped_file(home.file(c.file))) << c.file;
      compose->to_edit()->setText("files@example.org");
      compose->subject_edit()->setText(command);
      compose->body()->setPlainText("The files.");
      send(compose, command);
    }
    ASSERT_NE(app.outbox_window(), nullptr);
    app.outbox_window()->deliver_all();
  });
  // No box may appear at all, neither for the direct send nor for the outbox delivery.
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
  ASSERT_EQ(smtp.message_count(), 2);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const std::string raw = smtp.message(n);
    size_t line = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\n') {
        line = 0;
        continue;
      }
      // The counter restarts at each LF, and 999 allows a 998-byte line plus its CR; for example,
      // 998 'c' bytes and a CR make exactly 999.
      ASSERT_LE(++line, 999u) << "a line over 998 bytes at " << i;  // 998 and its CR
    }
    // CR LF in each decoded payload is turned back into LF before hexing, so it compares with the
    // files' LF text; the bare CR in cr.txt stays as it is.
    const std::string out = oracle(raw,
                                   "for p in list(m.iter_parts())[1:]:\n"
                                   "  print(p.get_filename(), p.get_content_type(), p.get('Content-Transfer-Encoding', '7bit').lower(),\n"
                                   "        p.get_payload(decode=True).replace(b'\\r\\n', b'\\n').hex())\n");
    // Line ends travel as CR LF, the text's canonical form; a bare CR stays one.
    std::string expected;
    // One expected line per file, in the order the files were attached, each with its expected
    // encoding.
    for (const Case& c : cases) expected += std::string(c.file) + " text/plain " + c.encoding + " " + to_hex(c.text) + "\n";
    EXPECT_EQ(out, expected) << raw.substr(0, 4000);
  }
}

}  // namespace
