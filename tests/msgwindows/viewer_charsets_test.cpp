// The viewer of a Latin-1 message and of names in sets nobody knows, from a
// local mailbox and from the private Dovecot: the header and the body are each
// read by their own set, and every text the windows get is UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/os/utf8_text.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/viewer_mailbox_test.h"

namespace {

using viewer_test::mbox_message;

// "Lokale Grüße" in ISO-8859-1: the subject as raw bytes and the body declared
// so; then the same subject in encoded words over the same body; then a
// file whose name is in a set no converter knows.
std::string latin1_mbox() {
  const std::string latin1 =
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n";
  return mbox_message(
             "Lokale Gr\xFC\xDF"
             "e",
             latin1,
             "Viele Gr\xFC\xDF"
             "e aus K\xF6ln.\n") +
         mbox_message("=?utf-8?Q?Lokale_Gr=C3=BC=C3=9Fe?=", latin1,
                      "Viele Gr\xFC\xDF"
                      "e aus K\xF6ln.\n") +
         mbox_message("Anhang", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n",
                      "--b\nContent-Type: text/plain; charset=us-ascii\n\nsee the file\n"
                      "--b\nContent-Type: application/octet-stream; name*=x-nobody-knows''Gr%F6%DFe.pdf\n"
                      "Content-Transfer-Encoding: base64\n\nJVBERi0K\n--b--\n");
}

class ViewerCharsets : public viewer_test::MailboxOnDovecot {
 protected:
  void open_local(const std::string& text) {
    mivo_test::use_home(home.path());
    const std::string local = home.file("local-box");
    mivo_test::write_file(local, text);
    window = new MivoMenuWindow("Mail_View");
    window->initialize();
    session = window->session();
    session->set_mailbox(local.c_str());
    ASSERT_TRUE(session->open(false, false, false));
    list = window->list();
    run_view("All");
  }

  void expect_read_by_their_own_sets(const char* where) {
    for (long n : {1L, 2L}) {
      ViewMsgWindow* viewer = show(n);
      ASSERT_NE(viewer, nullptr) << where << n;
      const std::string shown = viewer->body()->toPlainText().toStdString();
      EXPECT_NE(shown.find("Subject: Lokale Gr\xC3\xBC\xC3\x9F"
                           "e\n"),
                std::string::npos)
          << where << n << ":\n"
          << shown;
      EXPECT_NE(shown.find("\nViele Gr\xC3\xBC\xC3\x9F"
                           "e aus K\xC3\xB6ln.\n"),
                std::string::npos)
          << where << n << ":\n"
          << shown;
      EXPECT_EQ(viewer->windowTitle().toStdString(), "[" + std::to_string(n) +
                                                         "] Lokale Gr\xC3\xBC\xC3\x9F"
                                                         "e")
          << where;
      EXPECT_TRUE(utf8_is_valid(viewer->text())) << where << n;
    }
    ViewMsgWindow* viewer = show(3);
    ASSERT_NE(viewer, nullptr);
    ViewAttachArea* pane = viewer->attach_pane();
    ASSERT_NE(pane, nullptr) << where;
    ASSERT_EQ(pane->attachments().count(), 1u) << where;
    // What cannot be read is marked; the rest of the name is kept.
    EXPECT_EQ(pane->attachments()[0].display_name,
              "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
              "e.pdf")
        << where;
  }
};

TEST_F(ViewerCharsets, ALocalLatin1MessageShowsHeaderAndBodyEachInItsOwnSet) {
  open_local(latin1_mbox());
  expect_read_by_their_own_sets("local ");
  ViewMsgWindow* viewer = show(1);
  viewer->resize(600, 300);
  EXPECT_FALSE(mivo_test::save_screenshot(viewer, "viewer_latin1_local_message").empty());
}

TEST_F(ViewerCharsets, TheSameMessagesOnTheServerShowTheSame) {
  open_mailbox(latin1_mbox());
  expect_read_by_their_own_sets("IMAP ");
}

}  // namespace
