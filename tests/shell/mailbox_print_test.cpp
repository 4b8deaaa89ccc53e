// File > Print.... of a mailbox window against the private Dovecot: the
// message goes to a PDF file (read back with poppler's pdftotext) with its
// header as the viewer shows it, and nothing is laid over the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>
#include <memory>
#include <string>

#include "mailsession/mail_session.h"
#include "resources/mailbox_window_ids.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;

// The single message is in mbox form, and its From and Subject headers are ISO-8859-1 encoded
// words. The checks on the printed text can therefore tell a decoded header from a raw one by
// looking for the "=?ISO-8859-1?" prefix.
const char* kMessage =
    "From rene@example.org Mon Jan  5 10:00:00 2026\n"
    "From: =?ISO-8859-1?Q?Ren=E9_Lef=E8vre?= <rene@example.org>\n"
    "To: testuser@example.org\n"
    "Subject: =?ISO-8859-1?Q?Caf=E9?= tomorrow\n"
    "Date: Mon, 5 Jan 2026 10:00:00 +0000\n"
    "\n"
    "See you at ten.\n\n";

// The text views shown inside window: what would cover its list.
int shown_text_views(const QWidget* window) {
  // Counts only the visible QPlainTextEdit descendants: isVisible() adds 1 or 0, so hidden views
  // do not count. Comparing this number before and during printing shows whether printing brought
  // up a text view over the list.
  int n = 0;
  for (const QPlainTextEdit* view : window->findChildren<QPlainTextEdit*>())
    n += view->isVisible();
  return n;
}

class MailboxPrint : public mivo_test::SessionLibraryTest {
 protected:
  MailboxPrint() {
    // Both XDG variables point into the temporary directory, so whatever the window writes as
    // settings or data lands there.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  }

  // Order matters here. The peer must run before its port and credentials exist. The login answers
  // are queued before session->open so that a login prompt gets them. After show_results fills the
  // list, events are processed before row 0 is selected, so the one message is the selected one
  // when Print runs.
  void open() {
    DovecotOptions options;
    options.files.push_back({"", "inbox", kMessage});
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    answers.ok(peer->user(), peer->password());
    window = std::make_unique<MivoMenuWindow>("Mail_View");
    window->initialize();
    window->resize(700, 400);
    window->show();
    MailSession* session = window->session();
    // The "{host:port}INBOX" form makes the session connect to the local peer on whatever port it
    // was given.
    const std::string name = "{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX";
    session->set_mailbox(name.c_str());
    ASSERT_TRUE(session->open(false, false, true));
    session->run_view("ALL", "All", true, true);
    MsgBitVector deleted{};
    window->begin_busy();
    window->show_results(&session->found, &deleted);
    window->end_busy();
    QApplication::processEvents();
    window->list()->select_row(0);
  }

  mivo_test::TempDir dir{"mivo-print"};
  mivo_test::LoginAnswers answers;
  std::unique_ptr<DovecotPeer> peer;
  std::unique_ptr<MivoMenuWindow> window;
};

TEST_F(MailboxPrint, PrintsTheDecodedHeaderWithoutCoveringTheWindow) {
  open();
  ASSERT_EQ(window->list()->count(), 1);
  const int views_before = shown_text_views(window.get());
  const std::string pdf = dir.file("printed.pdf");
  mivo_test::DialogAnswers dialogs;
  int views_during = -1;
  // The status text is captured before printing, so it can be compared after printing to show that
  // the counts come back.
  const std::string counts = window->status_pane_text().toStdString();
  std::string status_during;
  // The callback runs while the dialog is up. It records the visible views and the status line at
  // that moment. It rejects any dialog that is not a QPrintDialog, and points the print dialog at
  // a PDF file before accepting, so the output can be read back.
  dialogs.answer_dialog([&](QDialog* d) {
    views_during = shown_text_views(window.get());
    status_during = window->status_pane_text().toStdString();
    auto* print = qobject_cast<QPrintDialog*>(d);
    if (!print) return int(QDialog::Rejected);
    print->printer()->setOutputFormat(QPrinter::PdfFormat);
    print->printer()->setOutputFileName(QString::fromStdString(pdf));
    return int(QDialog::Accepted);
  });
  window->on_command_id(mbw_id::print);
  QApplication::processEvents();
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_EQ(status_during, "Printing message: 1");
  EXPECT_EQ(window->status_pane_text().toStdString(), counts);  // printing is over
  EXPECT_EQ(dialogs.asked()[0].caption, "Print");
  EXPECT_EQ(views_during, views_before);
  EXPECT_EQ(shown_text_views(window.get()), views_before);
  // The list under the dialog still takes a click.
  QWidget* at_list = QApplication::widgetAt(window->list()->viewport()->mapToGlobal(QPoint(20, 5)));
  ASSERT_NE(at_list, nullptr);
  EXPECT_TRUE(window->list()->viewport() == at_list || window->list()->isAncestorOf(at_list))
      << at_list->metaObject()->className();

  // "-enc UTF-8" with "-" as the output file sends UTF-8 text to stdout, so text.out can be
  // searched with the UTF-8 literals below.
  const mivo_test::ProcessResult text = mivo_test::run_process({"pdftotext", "-enc", "UTF-8", pdf, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err << text.error;
  EXPECT_NE(text.out.find("René Lefèvre <rene@example.org>"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Café tomorrow"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("See you at ten."), std::string::npos) << text.out;
  // No raw encoded word may survive anywhere in the printed text.
  EXPECT_EQ(text.out.find("=?ISO-8859-1?"), std::string::npos) << text.out;
  mivo_test::save_screenshot(window.get(), "mailbox_window_after_print");
}

}  // namespace
