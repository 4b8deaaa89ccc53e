// Changes must land on the message the user chose, in the whole program against
// the private Dovecot: a move after another client expunged a message the
// program has not heard of yet, and changes made when the server has ended the
// session.  Python's imaplib is the second client and reads what the server
// holds.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/uid_map.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_offline.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/gui_support/screenshot.h"
#include "tests/shell/changes_land_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"

using namespace mivo_test;

namespace {

class ChangesLand : public ChangesLandFixture {
 protected:
  void move_after_unannounced_expunge(
      const std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive, MailBoxesDialog* boxes)>& drop);

  void change_after_kick(const std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive)>& change,
                         bool marks_m2, const std::string& server_after);
};

// Rows not drawn yet have no line (the 50 newest of 1,100 are listed at once), yet
// their UIDs from the map fetched at the open.
// Another client expunges m0001, which the program
// has not heard of: the server tells of it in its answer to COPY, so a move of
// m0003 must mark the message it copied, by UID, and not m0004, which now has
// its number.  drop moves the selected row 2 (m0003) as the user does.
void ChangesLand::move_after_unannounced_expunge(
    const std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive, MailBoxesDialog* boxes)>& drop) {
  start({{"", "inbox", mbox(numbered_subjects(1100))}, {"", "Archive", ""}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    MivoMenuWindow* archive = open_archive(w);
    ASSERT_NE(archive, nullptr);
    MailBoxesDialog* boxes = w->mailboxes_dialog();

    ASSERT_EQ(mail_uid_map_get(s->stream, 3), 3u);
    other("select INBOX\nexpunge m0001\n");
    select_row(w, 2);
    drop(w, archive, boxes);
    EXPECT_EQ(w->status_pane_text().toStdString(), "Transfer completed");
    EXPECT_EQ(s->message_count, 1099);
    EXPECT_TRUE(elt_get(mail_elt(s->stream, 2), ELT_DELETED));
  });
  EXPECT_EQ(changed_on_server(), "INBOX m0003 \\Deleted\nArchive m0003\n");
}

TEST_F(ChangesLand, AMoveByADropOnAWindowAfterAnUnannouncedExpungeMarksTheMessageItCopied) {
  move_after_unannounced_expunge([](MivoMenuWindow* w, MivoMenuWindow* archive, MailBoxesDialog*) {
    archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
  });
}

TEST_F(ChangesLand, AMoveByADropOnTheMailboxesWindowAfterAnUnannouncedExpungeMarksTheMessageItCopied) {
  move_after_unannounced_expunge([](MivoMenuWindow* w, MivoMenuWindow*, MailBoxesDialog* boxes) {
    ASSERT_TRUE(boxes->select_row("Archive"));
    boxes->transfer_messages(DragRecord(DragRecord::messages, w->list()));
  });
}

}  // namespace

namespace {

// The server ends the session (kick: its BYE, then the socket closed) while the
// program is idle.  The first change after it finds the connection gone: it is
// recorded, the lost-connection box says so, the row shows what the server will
// hold, and Connect plays it back.  change makes it, on row 1 (m2) when
// marks_m2 (a delete or a move).
void ChangesLand::change_after_kick(const std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive)>& change,
                                    bool marks_m2, const std::string& server_after) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}, {"", "Archive", ""}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    MivoMenuWindow* archive = open_archive(w);
    ASSERT_NE(archive, nullptr);
    const int32_t icon = w->list()->item_bitmap(1);
    ASSERT_TRUE(peer->kick());
    select_row(w, 1);
    change(w, archive);
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("The connection to your mail server has been lost.", 0), 0u) << texts[0];
    EXPECT_TRUE(s->is_recording());
    EXPECT_EQ(elt_get(mail_elt(s->stream, 2), ELT_DELETED), marks_m2);
    // The deleted form of the same icon.
    EXPECT_EQ(w->list()->item_bitmap(1), marks_m2 ? icon + 1 : icon);
    EXPECT_EQ(other("dump INBOX Archive\n", true), "INBOX m1\nINBOX m2\nINBOX m3\nboxes Archive INBOX\n");
    connect(w);
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
  });
  EXPECT_EQ(other("dump INBOX Archive\n", true), server_after);
}

TEST_F(ChangesLand, TheFirstDeleteAfterTheServerEndedTheSessionIsRecordedAndPlayedBack) {
  change_after_kick([](MivoMenuWindow* w, MivoMenuWindow*) { w->command("Delete")->run(); }, true,
                    "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\nboxes Archive INBOX\n");
}

TEST_F(ChangesLand, TheFirstMoveAfterTheServerEndedTheSessionIsRecordedAndPlayedBack) {
  change_after_kick(
      [](MivoMenuWindow* w, MivoMenuWindow* archive) {
        archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
        EXPECT_EQ(w->status_pane_text().toStdString(), "Transfer recorded");
        save_screenshot(w, "move_recorded_after_lost_connection");
      },
      true, "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\nArchive m2\nboxes Archive INBOX\n");
}

TEST_F(ChangesLand, TheFirstMailboxCreatedAfterTheServerEndedTheSessionIsRecordedAndPlayedBack) {
  change_after_kick(
      [&](MivoMenuWindow* w, MivoMenuWindow*) {
        answers.accept_dialog([&](QDialog* d) {
          static_cast<PromptDialog*>(d)->answer_edit()->setText(QString::fromStdString(server() + ":/Projects"));
        });
        w->mailboxes_dialog()->create_mailbox();
        EXPECT_EQ(w->status_pane_text().toStdString(), "Create mailbox recorded");
      },
      false, "INBOX m1\nINBOX m2\nINBOX m3\nboxes Archive INBOX Projects\n");
}

}  // namespace

namespace {

// The server's side of the program's opening of a mailbox of three messages
// (UIDs 11 to 13), up to the handshake after the select, its tags from first on.
// A new stream takes the UID map once its first screen is drawn; the reconnect of a
// recording stream does not.
std::vector<std::string> session_opening(int first) {
  auto tag = [&](int n) {
    char text[8];
    std::snprintf(text, sizeof text, "A%05d", first + n);
    return std::string(text);
  };
  // The program first makes sure the server answers: it connects and closes.
  std::vector<std::string> lines{"EOF",
                                 "ACCEPT",
                                 "S: * OK ready",
                                 "C: " + tag(0) + " CAPABILITY",
                                 "S: * CAPABILITY IMAP4rev1",
                                 "S: " + tag(0) + " OK done",
                                 "ANY",
                                 "S: " + tag(1) + " BAD unknown command",
                                 "C: " + tag(2) + " LOGIN testuser testpass",
                                 "S: " + tag(2) + " OK in",
                                 "C: " + tag(3) + " SELECT INBOX",
                                 "S: * 3 EXISTS",
                                 "S: * OK [UIDVALIDITY 7] valid",
                                 "S: " + tag(3) + " OK [READ-WRITE] selected"};
  lines.push_back("C: " + tag(4) + " OXAVERSION MIME YES");
  lines.push_back("S: " + tag(4) + " BAD unknown command");
  return lines;
}

std::string fetched(int n) {
  return "S: * " + std::to_string(n) + " FETCH (FLAGS () INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" RFC822.SIZE 120 " +
         "ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"m" + std::to_string(n) +
         "\" ((NIL NIL \"a\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL) " +
         "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 10 1 NIL NIL NIL))";
}

// The same with the socket closed, no BYE: the server's script is the judge of
// what reaches it at Connect.
TEST_F(ChangesLand, TheFirstDeleteAfterTheSocketClosedIsRecordedAndPlayedBack) {
  std::vector<std::string> script = session_opening(0);
  for (const std::string& line :
       std::vector<std::string>{"C: A00005 SEARCH ALL DELETED", "S: * SEARCH", "S: A00005 OK done",
                                "C: A00006 FETCH 1:3 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
                                fetched(1), fetched(2), fetched(3), "S: A00006 OK done",
                                // The lines' UIDs, which are the whole map: no search follows.
                                "C: A00007 FETCH 1:3 UID", "S: * 1 FETCH (UID 11)", "S: * 2 FETCH (UID 12)",
                                "S: * 3 FETCH (UID 13)", "S: A00007 OK done", "CLOSE", "ACCEPT"})
    script.push_back(line);
  // A00008 was the store the closed socket swallowed.
  for (const std::string& line : session_opening(9)) script.push_back(line);
  for (const std::string& line : std::vector<std::string>{
           "C: A00014 UID FETCH 11:13 (UID FLAGS)", "S: * 1 FETCH (UID 11 FLAGS ())", "S: * 2 FETCH (UID 12 FLAGS ())",
           "S: * 3 FETCH (UID 13 FLAGS ())", "S: A00014 OK done",
           "C: A00015 UID STORE 12 +Flags (\\DELETED)", "S: * 2 FETCH (FLAGS (\\Deleted))", "S: A00015 OK stored",
           "C: A00016 CHECK", "S: A00016 OK checked",
           "C: A00017 LOGOUT", "S: * BYE bye", "S: A00017 OK out", "EOF"})
    script.push_back(line);
  ScriptedServer server(script, {.step_timeout_ms = 20000});
  write_settings(server.port());
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_EQ(w->list()->count(), 3);
    const int32_t icon = w->list()->item_bitmap(1);
    select_row(w, 1);
    w->command("Delete")->run();
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), 1u) << server.report();
    EXPECT_EQ(texts[0].rfind("The connection to your mail server has been lost.", 0), 0u) << texts[0];
    EXPECT_TRUE(s->is_recording());
    EXPECT_EQ(w->list()->item_bitmap(1), icon + 1);
    const std::string settings = home.path() + "/.config/mivo/MIVO4.INI";
    EXPECT_EQ(offline_waiting_changes(offline_stored_file(settings, "RECORD", s->mailbox)), 1);
    w->command("Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
  });
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
