// The whole program waiting for servers that take the connection and then say
// nothing: the window stays alive while it waits (its timers run), the frame's
// close sent through the platform as a window manager sends it and the Stop
// key end the waits that can be cut, and a connection that was never made
// brings no lost-connection box. Minutes of silence pass in moments under the
// fast clock; every wait is judged against the limit it would otherwise run to.
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/fast_silence.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

const char* const kLostBox = "The connection to your mail server has been lost.";

// How the user ends a wait.
enum class Ending { stop_key, frame_close };

// Sends what the user does to the window as the platform delivers it: the
// frame's close is a window-system event, queued as a window manager's is.
void end_wait(MivoMenuWindow* window, Ending how) {
  if (how == Ending::stop_key) {
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  } else {
    ASSERT_NE(window->windowHandle(), nullptr);
    QWindowSystemInterface::handleCloseEvent(window->windowHandle());
  }
}

const char* name_of(Ending how) { return how == Ending::stop_key ? "Stop key" : "frame close"; }

// A timer of the program's own kind, counting its ticks while it lives.
struct TimerTicks {
  QTimer timer;
  int ticks = 0;
  TimerTicks() {
    QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
    timer.start(1);
  }
};

// Runs Connect and ends its wait as the user would, 3 s into the wait for the
// SELECT (once the server has played steps steps); at_cut runs then too.
// Answers when the wait was ended, or 0 when it never came to it.
uint64_t cut_at_select(const ScriptedServer& server, size_t steps, MivoMenuWindow& window, Ending how,
                       std::function<void()> at_cut = {}) {
  uint64_t cut_at = 0;
  FastSilence::on_silent_slice = [&] {
    if (cut_at || server.steps_played() < steps || FastSilence::elapsed() < 3000) return;
    cut_at = FastSilence::elapsed();
    if (at_cut) at_cut();
    end_wait(&window, how);
  };
  window.command("Connect")->run();
  FastSilence::on_silent_slice = nullptr;
  return cut_at;
}

class NetworkWaits : public ::testing::Test {
 protected:
  NetworkWaits() { use_home(home.path()); }
  ~NetworkWaits() override { session_forget_login(); }

  void write_settings(int port, const std::string& more = "") {
    std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(port) +
                                       "\nUsername=testuser\nDebug=0\nExitConfirm=0\nSaveCacheExit=0\n" + more);
  }
  bool lost_box_shown() const {
    for (const std::string& text : answers.box_texts())
      if (text.rfind(kLostBox, 0) == 0) return true;
    return false;
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-waits"};
  DialogAnswers answers;
};

// The first wait of all: start-up against a server that never greets. The
// frame's close, held back until the 70 s limit before, ends it at once.
TEST_F(NetworkWaits, TheFrameCloseEndsTheStartUpWait) {
  ScriptedServer server({"EOF"}, {.step_timeout_ms = 60000});
  write_settings(server.port());
  answers.answer_ok_boxes(true);
  FastSilence fast;
  uint64_t closed_at = 0;
  FastSilence::on_silent_slice = [&] {
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app ? app->primary_window() : nullptr;
    if (closed_at || FastSilence::elapsed() < 25000 || !window) return;
    closed_at = FastSilence::elapsed();
    end_wait(window, Ending::frame_close);
  };
  EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(app.connected());
    EXPECT_EQ(window.status_pane_text().toStdString(), "Mailbox open failed, aborted");
    EXPECT_TRUE(window.command("Connect")->enabled());
    save_screenshot(&window, "network_waits_start_up_closed");
  }));
  ASSERT_NE(closed_at, 0u);
  // Ended in the slice after the close, long before the 70 s limit.
  EXPECT_LT(FastSilence::elapsed(), closed_at + 1000);
  EXPECT_TRUE(server.finish()) << server.report();
}

// Connect after a start-up that gave a silent server up: no lost-connection box
// for a connection that was never made, the window's timers run while Connect
// waits, and the Stop key or the frame's close end the wait.
TEST_F(NetworkWaits, ConnectToASilentServerShowsNoLostBoxAndStopOrCloseEndIt) {
  for (Ending how : {Ending::stop_key, Ending::frame_close}) {
    SCOPED_TRACE(name_of(how));
    ScriptedServer server({"EOF"}, {.step_timeout_ms = 60000});
    write_settings(server.port());
    answers.answer_ok_boxes(true);
    FastSilence fast;
    EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
      ASSERT_EQ(window.status_pane_text().toStdString().rfind("Could not contact mail server", 0), 0u);
      const size_t boxes_before = answers.asked().size();
      TimerTicks timer;
      const uint64_t connect_at = FastSilence::elapsed();
      uint64_t cut_at = 0;
      int ticks_at_cut = 0;
      FastSilence::on_silent_slice = [&] {
        if (cut_at || FastSilence::elapsed() < connect_at + 5000) return;
        cut_at = FastSilence::elapsed();
        ticks_at_cut = timer.ticks;
        end_wait(&window, how);
      };
      window.command("Connect")->run();
      FastSilence::on_silent_slice = nullptr;
      ASSERT_NE(cut_at, 0u);
      EXPECT_LT(FastSilence::elapsed(), cut_at + 1000);
      EXPECT_GT(ticks_at_cut, 0);  // the timer ran during the wait, not after it
      EXPECT_FALSE(lost_box_shown());
      EXPECT_EQ(answers.asked().size(), boxes_before);  // no question of another server either
      EXPECT_EQ(window.status_pane_text().toStdString(), "Mailbox open failed, aborted");
      EXPECT_TRUE(window.isVisible());
      EXPECT_TRUE(window.command("Connect")->enabled());
      EXPECT_FALSE(app.connected());
      save_screenshot(&window, "network_waits_connect_ended");
    }));
  }
}

// Connect to a server that logs in and then stays quiet at SELECT: on a window
// that never had the mailbox open the SELECT changes nothing that outlives a
// failed open, so Stop ends its wait too, long before its 180 s limit.
TEST_F(NetworkWaits, StopEndsTheSilentSelectOfAFirstConnect) {
  ScriptedServer server({"EOF", "ACCEPT", "S: * PREAUTH ready", "C: A00000 CAPABILITY",
                         "S: * CAPABILITY IMAP4rev1", "S: A00000 OK done", "ANY", "S: A00001 BAD unknown command",
                         "C: A00002 SELECT INBOX", "EOF"},
                        {.step_timeout_ms = 60000});
  write_settings(server.port(), "ConnStartup=0\n");
  answers.answer_ok_boxes(true);
  EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
    EXPECT_EQ(window.status_pane_text().toStdString(), "We are initially Disconnected");
    FastSilence fast;
    // The SELECT is the only command left unanswered.
    const uint64_t cut_at = cut_at_select(server, 9, window, Ending::stop_key);
    ASSERT_NE(cut_at, 0u) << server.report();
    EXPECT_LT(FastSilence::elapsed(), cut_at + 1000);
    EXPECT_FALSE(lost_box_shown());
    EXPECT_EQ(window.status_pane_text().toStdString(), "Mailbox open failed, aborted");
    EXPECT_FALSE(app.connected());
  }));
  EXPECT_TRUE(server.finish()) << server.report();
}

// The SELECT of a reconnect lands in the cache the recorded changes were made
// on, so its wait cannot be cut: Stop changes nothing, yet the window's timers
// run while it waits, and at the limit the window goes back to recording.
TEST_F(NetworkWaits, TheSilentSelectOfAReconnectRunsToItsLimitWithTheTimersRunning) {
  std::vector<std::string> script{
      "EOF",
      "ACCEPT",
      "S: * PREAUTH ready",
      "C: A00000 CAPABILITY",
      "S: * CAPABILITY IMAP4rev1",
      "S: A00000 OK done",
      "ANY",
      "S: A00001 BAD no",
      "C: A00002 SELECT INBOX",
      "S: * 1 EXISTS",
      "S: * OK [UIDVALIDITY 7] ok",
      "S: A00002 OK [READ-WRITE] selected",
      "ANY",
      "S: A00003 BAD no",
      "C: A00004 SEARCH ALL DELETED",
      "S: * SEARCH",
      "S: A00004 OK done",
      "C: A00005 FETCH 1 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
      "S: * 1 FETCH (UID 5 FLAGS (\\Seen) INTERNALDATE \"05-Jan-2026 10:00:00 +0000\" "
      "RFC822.SIZE 120 ENVELOPE (NIL \"one\" NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE "
      "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 12 1 NIL NIL NIL))",
      "S: A00005 OK done",
      // The line's fetch gave the one message's UID: the map needs no search.
      "C: A00006 LOGOUT",
      "S: * BYE bye",
      "S: A00006 OK out",
      "EOF",
      "ACCEPT",
      "EOF",
      "ACCEPT",
      "S: * PREAUTH ready",
      "C: A00007 CAPABILITY",
      "S: * CAPABILITY IMAP4rev1",
      "S: A00007 OK done",
      "ANY",
      "S: A00008 BAD no",
      "C: A00009 SELECT INBOX",
      "EOF"};
  ScriptedServer server(script, {.step_timeout_ms = 60000});
  write_settings(server.port(), "SaveCacheDisc=0\n");
  answers.answer_ok_boxes(true);
  EXPECT_TRUE(run_program_then([&](MivoApp& app, MivoMenuWindow& window) {
    ASSERT_TRUE(app.connected()) << server.report();
    window.command("Disconnect")->run();
    ASSERT_TRUE(window.session()->is_recording()) << server.report();
    FastSilence fast;
    TimerTicks timer;
    int ticks_at_stop = 0;
    const uint64_t stopped_at =
        cut_at_select(server, 34, window, Ending::stop_key, [&] { ticks_at_stop = timer.ticks; });
    ASSERT_NE(stopped_at, 0u) << server.report();
    EXPECT_GT(ticks_at_stop, 0);
    // Stop did not end it: it ran to the SELECT's longer limit.
    EXPECT_GE(FastSilence::elapsed(), IMAP_SELECT_WAIT_SECONDS * 1000u);
    EXPECT_TRUE(window.session()->is_recording());
    EXPECT_FALSE(lost_box_shown());
    EXPECT_EQ(window.status_pane_text().toStdString().rfind("Error contacting your mail server", 0), 0u)
        << window.status_pane_text().toStdString();
  }));
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
