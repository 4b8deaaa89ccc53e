// The whole program against a scripted server whose answers it cannot back:
// a literal too long to read, a count it announces and never fills, and a
// storm of expunges in the answer to a COPY. Each ends with the window saying
// what it shows and the program as responsive as before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

constexpr int kMessages = 4;

std::string info(int n) {
  return "S: * " + std::to_string(n) + " FETCH (UID " + std::to_string(10 + n) +
         " FLAGS (\\Seen) INTERNALDATE \"05-Jan-2026 10:00:00 +0000\" RFC822.SIZE 120 ENVELOPE (\"Mon, 5 Jan "
         "2026 10:00:00 +0000\" \"Subject " +
         std::to_string(n) +
         "\" ((\"Sender\" NIL \"sender\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"TEXT\" "
         "\"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL))";
}

// Start-up on a server without the extension: the reachability probe, then
// the open and the "All" view of kMessages messages, whose UIDs it gives (tags A00000 to A00005).
std::vector<std::string> start_up() {
  std::vector<std::string> script{"EOF",
                                  "ACCEPT",
                                  "S: * PREAUTH ready",
                                  "C: A00000 CAPABILITY",
                                  "S: * CAPABILITY IMAP4rev1",
                                  "S: A00000 OK done",
                                  "C: A00001 OXAVERSION MIME YES",
                                  "S: A00001 BAD unknown command",
                                  "C: A00002 SELECT INBOX",
                                  "S: * " + std::to_string(kMessages) + " EXISTS",
                                  "S: * OK [UIDVALIDITY 7] ok",
                                  "S: A00002 OK [READ-WRITE] selected"};
  for (const char* line : {"C: A00003 OXAVERSION MIME YES", "S: A00003 BAD unknown command",
                           "C: A00004 SEARCH ALL DELETED", "S: * SEARCH", "S: A00004 OK done",
                           "C: A00005 FETCH 1:4 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)"})
    script.push_back(line);
  for (int n = 1; n <= kMessages; ++n) script.push_back(info(n));
  // The lines' fetch gave every message's UID: the map needs no search.
  script.push_back("S: A00005 OK done");
  return script;
}

// What Exit's close of the stream exchanges, with the tag it gets.
std::vector<std::string> exit_logout(const std::string& tag) {
  return {"C: " + tag + " LOGOUT", "S: * BYE bye", "S: " + tag + " OK out", "EOF"};
}

class ServerFaults : public ::testing::Test {
 protected:
  ServerFaults() { use_home(home.path()); }
  ~ServerFaults() override { session_forget_login(); }

  void write_settings(int port) {
    std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(port) +
                                       "\nUsername=testuser\nDebug=0\nExitConfirm=0\nSaveCacheExit=0\n");
  }
  // The server playing start-up, then steps; the program set up to reach it.
  std::unique_ptr<ScriptedServer> serve(const std::vector<std::string>& steps) {
    std::vector<std::string> script = start_up();
    script.insert(script.end(), steps.begin(), steps.end());
    auto server = std::make_unique<ScriptedServer>(script, ScriptedServerOptions{.step_timeout_ms = 20000});
    write_settings(server->port());
    answers.answer_ok_boxes(true);
    return server;
  }
  // The status line the session writes for the rows the window shows.
  static std::string counts_line(long rows) {
    return "** Total messages: " + std::to_string(rows) + "   Viewing: All (" + std::to_string(rows) + ") messages";
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-server-faults"};
  DialogAnswers answers;
};

// A literal the reader refuses (2 GB and more) leaves the answer unreadable:
// the connection is given up and the window goes offline as after any lost
// connection, instead of showing an empty text while it says it is connected.
TEST_F(ServerFaults, ARefusedLiteralIsHandledAsALostConnection) {
  for (const char* count : {"2147483648", "4294967296"}) {
    SCOPED_TRACE(count);
    auto served = serve(
        {"C: A00006 FETCH 4 BODY[1]", std::string("RAW: * 4 FETCH (BODY[1] {") + count + "}\\r\\n", "EOF"});
    ScriptedServer& server = *served;
    EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
      ASSERT_TRUE(app.connected()) << server.report();
      const size_t boxes = answers.asked().size();
      window.list()->display_message(kMessages, false, nullptr);
      ASSERT_EQ(answers.asked().size(), boxes + 1) << server.report();
      EXPECT_EQ(answers.asked().back().text.rfind("The connection to your mail server has been lost.", 0), 0u);
      EXPECT_FALSE(app.connected());
      EXPECT_TRUE(window.command("Connect")->enabled());
      EXPECT_FALSE(window.session()->is_message_cached(kMessages));
      save_screenshot(&window, "server_faults_refused_literal");
    }));
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

// A count the server announces (in the answer to a new-mail check) and never
// fills: the list takes no message it cannot have, the status line counts the
// rows it shows, and the checkpoint Exit writes makes no element per number.
TEST_F(ServerFaults, AnAnnouncedCountThatIsNeverFilledIsNotWalked) {
  constexpr int announced = 300000;
  std::vector<std::string> steps{"C: A00006 CHECK",
                                 "S: * " + std::to_string(announced) + " EXISTS",
                                 "S: * 2 FETCH (UID 7:)",
                                 "S: A00006 OK checked",
                                 "ANY",
                                 "S: A00007 OK nothing",
                                 "ANY",
                                 "S: A00008 OK nothing"};
  for (const std::string& step : exit_logout("A00009")) steps.push_back(step);
  auto served = serve(steps);
  ScriptedServer& server = *served;
  EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
    ASSERT_TRUE(app.connected()) << server.report();
    MailSession* session = window.session();
    window.check_mailbox();
    ASSERT_EQ(session->message_count, announced) << server.report();
    EXPECT_EQ(window.list()->count(), kMessages);
    EXPECT_EQ(session->listed_total, kMessages);
    session->show_status();
    EXPECT_EQ(window.status_pane_text().toStdString(), counts_line(kMessages));

    app.settings().save_cache_exit = 1;
    window.save_cache_on_close();  // what Exit does
    EXPECT_LT(session->stream->cache_size, 1000u);
    app.settings().save_cache_exit = 0;
  }));
  EXPECT_TRUE(server.finish()) << server.report();
}

// 100,000 expunges in the answer to the COPY of a transfer: the rows go, and
// the status line says so once the transfer is over.
TEST_F(ServerFaults, AnExpungeStormInACopyAnswerLeavesTheStatusLineTrueToTheRows) {
  std::string storm;
  for (int i = 0; i < 100000; ++i) storm += "* 1 EXPUNGE\\r\\n";
  std::vector<std::string> steps{"C: A00006 LIST \"\" %",
                                 "S: * LIST () \"/\" INBOX",
                                 "S: * LIST () \"/\" Other",
                                 "S: A00006 OK listed",
                                 "C: A00007 STATUS Other (UIDNEXT)",
                                 "S: * STATUS Other (UIDNEXT 1)",
                                 "S: A00007 OK status",
                                 "C: A00008 UID COPY 11 Other",
                                 "RAW: " + storm,
                                 "S: A00008 OK copied",
                                 "ANY",
                                 "S: A00009 OK stored"};
  for (const std::string& step : exit_logout("A00010")) steps.push_back(step);
  auto served = serve(steps);
  ScriptedServer& server = *served;
  EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
    ASSERT_TRUE(app.connected()) << server.report();
    EXPECT_EQ(window.status_pane_text().toStdString(), counts_line(kMessages));
    window.command("Mailboxes")->run();
    MailBoxesDialog* dialog = window.mailboxes_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->all_radio()->setChecked(true);
    dialog->directory_edit()->setText(QString::fromStdString("127.0.0.1:" + std::to_string(server.port()) + ":/"));
    dialog->list_mailboxes();
    ASSERT_TRUE(dialog->select_row("Other")) << server.report();
    window.list()->select_row(0);
    dialog->transfer_messages(DragRecord(DragRecord::messages, window.list()));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();  // the transfer is over
    EXPECT_EQ(window.session()->message_count, 0);
    EXPECT_EQ(window.list()->count(), 0);
    EXPECT_EQ(window.status_pane_text().toStdString(), counts_line(0));
    save_screenshot(&window, "server_faults_expunge_storm");
  }));
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
