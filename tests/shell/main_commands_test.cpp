// The mailbox window's commands on the private Dovecot: what each view lists
// and says on the status line, delete, undelete and remove deleted mail
// reaching the server (checked by a second client), the busy guard refusing a
// command without changing anything, the stepping commands graying themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <ctime>
#include <string>
#include <vector>

#include "mailsession/session_offline.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/main_cache_ops.h"
#include "shell/commands/main_commands.h"
#include "shell/commands/main_views.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/viewer_mailbox_test.h"

namespace {

using viewer_test::MailboxOnDovecot;
using viewer_test::numbered_mbox;

// A Berkeley "From " line for a date, as the internal date of the message
// (English names under any locale, as every reader wants them).
std::string from_line(const std::tm& t) {
  // Indexed by tm_wday and tm_mon; the % 7 and % 12 keep an out-of-range field inside these
  // arrays.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char line[80];
  // The weekday is taken from tm_wday as given, not computed from the date, so a caller must set
  // it. %2d pads the day with a space, as in the asctime layout that mbox From lines follow.
  std::snprintf(line, sizeof line, "From sender@example.org %s %s %2d %02d:%02d:%02d %d\n", days[t.tm_wday % 7],
                months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return line;
}

// Builds one mbox message: the From line, fixed headers, then the status lines. Each status line
// ends in its own newline, so the added "\n" makes the blank line that ends the headers; with an
// empty status that "\n" alone is the blank line. The closing "\n\n" ends the body and separates
// it from the next message.
std::string message(const std::string& from, int n, const std::string& status) {
  return from + "From: Sender <sender@example.org>\nTo: testuser@example.org\nSubject: message " +
         std::to_string(n) + "\nDate: Mon, 5 Jan 2026 10:00:00 +0000\n" + status + "\nBody " +
         std::to_string(n) + ".\n\n";
}

// 1 seen, 2 unseen, 3 seen and answered, 4 deleted, 5 new and arrived today.
std::string flagged_mbox() {
  std::tm old{};
  // tm_year counts from 1900 and tm_mon from 0, so this is the day the Date header names. Nothing
  // normalizes the struct, so the weekday is set by hand too.
  old.tm_year = 126, old.tm_mon = 0, old.tm_mday = 5, old.tm_hour = 10, old.tm_wday = 1;
  const std::string old_from = from_line(old);
  // Message 5's From line uses the local time now, so the Today view finds it on whatever day the
  // test runs.
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  return message(old_from, 1, "Status: RO\n") + message(old_from, 2, "Status: O\n") +
         message(old_from, 3, "Status: RO\nX-Status: A\n") + message(old_from, 4, "Status: O\nX-Status: D\n") +
         message(from_line(today), 5, "");
}

class MainCommands : public MailboxOnDovecot {
 protected:
  // Looks a command up by name on the window. EXPECT_NE lets the test go on and report which name
  // was missing.
  Cmd* cmd(const char* name) {
    Cmd* c = window->command(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // last_status() may be null before anything was said, and that reads as an empty string.
  std::string status() { return window->last_status() ? window->last_status() : ""; }
  // Rows are zero-based list rows, not message numbers. Deselecting first makes the selection
  // exactly the rows given.
  void select_rows(std::initializer_list<long> rows) {
    list->deselect_all();
    for (long r : rows) list->select_row(r);
  }
};

// Each case runs a view as the menu would, then checks the listed message numbers, the window's
// view filter and the status line. Unseen also lists message 4, which is deleted but was never
// read.
TEST_F(MainCommands, EachViewListsItsMessagesAndSaysSoOnTheStatusLine) {
  open_mailbox(flagged_mbox());
  struct Case {
    const char* view;
    std::vector<long> listed;
    int filter;
    std::string status;
  } cases[] = {
      {"All", {1, 2, 3, 4, 5}, 100, "All (5) messages"},
      {"New", {5}, 3, "1 New messages"},
      {"Deleted", {4}, 1, "1 Deleted messages"},
      {"Undeleted", {1, 2, 3, 5}, 4, "4 Undeleted messages"},
      {"Unseen", {2, 4, 5}, 2, "3 Unread messages"},
      {"Today", {5}, 100, "1 Messages for today"},
      {"Answered", {3}, 100, "1 Answered messages"},
      {"Cached", {}, 100, "0 Cached messages"},
  };
  for (const Case& c : cases) {
    cmd(c.view)->run();  // as from the menu
    EXPECT_EQ(listed(), c.listed) << c.view;
    EXPECT_EQ(window->view_filter(), c.filter) << c.view;
    EXPECT_EQ(status(), "** Total messages: 5   Viewing: " + c.status) << c.view;
    EXPECT_FALSE(window->busy()) << c.view;
  }
  // The Deleted view offers Undelete only; the others Delete again.
  cmd("Deleted")->run();
  // On the Deleted view Delete is grayed and Undelete enabled; going back to All enables Delete
  // again.
  EXPECT_FALSE(cmd("Delete")->enabled());
  EXPECT_TRUE(cmd("Undelete")->enabled());
  cmd("All")->run();
  EXPECT_TRUE(cmd("Delete")->enabled());

  // A message whose text was shown is cached.
  show(2);
  // No text had been shown before, so Cached listed nothing; showing message 2 makes it the one
  // cached message.
  cmd("Cached")->run();
  EXPECT_EQ(listed(), std::vector<long>{2});
  EXPECT_EQ(status(), "** Total messages: 5   Viewing: 1 Cached messages");
  EXPECT_FALSE(mivo_test::save_screenshot(window, "main_commands_cached_view").empty());
}

// named_view_criteria turns a view name into search criteria. Today, in either case, becomes an ON
// search for the given day and sets the flag; other names pass through unchanged and clear it.
TEST_F(MainCommands, TodayBecomesAnOnSearchForTheDate) {
  std::tm day{};
  // tm_year counts from 1900 and tm_mon from 0, which gives the 5-Dec-1997 of the expected
  // criteria.
  day.tm_year = 97, day.tm_mon = 11, day.tm_mday = 5;
  struct Case {
    const char* name;
    std::string criteria;
    bool today;
  } cases[] = {
      {"Today", "ON 5-Dec-1997", true}, {"today", "ON 5-Dec-1997", true}, {"All", "All", false},
      {"Deleted", "Deleted", false},    {"Cached", "Cached", false},
  };
  for (const Case& c : cases) {
    // The flag starts opposite to the expected value, so each case proves the function wrote it.
    bool today = !c.today;
    EXPECT_EQ(named_view_criteria(c.name, day, &today), c.criteria) << c.name;
    EXPECT_EQ(today, c.today) << c.name;
  }
  // With a null flag pointer the criteria still follow the day: tm_year 101 gives 2001.
  day.tm_year = 101;
  EXPECT_EQ(named_view_criteria("Today", day, nullptr), "ON 5-Dec-2001");
}

TEST_F(MainCommands, AViewWaitsForTheGuardFromTheMenuButRunsUnguardedForItsCaller) {
  open_mailbox(flagged_mbox());
  cmd("Deleted")->run();
  ASSERT_EQ(listed(), std::vector<long>{4});
  {
    // Another command holds the guard, so the menu run of All must leave the list, the filter and
    // Delete's enabled state as they were.
    DoitGuard other("SaveCacheCmd::doit()");
    ASSERT_TRUE(other.holds());
    Cmd* delete_cmd = cmd("Delete");
    set_last_undoable_cmd(nullptr);
    undo_cmd()->disable();
    const bool delete_was = delete_cmd->enabled();
    cmd("All")->run();
    EXPECT_EQ(listed(), std::vector<long>{4});  // nothing listed anew
    EXPECT_EQ(window->view_filter(), 1);
    EXPECT_EQ(delete_cmd->enabled(), delete_was);
    // The search window runs it while holding the guard itself.
    cmd("All")->run_unguarded();
    EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3, 4, 5}));
  }
}

TEST_F(MainCommands, DeleteUndeleteAndRemoveDeletedMailReachTheServer) {
  open_mailbox(numbered_mbox(5));
  select_rows({1, 3});  // messages 2 and 4
  cmd("Delete")->run();
  // server_search asks the server through the second client, so this shows the flags were stored
  // there and not only in the list.
  EXPECT_EQ(server_search("DELETED"), "2 4");
  // Delete records itself as the last undoable command and enables Undo; Undelete, below, clears
  // both.
  EXPECT_EQ(undo_cmd()->enabled(), true);
  EXPECT_EQ(last_undoable_cmd(), cmd("Delete"));
  EXPECT_EQ(status(), "** Total messages: 5   Viewing: All (5) messages");
  EXPECT_FALSE(window->busy());

  // Row 1 is message 2, so only message 4 stays deleted.
  select_rows({1});
  cmd("Undelete")->run();
  EXPECT_EQ(server_search("DELETED"), "4");
  EXPECT_FALSE(undo_cmd()->enabled());
  EXPECT_EQ(last_undoable_cmd(), nullptr);

  // Nothing selected: the list says so and the server is untouched.
  list->deselect_all();
  cmd("Delete")->run();
  EXPECT_EQ(server_search("DELETED"), "4");

  // Remove Deleted Mail: the server drops message 4, the list is rebuilt and renumbered.
  cmd("Save")->run();
  // Seen by the second client, message 5 has become number 4 after the server dropped the old 4,
  // as the Subject fetch below confirms.
  EXPECT_EQ(client("typ, data = c.search(None, 'ALL')\nprint(data[0].decode())"), "1 2 3 4\n");
  EXPECT_EQ(client("typ, data = c.fetch('4', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')\n"
                   "print(data[0][1].decode().strip())"),
            "Subject: message 5\n");
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(session->message_count, 4);
  EXPECT_EQ(status(), "** Total messages: 4   Viewing: All (4) messages");
  // Checked after the run, to show the removal finished and the window left its expunging state.
  EXPECT_FALSE(window->expunging());

  // Again with nothing deleted: the list stays as it is.
  cmd("Save")->run();
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(client("typ, data = c.search(None, 'ALL')\nprint(data[0].decode())"), "1 2 3 4\n");
}

TEST_F(MainCommands, ACommandRefusedByTheGuardChangesNothing) {
  open_mailbox(numbered_mbox(3));
  select_rows({0});
  cmd("Undelete")->run();  // a command without undo ran last
  ASSERT_FALSE(undo_cmd()->enabled());
  ASSERT_EQ(last_undoable_cmd(), nullptr);
  // The status is kept, so a refused command that wrote to the status line would show up in the
  // comparison below.
  const std::string before = status();
  {
    // While this guard is held, each command below is refused, and every check after its run
    // compares against the state recorded above.
    DoitGuard other("SomeOtherCmd::doit()");
    const char* guarded[] = {"Delete", "DeleteNext", "Undelete", "Save", "SaveCache", "RemoveCache",
                             "FetchSelectAll", "Next", "Previous", "NewWindow", "Check"};
    for (const char* name : guarded) {
      cmd(name)->run();
      EXPECT_FALSE(undo_cmd()->enabled()) << name;
      EXPECT_EQ(last_undoable_cmd(), nullptr) << name;
      // A refused command is not left grayed, unlike Next and Previous while they run.
      EXPECT_TRUE(cmd(name)->enabled()) << name;
      EXPECT_FALSE(window->busy()) << name;
    }
    EXPECT_EQ(status(), before);
    // No viewer was opened, so NewWindow and the stepping commands showed nothing.
    EXPECT_EQ(window->viewers().size(), 0u);
  }
  // After the guard's scope: no flag reached the server, the list is whole, and Save, SaveCache
  // and RemoveCache left the session open.
  EXPECT_EQ(server_search("DELETED"), "");
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3}));
  EXPECT_TRUE(session->is_open());
}

// Records every state a command's binding shows.
class BindingRecorder : public CommandTarget {
 public:
  // Only the enabled argument is kept, one entry per call.
  void set_command_enabled(int, bool, bool enabled) override { states.push_back(enabled); }
  std::vector<bool> states;
};

TEST_F(MainCommands, NextAndPreviousAreGrayedWhileTheyShowTheMessage) {
  open_mailbox(numbered_mbox(4));
  select_rows({1});
  struct Case {
    const char* name;
    long shown;
  } cases[] = {{"Next", 3}, {"Next", 4}, {"Previous", 3}, {"DeleteNext", 4}};
  for (const Case& c : cases) {
    BindingRecorder recorder;
    // A fresh binding is made for each case, and its states are cleared after construction so only
    // what the run reports is compared.
    CmdBinding binding(cmd(c.name), false, 9999, &recorder);
    recorder.states.clear();
    cmd(c.name)->run();
    // The command grays itself while it shows the message, then enables itself again.
    EXPECT_EQ(recorder.states, (std::vector<bool>{false, true})) << c.name;
    ASSERT_NE(window->current_reusable_viewer(), nullptr) << c.name;
    EXPECT_EQ(window->current_reusable_viewer()->msgno(), c.shown) << c.name;
    EXPECT_TRUE(cmd(c.name)->enabled());
  }
  EXPECT_EQ(server_search("DELETED"), "3");  // Delete and Next deleted message 3
}

TEST_F(MainCommands, ViewShowsEachSelectedMessageInANewViewer) {
  open_mailbox(numbered_mbox(4));
  // Rows 0 and 2 are messages 1 and 3. Each gets its own viewer, none is the reusable one, and a
  // title joins the number and subject.
  select_rows({0, 2});
  cmd("NewWindow")->run();
  ASSERT_EQ(window->viewers().size(), 2u);
  EXPECT_EQ(window->viewers()[0]->msgno(), 1);
  EXPECT_EQ(window->viewers()[1]->msgno(), 3);
  EXPECT_EQ(window->current_reusable_viewer(), nullptr);
  EXPECT_EQ(window->viewers()[1]->windowTitle(), "[3] message 3");
}

TEST_F(MainCommands, SelectionCommandsAndTheNewMailCheck) {
  open_mailbox(numbered_mbox(3));
  std::vector<long> rows;
  cmd("SelectAllFetched")->run();
  // selected_rows fills the vector with zero-based rows and returns false when none are selected.
  EXPECT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows, (std::vector<long>{0, 1, 2}));
  cmd("ClearAll")->run();
  EXPECT_FALSE(list->selected_rows(rows));
  cmd("FetchSelectAll")->run();
  EXPECT_TRUE(list->selected_rows(rows));
  EXPECT_EQ(rows.size(), 3u);

  // A message appended by the second client arrives with Check.
  client("c.append('INBOX', None, None, b'From: x@example.org\\r\\nSubject: late\\r\\n\\r\\nLate.\\r\\n')");
  // Check picks up the message the second client appended, lists it as number 4 and says New mail.
  cmd("Check")->run();
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(status(), "New mail");
}

TEST_F(MainCommands, SaveCacheWritesTheCacheFileAndRemoveCacheReconnectsWithoutIt) {
  // The ini file is pointed into the test's home, so offline_stored_file below derives the cache
  // path from it there.
  abbreviating.ini = home.path() + "/MIVO4.INI";
  open_mailbox(numbered_mbox(2));
  auto* save_cache = dynamic_cast<SaveCacheCmd*>(cmd("SaveCache"));
  auto* remove_cache = dynamic_cast<RemoveCacheCmd*>(cmd("RemoveCache"));
  ASSERT_NE(save_cache, nullptr);
  ASSERT_NE(remove_cache, nullptr);
  save_cache->run();
  EXPECT_TRUE(save_cache->saved());
  const std::string cache = offline_stored_file(abbreviating.ini, "CACHE", session->mailbox);
  EXPECT_TRUE(offline_file_exists(cache)) << cache;
  // RemoveCache reconnects: the session is open again, online and not recording, and the same two
  // messages are listed.
  remove_cache->run();
  EXPECT_TRUE(remove_cache->removed());
  EXPECT_TRUE(session->is_open());
  EXPECT_FALSE(session->offline);
  EXPECT_FALSE(session->is_recording());
  EXPECT_EQ(listed(), (std::vector<long>{1, 2}));
  EXPECT_FALSE(window->busy());
}

// An offline start without cache: the window has a session but no stream.
class MainCommandsWithoutStream : public mivo_test::SessionLibraryTest {
 protected:
  // Builds and initializes the window without opening a mailbox, so it has a session whose stream
  // is not open.
  MainCommandsWithoutStream() {
    window = new MivoMenuWindow("Mail_View");
    window->initialize();
  }
  // The destructor body runs before the members are destroyed, so the answerer is still installed
  // while the window is deleted.
  ~MainCommandsWithoutStream() override { delete window; }
  mivo_test::DialogAnswers answers;  // any box asked would fail the test
  MivoMenuWindow* window = nullptr;
};

// With no stream, each command must list nothing, leave the window idle, raise no box and open no
// viewer.
TEST_F(MainCommandsWithoutStream, ViewsAndListCommandsDoNothingAndShowNoError) {
  ASSERT_FALSE(window->session()->is_open());
  const char* const commands[] = {"All", "Deleted", "Cached", "Delete", "Undelete", "Save",
                                  "Next", "Previous", "SelectAllFetched", "ClearAll", "NewWindow"};
  for (const char* name : commands) {
    Cmd* c = window->command(name);
    ASSERT_NE(c, nullptr) << name;
    c->run();
    EXPECT_EQ(window->list()->count(), 0) << name;
    EXPECT_FALSE(window->busy()) << name;
  }
  EXPECT_TRUE(answers.asked().empty());
  EXPECT_TRUE(window->viewers().empty());
}

}  // namespace
