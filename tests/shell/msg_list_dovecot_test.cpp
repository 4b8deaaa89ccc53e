// The message list of a real mailbox window against the private Dovecot:
// lazy headers fetched in batches while scrolling (counted in the server's raw
// log), an expunge by a second client renumbering the rows, selection, next and
// previous, showing a message and deleting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/drop_target.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;

std::string mbox_of(int count) {
  std::string box;
  for (int n = 1; n <= count; ++n) {
    box += "From sender@example.org Mon Jan  5 10:00:00 2026\n";
    box += "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\n";
    box += "To: testuser@example.org\n";
    box += "X-Mailer: list test\n";
    box += "Subject: message " + std::to_string(n) + "\n";
    box += "Date: Mon, 5 Jan 2026 10:00:00 +0000\n";
    if (n % 2 == 0) box += "Status: RO\n";  // the even messages are seen
    box += "\nBody of message " + std::to_string(n) + ".\n\n";
  }
  return box;
}

const char* kClientPrelude = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
c.select('INBOX')
)";

void settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(10);
  }
}

class MsgListDovecot : public mivo_test::SessionLibraryTest {
 protected:
  MsgListDovecot() {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }

  // Starts the server with count messages, opens them in a mailbox window and
  // lists the All view as the View command does.
  void open(int count, bool rawlog = false) {
    DovecotOptions options;
    options.rawlog = rawlog;
    options.files.push_back({"", "inbox", mbox_of(count)});
    for (const mivo_test::MailFile& f : extra_files) options.files.push_back(f);
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    answers.ok(peer->user(), peer->password());
    window = std::make_unique<MivoMenuWindow>("Mail_View");
    window->initialize();
    window->resize(760, 480);
    window->show();
    session = window->session();
    list = window->list();
    ASSERT_NE(session, nullptr);
    ASSERT_NE(list, nullptr);
    const std::string name = "{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX";
    session->set_mailbox(name.c_str());
    ASSERT_TRUE(session->open(false, false, true));
    ASSERT_EQ(session->message_count, count);
    show_all();
  }

  void show_all() {
    session->run_view("ALL", "All", true, true);
    MsgBitVector deleted{};
    window->begin_busy();
    window->show_results(&session->found, &deleted);
    window->end_busy();
    settle();
  }

  std::string client(const std::string& code) {
    mivo_test::ProcessResult r =
        mivo_test::run_python(std::string(kClientPrelude) + code + "\nc.logout()\n",
                              {std::to_string(peer->port()), peer->user(), peer->password()});
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }

  std::string server_flags(int m) {
    return client("typ, data = c.fetch('" + std::to_string(m) + "', '(FLAGS)')\nprint(data[0].decode())");
  }

  // Commands the client sent that fetch message data, as the server logged them.
  int fetch_commands() {
    int count = 0;
    const std::string dir = peer->dir() + "/rawlog/" + peer->user();
    if (!std::filesystem::exists(dir)) return -1;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      if (file.path().extension() != ".in") continue;
      std::ifstream in(file.path());
      std::string line;
      while (std::getline(in, line))
        if (line.find(" FETCH ") != std::string::npos) ++count;
    }
    return count;
  }

  long fetched_rows() {
    long n = 0;
    for (MsgEntry* e = list->index()->first(); e; e = list->index()->next(e))
      if (e->fetched()) ++n;
    return n;
  }

  // Rows, display lines and index agree: every row has its entry and its line.
  void expect_in_step() {
    ASSERT_EQ(static_cast<long>(window->display_lines().size()), window->shown_lines());
    ASSERT_EQ(list->count(), window->shown_lines());
    ASSERT_EQ(list->index()->live(), window->shown_lines());
    for (long r = 0; r < list->count(); ++r) {
      MsgEntry* e = list->entry_at_row(r);
      ASSERT_NE(e, nullptr) << "row " << r;
      EXPECT_EQ(list->item_text(static_cast<int>(r)).toStdString(),
                window->display_lines()[static_cast<size_t>(r)].text);
    }
  }

  // More mailboxes for the server open starts.
  std::vector<mivo_test::MailFile> extra_files;
  mivo_test::ScopedEnv env_{"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir dir_;
  std::unique_ptr<DovecotPeer> peer;
  mivo_test::LoginAnswers answers;
  std::unique_ptr<MivoMenuWindow> window;
  MailSession* session = nullptr;
  MsgScrollingList* list = nullptr;
};

TEST_F(MsgListDovecot, LazyHeadersArriveInBatchesWhileScrolling) {
  open(300, true);
  expect_in_step();
  // The newest 50 are listed at once, the older rows wait as placeholders.
  EXPECT_EQ(fetched_rows(), 50);
  EXPECT_TRUE(window->display_lines()[0].is_placeholder());
  mivo_test::save_screenshot(window.get(), "msg_list_end_of_mailbox");

  const int before = fetch_commands();
  ASSERT_GE(before, 0) << "no raw log";
  list->scrollToTop();
  settle();
  const long rows_on_screen = list->viewport()->height() / MsgScrollingList::status_icon_height;
  ASSERT_GT(rows_on_screen, 5);
  // The visible rows at the top now show their headers.
  for (long r = 0; r < rows_on_screen; ++r) {
    const std::string text = list->item_text(static_cast<int>(r)).toStdString();
    EXPECT_NE(text.find("message " + std::to_string(r + 1)), std::string::npos) << "row " << r << ": " << text;
  }
  const long after_top = fetched_rows();
  EXPECT_GE(after_top, 50 + rows_on_screen);
  const int top_fetches = fetch_commands() - before;
  std::cout << "rows fetched at the top: " << after_top - 50 << " in " << top_fetches << " FETCH commands\n";
  // One pass with the look-ahead: a few commands, never one per row.
  EXPECT_GE(top_fetches, 1);
  EXPECT_LE(top_fetches, 4) << "rows fetched: " << after_top - 50;
  mivo_test::save_screenshot(window.get(), "msg_list_top_fetched");

  // Scrolling into the middle fetches around the rows drawn there.
  const int before_middle = fetch_commands();
  list->scrollTo(list->model()->index(150, 0), QAbstractItemView::PositionAtTop);
  settle();
  const QModelIndex top = list->indexAt(QPoint(1, 1));
  ASSERT_TRUE(top.isValid());
  for (long r = top.row(); r < top.row() + rows_on_screen - 1 && r < list->count(); ++r)
    EXPECT_FALSE(window->display_lines()[static_cast<size_t>(r)].is_placeholder()) << "row " << r;
  const int middle_fetches = fetch_commands() - before_middle;
  std::cout << "FETCH commands in the middle: " << middle_fetches << "\n";
  EXPECT_GE(middle_fetches, 1);
  EXPECT_LE(middle_fetches, 4);
  // Rows drawn again once fetched start no fetch.
  const int before_again = fetch_commands();
  list->viewport()->update();
  settle();
  EXPECT_EQ(fetch_commands(), before_again);
  expect_in_step();
  EXPECT_EQ(window->busy_depth(), 0);
  mivo_test::save_screenshot(window.get(), "msg_list_middle_fetched");
}

TEST_F(MsgListDovecot, NoFetchWhileAnotherOperationHoldsTheGuardOrOffline) {
  open(200, true);
  const int before = fetch_commands();
  // Offline nothing is fetched on drawing.
  session->offline_state.assume_offline(true);
  list->scrollToTop();
  settle();
  EXPECT_EQ(fetch_commands(), before);
  EXPECT_TRUE(window->display_lines()[0].is_placeholder());

  // Another operation holds the guard (a nested loop inside it paints): nothing
  // is fetched and the guard stays as it was.
  session->offline_state.assume_offline(false);
  busy_guard_host()->set_busy(true);
  list->viewport()->update();
  settle();
  EXPECT_EQ(fetch_commands(), before);
  EXPECT_TRUE(window->display_lines()[0].is_placeholder());
  EXPECT_TRUE(busy_guard_host()->check_busy("test"));

  // Once the operation is over the waiting rows are fetched without another paint.
  busy_guard_host()->set_busy(false);
  QTest::qWait(400);
  EXPECT_FALSE(window->display_lines()[0].is_placeholder());
  EXPECT_GT(fetch_commands(), before);
  EXPECT_FALSE(busy_guard_host()->check_busy("test"));
}

// Every header comes in a few large fetches, not in batches of the window's
// look-ahead: each round trip costs the same whatever it carries.
TEST_F(MsgListDovecot, FetchAllHeadersFillsEveryRow) {
  open(600, true);
  EXPECT_EQ(fetched_rows(), 50);
  const long lookahead = session->lookahead();
  const int before = fetch_commands();
  list->fetch_all_headers();
  EXPECT_EQ(fetched_rows(), 600);
  // A few fetches for 550 headers, where the screen's look-ahead takes a dozen.
  EXPECT_LE(fetch_commands() - before, 4);
  EXPECT_EQ(session->lookahead(), lookahead);
  for (long r = 0; r < list->count(); ++r)
    EXPECT_FALSE(window->display_lines()[static_cast<size_t>(r)].is_placeholder()) << r;
  expect_in_step();
}

TEST_F(MsgListDovecot, SelectAndFetchAllHeadersEndsOnTheWindowsStatusNotOnItsCountdown) {
  open(120);
  const std::string before = window->status_pane_text().toStdString();
  ASSERT_NE(before.find("Total messages: 120"), std::string::npos) << before;
  Cmd* fetch_all = window->command("FetchSelectAll");
  ASSERT_NE(fetch_all, nullptr);
  fetch_all->run();
  settle();
  EXPECT_EQ(fetched_rows(), 120);
  std::vector<long> rows;
  EXPECT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows.size(), 120u);
  // What the window showed before the command, not "Fetching headers... 1".
  EXPECT_EQ(window->status_pane_text().toStdString(), before);
  EXPECT_FALSE(window->busy());
}

TEST_F(MsgListDovecot, AnExpungeBySecondClientRenumbersTheList) {
  open(20);
  expect_in_step();
  client("c.store('5', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  settle();
  EXPECT_EQ(window->shown_lines(), 19);
  expect_in_step();
  EXPECT_TRUE(list->changed());
  // Row 4 now shows what was message 6, under its new number 5.
  EXPECT_EQ(list->msgno(4), 5);
  EXPECT_NE(list->item_text(4).toStdString().find("message 6"), std::string::npos);
  // Its text shows the new number too, and the rows above keep theirs.
  EXPECT_EQ(list->item_text(4).toStdString().substr(0, 8), "  5     ");
  EXPECT_EQ(list->item_text(3).toStdString().substr(0, 8), "  4     ");
  EXPECT_EQ(list->item_text(18).toStdString().substr(0, 8), "  19    ");
  EXPECT_EQ(list->msgno(18), 19);
  EXPECT_EQ(list->find_entry(20), -1);

  // New mail after the expunge lands in a row of its own with the next number.
  client("c.append('INBOX', None, None, b'From: late@example.org\\r\\nSubject: late one\\r\\n\\r\\nx\\r\\n')");
  window->check_mailbox();
  settle();
  EXPECT_EQ(window->shown_lines(), 20);
  expect_in_step();
  EXPECT_EQ(list->msgno(19), 20);
  EXPECT_NE(list->item_text(19).toStdString().find("late one"), std::string::npos);

  // Expunging the last listed message and then a hidden-view delete leaves the
  // rows and the index in step.
  client("c.store('20', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  settle();
  expect_in_step();
  app.display_deleted_on = false;
  list->select_row(2);
  list->delete_selected();
  settle();
  expect_in_step();
  EXPECT_EQ(window->shown_lines(), 18);
  mivo_test::save_screenshot(window.get(), "msg_list_after_expunge");

  // Remove Deleted Mail rebuilds rows and index from what is listed now.
  const std::string row5 = list->item_text(5).toStdString();
  list->rebuild();
  expect_in_step();
  EXPECT_EQ(window->shown_lines(), 18);
  EXPECT_EQ(list->item_text(5).toStdString(), row5);
  for (long r = 1; r < list->count(); ++r) EXPECT_LT(list->msgno(r - 1), list->msgno(r));
}

// Mail announced while the list is busy with something else and expunged by
// another client before the next check was never listed: the check neither
// lists a message twice nor leaves a row past the mailbox's end.
TEST_F(MsgListDovecot, MailAnnouncedThenExpungedBeforeTheCheckIsNeverListed) {
  open(3);
  auto listed = [&] {
    std::vector<long> out;
    for (long r = 0; r < list->count(); ++r) out.push_back(list->msgno(r));
    return out;
  };
  auto append = [&](const std::string& subject) {
    client("c.append('INBOX', None, None, b'From: late@example.org\\r\\nSubject: " + subject +
           "\\r\\n\\r\\nx\\r\\n')");
  };
  append("announced one");
  // Showing a message is a command of its own: the server announces the new mail with its reply.
  list->display_message(1, false, nullptr);
  settle();
  ASSERT_EQ(session->message_count, 4);
  ASSERT_EQ(session->listed_total, 3);
  client("c.store('4', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  settle();
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3}));
  EXPECT_NE(window->status_pane_text().toStdString(), "New mail");
  EXPECT_EQ(session->listed_total, 3);
  expect_in_step();

  // Real new mail afterwards is listed once, in a row of its own.
  append("second late");
  window->check_mailbox();
  settle();
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_NE(list->item_text(3).toStdString().find("second late"), std::string::npos);
  EXPECT_EQ(window->status_pane_text().toStdString(), "New mail");
  // Its expunge leaves no row pointing past the end of the mailbox.
  client("c.store('4', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  window->check_mailbox();
  settle();
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3}));
  EXPECT_LE(session->listed_total, static_cast<int32_t>(session->stream->nmsgs));
  expect_in_step();
}

TEST_F(MsgListDovecot, NextAndPreviousFollowTheLastSelectedRow) {
  open(12);
  list->select_row(3);
  list->select_row(7);
  list->next_message(false);
  settle();
  // Rows 3 and 7 lost their selection; the message after row 7 is shown.
  std::vector<long> rows;
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{8}));
  ViewMsgWindow* viewer = window->current_reusable_viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->msgno(), 9);
  EXPECT_EQ(viewer->windowTitle().toStdString(), "[9] message 9");
  EXPECT_NE(viewer->text().find("Body of message 9."), std::string::npos);
  mivo_test::save_screenshot(viewer, "msg_list_viewer_message_9");

  list->deselect_all();
  list->select_row(3);
  list->select_row(7);
  list->previous_message();
  settle();
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{6}));
  EXPECT_EQ(viewer->msgno(), 7);

  // Next on the last row, with deleted messages kept, shows the last message again.
  list->deselect_all();
  list->select_row(11);
  list->next_message(false);
  settle();
  EXPECT_EQ(viewer->msgno(), 12);

  // Nothing selected: the status line says so.
  list->deselect_all();
  list->next_message(false);
  EXPECT_STREQ(window->last_status(), "No Message Selected");
  EXPECT_EQ(list->selected_messages(), nullptr);
  EXPECT_STREQ(window->last_status(), "No message selected");
}

TEST_F(MsgListDovecot, ShowingAnUnseenMessageMarksItSeenOnTheServer) {
  open(6);
  // Message 3 is unseen (odd): its row shows an unseen icon.
  const int32_t before = list->item_bitmap(2);
  EXPECT_TRUE(before == 102 || before == 106) << before;
  EXPECT_EQ(server_flags(3).find("\\Seen"), std::string::npos);
  list->display_message(3, false, nullptr);
  settle();
  EXPECT_NE(server_flags(3).find("\\Seen"), std::string::npos);
  EXPECT_EQ(list->item_bitmap(2), 110);
  std::vector<long> rows;
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{2}));
  mivo_test::save_screenshot(window.get(), "msg_list_after_display");
}

// Another client expunged messages above the one opened: the window hears of it while it
// fetches the text, and the row the message moved to is the one selected and marked seen.
TEST_F(MsgListDovecot, AMessageOpenedWhileAnExpungeAboveItIsHeardStaysTheOneSelected) {
  open(7);
  list->deselect_all();
  list->select_row(4);  // message 5, unseen
  client("c.store('1:2', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  list->display_message(5, false, nullptr);
  settle();
  ASSERT_EQ(window->shown_lines(), 5);
  std::vector<long> rows;
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{2}));
  EXPECT_NE(list->item_text(2).toStdString().find("message 5"), std::string::npos);
  // Message 5 is number 3 now; message 7, number 5 now, stays unseen.
  EXPECT_NE(server_flags(3).find("\\Seen"), std::string::npos);
  EXPECT_EQ(server_flags(5).find("\\Seen"), std::string::npos);
}

TEST_F(MsgListDovecot, FullHeaderOrOnlyTheAbbreviatedLines) {
  open(3);
  list->display_message(2, false, nullptr);
  ViewMsgWindow* viewer = window->current_reusable_viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_NE(viewer->text().find("Subject: message 2"), std::string::npos);
  EXPECT_EQ(viewer->text().find("X-Mailer"), std::string::npos) << viewer->text();
  window->set_full_header(true);
  list->display_message(2, false, nullptr);
  EXPECT_NE(viewer->text().find("X-Mailer: list test"), std::string::npos) << viewer->text();
  EXPECT_NE(viewer->text().find("Body of message 2."), std::string::npos);
  // A second viewer when asked for one; the reusable one keeps its message.
  list->display_message(3, true, nullptr);
  EXPECT_EQ(viewer->msgno(), 2);
  EXPECT_EQ(window->viewers().size(), 2u);
  EXPECT_EQ(window->viewers().back()->msgno(), 3);
}

TEST_F(MsgListDovecot, DeleteKeepsOrRemovesRowsByView) {
  open(8);
  // Deleted messages kept listed: the rows stay with the deleted icon.
  list->select_row(1);  // message 2, seen
  list->delete_selected();
  settle();
  EXPECT_NE(server_flags(2).find("\\Deleted"), std::string::npos);
  EXPECT_EQ(window->shown_lines(), 8);
  EXPECT_EQ(list->item_bitmap(1), 111);
  std::vector<long> rows;
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{1}));

  // Hidden: the rows go and the row after the last deleted one is selected.
  app.display_deleted_on = false;
  list->deselect_all();
  list->select_row(3);
  list->select_row(4);
  list->delete_selected();
  settle();
  EXPECT_EQ(window->shown_lines(), 6);
  expect_in_step();
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{3}));
  EXPECT_EQ(list->msgno(3), 6);
  // At the end of the list the row before the first deleted one is selected.
  list->deselect_all();
  list->select_row(5);
  list->delete_selected();
  settle();
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{4}));
  expect_in_step();

  // Undelete restores the flag on the server.
  app.display_deleted_on = true;
  list->deselect_all();
  list->select_row(1);
  list->undelete_selected();
  settle();
  EXPECT_EQ(server_flags(2).find("\\Deleted"), std::string::npos);
  EXPECT_EQ(list->item_bitmap(1), 110);
}

// Another client expunged messages above the one deleted: the window hears of it during the
// delete, and the line redrawn with the deleted mark lands on the row the message moved to,
// not on the row it was selected at, which now holds a later message (one not drawn yet,
// which nothing draws again).
TEST_F(MsgListDovecot, ADeleteThatHearsAnExpungeAboveRedrawsTheRowTheMessageMovedTo) {
  open(120);
  list->scrollToTop();
  settle();
  // The last row drawn at the top whose row two further down is not drawn yet.
  long chosen = -1;
  for (long r = 0; r + 2 < list->count() && chosen < 0; ++r)
    if (list->entry_at_row(r)->fetched() && !list->entry_at_row(r + 2)->fetched()) chosen = r;
  ASSERT_GE(chosen, 0);
  list->deselect_all();
  list->select_row(chosen);  // message chosen + 1
  // Out of view the rows not drawn stay so: nothing paints them while the test looks.
  list->scrollToBottom();
  settle();
  client("c.store('1:2', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  list->delete_selected();
  settle();
  ASSERT_EQ(window->shown_lines(), 118);
  expect_in_step();
  // Every row shows its own message, or no header yet.
  for (long r = 0; r < list->count(); ++r) {
    const std::string text = list->item_text(static_cast<int>(r)).toStdString();
    if (text.find("message ") == std::string::npos) continue;
    const std::string subject = "message " + std::to_string(r + 3);
    const size_t at = text.find(subject);
    const size_t end = at + subject.size();
    EXPECT_TRUE(at != std::string::npos && (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))))
        << "row " << r << ": " << text;
  }
  // The one deleted is number chosen - 1 now; the row selected is still its row.
  EXPECT_NE(server_flags(static_cast<int>(chosen) - 1).find("\\Deleted"), std::string::npos);
  EXPECT_EQ(server_flags(static_cast<int>(chosen) + 1).find("\\Deleted"), std::string::npos);
  std::vector<long> rows;
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{chosen - 2}));
}

TEST_F(MsgListDovecot, DoubleClickOnACollapsedOrPlaceholderRowOnlyClearsTheSelection) {
  open(80);
  // Row 0 is a placeholder (not fetched): the selection drops it.
  list->select_row(0);
  list->set_caret_row(0);
  std::vector<long> rows;
  std::unique_ptr<MsgSelection> selection;
  EXPECT_FALSE(list->fetched_selection(rows, selection));
  EXPECT_FALSE(list->selected_rows(rows));
  // A guard held by another operation: showing does nothing.
  busy_guard_host()->set_busy(true);
  list->display_message(79, false, nullptr);
  EXPECT_EQ(window->current_reusable_viewer(), nullptr);
  busy_guard_host()->set_busy(false);
}

TEST_F(MsgListDovecot, DraggingStartsOnMoveAndADropOnTheSameListDoesNothing) {
  open(6);
  int drops = 0;
  bool taken = true;
  // The drag loop drops the data on the list's own target, as a user letting go over it.
  list->set_drag_loop([&](QWidget*, QMimeData* data, Qt::DropActions) {
    ++drops;
    EXPECT_EQ(DragRecord::live_count(), 1);
    taken = list->drop_target()->drop(data, Qt::MoveAction);
    return Qt::MoveAction;
  });
  const QRect row2 = list->visualRect(list->model()->index(2, 0));
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, row2.center());
  QMouseEvent move(QEvent::MouseMove, QPointF(row2.center() + QPoint(0, 30)), QPointF(), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, row2.center());
  EXPECT_EQ(drops, 1);
  EXPECT_TRUE(taken);  // the target took our own drag's data...
  // ...and the list ignored messages from itself: nothing moved or changed.
  EXPECT_EQ(DragRecord::live_count(), 0);
  EXPECT_FALSE(list->drag_armed());
  EXPECT_EQ(window->shown_lines(), 6);
  EXPECT_EQ(server_flags(3).find("\\Deleted"), std::string::npos);
  std::vector<long> rows;
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{2}));

  // The right button is swallowed: it neither selects nor starts a drag.
  const QRect row4 = list->visualRect(list->model()->index(4, 0));
  QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier, row4.center());
  ASSERT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{2}));
  EXPECT_EQ(drops, 1);
}

// Messages dropped on another mailbox window are listed there when the drop
// ends, not only at that window's next timer check.
TEST_F(MsgListDovecot, MessagesDroppedOnAnotherMailboxWindowAreListedThere) {
  extra_files.push_back({"", "other", mbox_of(2)});
  open(4);
  auto other = std::make_unique<MivoMenuWindow>("Mail_View");
  other->initialize();
  other->resize(760, 300);
  other->show();
  MailSession* other_session = other->session();
  ASSERT_NE(other_session, nullptr);
  const std::string name = "{127.0.0.1:" + std::to_string(peer->port()) + "}other";
  other_session->set_mailbox(name.c_str());
  ASSERT_TRUE(other_session->open(false, false, true));
  other_session->run_view("ALL", "All", true, true);
  MsgBitVector deleted{};
  other->begin_busy();
  other->show_results(&other_session->found, &deleted);
  other->end_busy();
  settle();
  MsgScrollingList* target = other->list();
  ASSERT_EQ(target->count(), 2);

  list->set_drag_loop([&](QWidget*, QMimeData* data, Qt::DropActions) {
    EXPECT_TRUE(target->drop_target()->drop(data, Qt::CopyAction));
    return Qt::CopyAction;
  });
  list->deselect_all();
  list->select_row(3);
  const QRect row3 = list->visualRect(list->model()->index(3, 0));
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, row3.center());
  QMouseEvent move(QEvent::MouseMove, QPointF(row3.center() + QPoint(0, 30)), QPointF(), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, row3.center());
  settle();
  // The server holds the copy, and the destination lists it at once.
  EXPECT_NE(client("c.select('other')\ntyp, data = c.fetch('3', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')\n"
                   "print(data[0][1].decode())")
                .find("message 4"),
            std::string::npos);
  ASSERT_EQ(target->count(), 3);
  EXPECT_EQ(target->msgno(2), 3);
  EXPECT_NE(target->item_text(2).toStdString().find("message 4"), std::string::npos);
  EXPECT_EQ(other_session->listed_total, 3);
  EXPECT_EQ(window->shown_lines(), 4);  // a copy: the source keeps its rows
  mivo_test::save_screenshot(other.get(), "msg_list_drop_listed");
  other.reset();
}

}  // namespace
