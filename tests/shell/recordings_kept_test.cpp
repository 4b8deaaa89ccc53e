// Recorded changes that must not be lost or left unplayed, in the whole program
// against the private Dovecot: a second window's recording after a restart, a
// mailbox another program renamed while the window recorded, and Remove Deleted
// Mail after the server ended the session.  Python's imaplib reads what the
// server holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "platform/files.h"
#include "shell/commands/cmd.h"
#include "shell/commands/connect_commands.h"
#include "tests/shell/changes_land_fixture.h"

using namespace mivo_test;

namespace {

constexpr const char* kLostConnection = "The connection to your mail server has been lost.";

class RecordingsKept : public ChangesLandFixture {};

// Work, opened from the Mailboxes window, records a delete and the program ends. Started
// again, the primary window comes up from its cache and Connects; Work opened again plays
// its recording back before it goes online.
TEST_F(RecordingsKept, DISABLED_ASecondWindowsRecordingIsPlayedBackWhenItIsOpenedAfterARestart) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2"})}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MivoMenuWindow* work = open_mailbox(w, "Work");
    ASSERT_NE(work, nullptr);
    w->command("Disconnect")->run();
    ASSERT_TRUE(work->session()->is_recording());
    select_row(work, 0);
    work->command("Delete")->run();
    EXPECT_EQ(work->session()->recorded_changes_waiting(), 1);
  });
  EXPECT_EQ(other("dump Work\n"), "Work w1\nWork w2\n");
  run_program(
      [&](MivoApp* app, MivoMenuWindow* w) {
        ASSERT_TRUE(w->session()->is_recording());
        connect(w);
        ASSERT_TRUE(app->connected());
        MivoMenuWindow* work = open_mailbox(w, "Work");
        ASSERT_NE(work, nullptr);
        EXPECT_FALSE(work->session()->is_recording());
        EXPECT_EQ(work->session()->recorded_changes_waiting(), 0);
      },
      false);
  EXPECT_EQ(other("dump Work\n"), "Work w1 \\Deleted\nWork w2\n");
}

// Another program renames the mailbox while the window records: Connect says the mailbox is
// gone and where the recorded change is kept, and the window goes on recording.
TEST_F(RecordingsKept, DISABLED_AMailboxRenamedWhileOfflineIsToldGoneAtConnectWithWhereItsChangesAreKept) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2"})}});
  const std::string ini = home.path() + "/.config/mivo/MIVO4.INI";
  std::string settings = read_file(ini);
  settings.replace(settings.find("InBox=INBOX"), 11, "InBox=Work");
  write_file(ini, settings);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_EQ(s->mailbox, "{" + server() + "}Work");
    w->command("Disconnect")->run();
    select_row(w, 0);
    w->command("Delete")->run();
    const std::string recording = s->offline_state.recording_file();
    ASSERT_FALSE(recording.empty());
    other("rename Work Renamed\n");
    connect(w);
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind("The mailbox \"Work\" is not on your mail server any more", 0), 0u) << texts.back();
    EXPECT_NE(texts.back().find("\"" + recording + "\""), std::string::npos) << texts.back();
    EXPECT_EQ(w->status_pane_text().toStdString(), mailbox_gone_status_text);
    EXPECT_TRUE(s->is_recording());
    EXPECT_EQ(s->recorded_changes_waiting(), 1);
  });
}

// The server ends the session; Remove Deleted Mail then finds the connection gone. It cannot
// be recorded: the loss is told, the window goes offline, and a box says nothing was removed.
TEST_F(RecordingsKept, RemoveDeletedMailAfterTheServerEndedTheSessionIsRefusedAndTheWindowGoesOffline) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    select_row(w, 1);
    w->command("Delete")->run();
    ASSERT_TRUE(peer->kick());
    w->command("Save")->run();
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), 2u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0].rfind(kLostConnection, 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], MailSession::expunge_not_recorded_text);
    EXPECT_TRUE(s->is_recording());
    EXPECT_FALSE(app->connected());
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\n");
}

}  // namespace
