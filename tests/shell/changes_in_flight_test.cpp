// A change whose command the server carried out while the connection died
// before its answer came: the program records it, and at Connect it lands
// once, neither a second copy nor a failed second create or delete.  The whole
// program against the private Dovecot behind a relay that loses that one
// answer; Python's imaplib reads what the server holds.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/tools/mailboxes_dialog.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/shell/changes_land_fixture.h"
#include "tests/support/cutting_proxy.h"

using namespace mivo_test;

namespace {

constexpr const char* kLostConnection = "The connection to your mail server has been lost.";

// Three messages with Message-IDs, by which a copy is found again in its target.
std::string inbox() {
  std::string text;
  for (const char* s : {"m1", "m2", "m3"})
    text += std::string("From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: ") + s +
            "\nMessage-ID: <" + s + "@flight.example.org>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " +
            s + "\n\n";
  return text;
}

struct InFlightChange {
  const char* name;
  const char* command;  // the command whose answer is lost
  bool expunge_m1;      // another client expunges m1 first, told in the answer that is lost
  std::function<void(ChangesLandFixture& t, MivoMenuWindow* w, MivoMenuWindow* archive)> change;
  const char* status;        // the status line after the change
  const char* server_after;  // what the server holds after Connect
};

class ChangesInFlight : public ChangesLandFixture, public ::testing::WithParamInterface<InFlightChange> {};

TEST_P(ChangesInFlight, AChangeTheServerMadeBeforeTheConnectionDiedLandsOnce) {
  const InFlightChange& c = GetParam();
  start({{"", "inbox", inbox()}, {"", "Archive", ""}, {"", "Old", ""}});
  CuttingProxy proxy(peer->port(), c.command);
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  std::vector<std::string> boxes;
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    MivoMenuWindow* archive = open_archive(w);
    ASSERT_NE(archive, nullptr);
    select_row(w, 1);  // m2
    if (c.expunge_m1) other("select INBOX\nexpunge m1\n");
    c.change(*this, w, archive);
    EXPECT_TRUE(proxy.cut()) << c.command << " after " << proxy.cut_line();
    EXPECT_TRUE(s->is_recording());
    if (*c.status) EXPECT_EQ(w->status_pane_text().toStdString(), c.status);
    connect(w);
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
    for (const AskedBox& box : answers.asked())
      if (!box.dialog && box.kind != BoxKind::question_yes_no) boxes.push_back(box.text);
  });
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].rfind(kLostConnection, 0), 0u) << boxes[0];
  EXPECT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
  EXPECT_EQ(other("dump INBOX Archive\n", true), c.server_after);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangesInFlight,
    ::testing::Values(
        InFlightChange{"Move", " UID COPY ", false,
                       [](ChangesLandFixture&, MivoMenuWindow* w, MivoMenuWindow* archive) {
                         archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
                       },
                       "Transfer recorded",
                       "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\nArchive m2\nboxes Archive INBOX Old\n"},
        // Told before the answer, the expunge renumbers the messages: the move is recorded by UID.
        InFlightChange{"MoveAfterAnExpungeToldMeanwhile", " UID COPY ", true,
                       [](ChangesLandFixture&, MivoMenuWindow* w, MivoMenuWindow* archive) {
                         archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
                       },
                       "Transfer recorded",
                       "INBOX m2 \\Deleted\nINBOX m3\nArchive m2\nboxes Archive INBOX Old\n"},
        InFlightChange{"CreateMailbox", " Create ", false,
                       [](ChangesLandFixture& t, MivoMenuWindow* w, MivoMenuWindow*) {
                         t.answers.accept_dialog([&](QDialog* d) {
                           static_cast<PromptDialog*>(d)->answer_edit()->setText(
                               QString::fromStdString(t.server() + ":/Projects"));
                         });
                         w->mailboxes_dialog()->create_mailbox();
                       },
                       "Create mailbox recorded",
                       "INBOX m1\nINBOX m2\nINBOX m3\nboxes Archive INBOX Old Projects\n"},
        InFlightChange{"RemoveMailbox", " Delete ", false,
                       [](ChangesLandFixture& t, MivoMenuWindow* w, MivoMenuWindow*) {
                         ASSERT_TRUE(w->mailboxes_dialog()->select_row("Old"));
                         t.answers.answer(BoxAnswer::yes);
                         w->mailboxes_dialog()->remove_mailbox();
                       },
                       "Remove mailbox recorded", "INBOX m1\nINBOX m2\nINBOX m3\nboxes Archive INBOX\n"},
        // A flag stored twice is stored once.
        InFlightChange{
            "Delete", " STORE ", false,
            [](ChangesLandFixture&, MivoMenuWindow* w, MivoMenuWindow*) { w->command("Delete")->run(); }, "",
            "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\nboxes Archive INBOX Old\n"}),
    [](const ::testing::TestParamInfo<InFlightChange>& info) { return std::string(info.param.name); });

}  // namespace
