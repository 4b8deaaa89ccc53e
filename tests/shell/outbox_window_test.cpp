// The Outbox window over a real queue file, delivering to the private SMTP
// server; boxes and the header dialog answered by the test layer.
#include "shell/tools/outbox_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <string>
#include <vector>

#include "mailsession/delivery.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/mailsession/outgoing_fixture.h"
#include "tests/support/file_size_limit.h"

namespace mivo_test {
namespace {

// Fixture for the Outbox window tests: each test gets a fresh OutBoxMsgDialog over the queue file
// in the temporary home, sharing OutgoingTest's app, session and SMTP peer.
class OutboxWindow : public OutgoingTest {
 protected:
  void SetUp() override {
    OutgoingTest::SetUp();
    // The window is built after OutgoingTest::SetUp because it needs the app and home made there,
    // and it is initialized before any test touches it.
    window_ = std::make_unique<OutBoxMsgDialog>("OutBox", &app, home.file("mivopend.usr"));
    window_->initialize();
  }
  void TearDown() override {
    // The window is destroyed before the base tear-down, so it never outlives the app it was
    // handed.
    window_.reset();
    OutgoingTest::TearDown();
  }

  // With app.is_connected false the send only queues the message; the flag goes back to true so
  // later deliveries reach the peer.
  void queue_offline(const char* to, const char* subject) {
    app.is_connected = false;
    ASSERT_TRUE(send_text(to, subject, "", "", std::string("text of ") + subject + "\n"));
    app.is_connected = true;
  }
  // The list's rows as UTF-8 text, top to bottom.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < window_->list()->count(); ++i) out.push_back(window_->list()->item(i)->text().toStdString());
    return out;
  }
  // The selection is cleared first, so exactly the given row positions end up selected.
  void select_rows(std::initializer_list<int> chosen) {
    window_->list()->clearSelection();
    for (int i : chosen) window_->list()->item(i)->setSelected(true);
  }
  // True only when Deliver, Delete and Edit are all enabled; any one disabled gives false.
  bool buttons_enabled() const {
    return window_->deliver_button()->isEnabled() && window_->delete_button()->isEnabled() &&
           window_->edit_button()->isEnabled();
  }

  std::unique_ptr<OutBoxMsgDialog> window_;
  DialogAnswers answers;
};

TEST_F(OutboxWindow, ListsEveryQueuedMessageInQueueOrder) {
  window_->show();
  window_->refresh();
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(buttons_enabled());  // an empty queue enables nothing

  queue_offline("\"Bob Builder\" <bob@example.org>", "Quarterly report");
  queue_offline("carol@example.org", "Lunch?");
  queue_offline("\"Dave\" <dave@example.org>, erin@example.org", "Minutes of the meeting");
  window_->show();
  // Showing alone does not rebuild the list, so the buttons stay disabled until refresh.
  EXPECT_FALSE(buttons_enabled());
  window_->refresh();
  ASSERT_EQ(rows().size(), 3u);
  // Each row starts with a 10-character name column, a space, a 15-character subject column and a
  // space: "Bob Builder" is cut to "Bob Builde" and "Quarterly report" to "Quarterly repor",
  // 10+1+15+1 = 27.
  EXPECT_EQ(rows()[0].substr(0, 27), "Bob Builde Quarterly repor ");
  // With no display name the row shows the address's local part, padded to 10.
  EXPECT_EQ(rows()[1].substr(0, 27), "carol      Lunch?          ");
  // With two recipients the row names the first one.
  EXPECT_EQ(rows()[2].substr(0, 27), "Dave       Minutes of the  ");
  EXPECT_TRUE(buttons_enabled());
  EXPECT_EQ(window_->windowTitle().toStdString(), "OutBox");
  // 300 high and never narrower than 340, wide enough that no row is cut.
  EXPECT_EQ(window_->height(), 300);
  EXPECT_GE(window_->width(), 340);
  QCoreApplication::processEvents();
  // Events are processed and the items laid out so the scroll bar's range matches the drawn rows;
  // a maximum of 0 means no horizontal scrolling.
  window_->list()->doItemsLayout();
  EXPECT_EQ(window_->list()->horizontalScrollBar()->maximum(), 0)
      << "rows need scrolling: list " << window_->list()->viewport()->width() << " px wide";
  select_rows({1});
  save_screenshot(window_.get(), "outbox_window");
}

TEST_F(OutboxWindow, NamesAndSubjectsBeyondAsciiAreCutBetweenCharacters) {
  queue_offline("\"J\xC3\xBCrgen M\xC3\xBCller\" <jm@example.org>", "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen");
  queue_offline("\"Bob Builder\" <bob@example.org>", "Quarterly report");
  window_->show();
  window_->refresh();
  ASSERT_EQ(rows().size(), 2u);
  const std::string columns = "J\xC3\xBCrgen M\xC3\xBCl Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnch ";
  // The columns count characters, not bytes, so no multi-byte character is split at a column edge.
  EXPECT_EQ(rows()[0].substr(0, columns.size()), columns);
  // The two rows' columns line up in the fixed-pitch list.
  EXPECT_EQ(QString::fromStdString(rows()[0]).size(), QString::fromStdString(rows()[1]).size());
  save_screenshot(window_.get(), "outbox_window_beyond_ascii");
}

TEST_F(OutboxWindow, WithoutSelectionDeliverDeleteAndEditSayNoMessageSelected) {
  queue_offline("bob@example.org", "One");
  window_->refresh();
  // One OK answer is queued for each of the three boxes that follow.
  answers.answer(BoxAnswer::ok);
  answers.answer(BoxAnswer::ok);
  answers.answer(BoxAnswer::ok);
  window_->deliver_selected();
  window_->delete_selected();
  window_->edit_selected();
  EXPECT_EQ(answers.box_texts(),
            (std::vector<std::string>{"No message selected", "No message selected", "No message selected"}));
  EXPECT_EQ(queued_count(), 1u);
  EXPECT_EQ(peer.message_count(), 0);
}

TEST_F(OutboxWindow, EditChangesToCcAndSubjectCancelChangesNothing) {
  // The alias "team" expands to two addresses, used when the header is edited below.
  write_file(app_directory() + "/mailrc", "alias team t1@example.org, t2@example.org\n");
  queue_offline("bob@example.org", "First");
  queue_offline("carol@example.org", "Second");
  window_->refresh();
  const std::vector<std::string> before = rows();
  // row_entries gives the queue entry behind each row; a cancelled edit must leave both the text
  // and the entries as they were.
  const std::vector<int32_t> entries = window_->row_entries();

  select_rows({0});
  answers.answer_dialog([](QDialog* d) {
    auto* dialog = static_cast<OutBoxHeaderDialog*>(d);
    dialog->to_edit()->setText("someone.else@example.org");
    dialog->subject_edit()->setText("Cancelled change");
    return static_cast<int>(QDialog::Rejected);
  });
  window_->edit_selected();
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(window_->row_entries(), entries);

  select_rows({0});
  answers.accept_dialog([this](QDialog* d) {
    auto* dialog = static_cast<OutBoxHeaderDialog*>(d);
    EXPECT_EQ(dialog->to_edit()->text().toStdString(), "bob@example.org");
    EXPECT_EQ(dialog->subject_edit()->text().toStdString(), "First");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Outbox Header Information");
    dialog->to_edit()->setText("team");
    dialog->cc_edit()->setText("copy@example.org");
    dialog->subject_edit()->setText("First, edited");
    save_screenshot(dialog, "outbox_header_dialog");
  });
  window_->edit_selected();
  ASSERT_EQ(rows().size(), 2u);
  // An accepted edit stores the message as a new entry at the end of the queue, so "Second" moves
  // up to row 0.
  EXPECT_EQ(rows()[0], before[1]);  // the edited message moved to the end
  // The edited row shows "t1", the first address the alias expanded to.
  EXPECT_EQ(rows()[1].substr(0, 27), "t1         First, edited   ");
  EXPECT_EQ(window_->row_entries()[0], entries[1]);

  // Delivery follows queue order, so the edited message is the peer's second, sent to the alias's
  // two addresses and then the Cc.
  window_->deliver_all();
  ASSERT_EQ(peer.message_count(), 2);
  EXPECT_EQ(peer.envelope(2).rcpt_tos,
            (std::vector<std::string>{"t1@example.org", "t2@example.org", "copy@example.org"}));
  EXPECT_NE(peer.message(2).find("Subject: First, edited"), std::string::npos);
}

TEST_F(OutboxWindow, DeliverSelectedSendsThoseAndDeliverAllEmptiesTheQueue) {
  queue_offline("a@example.org", "Alpha");
  queue_offline("b@example.org", "Beta");
  queue_offline("c@example.org", "Gamma");
  window_->refresh();
  // A message queued while the window is open does not shift what the rows name.
  queue_offline("d@example.org", "Delta");
  // The rows still name Alpha, Beta and Gamma, so rows 0 and 2 send Alpha and Gamma, not Delta.
  select_rows({0, 2});
  window_->deliver_selected();
  ASSERT_EQ(peer.message_count(), 2);
  EXPECT_EQ(peer.envelope(1).rcpt_tos, std::vector<std::string>{"a@example.org"});
  EXPECT_EQ(peer.envelope(2).rcpt_tos, std::vector<std::string>{"c@example.org"});
  // After delivery the list is rebuilt from the queue: Beta and Delta remain.
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0].substr(0, 16), "b          Beta ");
  // A partial delivery leaves the queue file in place; resets counts how often the app started it
  // afresh.
  EXPECT_EQ(app.resets, 0);

  window_->deliver_all();
  EXPECT_EQ(peer.message_count(), 4);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(buttons_enabled());
  EXPECT_EQ(app.resets, 1);  // the emptied file starts afresh
}

TEST_F(OutboxWindow, ADownServerKeepsEverythingAndDeleteRemovesTheSelected) {
  queue_offline("a@example.org", "Alpha");
  queue_offline("b@example.org", "Beta");
  // The session points at a host that refuses connections, and app.queue sends delivery through
  // it.
  auto down = session_for(closed_smtp_host);
  app.queue = {down.get()};
  window_->refresh();
  answers.answer_ok_boxes(true);
  window_->deliver_all();
  EXPECT_EQ(answers.box_texts().size(), 0u);  // the session layer's boxes go to the application
  const std::string unreachable = std::string("Could not contact Mail Delivery host ") + closed_smtp_host;
  // One unreachable-host box per queued message, both recorded by the app.
  EXPECT_EQ(app.boxes, (std::vector<std::string>{unreachable, unreachable}));
  EXPECT_EQ(rows().size(), 2u);

  // Unsent mail is deleted only after a question whose default keeps it.
  select_rows({0});
  // The first answer is No, which keeps both rows; only the second, Yes, deletes.
  answers.answer(BoxAnswer::no);
  window_->delete_selected();
  ASSERT_EQ(answers.asked().back().text, "Delete the selected unsent messages?");
  EXPECT_EQ(answers.asked().back().kind, BoxKind::stop_yes_no);
  EXPECT_EQ(rows().size(), 2u);
  answers.answer(BoxAnswer::yes);
  window_->delete_selected();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].substr(0, 16), "b          Beta ");
  // The fixture's own session is put back before tear-down.
  app.queue = {session.get()};
}

TEST_F(OutboxWindow, AQueueThatCannotBeReadIsSetAsideNeverEmptied) {
  queue_offline("a@example.org", "Alpha");
  window_->refresh();
  // Discarding sets the file aside once and never resets it; the list empties and the buttons
  // disable.
  window_->discard_queue();
  EXPECT_EQ(app.set_asides, 1);
  EXPECT_EQ(app.resets, 0);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(buttons_enabled());
}

// On a full disk nothing goes, since no sent message could be taken out of the queue: the
// queue stays where it is, with every row, the user is told why, and all goes once later.
TEST_F(OutboxWindow, DeliverAllOnAFullDiskKeepsTheQueueAndSaysWhy) {
  queue_offline("a@example.org", "Alpha");
  queue_offline("b@example.org", "Beta");
  window_->refresh();
  answers.answer_ok_boxes(true);
  {
    // A size limit of zero makes every write inside this block fail; it ends with the block,
    // before the second delivery.
    FileSizeLimit full(0);
    window_->deliver_all();
  }
  EXPECT_EQ(peer.message_count(), 0);
  EXPECT_EQ(app.set_asides, 0);
  EXPECT_EQ(rows().size(), 2u);
  ASSERT_EQ(answers.box_texts().size(), 1u);
  // The box text goes into the failure message so a mismatch shows what was said.
  EXPECT_NE(answers.box_texts()[0].find("cannot be written now"), std::string::npos) << answers.box_texts()[0];
  // Once the limit is gone, the same call delivers both messages and empties the list.
  window_->deliver_all();
  EXPECT_EQ(peer.message_count(), 2);
  EXPECT_TRUE(rows().empty());
}

TEST_F(OutboxWindow, CancelAndClosingOnlyHide) {
  window_->show();
  EXPECT_TRUE(window_->isVisible());
  // Cancel only hides, so the same window can be shown again and then closed.
  window_->cancel_button()->click();
  EXPECT_FALSE(window_->isVisible());
  window_->show();
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  // The window reports "OutBoxMsg" as its class name.
  EXPECT_STREQ(window_->class_name(), "OutBoxMsg");
}

}  // namespace
}  // namespace mivo_test
