// Offline work interrupted against the private Dovecot: the program killed
// outright while recording, and the connection cut while a message's text is
// fetched.  The program runs through its own entry (offscreen, HOME and the XDG
// folders in a temporary directory); Python's imaplib is the second client that
// reads what reached the server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_offline.h"
#include "mailsession/session_playback_note.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// The child run of the program reads its server and its marker file from these.
constexpr const char* kChildPort = "MIVO_TEST_KILLED_CHILD_PORT";
constexpr const char* kChildMarker = "MIVO_TEST_KILLED_CHILD_MARKER";
// Set: the child's disk is full from its Connect on (no file may grow).
constexpr const char* kChildFullDisk = "MIVO_TEST_KILLED_CHILD_FULL_DISK";

std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\nSubject: " +
            s + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " + s + "\n\n";
  return text;
}


// One run of the program; check runs inside it once start-up is over, then Exit.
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

Cmd* cmd(MivoMenuWindow* w, const char* name) {
  Cmd* c = w->command(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}
void select_rows(MivoMenuWindow* w, std::initializer_list<long> rows) {
  w->list()->deselect_all();
  for (long r : rows) w->list()->select_row(r);
}
void select_all(MivoMenuWindow* w) {
  w->list()->deselect_all();
  for (long r = 0; r < w->list()->count(); ++r) w->list()->select_row(r);
}
bool deleted(MailSession* s, uint32_t m) { return elt_get(mail_elt(s->stream, m), ELT_DELETED); }

// The started program's primary window, online with every text fetched, then
// disconnected; null (a failure) when the start was not online.
MivoMenuWindow* offline_with_every_text() {
  MivoApp* app = mivo_app();
  MivoMenuWindow* w = app ? app->primary_window() : nullptr;
  EXPECT_TRUE(w && app->connected());
  if (!w || !app->connected()) return nullptr;
  select_all(w);
  cmd(w, "Text")->run();
  cmd(w, "Disconnect")->run();
  return w;
}

std::string server_of(int port) { return "127.0.0.1:" + std::to_string(port); }
std::string settings_file(const std::string& home) { return home + "/.config/mivo/MIVO4.INI"; }
void write_settings(const std::string& home, int port) {
  fs_mkdir_all(home + "/.config/mivo", 0700);
  write_file(settings_file(home), "[init]\nMailServer=" + server_of(port) +
                                      "\nInBox=INBOX\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n");
}

class OfflineInterruption : public ::testing::Test {
 protected:
  OfflineInterruption() { use_home(home.path()); }
  ~OfflineInterruption() override { session_forget_login(); }

  void start(const std::vector<MailFile>& files) {
    DovecotOptions options;
    options.files = files;
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  std::string name(const std::string& box) const { return "{" + server_of(peer->port()) + "}" + box; }
  std::string dump(const std::vector<std::string>& boxes) {
    std::string command = "dump";
    for (const std::string& box : boxes) command += " " + box;
    auto r = mivo_test::run_other_client(peer->port(), peer->user(), peer->password(), command, true);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", kChildPort, kChildMarker, kChildFullDisk}};
  TempDir home{"mivo-offline-cut"};
  std::unique_ptr<DovecotPeer> peer;
  DialogAnswers answers;
};

// Runs the killed-child test of this same program in a process of its own; the
// child inherits HOME and the child variables.  Returns its pid, or -1.
pid_t spawn_child(const std::string& test = "OfflineKilledChild.DISABLED_RecordsChangesThenWaits") {
  const std::string filter = "--gtest_filter=" + test;
  pid_t pid = fork();
  if (pid == 0) {
    const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests", filter.c_str(), nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  return pid;
}

// The run of the program that is killed: online with every text fetched, then
// Disconnect and the changes; once every operation has returned it leaves the
// marker file and waits in its event loop for the SIGKILL.  It runs only when
// started by the test below (a disabled test is left out of ordinary runs).
TEST(OfflineKilledChild, DISABLED_RecordsChangesThenWaits) {
  const char* port_text = std::getenv(kChildPort);
  const char* marker = std::getenv(kChildMarker);
  ASSERT_NE(port_text, nullptr);
  ASSERT_NE(marker, nullptr);
  const std::string server = server_of(std::atoi(port_text));
  DialogAnswers answers;
  answers.accept_dialog(&type_test_password);
  when_started([&] {
    MivoMenuWindow* w = offline_with_every_text();
    ASSERT_NE(w, nullptr);
    MailSession* s = w->session();
    ASSERT_TRUE(s->is_recording());
    select_rows(w, {0, 1});
    cmd(w, "Delete")->run();
    s->stream->driver->setflag(s->stream, "3", "\\Flagged", 0);
    bool recorded = false;
    ASSERT_TRUE(s->move("4", ("{" + server + "}Archive").c_str(), recorded));
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(mail_create_mailbox(s->stream, ("{" + server + "}Projects").c_str()));
    write_file(marker, "recorded\n");
    // No Exit: the process ends only by the signal.
  });
  mivo_run();
  FAIL() << "the program ended before it was killed";
}

// Kills this process at the first box that names where recorded changes are kept: the
// program dies as the box comes up, before the user has read it.
class KilledAtTheKeptBox : public DialogAnswers {
 public:
  BoxAnswer answer_box(const std::string& caption, const std::string& text, BoxKind kind) override {
    if (text.find("kept in") != std::string::npos) raise(SIGKILL);
    return DialogAnswers::answer_box(caption, text, kind);
  }
};

// The run of the program killed inside Connect: offline changes to Work, which the other
// client recreates meanwhile, so that the playback is refused and kept aside.
TEST(OfflineKilledChild, DISABLED_KilledAtTheRefusedPlaybacksBox) {
  const char* port_text = std::getenv(kChildPort);
  ASSERT_NE(port_text, nullptr);
  const int port = std::atoi(port_text);
  KilledAtTheKeptBox answers;
  answers.accept_dialog(&type_test_password);
  answers.accept_dialog(&type_test_password);  // Connect's login
  when_started([&] {
    MivoMenuWindow* w = offline_with_every_text();
    ASSERT_NE(w, nullptr);
    select_rows(w, {0});
    cmd(w, "Delete")->run();
    auto r = run_other_client(port, "testuser", "testpass",
                              "delete Work\nsleep 1.1\ncreate Work\nappend Work n1\nappend Work n2\n", false);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    session_forget_login();
    if (std::getenv(kChildFullDisk)) {
      // The settings cannot take the playback's note: every write that grows a file fails.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    cmd(w, "Connect")->run();
  });
  mivo_run();
  FAIL() << "the program was not killed at the box of its refused playback";
}

// Scenario: killed inside Connect once the refused playback had kept the recording aside and
// before its box was read: the next start says where the changes are, and only once. On a
// full disk the settings cannot take the playback's note, and the next start tells all the same.
class KilledBeforeTheKeptBox : public OfflineInterruption, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledBeforeTheKeptBox, IsToldAtTheNextStart) {
  const bool full_disk = GetParam();
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2", "w3"})}});
  fs_mkdir_all(home.path() + "/.config/mivo", 0700);
  write_file(settings_file(home.path()), "[init]\nMailServer=" + server_of(peer->port()) +
                                             "\nInBox=Work\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n");
  setenv(kChildPort, std::to_string(peer->port()).c_str(), 1);
  if (full_disk) setenv(kChildFullDisk, "1", 1);
  const pid_t child = spawn_child("OfflineKilledChild.DISABLED_KilledAtTheRefusedPlaybacksBox");
  unsetenv(kChildFullDisk);
  ASSERT_GT(child, 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << wstatus;
  const std::string record = offline_stored_file(settings_file(home.path()), "RECORD", name("Work"));
  ASSERT_TRUE(offline_file_exists(record + ".unplayed")) << record;
  if (full_disk) {
    EXPECT_EQ(read_file(settings_file(home.path())).find("[PLAYBACK]"), std::string::npos);
    EXPECT_TRUE(offline_file_exists(record + playing_suffix));
  }

  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    const std::vector<std::string> boxes = answers.box_texts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], playback_interrupted_text(record + ".unplayed"));
    // Then every file kept aside, the recording among them.
    EXPECT_NE(boxes[1].find("\"" + record + ".unplayed\""), std::string::npos) << boxes[1];
    // The cache of the old mailbox is never restored: the window shows the server's.
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(w->session()->is_recording());
    EXPECT_EQ(w->list()->count(), 2);
  });
  EXPECT_EQ(dump({"Work"}), "Work n1\nWork n2\nboxes INBOX Work\n");
  EXPECT_TRUE(offline_file_exists(record + ".unplayed"));
  EXPECT_NE(read_file(record + ".unplayed").find("string:\\DELETED"), std::string::npos) << read_file(record + ".unplayed");
  EXPECT_FALSE(offline_file_exists(record + playing_suffix));

  // Told once: the next start (offline, from the cache Exit saved) only names it among the files
  // kept aside, as every start does until they are removed.
  run_program([&](MivoApp*, MivoMenuWindow*) {
    const std::vector<std::string> boxes = answers.box_texts();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].find(playback_interrupted_text(record + ".unplayed")), std::string::npos);
    EXPECT_NE(boxes[2].find("\"" + record + ".unplayed\""), std::string::npos) << boxes[2];
  });
}

INSTANTIATE_TEST_SUITE_P(OfflineInterruption, KilledBeforeTheKeptBox, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnAFullDisk" : "WithRoom");
                         });

// Scenario: killed while offline after recording changes; the next start resumes
// from the cache with those changes, and Connect plays them back.
TEST_F(OfflineInterruption, AProgramKilledWhileRecordingResumesFromTheCacheAndConnectPlaysBack) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4", "m5"})}, {"", "Archive", ""}});
  write_settings(home.path(), peer->port());
  const std::string marker = home.path() + "/recorded";
  setenv(kChildPort, std::to_string(peer->port()).c_str(), 1);
  setenv(kChildMarker, marker.c_str(), 1);

  const pid_t child = spawn_child();
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs_exists(marker) && process_alive(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool marked = fs_exists(marker);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(marked) << "the child ended or timed out before it recorded its changes";
  ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << wstatus;

  // Nothing reached the server while offline.
  EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1\nINBOX m2\nINBOX m3\nINBOX m4\nINBOX m5\nboxes Archive INBOX\n");
  ASSERT_TRUE(offline_file_exists(offline_stored_file(settings_file(home.path()), "CACHE", name("INBOX"))));

  answers.accept_dialog(&type_test_password);  // for Connect
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    EXPECT_FALSE(app->connected());
    ASSERT_TRUE(s->is_open());
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(s->offline);
    ASSERT_EQ(s->message_count, 5);
    EXPECT_EQ(w->list()->count(), 5);
    // Every change the killed run had recorded shows, though its last checkpoint came before them.
    EXPECT_TRUE(deleted(s, 1));
    EXPECT_TRUE(deleted(s, 2));
    EXPECT_TRUE(elt_get(mail_elt(s->stream, 3), ELT_FLAGGED));
    EXPECT_FALSE(deleted(s, 3));
    EXPECT_TRUE(deleted(s, 4));  // moved away
    EXPECT_FALSE(deleted(s, 5));
    EXPECT_NE(s->fetch_text(5), nullptr);  // the texts came along in the cache
    EXPECT_NE(w->windowTitle().toStdString().find("DISCONNECTED"), std::string::npos);
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    // Recording goes on where the killed run left it.
    select_rows(w, {4});
    cmd(w, "Delete")->run();
    EXPECT_TRUE(deleted(s, 5));

    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
    EXPECT_FALSE(s->is_recording());
  });
  EXPECT_EQ(dump({"INBOX", "Archive", "Projects"}),
            "INBOX m1 \\Deleted\nINBOX m2 \\Deleted\nINBOX m3 \\Flagged\nINBOX m4 \\Deleted\nINBOX m5 \\Deleted\n"
            "Archive m4\nboxes Archive INBOX Projects\n");
  const std::string record = offline_stored_file(settings_file(home.path()), "RECORD", name("INBOX"));
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_FALSE(offline_file_exists(record + ".unplayed"));
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{});
}

// Scenario: the connection is cut while a message's text is fetched.
TEST_F(OfflineInterruption, AConnectionCutDuringATextFetchSwitchesIntoRecordingAndConnectPlaysBack) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4"})}, {"", "Archive", ""}});
  write_settings(home.path(), peer->port());
  answers.accept_dialog(&type_test_password);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_TRUE(app->connected());
    select_rows(w, {0});
    cmd(w, "Text")->run();
    ASSERT_TRUE(s->is_message_cached(1));
    ASSERT_FALSE(s->is_message_cached(3));
    ASSERT_TRUE(peer->kick());
    select_rows(w, {2, 3});
    cmd(w, "Text")->run();  // the fetch meets the closed connection
    app->process_lost_connection();
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind("The connection to your mail server has been lost.", 0), 0u) << texts.back();
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(s->offline);
    EXPECT_TRUE(offline_file_exists(offline_stored_file(settings_file(home.path()), "CACHE", name("INBOX"))));
    EXPECT_TRUE(cmd(w, "Connect")->enabled());
    EXPECT_FALSE(cmd(w, "Disconnect")->enabled());
    ASSERT_EQ(s->message_count, 4);
    EXPECT_NE(s->fetch_text(1), nullptr);  // fetched before the cut: from the cache

    // Offline work as before a Disconnect, then Connect.
    select_rows(w, {1});
    cmd(w, "Delete")->run();
    EXPECT_TRUE(deleted(s, 2));
    s->stream->driver->setflag(s->stream, "4", "\\Flagged", 0);
    bool recorded = false;
    ASSERT_TRUE(s->move("1", name("Archive").c_str(), recorded));
    EXPECT_TRUE(recorded);
    EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1\nINBOX m2\nINBOX m3\nINBOX m4\nboxes Archive INBOX\n");
    session_forget_login();
    answers.accept_dialog(&type_test_password);
    cmd(w, "Connect")->run();
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->offline);
    EXPECT_FALSE(s->is_recording());
    EXPECT_TRUE(cmd(w, "Disconnect")->enabled());
  });
  EXPECT_EQ(dump({"INBOX", "Archive"}),
            "INBOX m1 \\Deleted\nINBOX m2 \\Deleted\nINBOX m3\nINBOX m4 \\Flagged\nArchive m1\nboxes Archive INBOX\n");
}

}  // namespace
