// Opening attachments of messages on the private Dovecot: a multipart opens in
// the attachment window (once; again after it was closed), a multipart inside
// it opens a window of its own whose parts still come from the right message,
// clearing the viewer takes the windows with it; a forwarded message opens as
// a mailbox in a window of its own, whose file goes with the window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/attach_window.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "platform/app_directory.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/viewer_mailbox_test.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;

const std::string deep_bytes = [] {
  std::string b;
  for (int i = 0; i < 300; ++i) b += static_cast<char>((i * 37 + 11) & 0xFF);
  return b;
}();

std::string base64(const std::string& data) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
    if (out.size() % 77 == 76) out += '\n';
  }
  if (i < data.size()) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (i + 1 < data.size() ? uint8_t(data[i + 1]) << 8 : 0);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out + "\n";
}

// 1: a forwarded message whose text has a line beginning "From " (written
// quoted-printable, so the mailbox here keeps it whole); 2: a multipart in a
// multipart in the message.
std::string opening_mbox() {
  const std::string mime = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n";
  std::string forward_body =
      "--outer\nContent-Type: text/plain\n\nA message is forwarded.\n"
      "--outer\nContent-Type: message/rfc822\nContent-Transfer-Encoding: quoted-printable\n\n"
      "From: Inner Sender <inner@example.org>\nTo: testuser@example.org\nSubject: inner message\n"
      "Date: Sun, 4 Jan 2026 09:00:00 +0000\nMessage-ID: <inner@example.org>\n\n"
      "=46rom here on the text goes on.\nSecond line.\n"
      "--outer--\n";
  std::string deep_body =
      "--outer\nContent-Type: text/plain\n\nDeep parts follow.\n"
      "--outer\nContent-Type: multipart/mixed; boundary=\"level2\"\n\n"
      "--level2\nContent-Type: text/plain; name=\"a.txt\"\nContent-Disposition: attachment; filename=\"a.txt\"\n\n"
      "first level file\n"
      "--level2\nContent-Type: multipart/mixed; boundary=\"level3\"\n\n"
      "--level3\nContent-Type: application/octet-stream; name=\"deep.bin\"\nContent-Transfer-Encoding: base64\n\n" +
      base64(deep_bytes) +
      "--level3--\n"
      "--level2--\n"
      "--outer--\n";
  return viewer_test::mbox_message("forward", mime, forward_body) + viewer_test::mbox_message("deep", mime, deep_body);
}

class AttachWindows : public viewer_test::MailboxOnDovecot {
 protected:
  AttachWindows() {
    program = home.file("record-program");
    write_file(program, "#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\ncat \"$last\" > '" + home.file("handed.part") +
                            "'\nmv '" + home.file("handed.part") + "' '" + home.file("handed") + "'\n");
    ::chmod(program.c_str(), 0700);
    table.push_back({"application", "octet-stream", "bin", program + " %1"});
    install_mime_table(&table);
  }
  ~AttachWindows() override { install_mime_table(nullptr); }

  static Attachment* by_section(ViewAttachArea* pane, const std::string& section) {
    if (!pane) return nullptr;
    for (size_t i = 0; i < pane->attachments().count(); ++i) {
      Attachment& a = pane->attachments().at(i);
      if (a.section && *a.section == section) return &a;
    }
    return nullptr;
  }

  static std::vector<MivoMenuWindow*> other_mailbox_windows(MivoMenuWindow* known) {
    std::vector<MivoMenuWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<MivoMenuWindow*>(w); m && m != known) out.push_back(m);
    return out;
  }

  static int attachment_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ViewAttachAreaDialog*>(w)) ++n;
    return n;
  }

  std::string handed(int timeout_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (::access(home.file("handed").c_str(), F_OK) != 0 && clock.elapsed() < timeout_ms) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    return read_file(home.file("handed"));
  }

  std::string program;
  MimeTable table;
};

TEST_F(AttachWindows, AMultipartOpensInItsWindowOnce) {
  open_mailbox(opening_mbox());
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  ViewAttachArea* pane = viewer->attach_pane();
  Attachment* multipart = by_section(pane, "2");
  ASSERT_NE(multipart, nullptr);
  ASSERT_EQ(multipart->body_type, TYPE_MULTIPART);

  multipart->executeOpenMethod();
  QPointer<ViewAttachAreaDialog> first = attachment_window_of(*multipart);
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->isWindow());
  EXPECT_EQ(multipart->state, ATTACH_HERE);
  EXPECT_EQ(first->attachments().count(), 2u);
  EXPECT_EQ(first->message_number(), 2);
  EXPECT_EQ(first->windowTitle().toStdString().rfind("2 Attachments (", 0), 0u) << first->windowTitle().toStdString();
  EXPECT_NE(first->windowTitle().toStdString().find("0 Selected (0 bytes)"), std::string::npos);
  EXPECT_EQ(first->height(), ViewAttachAreaDialog::window_height);
  mivo_test::save_screenshot(first, "attachment_window");

  // A second opening shows the same window.
  multipart->executeOpenMethod();
  EXPECT_EQ(attachment_window_of(*multipart), first.data());
  EXPECT_EQ(attachment_windows(), 1);

  // Closed by the user, it is gone from the multipart; the next opening makes a new one.
  first->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(multipart->attachment_window, nullptr);
  multipart->executeOpenMethod();
  QPointer<ViewAttachAreaDialog> second = attachment_window_of(*multipart);
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second->attachments().count(), 2u);

  // Another message in the viewer: the windows of the old one's multiparts go.
  show(1);
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(attachment_windows(), 0);
}

TEST_F(AttachWindows, AWindowOpenedFromAWindowFetchesFromTheSameMessage) {
  open_mailbox(opening_mbox());
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  Attachment* outer = by_section(viewer->attach_pane(), "2");
  ASSERT_NE(outer, nullptr);
  outer->executeOpenMethod();
  ViewAttachAreaDialog* level2 = attachment_window_of(*outer);
  ASSERT_NE(level2, nullptr);
  Attachment* inner = by_section(level2, "2.2");
  ASSERT_NE(inner, nullptr);
  inner->executeOpenMethod();
  ViewAttachAreaDialog* level3 = attachment_window_of(*inner);
  ASSERT_NE(level3, nullptr);
  EXPECT_NE(level3, level2);
  EXPECT_EQ(level3->message_number(), 2);
  Attachment* deep = by_section(level3, "2.2.1");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->display_name, "deep.bin");
  EXPECT_EQ(deep->state, ATTACH_ON_SERVER);

  // The viewer moves on to message 1; the windows still belong to message 2.
  // Opening the deep part fetches it, asks, and hands its bytes to the program.
  mivo_test::DialogAnswers answers;
  answers.answer(BoxAnswer::yes);
  viewer->set_msgno(1);
  deep->executeOpenMethod();
  EXPECT_EQ(deep->state, ATTACH_HERE);
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_EQ(answers.box_texts()[0].rfind("Execute: " + program + " " + app_directory() + "/attachments/dee", 0), 0u)
      << answers.box_texts()[0];
  EXPECT_EQ(handed(), deep_bytes);
  viewer->set_msgno(2);
}

// Another client expunges a message before the viewer's: the pane and the
// attachment windows opened from it move with the viewer's message, so Fetch
// still reads its parts; once the message itself goes they read none.
TEST_F(AttachWindows, AttachmentWindowsFollowTheirMessageAcrossExpunges) {
  open_mailbox(viewer_test::numbered_mbox(1) + opening_mbox());
  ViewMsgWindow* viewer = show(3);
  ASSERT_NE(viewer, nullptr);
  ViewAttachArea* pane = viewer->attach_pane();
  Attachment* outer = by_section(pane, "2");
  ASSERT_NE(outer, nullptr);
  outer->executeOpenMethod();
  ViewAttachAreaDialog* level2 = attachment_window_of(*outer);
  ASSERT_NE(level2, nullptr);
  Attachment* inner = by_section(level2, "2.2");
  ASSERT_NE(inner, nullptr);
  inner->executeOpenMethod();
  QPointer<ViewAttachAreaDialog> level3 = attachment_window_of(*inner);
  ASSERT_FALSE(level3.isNull());
  ASSERT_EQ(level3->message_number(), 3);

  client("c.store('1', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  QApplication::processEvents();
  EXPECT_EQ(viewer->msgno(), 2);
  EXPECT_EQ(viewer->windowTitle(), "[2] deep");
  EXPECT_EQ(pane->message_number(), 2);
  EXPECT_EQ(level2->message_number(), 2);
  EXPECT_EQ(level3->message_number(), 2);
  Attachment* deep = by_section(level3, "2.2.1");
  ASSERT_NE(deep, nullptr);
  level3->command("UnselectAll")->run();
  attachment_icon(*deep)->select();
  ASSERT_TRUE(level3->command("Fetch")->enabled());
  level3->command("Fetch")->run();
  EXPECT_EQ(deep->state, ATTACH_HERE);
  EXPECT_EQ(deep->contents.value_or(""), deep_bytes);

  // The viewer's own message goes: every window says so or offers nothing that reads a part.
  client("c.store('2', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  QApplication::processEvents();
  EXPECT_TRUE(viewer->message_gone());
  EXPECT_EQ(pane->message_number(), 0);
  EXPECT_EQ(level3->message_number(), 0);
  EXPECT_EQ(level3->windowTitle().toStdString(), "This message is no longer in the mailbox");
  level3->command("SelectAll")->run();
  for (const char* name : {"Fetch", "SaveAs", "Open", "Info", "Print", "ViewText"})
    EXPECT_FALSE(level3->command(name)->enabled()) << name;
  EXPECT_EQ(level3->windowTitle().toStdString(), "This message is no longer in the mailbox");  // also after the selection
  attachment_icon(*outer)->select();
  for (const char* name : {"Fetch", "Open"}) EXPECT_FALSE(pane->command(name)->enabled()) << name;
  mivo_test::save_screenshot(level3, "attachment_window_message_expunged");

  // The viewer shows another message: the old windows go, the pane works again.
  show(1);
  EXPECT_TRUE(level3.isNull());
  EXPECT_FALSE(pane->message_gone());
}

TEST_F(AttachWindows, AForwardedMessageOpensAsAMailboxWindow) {
  open_mailbox(opening_mbox());
  ViewMsgWindow* viewer = show(1);
  ASSERT_NE(viewer, nullptr);
  Attachment* forwarded = by_section(viewer->attach_pane(), "2");
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(forwarded->data_type.value_or(""), "mail-message");

  forwarded->executeOpenMethod();
  std::vector<MivoMenuWindow*> opened = other_mailbox_windows(window);
  ASSERT_EQ(opened.size(), 1u);
  MivoMenuWindow* mailbox = opened.front();
  MailSession* s = mailbox->session();
  ASSERT_NE(s, nullptr);
  const std::string path = s->mailbox;
  EXPECT_EQ(path.rfind(app_directory() + "/attachments/mai", 0), 0u) << path;
  // One message: the line beginning "From " inside it was quoted, not taken for a new message.
  EXPECT_EQ(s->message_count, 1);
  // (The library has put its own first message in front, as in any mailbox file it keeps.)
  const std::string file = read_file(path);
  EXPECT_NE(file.find("From myusername@localhost "), std::string::npos) << file;
  EXPECT_NE(file.find("\n>From here on the text goes on."), std::string::npos) << file;
  EXPECT_NE(file.find("Subject: inner message"), std::string::npos);
  EXPECT_NE(mailbox->windowTitle().toStdString().find("LOCALHOST"), std::string::npos)
      << mailbox->windowTitle().toStdString();
  mivo_test::save_screenshot(mailbox, "attachment_mailbox_window");

  // The mailbox file goes with its window.
  delete mailbox;
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace

namespace {

TEST_F(AttachWindows, AMailboxThatCannotBeOpenedIsReportedAndItsWindowGoes) {
  mivo_test::use_home(home.path());
  mivo_test::DialogAnswers answers;
  answers.answer_ok_boxes(true);
  Attachment mail("forwarded", TYPE_MESSAGE, "RFC822", true, 10, "2", false, false, "", nullptr);
  const std::string path = home.file("no-such-dir/mail1.TMP");
  EXPECT_FALSE(mail.open_mailbox_window(path));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Could not open mailbox: " + path}));
  EXPECT_TRUE(other_mailbox_windows(nullptr).empty());
}

}  // namespace
