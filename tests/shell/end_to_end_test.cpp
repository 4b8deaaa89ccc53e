// The whole program against the private Dovecot: started through the same
// entry as the executable (inside the test's QApplication, offscreen), with
// HOME and the XDG folders in a temporary directory and a settings file that
// names the server. The login dialog is answered as a user would type it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mailaccess/tcp/tcp_hooks.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/app/mivo_main.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/stop_key_pump.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/fast_silence.h"
#include "tests/support/never_accepting_listener.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

constexpr int kMessages = 40;

// A Berkeley mailbox of kMessages messages, one a day, the newest last.
std::string demo_inbox() {
  std::string box;
  for (int n = 1; n <= kMessages; ++n) {
    int day = 1 + (n - 1) % 28;
    std::string date = std::to_string(day) + " Nov 2026 10:" + (n < 10 ? "0" : "") + std::to_string(n % 60);
    box += "From sender" + std::to_string(n) + "@example.org Sun Nov " + std::to_string(day) +
           " 10:00:00 2026\n";
    box += "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\n";
    box += "To: testuser@example.org\n";
    box += "Subject: Message number " + std::to_string(n) + "\n";
    box += "Date: " + date + ":00 +0000\n";
    box += "Message-ID: <e2e." + std::to_string(n) + "@example.org>\n\n";
    box += "This is the body of message " + std::to_string(n) + ".\nSecond line.\n\n";
  }
  return box;
}

// The login dialog as a user fills it: the offered name kept, the password typed.
void type_login(QDialog* dialog) {
  auto* login = dynamic_cast<LoginDialog*>(dialog);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->user_edit()->text(), "testuser");
  login->password_edit()->setText("testpass");
}

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    use_home(home.path());
  }
  ~EndToEnd() override { session_forget_login(); }

  int login_asks() const {
    int n = 0;
    for (const AskedBox& asked : answers.asked()) n += asked.dialog && asked.caption == "Login...";
    return n;
  }

  void write_settings(const std::string& server) {
    std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI",
               "[init]\nMailServer=" + server +
                   "\nUsername=testuser\nDebug=0\nExitConfirm=0\nSaveCacheExit=0\nUnusedKey=kept\n");
  }
  std::string settings_file() const { return home.path() + "/.config/mivo/MIVO4.INI"; }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-e2e"};
  DialogAnswers answers;
};

TEST_F(EndToEnd, LogsInListsTheNewestMessagesOpensOneAndExitSavesTheSettings) {
  DovecotOptions options;
  options.files = {{"", "inbox", demo_inbox()}};
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  write_settings("127.0.0.1:" + std::to_string(imap.port()));
  answers.accept_dialog(&type_login);

  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    ASSERT_NE(app, nullptr);
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(app->connected());
    EXPECT_EQ(login_asks(), 1);
    EXPECT_NE(window->status_pane_text().toStdString().find("Total messages: " + std::to_string(kMessages)),
              std::string::npos)
        << window->status_pane_text().toStdString();

    MsgScrollingList* list = window->list();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), kMessages);
    QApplication::processEvents();  // the lazy header fetch after the first paint
    std::string newest = list->item_text(kMessages - 1).toStdString();
    EXPECT_NE(newest.find("Message number 40"), std::string::npos) << newest;
    EXPECT_NE(newest.find("Sender 40"), std::string::npos) << newest;
    save_screenshot(window, "end_to_end_main_window");

    list->display_message(kMessages, false, nullptr);
    ViewMsgWindow* viewer = window->current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(viewer->text().find("This is the body of message 40."), std::string::npos) << viewer->text();
    save_screenshot(viewer, "end_to_end_viewer");

    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(mivo_app(), nullptr);

  // Exit wrote the settings back whole: the server, the login name, and a key
  // the program does not use.
  EXPECT_EQ(ini_read_profile_string(settings_file(), "init", "MailServer", ""),
            "127.0.0.1:" + std::to_string(imap.port()));
  EXPECT_EQ(ini_read_profile_string(settings_file(), "init", "Username", ""), "testuser");
  EXPECT_EQ(ini_read_profile_string(settings_file(), "init", "UnusedKey", ""), "kept");
  EXPECT_EQ(ini_read_profile_string(settings_file(), "init", "InitialFastHeaders", ""), "50");
  // The password is never stored.
  EXPECT_EQ(read_file(settings_file()).find("testpass"), std::string::npos);
}

TEST_F(EndToEnd, AServerThatDoesNotAnswerLeavesTheWindowUpWithConnectEnabled) {
  // A port nobody listens on: a server that was started and stopped again.
  int port;
  {
    DovecotPeer gone;
    ASSERT_TRUE(gone.start()) << gone.error();
    port = gone.port();
  }
  write_settings("127.0.0.1:" + std::to_string(port));
  answers.answer_ok_boxes(true);
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(app->connected());
    EXPECT_EQ(window->status_pane_text().toStdString(),
              "Could not contact mail server \"127.0.0.1:" + std::to_string(port) + "\"");
    EXPECT_EQ(login_asks(), 0);
    save_screenshot(window, "end_to_end_no_server");
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

// A server that takes the connection and never greets: the window is up and
// counts the seconds down while it is waited for, and it is waited for once,
// not three times over.
TEST_F(EndToEnd, AServerThatNeverGreetsIsWaitedForOnceWithTheCountdownShown) {
  ScriptedServer server({"EOF"}, {.step_timeout_ms = 60000});
  write_settings("127.0.0.1:" + std::to_string(server.port()));
  answers.answer_ok_boxes(true);
  FastSilence fast;
  std::string shown_at_half;
  bool visible_at_half = false;
  // The window's list is painted during the wait, not only its status line.
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } list_paints;
  FastSilence::on_silent_slice = [&] {
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app ? app->primary_window() : nullptr;
    if (!window) return;
    if (FastSilence::elapsed() == 100 && window->centralWidget())
      window->centralWidget()->installEventFilter(&list_paints);
    if (FastSilence::elapsed() % 70000 != 35000 || !shown_at_half.empty()) return;
    shown_at_half = window->status_pane_text().toStdString();
    visible_at_half = window->isVisible();
  };
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    EXPECT_FALSE(app->connected());
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(visible_at_half);
  EXPECT_EQ(shown_at_half, "Waiting for server response...  35");
  EXPECT_GT(list_paints.paints, 0);
  // One wait to the limit, not one per try.
  EXPECT_GE(FastSilence::elapsed(), 70000u);
  EXPECT_LT(FastSilence::elapsed(), 2 * 70000u);
  EXPECT_TRUE(server.finish()) << server.report();
}

// Closing the window while start-up waits for a silent server ends the wait
// there: the open is aborted and the window stays up, no longer busy.
TEST_F(EndToEnd, ClosingTheWindowWhileStartUpWaitsEndsTheWait) {
  ScriptedServer server({"EOF"}, {.step_timeout_ms = 60000});
  write_settings("127.0.0.1:" + std::to_string(server.port()));
  answers.answer_ok_boxes(true);
  FastSilence fast;
  FastSilence::on_silent_slice = [] {
    MivoApp* app = mivo_app();
    if (FastSilence::elapsed() != 25000 || !app || !app->primary_window()) return;
    QCoreApplication::postEvent(app->primary_window(), new QCloseEvent);
  };
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(app->connected());
    EXPECT_EQ(window->status_pane_text().toStdString(), "Mailbox open failed, aborted");
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
  EXPECT_LT(FastSilence::elapsed(), 30000u);
  EXPECT_TRUE(server.finish()) << server.report();
}

// A server whose connect is never taken: the window counts the connect's
// seconds down while start-up waits, and closing the window ends the wait.
TEST_F(EndToEnd, AConnectNobodyTakesCountsDownInTheWindowAndClosingItEndsTheWait) {
  struct Case {
    uint64_t close_at;  // ms into the wait; 0: the window is left alone
    long last_shown;
    bool aborted;
  } cases[] = {{0, 0, false}, {5000, 15, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_at);
    NeverAcceptingListener listener;
    write_settings(listener.address());
    answers.answer_ok_boxes(true);
    FastSilence fast;
    std::vector<std::string> shown;  // the status line as it changed during the first connect
    FastSilence::on_silent_slice = [&] {
      MivoApp* app = mivo_app();
      MivoMenuWindow* window = app ? app->primary_window() : nullptr;
      if (!window || FastSilence::elapsed() > 20000) return;
      std::string text = window->status_pane_text().toStdString();
      if (shown.empty() || shown.back() != text) shown.push_back(text);
      if (FastSilence::elapsed() == c.close_at) QCoreApplication::postEvent(window, new QCloseEvent);
    };
    bool checked = false;
    when_started([&] {
      checked = true;
      MivoApp* app = mivo_app();
      MivoMenuWindow* window = app->primary_window();
      ASSERT_NE(window, nullptr);
      EXPECT_FALSE(app->connected());
      EXPECT_EQ(window->status_pane_text().toStdString(),
                c.aborted ? "Mailbox open failed, aborted"
                          : "Could not contact mail server \"" + listener.address() + "\"");
      app->on_exit();
    });
    EXPECT_EQ(mivo_run(), 0);
    EXPECT_TRUE(checked);
    if (c.aborted) EXPECT_LT(FastSilence::elapsed(), c.close_at + 1000);
    std::vector<long> seconds;
    const std::string waiting = "Waiting for server response... ";
    for (const std::string& text : shown) {
      if (text.rfind(waiting, 0) != 0) continue;
      char expected[64];
      const long n = std::strtol(text.c_str() + waiting.size(), nullptr, 10);
      std::snprintf(expected, sizeof expected, "%s %2ld", waiting.c_str(), n);
      EXPECT_EQ(text, expected);  // two places after the text and a blank
      seconds.push_back(n);
    }
    ASSERT_FALSE(seconds.empty()) << (shown.empty() ? "" : shown.back());
    EXPECT_EQ(seconds.front(), 19);
    EXPECT_EQ(seconds.back(), c.last_shown);
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], seconds[i - 1] - 1);
  }
}

// Under the fast clock: the server's answer gets through up to ten bytes into
// the text of a BODY[1] literal, and then nothing more arrives, as from a
// server that stalls in the middle of its answer.
struct StallMidText {
  static inline bool stalled = false;
  static inline uint64_t stalled_at = 0;  // FastSilence::elapsed() when it began
  TCP_HOOKS hooks = tcp_hooks();
  const TCP_HOOKS* previous;
  StallMidText() {
    stalled = false;
    hooks.recv = [](int fd, char* buffer, std::size_t n) -> long {
      long r = tcp_default_hooks().recv(fd, buffer, n);
      if (r <= 0 || stalled) return r;
      std::string_view got(buffer, static_cast<size_t>(r));
      size_t literal = got.find("BODY[1] {");
      size_t text = literal == std::string_view::npos ? literal : got.find("}\r\n", literal);
      if (text == std::string_view::npos) return r;
      stalled = true;
      stalled_at = FastSilence::elapsed();
      return std::min<long>(r, static_cast<long>(text + 3 + 10));
    };
    hooks.wait_readable = [](int fd, int ms) {
      if (stalled) return FastSilence::slice(SockWait::timeout, ms);
      return FastSilence::slice(tcp_default_hooks().wait_readable(fd, 1), ms);
    };
    previous = tcp_install_hooks(&hooks);
  }
  ~StallMidText() { tcp_install_hooks(previous); }
};

// Stop (Escape) while a message's text is fetched from a server that stalls
// mid-answer ends the wait at once; the connection is given up and reported
// lost, nothing of the text is kept, and after Connect the text comes whole.
TEST_F(EndToEnd, StopWhileATextIsFetchedEndsTheWaitAndConnectFetchesItWhole) {
  DovecotOptions options;
  options.files = {{"", "inbox", demo_inbox()}};
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  write_settings("127.0.0.1:" + std::to_string(imap.port()));
  answers.accept_dialog(&type_login);
  answers.answer_ok_boxes(true);
  const std::string body = "This is the body of message 40.\r\nSecond line.";
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(app->connected());
    QApplication::processEvents();  // the lazy header fetch after the first paint
    MailSession* session = window->session();
    std::vector<std::string> statuses;
    {
      FastSilence fast;
      StallMidText stall;
      FastSilence::on_silent_slice = [&] {
        if (!StallMidText::stalled) return;
        statuses.push_back(window->status_pane_text().toStdString());
        if (FastSilence::elapsed() == StallMidText::stalled_at + 1000) {
          EXPECT_TRUE(window->command("Stop")->enabled());
          QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        }
      };
      window->list()->display_message(kMessages, false, nullptr);
      ASSERT_TRUE(StallMidText::stalled);
      // Ended in the slice after the key, long before the silence warning.
      EXPECT_LE(FastSilence::elapsed(), StallMidText::stalled_at + 1200);
    }
    for (const std::string& text : statuses) EXPECT_EQ(text.find("Waiting for server"), std::string::npos) << text;
    EXPECT_FALSE(window->command("Stop")->enabled());
    EXPECT_FALSE(session->is_message_cached(kMessages));
    if (ViewMsgWindow* viewer = window->current_reusable_viewer())
      EXPECT_EQ(viewer->text().find("This is th"), std::string::npos) << viewer->text();
    // Reported as lost: the window went disconnected and offers Connect.
    const std::vector<std::string> boxes = answers.box_texts();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().rfind("The connection to your mail server has been lost.", 0), 0u) << boxes.back();
    EXPECT_FALSE(app->connected());
    EXPECT_TRUE(window->command("Connect")->enabled());
    save_screenshot(window, "end_to_end_stopped_fetch");

    window->command("Connect")->run();
    ASSERT_TRUE(app->connected());
    window->list()->display_message(kMessages, false, nullptr);
    ViewMsgWindow* viewer = window->current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(viewer->text().find(body), std::string::npos) << viewer->text();
    EXPECT_TRUE(session->is_message_cached(kMessages));
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

// Counts the event passes a wait runs: an event that posts itself again on
// each delivery comes once a pass.
class PassCounter : public QObject {
 public:
  static constexpr QEvent::Type kind = QEvent::User;
  int passes = 0;
  bool counting = false;
  void start() {
    counting = true;
    QCoreApplication::postEvent(this, new QEvent(kind));
  }
  bool event(QEvent* e) override {
    if (e->type() != kind) return QObject::event(e);
    if (!counting) return true;
    ++passes;
    QCoreApplication::postEvent(this, new QEvent(kind));
    return true;
  }
};

// A message of several megabytes comes in thousands of network ticks; the
// wait lets Stop through a few times a second of its clock, not at every tick,
// and the text arrives whole.
TEST_F(EndToEnd, AFetchOfManyMegabytesRunsEventPassesAtABoundedRate) {
  std::string big = "From big@example.org Sun Nov 29 10:00:00 2026\nFrom: big@example.org\nSubject: big\n\n";
  for (int n = 0; big.size() < 4000000; ++n) big += "Line " + std::to_string(n) + " of a long text, to fill it out.\n";
  big += "The last line.\n\n";
  DovecotOptions options;
  options.files = {{"", "inbox", demo_inbox() + big}};
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  write_settings("127.0.0.1:" + std::to_string(imap.port()));
  answers.accept_dialog(&type_login);
  answers.answer_ok_boxes(true);
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(app->connected());
    QApplication::processEvents();
    PassCounter counter;
    {
      FastSilence fast;
      counter.start();
      window->list()->display_message(kMessages + 1, false, nullptr);
      counter.counting = false;
      // One pass as the wait begins, then one each interval of its clock (a
      // slice of silence moves it); a pass at every tick would be hundreds.
      EXPECT_LE(counter.passes, 3 + static_cast<int>(FastSilence::elapsed() / stop_pump_interval_ms)) << counter.passes;
    }
    EXPECT_FALSE(window->command("Stop")->enabled());
    ViewMsgWindow* viewer = window->current_reusable_viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(viewer->text().find("The last line."), std::string::npos);
    EXPECT_GT(viewer->text().size(), 4000000u);
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

TEST_F(EndToEnd, ACancelledLoginIsNotAskedAgain) {
  DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  write_settings("127.0.0.1:" + std::to_string(imap.port()));
  answers.reject_dialog();
  answers.answer_ok_boxes(true);
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->status_pane_text().toStdString(), "Mailbox open failed, aborted");
    EXPECT_EQ(login_asks(), 1);
    EXPECT_FALSE(app->connected());
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

TEST_F(EndToEnd, StartingDisconnectedOpensNothing) {
  write_settings("127.0.0.1:1");
  IniFile ini;
  ASSERT_TRUE(ini.load(settings_file()));
  ini.set_int("init", "ConnStartup", 0);
  ASSERT_TRUE(ini.save(settings_file()));
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->status_pane_text().toStdString(), "We are initially Disconnected");
    EXPECT_FALSE(app->connected());
    EXPECT_EQ(window->list()->count(), 0);
    ASSERT_NE(window->command("Connect"), nullptr);
    EXPECT_TRUE(window->command("Connect")->enabled());
    ASSERT_NE(window->command("Disconnect"), nullptr);
    EXPECT_FALSE(window->command("Disconnect")->enabled());
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(login_asks(), 0);
}

TEST_F(EndToEnd, ExitAnsweredNoKeepsRunningWithTheSettingsWritten) {
  write_settings("127.0.0.1:1");
  IniFile ini;
  ASSERT_TRUE(ini.load(settings_file()));
  ini.set_int("init", "ConnStartup", 0);
  ini.set_int("init", "ExitConfirm", 1);
  ini.set_string("init", "Fullname", "Before Exit");
  ASSERT_TRUE(ini.save(settings_file()));
  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    app->settings().full_name = "Changed In Memory";
    answers.answer(BoxAnswer::no);
    app->on_exit();
    EXPECT_EQ(answers.box_texts().back(), "Do you really want to exit Mivo?");
    QApplication::processEvents();
    EXPECT_FALSE(app->ended());
    EXPECT_EQ(app->mailbox_windows().size(), 1u);
    EXPECT_EQ(ini_read_profile_string(settings_file(), "init", "Fullname", ""), "Changed In Memory");
    answers.answer(BoxAnswer::yes);
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

}  // namespace
