// Working offline in the whole program against the private Dovecot: the program
// runs through its own entry (offscreen, HOME and the XDG folders in a
// temporary directory), boxes and the login are answered through the test
// answer layer, and Python's imaplib is the second client that changes the
// mailbox meanwhile and reads what reached the server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/commit.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_offline.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "resources/mailbox_window_ids.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/app/server_dialog.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/connect_commands.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/python_filter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\nSubject: " +
            s + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " + s + "\n\n";
  return text;
}


// "host:port" of a server that has gone: a Dovecot started and stopped again, "" when it
// would not start.
std::string dead_server() {
  DovecotPeer gone;
  if (!gone.start()) return {};
  return "127.0.0.1:" + std::to_string(gone.port());
}

class OfflineScenarios : public ::testing::Test {
 protected:
  OfflineScenarios() { use_home(home.path()); }
  ~OfflineScenarios() override { session_forget_login(); }

  void start(const std::vector<MailFile>& files) {
    DovecotOptions options;
    options.files = files;
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(peer->port()); }
  std::string name(const std::string& box) const { return "{" + server() + "}" + box; }
  void write_settings(const std::string& in_box = "INBOX") {
    const std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=" + server() + "\nInBox=" + in_box +
                                       "\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n");
  }
  std::string settings_file() const { return home.path() + "/.config/mivo/MIVO4.INI"; }
  std::string other(const std::string& commands) {
    auto r = mivo_test::run_other_client(peer->port(), peer->user(), peer->password(), commands, true);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }

  // One run of the program; check runs inside it once start-up is over and
  // ends with Exit.
  void run_program(std::function<void(MivoApp*, MivoMenuWindow*)> check) {
    bool ran = false;
    when_started([&] {
      ran = true;
      MivoApp* app = mivo_app();
      ASSERT_NE(app, nullptr);
      MivoMenuWindow* window = app->primary_window();
      if (window) check(app, window);
      app->on_exit();
    });
    EXPECT_EQ(mivo_run(), 0);
    EXPECT_TRUE(ran);
  }

  static Cmd* cmd(MivoMenuWindow* w, const char* name) {
    Cmd* c = w->command(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  static void select_rows(MivoMenuWindow* w, std::initializer_list<long> rows) {
    w->list()->deselect_all();
    for (long r : rows) w->list()->select_row(r);
  }
  static void select_all(MivoMenuWindow* w) {
    w->list()->deselect_all();
    for (long r = 0; r < w->list()->count(); ++r) w->list()->select_row(r);
  }
  static std::string status(MivoMenuWindow* w) { return w->status_pane_text().toStdString(); }
  static std::vector<std::string> row_subjects(MivoMenuWindow* w) {
    QApplication::processEvents();
    std::vector<std::string> rows;
    for (long r = 0; r < w->list()->count(); ++r) {
      std::string text = w->list()->item_text(r).toStdString();
      size_t at = text.rfind(' ');
      rows.push_back(at == std::string::npos ? text : text.substr(at + 1));
    }
    return rows;
  }
  static bool deleted(MailSession* s, uint32_t m) { return elt_get(mail_elt(s->stream, m), ELT_DELETED); }

  // Online with every text fetched (Fetch > Text keeps the seen state), then Disconnect.
  void fetch_and_disconnect(MivoApp* app, MivoMenuWindow* w) {
    ASSERT_TRUE(app->connected());
    select_all(w);
    cmd(w, "Text")->run();
    EXPECT_EQ(status(w), "Fetch complete");
    cmd(w, "Disconnect")->run();
    MailSession* s = w->session();
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(s->offline);
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
    EXPECT_NE(w->windowTitle().toStdString().find("DISCONNECTED"), std::string::npos)
        << w->windowTitle().toStdString();
  }

  // Then, offline, two changes recorded: m1 deleted, m3 flagged.
  void record_two_changes(MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    select_rows(w, {0});
    cmd(w, "Delete")->run();
    s->stream->driver->setflag(s->stream, "3", "\\Flagged", 0);
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-offline-e2e"};
  std::unique_ptr<DovecotPeer> peer;
  DialogAnswers answers;
};

// Scenario 1: offline changes, Exit, a start offline from the cache, Connect.
TEST_F(OfflineScenarios, OfflineWorkSurvivesARestartAndConnectLandsItExactlyOnce) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4", "m5", "m6"})}, {"", "Archive", ""}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    select_rows(w, {0, 1});
    cmd(w, "Delete")->run();
    EXPECT_TRUE(deleted(s, 1));
    EXPECT_TRUE(deleted(s, 2));
    // \Flagged has no menu item: it goes through the stream as any flag change does.
    s->stream->driver->setflag(s->stream, "3", "\\Flagged", 0);
    bool recorded = false;
    ASSERT_TRUE(s->move("4", name("Archive").c_str(), recorded));  // DeleteOnCopy is on
    EXPECT_TRUE(recorded);
    app->settings().delete_on_copy = 0;
    ASSERT_TRUE(s->copy("5", name("Archive").c_str(), recorded));
    EXPECT_TRUE(recorded);
    app->settings().delete_on_copy = 1;
    ASSERT_TRUE(mail_create_mailbox(s->stream, name("Projects").c_str()));
    save_screenshot(w, "offline_recording_window");
    // Nothing has reached the server.
    EXPECT_EQ(other("dump INBOX Archive\n"),
              "INBOX m1\nINBOX m2\nINBOX m3\nINBOX m4\nINBOX m5\nINBOX m6\nboxes Archive INBOX\n");
  });
  const std::string cache = offline_stored_file(settings_file(), "CACHE", name("INBOX"));
  ASSERT_TRUE(offline_file_exists(cache)) << cache;

  // Starting again: offline from the cache, the changes shown, nothing asked.
  session_forget_login();  // a new run of the program knows no login
  answers.accept_dialog(&type_test_password);  // for Connect
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    EXPECT_FALSE(app->connected());
    ASSERT_TRUE(s->is_open());
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(s->offline);
    EXPECT_EQ(s->message_count, 6);
    EXPECT_TRUE(deleted(s, 1));
    EXPECT_TRUE(deleted(s, 2));
    EXPECT_TRUE(deleted(s, 4));
    EXPECT_FALSE(deleted(s, 5));
    EXPECT_TRUE(elt_get(mail_elt(s->stream, 3), ELT_FLAGGED));
    EXPECT_EQ(w->list()->count(), 6);
    EXPECT_NE(w->windowTitle().toStdString().find("DISCONNECTED"), std::string::npos);
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
    EXPECT_TRUE(cmd(w, "Delete")->enabled());
    save_screenshot(w, "offline_start_from_cache");

    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
    EXPECT_FALSE(s->is_recording());
    EXPECT_FALSE(cmd(w, "Connect")->enabled());
    EXPECT_TRUE(cmd(w, "Disconnect")->enabled());
    EXPECT_TRUE(w->timer_running());
    EXPECT_EQ(w->windowTitle().toStdString().find("DISCONNECTED"), std::string::npos);
    save_screenshot(w, "offline_after_connect");
  });
  EXPECT_EQ(other("dump INBOX Archive Projects\n"),
            "INBOX m1 \\Deleted\nINBOX m2 \\Deleted\nINBOX m3 \\Flagged\nINBOX m4 \\Deleted\nINBOX m5\nINBOX m6\n"
            "Archive m4\nArchive m5\nboxes Archive INBOX Projects\n");
  // Played once: the recording is gone and nothing is kept aside.
  const std::string record = offline_stored_file(settings_file(), "RECORD", name("INBOX"));
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_FALSE(offline_file_exists(record + ".unplayed"));
  // No box was shown but the two logins.
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
}

// Scenario 2: the other client expunges and appends while the program is offline.
TEST_F(OfflineScenarios, ConnectLandsTheChangesByUidAndShowsTheNewMail) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4", "m5"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    select_rows(w, {1, 3});  // m2 and m4
    cmd(w, "Delete")->run();
    s->stream->driver->setflag(s->stream, "5", "\\Flagged", 0);
    other("select INBOX\nexpunge m1\nexpunge m3\nappend INBOX m6\nappend INBOX m7\n");
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_EQ(s->message_count, 5);
    EXPECT_EQ(w->list()->count(), 5);
    EXPECT_EQ(row_subjects(w), (std::vector<std::string>{"m2", "m4", "m5", "m6", "m7"}));
    save_screenshot(w, "offline_connect_new_mail");
  });
  EXPECT_EQ(other("dump INBOX\n"),
            "INBOX m2 \\Deleted\nINBOX m4 \\Deleted\nINBOX m5 \\Flagged\nINBOX m6\nINBOX m7\nboxes INBOX\n");
}

// Scenario 3: the mailbox was deleted and made again (a new UID validity).
TEST_F(OfflineScenarios, ARecreatedMailboxRefusesPlaybackKeepsTheRecordingAndGoesOnOnline) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2", "w3"})}});
  write_settings("Work");
  answers.accept_dialog(&type_test_password);
  std::string record;
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    record = offline_stored_file(settings_file(), "RECORD", name("Work"));
    select_rows(w, {0});
    cmd(w, "Delete")->run();
    other("delete Work\nsleep 1.1\ncreate Work\nappend Work n1\nappend Work n2\n");
    answers.answer(BoxAnswer::ok);
    cmd(w, "Connect")->run();
    const std::vector<std::string> boxes = answers.box_texts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], playback_refused_box_text(record + ".unplayed"));
    EXPECT_EQ(boxes[0].rfind(playback_refused_text, 0), 0u);
    EXPECT_TRUE(offline_file_exists(record + ".unplayed"));
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(s->message_count, 2);
    EXPECT_EQ(w->list()->count(), 2);
    EXPECT_EQ(row_subjects(w), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_TRUE(cmd(w, "Disconnect")->enabled());
    save_screenshot(w, "offline_playback_refused");
  });
  EXPECT_EQ(other("dump Work\n"), "Work n1\nWork n2\nboxes INBOX Work\n");
}

// Scenario 3b: a recorded copy into a mailbox the other client deleted meanwhile is refused;
// the rest lands, and a box (not only the status line) names where the refused change is kept.
TEST_F(OfflineScenarios, ARefusedChangeIsKeptAsideAndNamedInABox) {
  start({{"", "inbox", mbox({"m1", "m2"})}, {"", "Archive", ""}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  std::string record;
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    record = offline_stored_file(settings_file(), "RECORD", name("INBOX"));
    select_rows(w, {0});
    cmd(w, "Delete")->run();
    ASSERT_EQ(s->stream->driver->copy(s->stream, "2", name("Archive").c_str(), 0), 1);
    other("delete Archive\n");
    answers.answer(BoxAnswer::ok);
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{playback_kept_box_text(record + ".unplayed")});
    EXPECT_NE(playback_kept_box_text(record + ".unplayed").find(record + ".unplayed"), std::string::npos);
    EXPECT_TRUE(offline_file_exists(record + ".unplayed"));
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1 \\Deleted\nINBOX m2\nboxes INBOX\n");
  EXPECT_NE(mivo_test::read_file(record + ".unplayed").find("copy\n2\n"), std::string::npos);
}

// Scenario 4: the server is down at Connect.
TEST_F(OfflineScenarios, AServerDownAtConnectKeepsTheWindowOfflineWithItsCache) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    const std::string error = "Error contacting your mail server : " + server();
    ASSERT_TRUE(peer->stop());
    answers.answer(BoxAnswer::ok);
    cmd(w, "Connect")->run();
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{error});
    EXPECT_EQ(status(w), error);
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(s->offline);
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
    EXPECT_FALSE(w->timer_running());
    EXPECT_FALSE(w->busy());
    // The busy group works on the cache; the online group stays off.
    for (const char* name : {"Delete", "Undelete", "All", "Next", "Previous"})
      EXPECT_TRUE(cmd(w, name)->enabled()) << name;
    for (const char* name : {"Save", "Check"}) EXPECT_FALSE(cmd(w, name)->enabled()) << name;
    select_rows(w, {2});
    cmd(w, "Delete")->run();
    EXPECT_TRUE(deleted(s, 3));
    EXPECT_NE(s->fetch_text(1), nullptr);
    save_screenshot(w, "offline_server_down_at_connect");
  });
}

}  // namespace

namespace {

// Fetch > Text brings the texts into the cache without changing any seen state;
// "Everything" and an empty selection fetch nothing and say the fetch is complete.
TEST_F(OfflineScenarios, FetchTextCachesTheTextsAndKeepsTheSeenState) {
  std::string box = mbox({"u1", "s2", "u3"});
  const std::string marker = "Subject: s2\n";
  box.insert(box.find(marker) + marker.size(), "Status: RO\n");
  start({{"", "inbox", box}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    w->list()->deselect_all();
    cmd(w, "Text")->run();
    EXPECT_EQ(status(w), "Fetch complete");
    select_all(w);
    cmd(w, "Everything")->run();
    EXPECT_EQ(status(w), "Fetch complete");
    for (long m = 1; m <= 3; ++m) EXPECT_FALSE(s->is_message_cached(m)) << m;
    cmd(w, "Text")->run();
    EXPECT_EQ(status(w), "Fetch complete");
    for (long m = 1; m <= 3; ++m) EXPECT_TRUE(s->is_message_cached(m)) << m;
    EXPECT_FALSE(w->busy());
    EXPECT_FALSE(cmd(w, "Stop")->enabled());  // Dovecot has no extension: Stop stays off
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX u1\nINBOX s2 \\Seen\nINBOX u3\nboxes INBOX\n");
}

// Disconnect refused by the busy guard changes nothing: still online, the pair as it was.
TEST_F(OfflineScenarios, DisconnectRefusedByTheGuardChangesNoCommandState) {
  start({{"", "inbox", mbox({"m1"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    {
      DoitGuard other_operation("SomethingElse::doit()");
      ASSERT_TRUE(other_operation.holds());
      cmd(w, "Disconnect")->run();
    }
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(w->session()->offline);
    EXPECT_FALSE(cmd(w, "Connect")->enabled());
    EXPECT_TRUE(cmd(w, "Disconnect")->enabled());
    // Let through, it acts, and the framework flips the pair.
    cmd(w, "Disconnect")->run();
    EXPECT_TRUE(w->session()->is_recording());
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
  });
}

// A window that never reached its server: Connect offers another server, and a
// typed name is checked before anything uses it.
TEST_F(OfflineScenarios, ConnectOnANeverOpenedWindowChecksTheTypedServerName) {
  const std::string dead = dead_server();
  ASSERT_FALSE(dead.empty());
  fs_mkdir_all(home.path() + "/.config/mivo", 0700);
  write_file(settings_file(), "[init]\nMailServer=" + dead + "\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n");
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_FALSE(s->is_open());
    const std::string mailbox = s->mailbox;
    answers.answer(BoxAnswer::yes);  // try a different server
    answers.accept_dialog([](QDialog* d) {
      auto* dialog = dynamic_cast<ServerDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      dialog->edit()->setText("evil}x{y");
    });
    answers.reject_dialog();  // asked again after the refusal: Cancel
    cmd(w, "Connect")->run();
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], dead + " : Cannot connect. Try a different server?");
    EXPECT_EQ(texts[1], "\"{}\" and blanks Illegal in server name.");
    EXPECT_EQ(s->mailbox, mailbox);  // the refused name was never used
    EXPECT_EQ(app->mail_server(), dead);
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
    EXPECT_FALSE(w->busy());
    EXPECT_EQ(status(w), "Error contacting your mail server : " + dead);
  });
}

}  // namespace

namespace {

// The connection is cut: one box, the window goes offline into recording with its
// cache, and Connect from there plays the changes back.
TEST_F(OfflineScenarios, ALostConnectionSwitchesIntoRecordingAndConnectPlaysBack) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    select_all(w);
    cmd(w, "Text")->run();
    ASSERT_TRUE(peer->kick());
    cmd(w, "Check")->run();  // finds the connection gone
    app->process_lost_connection();
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("The connection to your mail server has been lost.", 0), 0u) << texts[0];
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(s->offline);
    EXPECT_TRUE(offline_file_exists(offline_stored_file(settings_file(), "CACHE", name("INBOX"))));
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
    select_rows(w, {1});
    cmd(w, "Delete")->run();
    session_forget_login();
    answers.accept_dialog(&type_test_password);
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\nboxes INBOX\n");
}

// Another client deletes and recreates the mailbox while the window is online. The Check
// that hears the server's complaint reads the mailbox again and lists what it holds now;
// when the server ended the session instead, it says the connection was lost at once and
// records, and Connect lists it. The window never goes on online with the old mailbox.
TEST_F(OfflineScenarios, AMailboxRecreatedWhileOnlineIsListedAnewAfterCheck) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2", "w3"})}});
  write_settings("Work");
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_EQ(row_subjects(w), (std::vector<std::string>{"w1", "w2", "w3"}));
    other("delete Work\nsleep 1.1\ncreate Work\nappend Work n1\nappend Work n2\n");
    cmd(w, "Check")->run();
    EXPECT_TRUE(s->offline || s->stream_open) << "the check left the window online without its connection";
    if (s->offline) {
      const std::vector<std::string> texts = answers.box_texts();
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0].rfind("The connection to your mail server has been lost.", 0), 0u) << texts[0];
      EXPECT_TRUE(s->is_recording());
      session_forget_login();
      answers.accept_dialog(&type_test_password);
      cmd(w, "Connect")->run();
    } else {
      EXPECT_EQ(status(w), "Your mail server reported a problem with your mailbox: its messages are listed again");
    }
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(row_subjects(w), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(s->message_count, 2);
    EXPECT_LE(answers.box_texts().size(), 1u);
  });
  EXPECT_EQ(other("dump Work\n"), "Work n1\nWork n2\nboxes INBOX Work\n");
}

// Offline, a view lists messages whose headers were never fetched: each run of them is
// one line that says how many, and every cached message keeps its own line.
TEST_F(OfflineScenarios, OfflineAViewCollapsesTheMessagesNeverFetched) {
  std::vector<std::string> subjects;
  for (int n = 1; n <= 40; ++n) subjects.push_back("m" + std::to_string(n));
  start({{"", "inbox", mbox(subjects)}});
  const std::string dir = home.path() + "/.config/mivo";
  fs_mkdir_all(dir, 0700);
  write_file(dir + "/MIVO4.INI", "[init]\nMailServer=" + server() +
                                     "\nInBox=INBOX\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n"
                                     "InitialFastHeaders=5\n");
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    cmd(w, "Disconnect")->run();
    ASSERT_TRUE(w->session()->offline);
    cmd(w, "All")->run();
    QApplication::processEvents();
    std::vector<std::string> rows;
    for (long r = 0; r < w->list()->count(); ++r) rows.push_back(w->list()->item_text(r).toStdString());
    ASSERT_FALSE(rows.empty());
    // The oldest messages were never on the screen: one line for all of them, first.
    long collapsed = 0;
    ASSERT_EQ(std::sscanf(rows[0].c_str(), "*** %ld messages not fetched", &collapsed), 1) << rows[0];
    EXPECT_GT(collapsed, 0);
    EXPECT_LT(collapsed, 40);
    // The rest are the newest messages, in order, each with its own line.
    ASSERT_EQ(long(rows.size()), 1 + 40 - collapsed);
    for (size_t r = 1; r < rows.size(); ++r) {
      const std::string subject = "m" + std::to_string(collapsed + long(r));
      EXPECT_EQ(rows[r].substr(rows[r].rfind(' ') + 1), subject) << rows[r];
    }
    save_screenshot(w, "offline_collapsed_view");
  });
}

}  // namespace

namespace {

// Recording cannot start (a file stands where the CACHE folder should be): Disconnect says so
// once, the window reads what its cache holds and offers nothing that changes mail or needs the
// server; a Delete, an open of a message (which marks it seen) and a flag change through the
// stream are refused without harm; Connect brings the window back online with every command.
TEST_F(OfflineScenarios, DisconnectWithoutARecordingReadsOnlyTheCacheUntilConnect) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    select_all(w);
    cmd(w, "Text")->run();
    const std::string folder = app_directory() + "/CACHE";
    std::filesystem::remove_all(folder);
    write_file(folder, "a file where the folder should be\n");
    cmd(w, "Disconnect")->run();
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("You may be out of disk space!"), std::string::npos) << texts[0];
    ASSERT_TRUE(s->is_open());
    EXPECT_FALSE(s->is_recording());
    EXPECT_TRUE(s->is_cache_only());
    EXPECT_EQ(w->list()->count(), 3);
    for (const char* name : {"Delete", "DeleteNext", "Undelete", "Save", "Check", "Text", "All", "Find", "New"})
      EXPECT_FALSE(cmd(w, name)->enabled()) << name;
    for (const char* name : {"Next", "Previous", "Connect"}) EXPECT_TRUE(cmd(w, name)->enabled()) << name;
    save_screenshot(w, "offline_cache_only");

    select_rows(w, {1});
    w->list()->delete_selected();
    w->list()->display_message(3, true, nullptr);
    EXPECT_EQ(s->stream->driver->setflag(s->stream, "1", "\\Flagged", 0), 0);
    EXPECT_FALSE(deleted(s, 2));
    // Fetch > Text brought the first part of each message into the cache.
    uint32_t length = 0;
    const char* text = mail_fetchbody(s->stream, 1, "1", &length, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text, length).find("body of m1"), std::string::npos);
    EXPECT_EQ(other("dump INBOX\n"), "INBOX m1\nINBOX m2\nINBOX m3\nboxes INBOX\n");

    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
    EXPECT_FALSE(s->is_cache_only());
    for (const char* name : {"Delete", "Undelete", "Save", "Check", "Text", "All", "Find", "Answered"})
      EXPECT_TRUE(cmd(w, name)->enabled()) << name;
    select_rows(w, {1});
    cmd(w, "Delete")->run();
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\nboxes INBOX\n");
}

}  // namespace

namespace {

// Remove Cache while recorded changes wait: a box says how many and nothing is removed; Connect
// plays them back. With nothing waiting the cache goes, and the status line counts the empty list.
TEST_F(OfflineScenarios, RemoveCacheNeverDropsRecordedChangesAndItsStatusMatchesTheList) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    record_two_changes(app, w);
    MailSession* s = w->session();
    const std::string record = offline_stored_file(settings_file(), "RECORD", name("INBOX"));
    const std::string cache = offline_stored_file(settings_file(), "CACHE", name("INBOX"));
    // From the menu and as the command itself (as a button or a key runs it): each refuses alike.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"menu", [&] { w->on_command_id(mbw_id::remove_cache); }},
        {"command", [&] { cmd(w, "RemoveCache")->run(); }},
    };
    for (size_t i = 0; i < ways.size(); ++i) {
      answers.answer(BoxAnswer::ok);
      ways[i].second();
      EXPECT_EQ(answers.box_texts(), std::vector<std::string>(i + 1, offline_changes_waiting_text(2))) << ways[i].first;
      EXPECT_TRUE(offline_file_exists(record)) << ways[i].first;
      EXPECT_TRUE(offline_file_exists(cache)) << ways[i].first;
      EXPECT_TRUE(s->is_recording()) << ways[i].first;
      EXPECT_EQ(w->list()->count(), 3) << ways[i].first;
    }

    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_EQ(other("dump INBOX\n"), "INBOX m1 \\Deleted\nINBOX m2\nINBOX m3 \\Flagged\nboxes INBOX\n");

    // Offline again with nothing recorded: the cache goes.
    cmd(w, "Disconnect")->run();
    ASSERT_TRUE(s->is_recording());
    answers.answer(BoxAnswer::yes);
    w->on_command_id(mbw_id::remove_cache);
    EXPECT_EQ(answers.box_texts().back(), "Do you really want to remove cache?");
    EXPECT_FALSE(s->is_open());
    EXPECT_EQ(w->list()->count(), 0);
    EXPECT_NE(status(w).find("Total messages: 0 "), std::string::npos) << status(w);
    EXPECT_EQ(status(w).find("(3)"), std::string::npos) << status(w);
    EXPECT_FALSE(offline_file_exists(cache));
    save_screenshot(w, "offline_cache_removed");
  });
}

// A playback killed after it noted its last record as landed leaves the recording behind: the
// next start counts no change waiting in it, and Remove Cache goes ahead.
TEST_F(OfflineScenarios, RemoveCacheGoesAheadWhenEveryRecordedChangeHasLanded) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) { record_two_changes(app, w); });
  const std::string record = offline_stored_file(settings_file(), "RECORD", name("INBOX"));
  const std::string text = read_file(record);
  long records_start = 0;
  for (int line = 0; line < 5; ++line) records_start = long(text.find('\n', size_t(records_start))) + 1;
  PLAYBACK_PROGRESS progress;
  ASSERT_TRUE(playback_progress_open(&progress, record));
  ASSERT_TRUE(playback_note_played(&progress, records_start, long(text.size())));
  playback_progress_close(&progress);

  session_forget_login();
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_TRUE(s->is_recording());
    EXPECT_EQ(s->recorded_changes_waiting(), 0);
    answers.answer(BoxAnswer::yes);
    w->on_command_id(mbw_id::remove_cache);
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{"Do you really want to remove cache?"});
    EXPECT_FALSE(s->is_open());
  });
}

// Opening a mailbox that is open already brings its window forward: no second stream shares
// the mailbox's recording, so a Connect can never remove a recording another window still uses.
TEST_F(OfflineScenarios, OpeningAnOpenMailboxAgainBringsItsWindowForward) {
  start({{"", "inbox", mbox({"m1", "m2"})}, {"", "Archive", mbox({"a1"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    cmd(w, "Mailboxes")->run();
    MailBoxesDialog* dialog = w->mailboxes_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->action("{" + server() + "}/INBOX");
    EXPECT_EQ(dialog->last_opened_window(), w);
    EXPECT_EQ(app->mailbox_windows().size(), 1u);
    // Another mailbox still opens a window of its own.
    dialog->action("{" + server() + "}/Archive");
    MivoMenuWindow* archive = dialog->last_opened_window();
    ASSERT_NE(archive, nullptr);
    EXPECT_NE(archive, w);
    EXPECT_EQ(archive->session()->mailbox, name("Archive"));
    EXPECT_EQ(app->window_of_mailbox(name("Archive")), archive);
    EXPECT_EQ(app->window_of_mailbox(name("INBOX")), w);
    EXPECT_EQ(app->mailbox_windows().size(), 2u);

    // Offline, a delete in each window lands with its own Connect.
    cmd(w, "Disconnect")->run();
    ASSERT_TRUE(w->session()->is_recording());
    ASSERT_TRUE(archive->session()->is_recording());
    select_rows(w, {1});
    cmd(w, "Delete")->run();
    select_rows(archive, {0});
    cmd(archive, "Delete")->run();
    cmd(w, "Connect")->run();
    cmd(archive, "Connect")->run();
    EXPECT_FALSE(archive->session()->is_recording());
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
  });
  EXPECT_EQ(other("dump INBOX Archive\n"), "INBOX m1\nINBOX m2 \\Deleted\nArchive a1 \\Deleted\nboxes Archive INBOX\n");
}

}  // namespace

namespace {

// After a refused playback (the mailbox deleted and made again meanwhile) the recording and the
// cache it was made on are set aside: the next start never shows the old mailbox's messages, and
// offline work from there lands at Connect.
TEST_F(OfflineScenarios, ARefusedPlaybackSetsItsCacheAsideSoTheOldMailboxIsNeverRestored) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2", "w3"})}});
  write_settings("Work");
  ASSERT_TRUE(ini_write_profile_string(settings_file(), "init", "SaveCacheExit", "0"));
  answers.accept_dialog(&type_test_password);
  std::string cache;
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    cache = offline_stored_file(settings_file(), "CACHE", name("Work"));
    ASSERT_TRUE(offline_file_exists(cache));
    select_rows(w, {0});
    cmd(w, "Delete")->run();
    other("delete Work\nsleep 1.1\ncreate Work\nappend Work n1\nappend Work n2\n");
    answers.answer(BoxAnswer::ok);
    cmd(w, "Connect")->run();
    ASSERT_EQ(answers.box_texts().size(), 1u);
    EXPECT_TRUE(app->connected());
    EXPECT_TRUE(offline_file_exists(cache + ".stale"));
    EXPECT_FALSE(offline_file_exists(cache));
    EXPECT_NE(offline_stored_file(settings_file(), "CACHE", name("Work")), cache);
  });

  // No cache is written at this exit: the next start finds none and opens the server's mailbox.
  // It names the recording and the cache kept aside, as every start does until they are removed.
  session_forget_login();
  answers.accept_dialog(&type_test_password);
  answers.answer(BoxAnswer::ok);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_EQ(answers.box_texts().size(), 2u);
    EXPECT_NE(answers.box_texts()[1].find("\"" + cache + ".stale\""), std::string::npos) << answers.box_texts()[1];
    EXPECT_TRUE(app->connected());
    EXPECT_EQ(row_subjects(w), (std::vector<std::string>{"n1", "n2"}));
    cmd(w, "Disconnect")->run();
    ASSERT_TRUE(s->is_recording());
    select_rows(w, {1});
    cmd(w, "Delete")->run();
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
  });
  EXPECT_EQ(answers.box_texts().size(), 2u);  // the refusal of the first run and the files it kept aside
  EXPECT_EQ(other("dump Work\n"), "Work n1\nWork n2 \\Deleted\nboxes INBOX Work\n");
}

}  // namespace

namespace {

// Every commit to disk fails, as on a full disk, while one of these lives or until room().
class FullDisk {
 public:
  FullDisk() : previous_(os_set_commit_hook(&refuse)) {}
  ~FullDisk() { room(); }
  void room() {
    if (full_) os_set_commit_hook(previous_);
    full_ = false;
  }

 private:
  static int refuse(int) {
    errno = ENOSPC;
    return -1;
  }
  os_commit_hook previous_;
  bool full_ = true;
};

// A start from the cache whose switch into recording fails (the resume must drop a record cut
// off by a kill, which a full disk refuses): a box says the changes wait for the next Connect,
// and the first Connect with room plays them back from the restored cache.
TEST_F(OfflineScenarios, ARestoreThatCannotRecordKeepsItsChangesForTheNextConnect) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) { record_two_changes(app, w); });
  const std::string record = offline_stored_file(settings_file(), "RECORD", name("INBOX"));
  ASSERT_EQ(offline_waiting_changes(record), 2);
  write_file(record, read_file(record) + "setflag\n2\nsequence:2\n");
  const std::string untouched = "INBOX m1\nINBOX m2\nINBOX m3\nboxes INBOX\n";

  session_forget_login();
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);  // the full disk refuses the outgoing mail queue too
  FullDisk disk;
  const std::string waits = "recorded changes will be sent to your mail server at the next Connect";
  auto boxes_saying_so = [&] {
    long n = 0;
    for (const std::string& t : answers.box_texts()) n += t.find(waits) != std::string::npos;
    return n;
  };
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    EXPECT_FALSE(app->connected());
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(boxes_saying_so(), 1);
    EXPECT_EQ(offline_waiting_changes(record), 2);
    EXPECT_FALSE(offline_file_exists(record + ".unplayed"));

    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_EQ(other("dump INBOX\n"), untouched);

    disk.room();
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(w->list()->count(), 3);
    EXPECT_EQ(boxes_saying_so(), 1);
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1 \\Deleted\nINBOX m2\nINBOX m3 \\Flagged\nboxes INBOX\n");
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_FALSE(offline_file_exists(record + ".unplayed"));
}

}  // namespace

namespace {

// The window the Mailboxes window of w leaves on name, opened as a double click on it does.
MivoMenuWindow* open_from_mailboxes(MivoMenuWindow* w, const std::string& name) {
  w->command("Mailboxes")->run();
  MailBoxesDialog* dialog = w->mailboxes_dialog();
  if (!dialog) return nullptr;
  dialog->action(name);
  return dialog->last_opened_window();
}

// The same server mailbox under another spelling (IMAP's INBOX is case-blind) has one
// window: opening it again brings the open one forward, so no second session shares its
// recording, and an offline delete made after the first window's Connect still lands.
TEST_F(OfflineScenarios, TheInboxUnderAnotherSpellingComesForwardAndEveryOfflineDeleteLands) {
  struct Spelling {
    const char* host;    // of the primary window's "MailServer", before ":port"
    const char* in_box;  // its "InBox"
    const char* opened;  // what the Mailboxes window opens: host, then the folder
  };
  const Spelling spellings[] = {
      {"127.0.0.1", "inbox", "127.0.0.1|/INBOX"},
      {"127.0.0.1", "Inbox", "127.0.0.1|/INBOX"},
      {"LocalHost", "INBOX", "localhost|/inbox"},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.opened);
    start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
    write_settings(spelling.in_box);
    const std::string port = ":" + std::to_string(peer->port());
    ini_write_profile_string(settings_file(), "init", "MailServer", spelling.host + port);
    std::string opened = spelling.opened;
    opened.replace(opened.find('|'), 1, port + "}");
    session_forget_login();
    answers.accept_dialog(&type_test_password);
    run_program([&](MivoApp* app, MivoMenuWindow* w) {
      MivoMenuWindow* again = open_from_mailboxes(w, "{" + opened);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(again, w);
      EXPECT_EQ(app->mailbox_windows().size(), 1u);

      fetch_and_disconnect(app, w);
      select_rows(w, {0});
      cmd(w, "Delete")->run();
      cmd(w, "Connect")->run();
      // The user goes on in the window that came forward.
      select_rows(again, {1});
      cmd(again, "Delete")->run();
      if (cmd(again, "Connect")->enabled()) cmd(again, "Connect")->run();
    });
    EXPECT_EQ(other("dump INBOX\n"), "INBOX m1 \\Deleted\nINBOX m2 \\Deleted\nINBOX m3\nboxes INBOX\n");
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
  }
}

// Work and work are two mailboxes on the server: each window records into a file of its
// own, each Connect plays back only its own changes, and their caches stay apart.
TEST_F(OfflineScenarios, FoldersWhoseNamesDifferOnlyInCaseKeepTheirOwnCachesAndRecordings) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"W1", "W2"})}, {"", "work", mbox({"k1", "k2", "k3"})}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MivoMenuWindow* upper = open_from_mailboxes(w, "{" + server() + "}/Work");
    MivoMenuWindow* lower = open_from_mailboxes(w, "{" + server() + "}/work");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, lower);
    EXPECT_EQ(row_subjects(upper), (std::vector<std::string>{"W1", "W2"}));
    EXPECT_EQ(row_subjects(lower), (std::vector<std::string>{"k1", "k2", "k3"}));
    cmd(upper, "SaveCache")->run();
    cmd(lower, "SaveCache")->run();
    const std::string upper_cache = offline_stored_file(settings_file(), "CACHE", name("Work"));
    const std::string lower_cache = offline_stored_file(settings_file(), "CACHE", name("work"));
    EXPECT_TRUE(offline_file_exists(upper_cache));
    EXPECT_TRUE(offline_file_exists(lower_cache));
    EXPECT_NE(upper_cache, lower_cache);

    cmd(w, "Disconnect")->run();
    ASSERT_TRUE(upper->session()->is_recording());
    ASSERT_TRUE(lower->session()->is_recording());
    EXPECT_NE(offline_stored_file(settings_file(), "RECORD", name("Work")),
              offline_stored_file(settings_file(), "RECORD", name("work")));
    select_rows(lower, {0});
    cmd(lower, "Delete")->run();
    select_rows(upper, {1});
    cmd(upper, "Delete")->run();
    cmd(upper, "Connect")->run();
    // A later change in the window still offline.
    select_rows(lower, {2});
    cmd(lower, "Delete")->run();
    cmd(lower, "Connect")->run();
    EXPECT_FALSE(lower->session()->is_recording());
  });
  EXPECT_EQ(other("dump Work work\n"),
            "Work W1\nWork W2 \\Deleted\nwork k1 \\Deleted\nwork k2\nwork k3 \\Deleted\nboxes INBOX Work work\n");
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
}

// What Python's mailbox module finds in a Berkeley file: one subject a line, the
// program's own first message (which holds the UID state) left out.
std::string local_subjects(const std::string& path) {
  const std::optional<std::string> listed = python_filter(
      "import mailbox,sys\n"
      "for m in mailbox.mbox(sys.stdin.readline().strip()):\n"
      "  if m['X-IMAP'] is None: print(m['Subject'])\n",
      path + "\n");
  return listed ? *listed : "python failed";
}

// A local mailbox opened again through another path to the same file (a link, "./", a
// doubled "/") brings its window forward: Delete and Remove Deleted Mail there act on it.
TEST_F(OfflineScenarios, ALocalMailboxOpenedThroughAnotherPathComesForward) {
  start({});
  const std::string folder = home.path() + "/mail";
  fs_mkdir_all(folder, 0700);
  const std::string file = folder + "/box";
  write_file(file, mbox({"m1", "m2", "m3", "m4"}));
  ASSERT_EQ(::symlink(file.c_str(), (home.path() + "/linked").c_str()), 0);
  write_settings(file);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    ASSERT_EQ(row_subjects(w), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
    MivoMenuWindow* again = nullptr;
    for (const std::string& path : {home.path() + "/linked", folder + "/./box", folder + "//box"}) {
      again = open_from_mailboxes(w, path);
      EXPECT_EQ(again, w) << path;
    }
    EXPECT_EQ(app->mailbox_windows().size(), 1u);
    ASSERT_NE(again, nullptr);
    select_rows(w, {0});
    cmd(w, "Delete")->run();
    cmd(w, "Save")->run();
    select_rows(again, {0});  // m2, now the first row
    cmd(again, "Delete")->run();
    cmd(again, "Save")->run();
    EXPECT_EQ(row_subjects(again), (std::vector<std::string>{"m3", "m4"}));
  });
  EXPECT_EQ(local_subjects(file), "m3\nm4\n");
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
}

// Connect's "Try a different server?" on a window that never opened: the new server's mailbox
// is open in another window already, which comes forward; this window is not switched onto it.
TEST_F(OfflineScenarios, ADifferentServerAtConnectBringsTheWindowOpenOnItsMailboxForward) {
  start({{"", "inbox", mbox({"m1", "m2"})}});
  const std::string dead = dead_server();
  ASSERT_FALSE(dead.empty());
  fs_mkdir_all(home.path() + "/.config/mivo", 0700);
  write_file(settings_file(), "[init]\nMailServer=" + dead + "\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n");
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_FALSE(s->is_open());
    const std::string mailbox = s->mailbox;
    MivoMenuWindow* open = open_from_mailboxes(w, "{" + server() + "}/INBOX");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(open, w);
    ASSERT_TRUE(open->session()->is_open());

    answers.answer(BoxAnswer::yes);  // try a different server
    answers.accept_dialog([&](QDialog* d) {
      auto* typed = dynamic_cast<ServerDialog*>(d);
      ASSERT_NE(typed, nullptr);
      typed->edit()->setText(QString::fromStdString(server()));
    });
    cmd(w, "Connect")->run();
    EXPECT_EQ(answers.box_texts(), std::vector<std::string>{dead + " : Cannot connect. Try a different server?"});
    EXPECT_EQ(s->mailbox, mailbox);
    EXPECT_FALSE(s->is_open());
    EXPECT_EQ(app->window_of_mailbox(name("INBOX")), open);
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(w->busy());
    EXPECT_EQ(status(w), name("INBOX") + " is open in another window.");
    save_screenshot(w, "connect_refused_mailbox_open_elsewhere");

    // The one window's offline work lands.
    cmd(open, "Disconnect")->run();
    select_rows(open, {0});
    cmd(open, "Delete")->run();
    cmd(open, "Connect")->run();
    EXPECT_FALSE(open->session()->is_recording());
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1 \\Deleted\nINBOX m2\nboxes INBOX\n");
}

// The data folder full while working offline: the first change the recording refuses is told
// in a box, each refused row keeps showing what the server will hold, and the status line says
// that recording has stopped; with room again recording goes on, and Connect lands exactly the
// changes that were recorded.
TEST_F(OfflineScenarios, AFullDiskStopsRecordingWithABoxAndConnectLandsWhatWasRecorded) {
  std::vector<std::string> subjects;
  for (int m = 1; m <= 12; ++m) subjects.push_back("m" + std::to_string(m));
  start({{"", "inbox", mbox(subjects)}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    const std::string record = offline_stored_file(settings_file(), "RECORD", name("INBOX"));
    EXPECT_EQ(status(w).find("Recording stopped"), std::string::npos) << status(w);
    const int32_t undeleted_icon = w->list()->item_bitmap(0);
    {
      // Room for three deletions after the checkpoint of Disconnect.
      const std::string one = "set1flag\n2\nsequence:10\nstring:\\DELETED\n\n";
      FileSizeLimit full(read_file(record).size() + 3 * one.size());
      for (long r = 0; r < 3; ++r) {
        select_rows(w, {r});
        cmd(w, "Delete")->run();
      }
      EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
      // The first change refused is the seen mark of a message read: one box says so.
      answers.answer(BoxAnswer::ok);
      w->list()->display_message(11, false, nullptr);
      EXPECT_FALSE(elt_get(mail_elt(s->stream, 11), ELT_SEEN));
      for (long r = 3; r < 9; ++r) {
        select_rows(w, {r});
        cmd(w, "Delete")->run();
      }
      for (uint32_t m = 1; m <= 9; ++m) EXPECT_EQ(deleted(s, m), m <= 3) << m;
      EXPECT_EQ(answers.box_texts(), std::vector<std::string>{offline_change_not_recorded_text});
      EXPECT_EQ(status(w).rfind("Recording stopped   ** Total messages: ", 0), 0u) << status(w);
      EXPECT_EQ(w->list()->count(), 12);
      for (long r = 0; r < 9; ++r) EXPECT_EQ(w->list()->item_bitmap(int(r)) == undeleted_icon, r >= 3) << r;
      EXPECT_EQ(s->stream->driver->setflag(s->stream, "10", "\\Flagged", 0), 0);
      EXPECT_FALSE(elt_get(mail_elt(s->stream, 10), ELT_FLAGGED));
      // Where deleted rows leave the list, a refused Delete leaves its row in it.
      app->settings().display_deleted = 0;
      select_rows(w, {9});
      cmd(w, "Delete")->run();
      EXPECT_EQ(w->list()->count(), 12);
      EXPECT_FALSE(deleted(s, 10));
      app->settings().display_deleted = 1;
      EXPECT_EQ(answers.box_texts().size(), 1u);
      full.lift();  // the screenshot needs room too
      EXPECT_EQ(status(w).rfind("Recording stopped   ** Total messages: ", 0), 0u) << status(w);
      save_screenshot(w, "offline_recording_stopped");
    }
    // Room again: the next change is recorded, and the status line says so.
    select_rows(w, {11});
    cmd(w, "Delete")->run();
    EXPECT_TRUE(deleted(s, 12));
    EXPECT_NE(w->list()->item_bitmap(11), undeleted_icon);
    const std::string recording = "   Recording";
    EXPECT_EQ(status(w).rfind("** Total messages: ", 0), 0u) << status(w);
    EXPECT_EQ(status(w).substr(status(w).size() - recording.size()), recording) << status(w);
    EXPECT_EQ(offline_waiting_changes(record), 4);
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
  });
  std::string expected;
  for (int m = 1; m <= 12; ++m)
    expected += "INBOX m" + std::to_string(m) + (m <= 3 || m == 12 ? " \\Deleted" : "") + "\n";
  EXPECT_EQ(other("dump INBOX\n"), expected + "boxes INBOX\n");
  EXPECT_EQ(answers.box_texts().size(), 1u);
}

}  // namespace

namespace {

// The disk fills before the Connect: the playback cannot note its progress, so it matches
// nothing and sends nothing. That is no cause to set the user's changes aside: the recording
// stays where it is, the window records on with each waiting change on its own row, one box
// says so, and the Connect made once the disk has room again lands every change once, also
// where another client expunged the first message meanwhile.
class FullDiskConnect : public OfflineScenarios, public testing::WithParamInterface<bool> {};

TEST_P(FullDiskConnect, LeavesTheRecordingInPlaceAndTheNextConnectLandsEachChangeOnItsMessage) {
  const bool expunged_elsewhere = GetParam();
  std::vector<std::string> subjects;
  for (int m = 1; m <= 6; ++m) subjects.push_back("m" + std::to_string(m));
  start({{"", "inbox", mbox(subjects)}, {"", "Archive", ""}});
  write_settings();
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  // What the server holds from m2 on, with the offline changes landed or not.
  auto inbox = [](bool landed) {
    return std::string("INBOX m2\nINBOX m3\nINBOX m4") + (landed ? " \\Deleted" : "") + "\nINBOX m5\nINBOX m6" +
           (landed ? " \\Deleted\nArchive m5" : "") + "\nboxes Archive INBOX\n";
  };
  const std::string first = expunged_elsewhere ? "" : "INBOX m1\n";
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    fetch_and_disconnect(app, w);
    MailSession* s = w->session();
    select_rows(w, {3});
    cmd(w, "Delete")->run();
    app->settings().delete_on_copy = 0;
    bool recorded = false;
    ASSERT_TRUE(s->copy("5", name("Archive").c_str(), recorded));
    ASSERT_TRUE(recorded);
    app->settings().delete_on_copy = 1;
    select_rows(w, {5});
    cmd(w, "Delete")->run();
    const std::string record = s->offline_state.recording_file();
    ASSERT_EQ(offline_waiting_changes(record), 3);
    if (expunged_elsewhere) other("select INBOX\nexpunge m1\n");
    const size_t boxes_before = answers.box_texts().size();
    {
      FileSizeLimit full(0);
      cmd(w, "Connect")->run();
      EXPECT_EQ(status(w), playback_stopped_status_text);
    }
    const std::vector<std::string> all = answers.box_texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(boxes_before), all.end()),
              std::vector<std::string>{playback_stopped_box_text(record)});
    EXPECT_EQ(s->offline_state.kept_aside_files(), std::set<std::string>{});
    EXPECT_EQ(s->offline_state.recording_file(), record);
    EXPECT_TRUE(s->is_recording());
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_EQ(row_subjects(w), subjects);
    for (uint32_t m = 1; m <= 6; ++m) EXPECT_EQ(deleted(s, m), m == 4 || m == 6) << m;
    EXPECT_EQ(other("dump INBOX Archive\n"), first + inbox(false));
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_EQ(s->offline_state.kept_aside_files(), std::set<std::string>{});
  });
  EXPECT_EQ(other("dump INBOX Archive\n"), first + inbox(true));
}

INSTANTIATE_TEST_SUITE_P(OfflineScenarios, FullDiskConnect, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "AfterAnExpungeElsewhere" : "OnTheMailboxAsItWas");
});

}  // namespace
