// A mailbox window on INBOX of the private Dovecot: the All view lists the
// messages, new mail appended by a second client (Python's imaplib) appears on
// the timer tick, and nothing is checked while the window is busy.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimerEvent>
#include <memory>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "resources/mailbox_window_ids.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/status_gauge.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;

std::string mbox_of(int count) {
  std::string box;
  for (int n = 1; n <= count; ++n) {
    box += "From sender@example.org Mon Jan  5 10:00:00 2026\n";
    box += "From: Sender Number " + std::to_string(n) + " <sender@example.org>\nTo: testuser@example.org\n";
    box += "Subject: message " + std::to_string(n) + "\n";
    box += "Date: Mon, 5 Jan 2026 10:00:0" + std::to_string(n % 10) + " +0000\n";
    box += "\nBody of message " + std::to_string(n) + ".\n\n";
  }
  return box;
}

class MailboxWindowDovecot : public mivo_test::SessionLibraryTest {
 protected:
  MailboxWindowDovecot() {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }

  void start(int messages) {
    DovecotOptions options;
    options.files.push_back({"", "inbox", mbox_of(messages)});
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }

  // The window opened on the server's INBOX with the All view listed.
  void open(MivoMenuWindow& window) {
    window.set_primary(true);
    window.initialize();
    MailSession* session = window.session();
    ASSERT_NE(session, nullptr);
    answers.ok(peer->user(), peer->password());
    const std::string name = "{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX";
    session->set_mailbox(name.c_str());
    ASSERT_TRUE(session->open(false, false, true));
    window.set_title(session->mailbox.c_str(), session->host());
    window.command("All")->run_unguarded();
    window.start_timer();
  }

  // A second client appends a message to INBOX.
  void append_by_second_client(const std::string& subject) {
    mivo_test::ProcessResult r =
        mivo_test::append_by_second_client(peer->port(), peer->user(), peer->password(), subject);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
    ASSERT_EQ(r.out, "OK\n");
  }

  void tick(MivoMenuWindow& window) {
    QTimerEvent event(window.timer_id());
    QApplication::sendEvent(&window, &event);
  }

  mivo_test::ScopedEnv env_{"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir dir_;
  std::unique_ptr<DovecotPeer> peer;
  mivo_test::LoginAnswers answers;
};

TEST_F(MailboxWindowDovecot, NewMailFromASecondClientArrivesOnTheTimerTick) {
  start(3);
  MivoMenuWindow window("Mail_View");
  open(window);
  MailSession* session = window.session();
  ASSERT_EQ(window.list()->count(), 3);
  EXPECT_EQ(window.shown_lines(), 3);
  EXPECT_EQ(window.display_lines().size(), 3u);
  EXPECT_FALSE(window.busy());
  EXPECT_EQ(window.windowTitle().toStdString(), "[127.0.0.1:" + std::to_string(peer->port()) + ":INBOX] Mivo - TWEX 2.0");
  EXPECT_EQ(window.status_pane_text().toStdString(), "** Total messages: 3   Viewing: All (3) messages");
  EXPECT_NE(mivo_test::save_screenshot(&window, "mailbox_window_inbox"), "");

  // A tick with nothing new puts back what the status line showed.
  window.set_status("Ready to read");
  tick(window);
  EXPECT_EQ(window.status_pane_text(), "Ready to read");
  EXPECT_EQ(window.list()->count(), 3);

  // While busy the tick and the Check menu item do nothing.
  append_by_second_client("arrived while busy");
  window.begin_busy();
  tick(window);
  window.action(mbw_id::check_new_mail)->trigger();
  EXPECT_EQ(window.list()->count(), 3);
  EXPECT_EQ(session->listed_total, 3);
  window.end_busy();

  // The next tick lists the new message at the end.
  tick(window);
  EXPECT_EQ(window.list()->count(), 4);
  EXPECT_EQ(session->listed_total, 4);
  EXPECT_EQ(window.status_pane_text(), "New mail");
  EXPECT_FALSE(window.busy());
  EXPECT_FALSE(window.timer_driven());
  ASSERT_EQ(window.display_lines().size(), 4u);
  EXPECT_NE(window.display_lines().back().text.find("arrived while busy"), std::string::npos)
      << window.display_lines().back().text;

  // The Check command finding nothing rewrites the session's status line.
  window.set_status("something else");
  window.action(mbw_id::check_new_mail)->trigger();
  EXPECT_EQ(window.list()->count(), 4);
  EXPECT_EQ(window.status_pane_text().toStdString(), session->status_text());

  // A second new message through the Check menu item.
  append_by_second_client("checked by hand");
  window.action(mbw_id::check_new_mail)->trigger();
  EXPECT_EQ(window.list()->count(), 5);
  EXPECT_EQ(window.status_pane_text(), "New mail");
  window.set_progress(0.4f);
  EXPECT_NE(mivo_test::save_screenshot(&window, "mailbox_window_new_mail"), "");

  // The menus as a user opens them.
  for (QAction* top : window.menuBar()->actions()) {
    QMenu* menu = top->menu();
    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    QApplication::processEvents();
    std::string name = top->text().toStdString();
    name.erase(std::remove(name.begin(), name.end(), '&'), name.end());
    EXPECT_NE(mivo_test::save_screenshot(menu, "mailbox_window_menu_" + name), "");
    menu->hide();
  }
  window.stop_timer();
}

TEST_F(MailboxWindowDovecot, ViewsKeepOrDropDeletedMessages) {
  start(4);
  MivoMenuWindow window("Mail_View");
  open(window);
  ASSERT_EQ(window.list()->count(), 4);
  // Deleted view: only the deleted ones; the busy state of the command is over afterwards.
  window.session()->delete_messages("2");
  window.command("Deleted")->run_unguarded();
  EXPECT_FALSE(window.busy());
  EXPECT_EQ(window.view_filter(), 1);
  EXPECT_EQ(window.list()->count(), 1);
  window.command("All")->run_unguarded();
  EXPECT_EQ(window.list()->count(), 4);  // "DisplayDeleted" is on by default
  window.stop_timer();
}

// File > Print in the mailbox window reaches the print dialog; Enter and
// keypad Enter open the caret row; Delete deletes as the Delete command does.
TEST_F(MailboxWindowDovecot, PrintAndTheListKeysActAsTheirCommands) {
  start(3);
  MivoMenuWindow window("Mail_View");
  open(window);
  MsgScrollingList* list = window.list();
  ASSERT_EQ(list->count(), 3);
  list->setCurrentIndex(list->model()->index(1, 0));
  ASSERT_TRUE(window.action(mbw_id::print)->isEnabled());
  {
    mivo_test::DialogAnswers boxes;
    boxes.reject_dialog();  // the print dialog, cancelled
    window.action(mbw_id::print)->trigger();
    ASSERT_EQ(boxes.asked().size(), 1u);
    EXPECT_TRUE(boxes.asked()[0].dialog);
    EXPECT_EQ(boxes.asked()[0].caption, "Print");
    // Cancelled or printed, the status line counts the rows again.
    EXPECT_EQ(window.status_pane_text().toStdString(), "** Total messages: 3   Viewing: All (3) messages");
    EXPECT_FALSE(window.busy());
  }
  for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier),
                                                Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
    for (ViewMsgWindow* viewer : std::vector<ViewMsgWindow*>(window.viewers())) viewer->close();
    QApplication::processEvents();
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, modifiers == Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return, modifiers);
    ASSERT_NE(window.current_reusable_viewer(), nullptr);
  }
  list->setCurrentIndex(list->model()->index(0, 0));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_TRUE(elt_get(mail_elt(window.session()->stream, 1), ELT_DELETED) != 0);
  EXPECT_FALSE(elt_get(mail_elt(window.session()->stream, 2), ELT_DELETED) != 0);
}

}  // namespace
