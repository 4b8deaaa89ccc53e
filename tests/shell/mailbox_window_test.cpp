// The mailbox window without a server: its rules (title, gauge text, timer
// period, view filters, collapsed lines), the command table with menus,
// toolbar and tips, the status line and gauge, and the counted busy state.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QFontDatabase>
#include <QFontDialog>
#include <QListView>
#include <QMenuBar>
#include <QPointer>
#include <QTimerEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <QToolBar>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "resources/cursors.h"
#include "resources/icon_ids.h"
#include "resources/mailbox_window_commands.h"
#include "resources/mailbox_window_ids.h"
#include "resources/mailbox_window_strings.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/mivo_menu_window_commands.h"
#include "shell/mainwin/mivo_menu_window_logic.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/status_gauge.h"
#include "platform/ini_file.h"
#include "shell/app/settings.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

// ---------------------------------------------------------------- rules

TEST(MailboxWindowRules, TitleKeepsTheShortNameAfterTheHost) {
  // Each case pairs a mailbox spec and a host with the expected title. The text after "{...}" is
  // kept whole ("Archive/2024"). A name that is a path ("/home/u/mail/box", "~/mail/saved",
  // "/var/mail/u") keeps only its last component. An unclosed brace ("{broken") gives an empty
  // name.
  struct Case {
    const char* mailbox;
    const char* host;
    std::string title;
  } cases[] = {
      {"{mailhost}INBOX", "mailhost", "[mailhost:INBOX] Mivo - TWEX 2.0"},
      {"{mailhost:143}Archive/2024", "mailhost", "[mailhost:Archive/2024] Mivo - TWEX 2.0"},
      {"/home/u/mail/box", "LOCALHOST", "[LOCALHOST:box] Mivo - TWEX 2.0"},
      {"~/mail/saved", "LOCALHOST", "[LOCALHOST:saved] Mivo - TWEX 2.0"},
      {"{mailhost}/var/mail/u", "mailhost", "[mailhost:u] Mivo - TWEX 2.0"},
      {"drafts", "LOCALHOST", "[LOCALHOST:drafts] Mivo - TWEX 2.0"},
      {"{broken", "h", "[h:] Mivo - TWEX 2.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(mailbox_window_title(c.mailbox, c.host), c.title) << c.mailbox;

  // A huge name is cut to 511 bytes, never inside a character.
  std::string long_name = "{h}";
  // 300 two-byte characters give 600 bytes after "{h}", well past the 511-byte limit.
  for (int i = 0; i < 300; ++i) long_name += "\xc3\xa9";  // é
  const std::string title = mailbox_window_title(long_name.c_str(), "h");
  // "[h:" is 3 bytes and each é is 2. Cutting on character boundaries therefore gives an odd size:
  // 3 + 2*254 = 511 at most, and 3 + 2*253 = 509 allows one character less.
  EXPECT_LE(title.size(), 511u);
  EXPECT_GE(title.size(), 509u);
  EXPECT_EQ(title.substr(0, 3), "[h:");
  // A byte with both top bits set begins a multibyte character. Such a byte may not be last, since
  // that would leave half a character.
  EXPECT_NE(static_cast<unsigned char>(title.back()) & 0xC0, 0xC0u);  // not a lead byte cut off
  EXPECT_EQ(title.size() % 2, 1u);  // "[h:" plus whole two-byte characters
}

// whole_percent truncates rather than rounds, so 0.999 gives 99 and only 1.0 gives 100. In the
// cases, gauge_text is six spaces and then the number padded to two columns, so "100%" is one
// column wider than the others.
TEST(MailboxWindowRules, GaugeTextAndWholePercent) {
  struct Case {
    float fraction;
    int percent;
    std::string text;
  } cases[] = {
      {0.0f, 0, "       0%"},   {0.05f, 5, "       5%"},     {0.5f, 50, "      50%"},
      {0.999f, 99, "      99%"}, {1.0f, 100, "      100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_percent(c.fraction), c.percent) << c.fraction;
    EXPECT_EQ(gauge_text(c.percent), c.text) << c.fraction;
  }
}

// check_timer_period_ms clamps the seconds to 10..86400 and returns milliseconds. So 9, 0 and -5
// all become 10000, and 86401 and 4000000000 both become 86400000. The last case is why the field
// is long.
TEST(MailboxWindowRules, TimerPeriodIsBounded) {
  struct Case {
    long seconds;
    int ms;
  } cases[] = {
      {300, 300000}, {10, 10000},      {9, 10000},       {0, 10000},
      {-5, 10000},   {86400, 86400000}, {86401, 86400000}, {4000000000L, 86400000},
  };
  for (const Case& c : cases) EXPECT_EQ(check_timer_period_ms(c.seconds), c.ms) << c.seconds;
}

// Only the four named filters get their own codes (1 to 4), matched regardless of case. Every
// other name, including nullptr, falls back to 100.
TEST(MailboxWindowRules, ViewFilterCodesIgnoreCase) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"Deleted", 1}, {"deleted", 1}, {"UNSEEN", 2}, {"New", 3}, {"Undeleted", 4},
      {"All", 100},   {"Today", 100}, {"my view", 100}, {nullptr, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(view_filter_code(c.name), c.code) << (c.name ? c.name : "(null)");
}

// One unfetched message gives its number in angle brackets. A run of several gives only the count.
TEST(MailboxWindowRules, UnfetchedRunTexts) {
  EXPECT_EQ(unfetched_run_text(7, 1), "*** 1 message not fetched <7>");
  EXPECT_EQ(unfetched_run_text(7, 12), "*** 12 messages not fetched");
}

// ---------------------------------------------------------------- the window

class MailboxWindow : public mivo_test::SessionLibraryTest {
 protected:
  // Settings are redirected into the test's own directory before any window reads them.
  MailboxWindow() {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    // The list font is program-wide: each test starts from a fresh settings file.
    MivoMenuWindow::list_font_description() = ListFontDescription{};
    MivoMenuWindow::saved_list_font_description() = ListFontDescription{};
  }

  mivo_test::ScopedEnv env_{"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir dir_;
};

// menu_items descends into submenus and drops separators, so the result is every leaf item in menu
// order. The IDs of these items are compared with the bindings below.
std::vector<QAction*> menu_items(QMenu* menu) {
  std::vector<QAction*> items;
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      for (QAction* sub : menu_items(a->menu())) items.push_back(sub);
    } else if (!a->isSeparator()) {
      items.push_back(a);
    }
  }
  return items;
}

TEST_F(MailboxWindow, CommandTableMenusAndToolbar) {
  MivoMenuWindow window("Mail_View");
  window.set_primary(true);
  window.initialize();
  EXPECT_EQ(window.objectName(), "Mail_View");
  EXPECT_EQ(window.windowTitle(), "Mivo - TWEX 2.0");  // shown before a mailbox gives the title
  ASSERT_NE(window.session(), nullptr);
  EXPECT_EQ(window.session()->construction_name(), "INBOX");
  ASSERT_NE(window.list(), nullptr);
  EXPECT_EQ(window.list()->objectName(), "Message_List");

  // One command per row of the table, each of its class and initial state.
  const auto& table = mailbox_window_commands();
  // The command table has 45 rows. Each row must produce a command with that row's class name and
  // initial enabled state.
  EXPECT_EQ(table.size(), 45u);
  for (const CommandTableEntry& e : table) {
    Cmd* cmd = window.command(e.name);
    ASSERT_NE(cmd, nullptr) << e.name;
    EXPECT_EQ(cmd->enabled(), e.enabled) << e.name;
    EXPECT_STREQ(cmd->class_name(), e.class_name) << e.name;
  }
  // Connect and Stop start disabled, as their table rows say.
  EXPECT_FALSE(window.command("Connect")->enabled());
  EXPECT_FALSE(window.command("Stop")->enabled());
  EXPECT_EQ(mailbox_window_menu_bindings().size(), 38u);
  EXPECT_EQ(mailbox_window_toolbar_bindings().size(), 9u);

  // Disconnect enables Connect and disables itself, and nothing else has lists.
  Cmd* disconnect = window.command("Disconnect");
  // Disconnect is the only command with enable and disable lists. It enables Connect and disables
  // itself, one entry each.
  ASSERT_NE(disconnect->enable_list(), nullptr);
  ASSERT_EQ(disconnect->enable_list()->count(), 1);
  EXPECT_EQ(disconnect->enable_list()->at(0), window.command("Connect"));
  ASSERT_EQ(disconnect->disable_list()->count(), 1);
  EXPECT_EQ(disconnect->disable_list()->at(0), disconnect);
  for (const CommandTableEntry& e : table) {
    if (std::string(e.name) == "Disconnect") continue;
    EXPECT_EQ(window.command(e.name)->enable_list(), nullptr) << e.name;
  }

  // The menu bar: the seven menus, in order, with every item of the table.
  std::vector<std::string> titles;
  for (QAction* a : window.menuBar()->actions()) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&View", "&Edit", "&Compose", "Fe&tch", "&Select", "&Help"}));
  std::vector<int> ids;
  for (QAction* top : window.menuBar()->actions())
    for (QAction* a : menu_items(top->menu())) ids.push_back(a->data().toInt());
  // There are 44 leaf menu items but only 38 menu bindings. Every binding must have an item, but
  // some items have no binding.
  EXPECT_EQ(ids.size(), 44u);
  for (const MenuBindingEntry& b : mailbox_window_menu_bindings())
    EXPECT_NE(std::find(ids.begin(), ids.end(), b.menu_id), ids.end()) << b.name;

  // Menu states come from the bindings only.
  EXPECT_FALSE(window.action(mbw_id::connect)->isEnabled());
  EXPECT_TRUE(window.action(mbw_id::disconnect)->isEnabled());
  EXPECT_EQ(window.action(mbw_id::remove_deleted)->statusTip(), "Remove Deleted Mail");
  EXPECT_EQ(window.action(mbw_id::disconnect)->statusTip(), "Disconnect from Server and Record Changes");

  // The toolbar: buttons with their tips and prompts, no Stop button.
  std::vector<int> buttons;
  // Separators are recorded as 0, so the expected vector checks both the button order and where
  // the separators fall. Its nine non-zero IDs match the nine toolbar bindings.
  for (QAction* a : window.toolbar()->actions()) buttons.push_back(a->isSeparator() ? 0 : a->data().toInt());
  EXPECT_EQ(buttons, (std::vector<int>{2006, 2007, 0, 2008, 2009, 2010, 0, 32025, 0, 2110, 2111, 2011}));
  struct Tip {
    int id;
    const char* prompt;
    const char* tip;
  } tips[] = {
      {2006, "Read Previous", "Previous"},         {2007, "Read Next", "Next"},
      {2008, "Delete Message", "Delete"},          {2009, "Delete and Read Next", "Delete and Next"},
      {2010, "Undelete Message", "Undelete"},      {2011, "Show MailBox Dialog", "MailBoxes..."},
      {2110, "Show Search Window", "Search..."},   {2111, "Show Views", "Show Views..."},
      {32025, "Reply to Sender", "Reply"},
  };
  // Each toolbar action needs its status-bar prompt, its tooltip and a non-null icon.
  for (const Tip& t : tips) {
    QAction* a = window.action(t.id);
    ASSERT_NE(a, nullptr) << t.id;
    EXPECT_EQ(a->statusTip().toStdString(), t.prompt) << t.id;
    EXPECT_EQ(a->toolTip().toStdString(), t.tip) << t.id;
    EXPECT_FALSE(a->icon().isNull()) << t.id;
  }

  // A toolbar button follows its command.
  window.command("Delete")->disable();
  EXPECT_FALSE(window.action(mbw_id::tool_delete)->isEnabled());
  EXPECT_FALSE(window.action(mbw_id::edit_delete)->isEnabled());
  window.command("Delete")->enable();
  EXPECT_TRUE(window.action(mbw_id::tool_delete)->isEnabled());

  // Groups and view filters switch the commands they name.
  window.disable_busy_commands();
  for (const char* name : mailbox_window_busy_group()) EXPECT_FALSE(window.command(name)->enabled()) << name;
  EXPECT_TRUE(window.command("Answered")->enabled());
  EXPECT_TRUE(window.command("Mailboxes")->enabled());
  window.enable_busy_commands();
  for (const char* name : mailbox_window_busy_group()) EXPECT_TRUE(window.command(name)->enabled()) << name;
  window.disable_online_commands();
  for (const char* name : mailbox_window_online_group()) EXPECT_FALSE(window.command(name)->enabled()) << name;

  // The filter codes follow view_filter_code. The Deleted view (1) disables Delete and DeleteNext.
  // Undeleted (4) disables Undelete. Any other view (100) enables Undelete again.
  window.set_view_filter("Deleted");
  EXPECT_EQ(window.view_filter(), 1);
  EXPECT_FALSE(window.command("Delete")->enabled());
  EXPECT_FALSE(window.command("DeleteNext")->enabled());
  EXPECT_TRUE(window.command("Undelete")->enabled());
  window.set_view_filter("undeleted");
  EXPECT_EQ(window.view_filter(), 4);
  EXPECT_FALSE(window.command("Undelete")->enabled());
  EXPECT_TRUE(window.command("Delete")->enabled());
  window.set_view_filter("Today");
  EXPECT_EQ(window.view_filter(), 100);
  EXPECT_TRUE(window.command("Undelete")->enabled());

  // A command built with a later feature does not act: Disconnect keeps its state.
  window.command("Disconnect")->enable();
  window.command("Disconnect")->run();
  EXPECT_TRUE(window.command("Disconnect")->enabled());
  EXPECT_FALSE(window.command("Connect")->enabled());

  EXPECT_NE(mivo_test::save_screenshot(&window, "mailbox_window_empty"), "");
}

TEST_F(MailboxWindow, StatusLineAndGauge) {
  MivoMenuWindow window("Mail_View");
  window.initialize();

  // last_status must return the same text that set_status put into the pane.
  window.set_status("Checking for new mail");
  EXPECT_EQ(window.status_pane_text(), "Checking for new mail");
  ASSERT_NE(window.last_status(), nullptr);
  EXPECT_STREQ(window.last_status(), "Checking for new mail");
  // A null status leaves the pane showing the previous text.
  window.set_status(nullptr);
  EXPECT_EQ(window.status_pane_text(), "Checking for new mail");

  // Through the session: what it formats reaches the pane.
  window.session()->set_status("Opening your mailbox...");
  EXPECT_EQ(window.status_pane_text(), "Opening your mailbox...");
  // show_status writes the session's formatted status_text into the pane, replacing what
  // set_status put there.
  window.session()->show_status();
  EXPECT_EQ(window.status_pane_text().toStdString(), window.session()->status_text());

  // The gauge: text only when the whole percentage changes; out-of-range
  // fractions change nothing but become the last fraction.
  struct Step {
    float fraction;
    const char* text;
    int percent;
  } steps[] = {
      {0.25f, "      25%", 25}, {0.999f, "      99%", 99}, {1.0f, "      100%", 100},
      {1.5f, "      100%", 100}, {-0.1f, "      100%", 100}, {0.5f, "      50%", 50},
  };
  for (const Step& s : steps) {
    window.set_progress(s.fraction);
    EXPECT_EQ(window.gauge_pane_text().toStdString(), s.text) << s.fraction;
    EXPECT_EQ(window.status_bar()->percent(), s.percent) << s.fraction;
    EXPECT_EQ(MivoMenuWindow::last_progress_fraction(), s.fraction);
  }
  // Progress by count against the total.
  window.begin_busy_with_total(8);
  EXPECT_EQ(window.progress_total(), 8);
  window.set_progress_count(2);
  EXPECT_EQ(window.gauge_pane_text().toStdString(), "      25%");
  window.set_progress_count(0);
  EXPECT_EQ(window.status_bar()->percent(), 0);
  window.set_progress_count(6);
  EXPECT_EQ(window.status_bar()->percent(), 75);
  EXPECT_NE(mivo_test::save_screenshot(&window, "mailbox_window_gauge"), "");
  // Ending the busy state resets the total to -1 and the gauge to 0.
  window.end_busy();
  EXPECT_EQ(window.progress_total(), -1);
  EXPECT_EQ(window.status_bar()->percent(), 0);
}

TEST_F(MailboxWindow, BusyStateIsCounted) {
  MivoMenuWindow window("Mail_View");
  window.initialize();
  EXPECT_FALSE(window.busy());

  // The ternary avoids dereferencing a null override cursor. With no override, ArrowCursor makes
  // the check fail.
  window.begin_busy();  // the outer operation
  EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
            Qt::WaitCursor);
  // Busy state is a depth count. After one begin_busy and one begin_busy_with_total, a single
  // end_busy leaves depth 1, so the wait cursor stays.
  window.begin_busy_with_total(10);  // an inner one
  window.end_busy();
  EXPECT_TRUE(window.busy()) << "the inner end must not end the outer operation";
  EXPECT_NE(QApplication::overrideCursor(), nullptr);

  // While busy: close requests, timer ticks and handlers are ignored.
  window.start_timer();
  // With no configured interval, the timer runs at 300 s, which is 300000 ms.
  EXPECT_EQ(window.timer_period_ms(), 300000);
  ASSERT_TRUE(window.timer_running());
  window.set_status("before");
  // sendEvent delivers the tick at once, with the window's own timer ID, so its effect (here none)
  // can be checked on the next line.
  QTimerEvent tick(window.timer_id());
  QApplication::sendEvent(&window, &tick);
  EXPECT_STREQ(window.last_status(), "before") << "a tick while busy checks nothing";
  window.show();
  // A close request while busy is refused, and the window stays shown.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());

  window.end_busy();
  EXPECT_FALSE(window.busy());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // An unmatched end_busy leaves the depth at 0 rather than going negative. The begin that follows
  // still makes the window busy.
  window.end_busy();  // one end too many does not go below zero
  EXPECT_EQ(window.busy_depth(), 0);
  window.begin_busy();
  EXPECT_TRUE(window.busy());
  window.end_busy();

  // The blinking cursor alternates the two frames while busy.
  window.begin_busy_keep_cursor();
  // begin_busy_keep_cursor marks the window busy without setting an override cursor. The blinking
  // below is what sets one.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  const int phase = MivoMenuWindow::busy_cursor_phase();
  // The frame a phase shows, as the pixels of the cursor in use.
  const auto frame = [](int shown_phase) {
    // Phase 1 shows the second busy cursor image. Every other phase shows the first.
    return busy_cursor(shown_phase == 1 ? icon_id::busy_cursor_2 : icon_id::busy_cursor_1).pixmap().toImage();
  };
  // Each blink flips the phase, so two blinks return to the starting phase. Each time, the
  // override cursor's pixels must match the frame for the current phase.
  window.blink_cursor();
  EXPECT_NE(MivoMenuWindow::busy_cursor_phase(), phase);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->pixmap().toImage(), frame(MivoMenuWindow::busy_cursor_phase()));
  window.blink_cursor();
  EXPECT_EQ(MivoMenuWindow::busy_cursor_phase(), phase);
  EXPECT_EQ(QApplication::overrideCursor()->pixmap().toImage(), frame(phase));
  // The two frames must differ, or the pixel comparisons above would prove nothing.
  EXPECT_NE(frame(0), frame(1));
  window.blink_cursor();
  EXPECT_EQ(QApplication::overrideCursor()->pixmap().toImage(), frame(MivoMenuWindow::busy_cursor_phase()));
  window.end_busy();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  window.stop_timer();
  EXPECT_FALSE(window.timer_running());
}

TEST_F(MailboxWindow, ChangeFontsAppliesOnlyAMadeFont) {
  MivoMenuWindow window("Mail_View");
  window.initialize();
  QFont chosen("Monospace");
  chosen.setPixelSize(15);
  // A 15-pixel font is stored in the description with height -15.
  ASSERT_TRUE(window.apply_list_font(chosen));
  EXPECT_EQ(window.list()->font().pixelSize(), 15);
  EXPECT_EQ(MivoMenuWindow::list_font_description().height, -15);
  // Written to "MSLFont" and read back the same.
  ListFontDescription read;
  // The description is read back from the "MSLFont" key of the settings. It must equal both the
  // live description and the saved copy.
  MivoMenuWindow::read_list_font("MSLFont", read);
  EXPECT_EQ(read.height, -15);
  EXPECT_EQ(read.face_name, MivoMenuWindow::list_font_description().face_name);
  EXPECT_EQ(MivoMenuWindow::saved_list_font_description(), MivoMenuWindow::list_font_description());

  // A font that cannot be made changes neither the list nor the settings.
  QFont none;
  // A font with an empty family cannot be applied. The list keeps its 15-pixel font, and the
  // stored description still equals the one read before.
  none.setFamily("");
  EXPECT_FALSE(window.apply_list_font(none));
  EXPECT_EQ(window.list()->font().pixelSize(), 15);
  ListFontDescription again;
  MivoMenuWindow::read_list_font("MSLFont", again);
  EXPECT_EQ(again, read);
}

TEST_F(MailboxWindow, ClosingAsksOnlyForThePrimaryWindow) {
  mivo_test::DialogAnswers answers;
  MivoMenuWindow window("Mail_View");
  window.set_primary(true);
  window.initialize();
  window.show();
  // "ExitConfirm" is on: No keeps the window open.
  answers.answer(BoxAnswer::no);
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Do you really want to exit Mivo?"}));

  // Another mailbox window closes without a question and is destroyed.
  QPointer<MivoMenuWindow> other = new MivoMenuWindow("Mail_View");
  other->initialize();
  other->show();
  EXPECT_TRUE(other->close());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(other.isNull());
  // Only the primary window's question was asked. The second window closed without a box.
  EXPECT_EQ(answers.asked().size(), 1u);
}

// Help > Contents on a desktop with no browser says so instead of nothing.
TEST_F(MailboxWindow, HelpWithoutABrowserSaysSoInABox) {
  mivo_test::DialogAnswers answers;
  MivoMenuWindow window("Mail_View");
  window.set_primary(true);
  window.initialize();
  // The variable is static so that the lambdas can write it without capturing anything.
  static QString opened;
  for (const bool browser : {true, false}) {
    SCOPED_TRACE(browser ? "browser" : "no browser");
    opened.clear();
    if (browser)
      MivoMenuWindow::set_help_opener([](const QString& page) { return opened = page, true; });
    else
      MivoMenuWindow::set_help_opener([](const QString& page) { return opened = page, false; });
    const size_t before = answers.asked().size();
    if (!browser) answers.answer(BoxAnswer::ok);
    window.action(mbw_id::help_contents)->trigger();
    // The page opened must end with "mivo-help.html#" followed by its own anchor, whatever that
    // anchor is.
    EXPECT_TRUE(opened.endsWith("mivo-help.html#" + opened.section('#', 1))) << opened.toStdString();
    // A box appears only when the opener returns false. In that case its text must begin with the
    // no-browser sentence.
    ASSERT_EQ(answers.asked().size(), before + (browser ? 0 : 1));
    if (!browser) EXPECT_EQ(answers.asked().back().text.rfind("No web browser was found to show the help.", 0), 0u);
  }
  MivoMenuWindow::set_help_opener(nullptr);
}

TEST_F(MailboxWindow, OneLostConnectionBoxAtATime) {
  mivo_test::DialogAnswers answers;
  MivoMenuWindow window("Mail_View");
  window.initialize();
  answers.answer(BoxAnswer::ok);
  // connection_lost must show one stop-and-OK box. The queued OK answer closes it.
  window.connection_lost(window.session());
  ASSERT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(answers.asked()[0].kind, BoxKind::stop_ok);
  EXPECT_EQ(answers.asked()[0].text,
            "The connection to your mail server has been lost.\n\n"
            "  Recording changes until connection can be reestablished.");
}

TEST_F(MailboxWindow, RemoveCacheKeepsTheFilesUnlessTheCacheWasDropped) {
  mivo_test::DialogAnswers answers;
  MivoMenuWindow window("Mail_View");
  window.initialize();
  const std::string mailbox = window.session()->mailbox;
  ASSERT_FALSE(mailbox.empty());
  const std::string cache = dir_.file("inbox.cache");
  const std::string record = dir_.file("inbox.record");
  std::ofstream(cache) << "cache";
  std::ofstream(record) << "recorded changes";
  // The CACHE and RECORD entries are keyed by the session's mailbox name in the settings file. The
  // command looks these up.
  const std::string ini = settings_file_path();
  ASSERT_TRUE(ini_write_profile_string(ini, "CACHE", mailbox, cache));
  ASSERT_TRUE(ini_write_profile_string(ini, "RECORD", mailbox, record));

  // No: nothing happens.
  answers.answer(BoxAnswer::no);
  window.on_command_id(mbw_id::remove_cache);
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Do you really want to remove cache?"}));
  EXPECT_EQ(answers.asked()[0].caption, "Brevanta Internet Mail Client");
  EXPECT_TRUE(std::filesystem::exists(cache));

  // Yes, but the command could not drop the cache (no open mailbox): the
  // recorded changes and their keys stay.
  answers.answer(BoxAnswer::yes);
  // Yes is queued for the question, and any OK boxes that follow are accepted. Even so, both files
  // and the RECORD key survive.
  answers.answer_ok_boxes(true);
  window.on_command_id(mbw_id::remove_cache);
  EXPECT_TRUE(std::filesystem::exists(cache));
  EXPECT_TRUE(std::filesystem::exists(record));
  EXPECT_EQ(ini_read_profile_string(ini, "RECORD", mailbox, ""), record);

  // While busy the item does nothing at all.
  window.begin_busy();
  window.on_command_id(mbw_id::remove_cache);
  window.end_busy();
  EXPECT_EQ(answers.pending(), 0u);
}

TEST_F(MailboxWindow, ChangeFontsOffersOnlyFixedPitchFamiliesInItsOwnChooser) {
  mivo_test::DialogAnswers answers;
  MivoMenuWindow window("Mail_View");
  window.initialize();
  std::vector<QString> offered;
  // The callback inspects the font dialog and then always rejects it, so the list font is never
  // changed by this test.
  answers.answer_dialog([&](QDialog* dialog) {
    auto* fonts = qobject_cast<QFontDialog*>(dialog);
    if (!fonts) return static_cast<int>(QDialog::Rejected);
    EXPECT_TRUE(fonts->testOption(QFontDialog::MonospacedFonts));
    EXPECT_FALSE(fonts->testOption(QFontDialog::ProportionalFonts));
    // A desktop's own chooser would not apply the filter.
    EXPECT_TRUE(fonts->testOption(QFontDialog::DontUseNativeDialog));
    // The family list: the one whose rows are all font families.
    const QStringList families = QFontDatabase::families();
    // The dialog has several internal list views. The family list is taken to be the one whose
    // rows are all known font families, which the style and size lists fail.
    for (QListView* view : fonts->findChildren<QListView*>()) {
      QAbstractItemModel* model = view->model();
      if (!model || model->rowCount() == 0) continue;
      std::vector<QString> rows;
      for (int r = 0; r < model->rowCount(); ++r) rows.push_back(model->index(r, 0).data().toString());
      if (std::all_of(rows.begin(), rows.end(), [&](const QString& f) { return families.contains(f); }))
        offered = rows;
    }
    return static_cast<int>(QDialog::Rejected);
  });
  window.on_command_id(mbw_id::change_fonts);
  EXPECT_EQ(answers.asked().size(), 1u);
  // Every family offered must be fixed-pitch.
  for (const QString& family : offered)
    EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString() << " is proportional";
  // Whatever the machine's fonts, each fixed-pitch scalable family is there to choose.
  for (const QString& family : QFontDatabase::families())
    if (QFontDatabase::isFixedPitch(family) && QFontDatabase::isSmoothlyScalable(family) &&
        !QFontDatabase::isPrivateFamily(family))
      EXPECT_NE(std::find(offered.begin(), offered.end(), family), offered.end()) << family.toStdString();
}

TEST_F(MailboxWindow, ChangeFontsIgnoresASecondRequestWhileTheDialogIsOpen) {
  mivo_test::DialogAnswers answers;
  MivoMenuWindow window("Mail_View");
  window.initialize();
  QFont chosen("Monospace");
  chosen.setPointSize(17);
  QFont picked;
  answers.accept_dialog([&](QDialog* dialog) {
    // This call re-enters Change Fonts while the dialog is still open. The asked count of 1 below
    // shows it opened no second dialog.
    window.on_command_id(mbw_id::change_fonts);  // a second request: no second dialog
    auto* fonts = qobject_cast<QFontDialog*>(dialog);
    ASSERT_NE(fonts, nullptr);
    EXPECT_TRUE(fonts->testOption(QFontDialog::MonospacedFonts));
    // picked records the font the dialog settles on, because the family resolved for "Monospace"
    // depends on the machine.
    fonts->setCurrentFont(chosen);
    picked = fonts->currentFont();
  });
  window.on_command_id(mbw_id::change_fonts);
  EXPECT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(window.list()->font().family(), picked.family());
  EXPECT_EQ(window.list()->font().pointSize(), 17);
  ListFontDescription read;
  MivoMenuWindow::read_list_font("MSLFont", read);
  // The stored height is negative for the chosen font, and the saved description reads back equal
  // to the live one.
  EXPECT_LT(read.height, 0);
  EXPECT_EQ(read, MivoMenuWindow::list_font_description());

  // Cancel changes nothing; the dialog can be opened again afterwards.
  answers.reject_dialog();
  window.on_command_id(mbw_id::change_fonts);
  EXPECT_EQ(answers.asked().size(), 2u);
  EXPECT_EQ(window.list()->font().pointSize(), 17);
}

}  // namespace
