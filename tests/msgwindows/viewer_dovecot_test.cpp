// The viewer of a mailbox window on the private Dovecot: decoded bodies under
// the abbreviated or the full header, stepping through the list, deleting and
// undeleting (checked by a second client), printing.
#include <gtest/gtest.h>

#include <QAction>
#include <QPrintDialog>
#include <QPrinter>
#include <string>

#include "shell/commands/cmd_guard.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/viewer_mailbox_test.h"

namespace {

using viewer_test::MailboxOnDovecot;
using viewer_test::mbox_message;
using viewer_test::numbered_mbox;

class ViewerOnDovecot : public MailboxOnDovecot {};

std::string coded_mbox() {
  return mbox_message("plain text", "Content-Type: text/plain; charset=us-ascii\n",
                      "Hello plain world.\nSecond line.\n") +
         mbox_message("quoted printable",
                      "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                      "Content-Transfer-Encoding: quoted-printable\n",
                      "Caf=C3=A9 au lait =3D tasty, and a soft=\nbreak joins this.\n") +
         mbox_message("base sixty-four",
                      "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                      "Content-Transfer-Encoding: base64\n",
                      // "Grüße aus Köln.\nZweite Zeile.\n"
                      "R3LDvMOfZSBhdXMgS8O2bG4uClp3ZWl0ZSBaZWlsZS4K\n") +
         mbox_message("=?us-ascii?q?Encoded_words?= in the subject", "", "Short.\n");
}

TEST_F(ViewerOnDovecot, ShowsEachBodyDecodedUnderTheAbbreviatedHeader) {
  open_mailbox(coded_mbox());
  ASSERT_EQ(listed(), (std::vector<long>{1, 2, 3, 4}));
  struct Case {
    long msgno;
    std::string title;
    std::string body;  // as the view shows it
  } cases[] = {
      {1, "[1] plain text", "Hello plain world.\nSecond line.\n"},
      {2, "[2] quoted printable", "Caf\xc3\xa9 au lait = tasty, and a softbreak joins this.\n"},
      {3, "[3] base sixty-four", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.\nZweite Zeile.\n"},
      {4, "[4] Encoded words in the subject", "Short.\n"},
  };
  for (const Case& c : cases) {
    ViewMsgWindow* viewer = show(c.msgno);
    ASSERT_NE(viewer, nullptr) << c.msgno;
    EXPECT_EQ(viewer->msgno(), c.msgno);
    EXPECT_EQ(viewer->windowTitle().toStdString(), c.title);
    const std::string shown = viewer->body()->toPlainText().toStdString();
    EXPECT_NE(shown.find(c.body), std::string::npos) << c.msgno << ":\n" << shown;
    // Abbreviated: the listed header lines, none of the others.
    EXPECT_NE(shown.find("From: Sender Name <sender@example.org>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Date: Mon, 5 Jan 2026"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("X-Mailer"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Message-ID"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Content-Transfer-Encoding"), std::string::npos) << shown;
    if (c.msgno == 4) {
      EXPECT_NE(shown.find("Subject: Encoded words in the subject"), std::string::npos) << shown;
    }
  }
  // Every shown message is \Seen on the server now; one viewer served them all.
  EXPECT_EQ(server_search("UNSEEN"), "");
  EXPECT_EQ(window->viewers().size(), 1u);
  ViewMsgWindow* viewer = show(3);
  viewer->resize(700, 360);
  EXPECT_FALSE(mivo_test::save_screenshot(viewer, "viewer_base64_message").empty());
}

TEST_F(ViewerOnDovecot, FullHeaderShowsEveryLineAndAbbreviatedGoesBack) {
  open_mailbox(coded_mbox());
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(viewer->body()->toPlainText().toStdString().find("X-Mailer"), std::string::npos);

  viewer->on_full_header();
  std::string shown = viewer->body()->toPlainText().toStdString();
  EXPECT_NE(shown.find("X-Mailer: test-mailer 1.0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Message-ID: <quoted p@example.org>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Caf\xc3\xa9 au lait"), std::string::npos) << shown;  // still decoded
  EXPECT_FALSE(window->full_header());  // the window's mark is put back
  EXPECT_EQ(window->current_reusable_viewer(), viewer);
  viewer->resize(700, 400);
  EXPECT_FALSE(mivo_test::save_screenshot(viewer, "viewer_full_header").empty());

  viewer->on_abbreviated_header();
  shown = viewer->body()->toPlainText().toStdString();
  EXPECT_EQ(shown.find("X-Mailer"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Subject: quoted printable"), std::string::npos) << shown;
}

TEST_F(ViewerOnDovecot, NextAndPreviousStepThroughTheListInTheReusableViewerOnly) {
  open_mailbox(numbered_mbox(4));
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->action(ViewMsgWindow::id_next)->isEnabled());
  EXPECT_TRUE(viewer->action(ViewMsgWindow::id_previous)->isEnabled());

  viewer->on_next();
  EXPECT_EQ(viewer->msgno(), 3);
  EXPECT_EQ(viewer->windowTitle(), "[3] message 3");
  EXPECT_NE(viewer->body()->toPlainText().indexOf("Body of message 3."), -1);
  viewer->on_next();
  viewer->on_next();  // past the last row: the last message again
  EXPECT_EQ(viewer->msgno(), 4);
  viewer->on_previous();
  viewer->on_previous();
  EXPECT_EQ(viewer->msgno(), 2);
  EXPECT_EQ(window->current_reusable_viewer(), viewer);

  // A second viewer of the same window: no stepping, no Delete and Next.
  list->display_message(1, true, nullptr);
  ASSERT_EQ(window->viewers().size(), 2u);
  ViewMsgWindow* second = window->viewers().back();
  ASSERT_NE(second, viewer);
  second->update_actions();
  EXPECT_EQ(second->msgno(), 1);
  EXPECT_FALSE(second->action(ViewMsgWindow::id_next)->isEnabled());
  EXPECT_FALSE(second->action(ViewMsgWindow::id_previous)->isEnabled());
  EXPECT_FALSE(second->action(ViewMsgWindow::id_delete_next)->isEnabled());
  EXPECT_TRUE(second->action(ViewMsgWindow::id_delete)->isEnabled());
  // Its grayed Next button does nothing: neither viewer moves.
  const long reusable_shows = viewer->msgno();
  second->action(ViewMsgWindow::id_next)->trigger();
  EXPECT_EQ(second->msgno(), 1);
  EXPECT_EQ(viewer->msgno(), reusable_shows);

  // Without a selection in the list even the reusable viewer cannot step.
  list->deselect_all();
  viewer->update_actions();
  EXPECT_FALSE(viewer->action(ViewMsgWindow::id_next)->isEnabled());
}

TEST_F(ViewerOnDovecot, DeleteAndUndeleteReachTheServer) {
  open_mailbox(numbered_mbox(3));
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->action(ViewMsgWindow::id_delete)->isEnabled());
  EXPECT_FALSE(viewer->action(ViewMsgWindow::id_undelete)->isEnabled());

  viewer->on_delete();
  EXPECT_EQ(server_search("DELETED"), "2");
  EXPECT_FALSE(viewer->action(ViewMsgWindow::id_delete)->isEnabled());
  EXPECT_TRUE(viewer->action(ViewMsgWindow::id_undelete)->isEnabled());
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3}));  // deleted messages stay listed

  viewer->on_undelete();
  EXPECT_EQ(server_search("DELETED"), "");
  EXPECT_TRUE(viewer->action(ViewMsgWindow::id_delete)->isEnabled());

  // Delete and Next: message 2 deleted, message 3 shown.
  viewer->on_delete_next();
  EXPECT_EQ(server_search("DELETED"), "2");
  EXPECT_EQ(viewer->msgno(), 3);

  // While another operation holds the guard nothing changes on the server.
  {
    DoitGuard other("SomeOtherCmd::doit()");
    viewer->on_delete();
  }
  EXPECT_EQ(server_search("DELETED"), "2");
}

TEST_F(ViewerOnDovecot, DeleteOfAMessageOutsideTheViewGoesToTheSessionAndRefreshesTheDeletedView) {
  open_mailbox(numbered_mbox(3));
  ViewMsgWindow* viewer = show(1);
  ASSERT_NE(viewer, nullptr);
  run_view("Deleted");
  EXPECT_EQ(window->view_filter(), 1);
  EXPECT_EQ(listed(), std::vector<long>{});
  viewer->on_delete();
  EXPECT_EQ(server_search("DELETED"), "1");
  EXPECT_EQ(listed(), std::vector<long>{1});  // the Deleted view was run again

  // Undelete from the viewer while the Undeleted view lists the others.
  run_view("Undeleted");
  EXPECT_EQ(listed(), (std::vector<long>{2, 3}));
  viewer->on_undelete();
  EXPECT_EQ(server_search("DELETED"), "");
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3}));
}

// Viewers keep acting on their own message when one before it is expunged,
// by Remove Deleted Mail here or by another client; a viewer whose message
// went says so and acts on no other.
TEST_F(ViewerOnDovecot, ViewersFollowTheirMessageAcrossExpunges) {
  open_mailbox(numbered_mbox(5));
  ViewMsgWindow* reusable = show(2);
  ASSERT_NE(reusable, nullptr);
  list->display_message(4, true, nullptr);
  ASSERT_EQ(window->viewers().size(), 2u);
  ViewMsgWindow* fourth = window->viewers().back();
  ASSERT_EQ(fourth->msgno(), 4);
  auto subject_on_server = [&](long m) {
    std::string out = client("typ, data = c.fetch('" + std::to_string(m) +
                             "', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')\nprint(data[0][1].decode().strip())");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };

  // Remove Deleted Mail drops message 1: the viewers move down with their messages.
  list->deselect_all();
  list->select_row(0);
  list->delete_selected();
  ASSERT_EQ(server_search("DELETED"), "1");
  window->on_remove_deleted();
  QApplication::processEvents();
  ASSERT_EQ(server_search("ALL"), "1 2 3 4");
  EXPECT_EQ(reusable->msgno(), 1);
  EXPECT_EQ(reusable->windowTitle(), "[1] message 2");
  EXPECT_EQ(fourth->msgno(), 3);
  EXPECT_EQ(fourth->windowTitle(), "[3] message 4");
  fourth->on_delete();
  EXPECT_EQ(server_search("DELETED"), "3");
  EXPECT_EQ(subject_on_server(3), "Subject: message 4");
  fourth->on_undelete();
  EXPECT_EQ(server_search("DELETED"), "");

  // Another client expunges the reusable viewer's message (now 1).
  client("c.store('1', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  QApplication::processEvents();
  EXPECT_EQ(reusable->msgno(), 0);
  EXPECT_TRUE(reusable->message_gone());
  EXPECT_EQ(reusable->status_text().toStdString(), "This message is no longer in the mailbox");
  for (int id : {ViewMsgWindow::id_delete, ViewMsgWindow::id_undelete, ViewMsgWindow::id_delete_next,
                 ViewMsgWindow::id_full_header, ViewMsgWindow::id_abbreviated_header})
    EXPECT_FALSE(reusable->action(id)->isEnabled()) << id;
  reusable->on_delete();
  reusable->on_full_header();
  EXPECT_EQ(server_search("DELETED"), "");
  EXPECT_NE(reusable->body()->toPlainText().indexOf("Body of message 2."), -1);  // the text it had stays
  reusable->resize(640, 300);
  EXPECT_FALSE(mivo_test::save_screenshot(reusable, "viewer_message_expunged").empty());
  // The other viewer moved once more and still deletes its own message.
  EXPECT_EQ(fourth->msgno(), 2);
  fourth->on_delete();
  EXPECT_EQ(server_search("DELETED"), "2");
  EXPECT_EQ(subject_on_server(2), "Subject: message 4");

  // Showing another message in the reusable viewer makes it a viewer like before.
  show(1);
  EXPECT_FALSE(reusable->message_gone());
  EXPECT_EQ(reusable->status_text(), "");
  EXPECT_TRUE(reusable->action(ViewMsgWindow::id_full_header)->isEnabled());
}

TEST_F(ViewerOnDovecot, PrintsTheShownMessageIntoAPdfFile) {
  open_mailbox(numbered_mbox(2));
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  mivo_test::DialogAnswers answers;
  const std::string pdf = home.file("message.pdf");
  answers.answer_dialog([&](QDialog* d) {
    auto* pd = qobject_cast<QPrintDialog*>(d);
    EXPECT_NE(pd, nullptr);
    // The mailbox window is busy while the dialog is up.
    EXPECT_TRUE(window->busy());
    if (!pd) return int(QDialog::Rejected);
    pd->printer()->setOutputFormat(QPrinter::PdfFormat);
    pd->printer()->setOutputFileName(QString::fromStdString(pdf));
    return int(QDialog::Accepted);
  });
  viewer->on_print();
  EXPECT_FALSE(window->busy());
  const std::string out = mivo_test::read_file(pdf);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out.substr(0, 5), "%PDF-");
}

}  // namespace
