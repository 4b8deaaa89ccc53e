// The application object without a mail server: server and in-box names, the
// server prompt, the outbox queue file at start-up, the busy guard, and the
// window lists that end the program.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/random.h"
#include "platform/user_full_name.h"
#include "shell/app/mivo_app.h"
#include "shell/app/server_dialog.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QLabel>
#include <QLineEdit>

using mivo_test::DialogAnswers;

namespace {

// Fixture for every test below: each test gets a fresh temporary home directory, so settings files
// and the queue file land there and not in the real home.
class AppTest : public ::testing::Test {
 protected:
  // use_home runs in the constructor body, after all members are built in declaration order, so
  // home already holds its temporary path.
  AppTest() { mivo_test::use_home(home.path()); }

  // The path is asked of outbox_queue_path on each call rather than stored, so it follows the home
  // that use_home set.
  std::string queue_file() { return outbox_queue_path(); }

  // Declared before home, so it is built first and destroyed last of the three members.
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_RUNTIME_DIR"}};
  mivo_test::TempDir home{"mivo-app"};
  // Tests tell answers beforehand how to answer boxes and dialogs, then read asked() for what was
  // shown, in order, with its text, kind and caption.
  DialogAnswers answers;
};

// ---- server and in-box names ----

struct NameCase {
  // A null pointer is its own case, apart from the empty string, because the setters take a C
  // string.
  const char* text;  // null: no text at all
  bool accepted;
  const char* box;   // the stop box shown when refused
};

// Ports are checked at both edges: "h:65535" is accepted, "h:0" and "h:65536" are refused, and so
// are an empty host or port, letters in the port, a second colon and a sign.
TEST_F(AppTest, MailServerNamesAreCheckedBeforeTheyAreTaken) {
  const NameCase cases[] = {
      {nullptr, false, "Mail server : User must supply server name."},
      {"", false, "Mail server : User must supply server name."},
      {"a{b", false, "\"{}\" and blanks Illegal in server name."},
      {"x}", false, "\"{}\" and blanks Illegal in server name."},
      {"mail example", false, "\"{}\" and blanks Illegal in server name."},
      {" mail.example", false, "\"{}\" and blanks Illegal in server name."},
      {"mail.example\t", false, "\"{}\" and blanks Illegal in server name."},
      {"h:143", true, nullptr},
      {"127.0.0.1:1", true, nullptr},
      {"h:65535", true, nullptr},
      {"h:0", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {"h:65536", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {"h:", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {":143", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {"h:14x", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {"h:1:2", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {"h:-5", false, "Server name: \"host\" or \"host:port\", port 1 to 65535."},
      {"mail.example", true, nullptr},
      {"127.0.0.1", true, nullptr},
  };
  MivoApp app;
  // Refusals raise a stop box, so OK answers are needed or the loop would wait on the first
  // refused case.
  answers.answer_ok_boxes(true);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    app.settings().mail_server.working = "before";
    // The count is taken before the call so each case sees only its own boxes: none when accepted,
    // exactly one when refused.
    size_t boxes = answers.asked().size();
    EXPECT_EQ(app.set_mail_server(c.text), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(app.mail_server(), c.text);
      EXPECT_EQ(answers.asked().size(), boxes);
    } else {
      EXPECT_EQ(app.mail_server(), "before");
      ASSERT_EQ(answers.asked().size(), boxes + 1);
      // back() is this case's box, since the count rose by exactly one.
      EXPECT_EQ(answers.asked().back().text, c.box);
      EXPECT_EQ(answers.asked().back().kind, BoxKind::stop_ok);
    }
  }
}

// INBOX is matched in any letter case; any other name must start with '/' and not end with one, so
// "/" alone fails on the trailing slash, not as a relative name.
TEST_F(AppTest, InBoxIsInboxInAnyCaseOrAnAbsolutePathToAFile) {
  const NameCase cases[] = {
      {nullptr, false, "In Box : empty name illegal"},
      {"", false, "In Box : empty name illegal"},
      {"INBOX", true, nullptr},
      {"inbox", true, nullptr},
      {"InBoX", true, nullptr},
      {"/home/me/mail/in", true, nullptr},
      {"/a", true, nullptr},
      {"a/b", false, "In Box: full directory path must begin with a '/'"},
      {"Archive", false, "In Box: full directory path must begin with a '/'"},
      {"/a/", false, "In Box: Filename must not end with a '/'"},
      {"/", false, "In Box: Filename must not end with a '/'"},
  };
  MivoApp app;
  answers.answer_ok_boxes(true);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    app.settings().in_box.working = "before";
    size_t boxes = answers.asked().size();
    EXPECT_EQ(app.set_in_box(c.text), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(app.in_box(), c.text);
    } else {
      EXPECT_EQ(app.in_box(), "before");
      ASSERT_EQ(answers.asked().size(), boxes + 1);
      EXPECT_EQ(answers.asked().back().text, c.box);
    }
  }
}

// A directory at the settings path makes reading fail although the path exists; saving afterwards
// must leave it a directory and raise no second box.
TEST_F(AppTest, ASettingsFileThatCannotBeReadIsNeverOverwrittenWithDefaults) {
  MivoApp app;
  // A directory where the file should be: it exists, but cannot be read as one.
  ASSERT_TRUE(fs_mkdir_all(app.settings_path(), 0700));
  answers.answer_ok_boxes(true);
  app.load_settings();
  ASSERT_EQ(answers.asked().size(), 1u);
  // rfind with position 0 is a starts-with test: the message goes on with the path.
  EXPECT_EQ(answers.asked()[0].text.rfind("Could not read the settings in", 0), 0u);
  // Nothing was read, so the as-read value of the server stays empty.
  EXPECT_EQ(app.settings().mail_server.as_read, "");
  app.save_settings();
  EXPECT_TRUE(fs_is_directory(app.settings_path()));
  // Still one box: save_settings raised nothing more.
  EXPECT_EQ(answers.asked().size(), 1u);
}

// ---- the sender's name ----

// The passwd entry's full name, read here on its own: the comment field up to
// its first comma.
std::string passwd_full_name() {
  // getpwuid may return null and pw_gecos may be null; either gives an empty name.
  const passwd* entry = getpwuid(getuid());
  if (!entry || !entry->pw_gecos) return {};
  std::string name = entry->pw_gecos;
  // With no comma find gives npos, and substr(0, npos) keeps the whole field.
  name = name.substr(0, name.find(','));
  const size_t first = name.find_first_not_of(' ');
  // Trims blanks at both ends; an all-blank field gives npos and so an empty name, and " Ann
  // Example ,x" becomes " Ann Example " and then "Ann Example".
  return first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// A missing file and the name "My Full Name" both give the passwd name; any other name, even an
// explicitly empty one, is kept as written.
TEST_F(AppTest, AFullnameLeftAtItsDefaultBecomesTheSystemsNameOfTheUser) {
  struct Case {
    const char* file;  // the settings file's contents
    std::string full_name;
  };
  const Case cases[] = {
      {"", passwd_full_name()},
      {"[init]\nFullname=My Full Name\n", passwd_full_name()},
      {"[init]\nFullname=Ann Example\n", "Ann Example"},
      {"[init]\nFullname=\n", ""},
  };
  // Each case builds its own app and rewrites the file, so no case sees another's settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MivoApp app;
    ASSERT_TRUE(fs_mkdir_all(home.path() + "/.config/mivo", 0700));
    mivo_test::write_file(app.settings_path(), c.file);
    app.load_settings();
    app.apply_settings();
    EXPECT_EQ(app.full_name(), c.full_name);
  }
}

// gecos_full_name gets the same trimming cases as the helper above, then user_full_name is
// compared with the helper's own reading of the passwd entry.
TEST_F(AppTest, TheSystemsFullNameIsTheCommentFieldUpToItsFirstComma) {
  struct Case {
    const char* gecos;
    const char* name;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"Ann Example", "Ann Example"},
      {"Ann Example,Room 12,555-1234,,", "Ann Example"},
      {" Ann Example ,x", "Ann Example"},
      {",,,", ""},
      {"  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gecos ? c.gecos : "(null)");
    EXPECT_EQ(gecos_full_name(c.gecos), c.name);
  }
  EXPECT_EQ(user_full_name(), passwd_full_name());
}

// ---- the server prompt ----

void type_server(QDialog* dialog, const char* text) {
  // dynamic_cast gives null if the dialog shown is no ServerDialog; the ASSERT then returns from
  // this helper only, not from the test.
  auto* server = dynamic_cast<ServerDialog*>(dialog);
  ASSERT_NE(server, nullptr);
  server->edit()->setText(text);
}

// Answers are queued in the order they will be needed: the first prompt gets a name with a bad
// port, its stop box gets OK, the second prompt gets a good name, so three things are asked.
TEST_F(AppTest, AnEmptyServerIsAskedForUntilAGoodNameComesAndWrittenAtOnce) {
  MivoApp app;
  app.load_settings();
  app.apply_settings();
  // Spaces and a tab as the in-box, which must come out as INBOX.
  app.settings().in_box.working = " \t";
  answers.accept_dialog([](QDialog* d) { type_server(d, "bad:name"); });
  answers.answer(BoxAnswer::ok);
  answers.accept_dialog([](QDialog* d) {
    type_server(d, "imap.example:1143");
    mivo_test::save_screenshot(d, "server_dialog_with_port");
  });

  ASSERT_TRUE(app.ensure_mail_server());
  ASSERT_EQ(answers.asked().size(), 3u);
  EXPECT_TRUE(answers.asked()[0].dialog);
  EXPECT_EQ(answers.asked()[0].caption, "IMAP Server?");
  EXPECT_EQ(answers.asked()[1].text, "Server name: \"host\" or \"host:port\", port 1 to 65535.");
  EXPECT_EQ(app.mail_server(), "imap.example:1143");
  // Written before anything else happens, without the rest of the settings.
  EXPECT_EQ(ini_read_profile_string(app.settings_path(), "init", "MailServer", ""), "imap.example:1143");
  EXPECT_EQ(ini_read_profile_string(app.settings_path(), "init", "InBox", "(none)"), "(none)");
  // A blank in-box became INBOX.
  EXPECT_EQ(app.in_box(), "INBOX");
}

// reject_dialog cancels the server prompt; start-up must then fail, end the app, open no mailbox
// window and ask exactly one dialog.
TEST_F(AppTest, CancelInTheServerPromptEndsStartUpWithoutAskingAgain) {
  MivoApp app;
  app.create_primary_window();
  ASSERT_NE(app.primary_window(), nullptr);
  answers.answer_ok_boxes(true);
  answers.reject_dialog();

  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(app.ended());
  EXPECT_TRUE(app.mailbox_windows().empty());
  size_t dialogs = 0;
  // dialog is summed as 0 or 1 to count dialogs among everything asked.
  for (const auto& asked : answers.asked()) dialogs += asked.dialog;
  EXPECT_EQ(dialogs, 1u);
  // Nothing was chosen, so nothing was written.
  EXPECT_FALSE(fs_exists(app.settings_path()));
}

// store_fields takes the edit's text trimmed: "  mail.example.org " becomes "mail.example.org".
TEST_F(AppTest, ServerDialogLooksRight) {
  ServerDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "IMAP Server?");
  EXPECT_EQ(dialog.server, "");
  dialog.edit()->setText("  mail.example.org ");
  dialog.store_fields();
  EXPECT_EQ(dialog.server, "mail.example.org");
  mivo_test::save_screenshot(&dialog, "server_dialog");
}

// ---- the outbox queue file ----

TEST_F(AppTest, AMissingQueueFileStartsAsAnEmptyQueue) {
  // With no file on disk, opening creates one holding an empty queue; head() of -1 means no entry.
  MivoApp app;
  app.open_outgoing_queue();
  ASSERT_NE(app.outbox(), nullptr);
  EXPECT_EQ(app.outbox()->has_entries(), 0);
  EXPECT_EQ(app.outbox()->head(), -1);
  EXPECT_TRUE(fs_exists(queue_file()));
  // Only the permission bits are compared, masked with 0777.
  EXPECT_EQ(fs_stat(queue_file()).mode & 0777, 0600u);
}

TEST_F(AppTest, AQueueHoldingMailIsLeftUntouched) {
  // The fixture holds one queued message; after shut_down the file must hold the same bytes and no
  // box must have been shown.
  std::string golden = mivo_test::read_file(std::string(MIVO_FIXTURES_DIR) + "/outbox/mivopend.usr");
  mivo_test::write_file(queue_file(), golden);
  {
    // Scoped in its own block so this manager is destroyed before the app opens the same file; a
    // queue held open by another manager is not used, as a later test shows.
    RWMailFileManager check(queue_file());
    ASSERT_EQ(check.has_entries(), 1);
  }
  MivoApp app;
  app.open_outgoing_queue();
  ASSERT_NE(app.outbox(), nullptr);
  EXPECT_EQ(app.outbox()->has_entries(), 1);
  app.shut_down();
  EXPECT_EQ(mivo_test::read_file(queue_file()), golden);
  EXPECT_TRUE(answers.asked().empty());
}

// allocate(4000) and flush grow the file while the queue keeps no entry; after the app opens and
// shuts down the queue the file must be smaller than that.
TEST_F(AppTest, AnExistingEmptyQueueIsStartedAfresh) {
  {
    // An empty queue whose file grew: a message was queued and sent again.
    RWMailFileManager queue(queue_file());
    ASSERT_TRUE(queue.usable());
    ASSERT_NE(queue.allocate(4000), -1);
    ASSERT_TRUE(queue.flush());
  }
  // Measured after the block ends, so the flushed growth is counted.
  int64_t grown = fs_stat(queue_file()).size;
  MivoApp app;
  app.open_outgoing_queue();
  ASSERT_NE(app.outbox(), nullptr);
  EXPECT_EQ(app.outbox()->has_entries(), 0);
  app.shut_down();
  EXPECT_LT(fs_stat(queue_file()).size, grown);
}

TEST_F(AppTest, ADamagedQueueIsSetAsideAndTheUserTold) {
  // 600 bytes the queue is expected to refuse as damaged; they must survive unchanged in the
  // ".bad" copy.
  const std::string junk(600, '\x7f');
  mivo_test::write_file(queue_file(), junk);
  MivoApp app;
  answers.answer_ok_boxes(true);
  app.open_outgoing_queue();

  ASSERT_EQ(answers.asked().size(), 1u);
  // The box must name the ".bad" copy; the streamed text shows the whole message if it does not.
  EXPECT_NE(answers.asked()[0].text.find(queue_file() + ".bad"), std::string::npos)
      << answers.asked()[0].text;
  // The old bytes are kept, and a new empty queue works in their place.
  EXPECT_EQ(mivo_test::read_file(queue_file() + ".bad"), junk);
  ASSERT_NE(app.outbox(), nullptr);
  EXPECT_EQ(app.outbox()->has_entries(), 0);
}

TEST_F(AppTest, AQueueInUseElsewhereIsNeitherSetAsideNorUsed) {
  // other stays open for the whole test, so the app finds the file in use: no outbox, no ".bad"
  // copy and unchanged bytes.
  RWMailFileManager other(queue_file());
  ASSERT_TRUE(other.usable());
  std::string before = mivo_test::read_file(queue_file());
  MivoApp app;
  answers.answer_ok_boxes(true);
  app.open_outgoing_queue();

  EXPECT_EQ(app.outbox(), nullptr);
  ASSERT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(answers.asked()[0].text,
            "Could not open \"" + queue_file() + "\":\nOutgoing mail cannot be queued.");
  EXPECT_FALSE(fs_exists(queue_file() + ".bad"));
  EXPECT_EQ(mivo_test::read_file(queue_file()), before);
}

// ---- the busy guard and a lost connection ----

TEST_F(AppTest, CheckBusyWhileBusyRecordsTheNameAndLeavesALostConnectionPending) {
  MivoApp app;
  // Before any operation has been marked busy the recorded name is this fixed string.
  EXPECT_STREQ(app.busy_operation(), "(personne)");
  EXPECT_FALSE(app.check_busy("First::doit()"));
  app.set_busy(true);
  app.set_lost_connection(true);
  // While busy, check_busy answers true, records the caller's name and leaves the lost connection
  // pending; once not busy, the next check clears it.
  EXPECT_TRUE(app.check_busy("Second::doit()"));
  EXPECT_STREQ(app.busy_operation(), "Second::doit()");
  EXPECT_TRUE(app.lost_connection());
  app.set_busy(false);
  EXPECT_FALSE(app.check_busy("Third::doit()"));
  EXPECT_FALSE(app.lost_connection());
}

// Three windows: one whose session is marked lost, one whose stream is open and one never
// connected; a single check raises exactly one lost-connection box and clears the flag.
TEST_F(AppTest, ALostConnectionIsHandledOnceForEachWindowWhoseStreamIsClosed) {
  MivoApp app;
  auto* closed = new MivoMenuWindow("Mail_View");
  auto* open = new MivoMenuWindow("Other");
  auto* never = new MivoMenuWindow("Never");  // its connection was never made
  closed->initialize();
  open->initialize();
  never->initialize();
  ASSERT_NE(closed->session(), nullptr);
  ASSERT_NE(open->session(), nullptr);
  open->session()->offline_state.assume_stream_open(true);
  // What the library's report of the loss leaves on the session whose stream was open.
  closed->session()->offline_state.assume_connection_lost(true);
  app.set_lost_connection(true);
  answers.answer_ok_boxes(true);

  // Not busy, so this check handles the pending loss itself and answers false.
  EXPECT_FALSE(app.check_busy("MsgScrollingList::display_message()"));
  ASSERT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(answers.asked()[0].text.rfind("The connection to your mail server has been lost.", 0), 0u);
  EXPECT_FALSE(app.lost_connection());
  // Handled: the next check shows nothing.
  EXPECT_FALSE(app.check_busy("again"));
  EXPECT_EQ(answers.asked().size(), 1u);
  open->session()->offline_state.assume_stream_open(false);
  app.shut_down();
}

// ---- the window lists and the end of the program ----

TEST_F(AppTest, TheProgramEndsWhenBothWindowListsAreEmptyWhicheverGoesLast) {
  // The first window made becomes the primary one; the program ends only when both the mailbox
  // list and the compose list are empty, and ending saves the settings.
  MivoApp app;
  auto* first = new MivoMenuWindow("Mail_View");
  auto* second = new MivoMenuWindow("Second");
  EXPECT_EQ(app.primary_window(), first);
  ASSERT_EQ(app.mailbox_windows().size(), 2u);
  int compose_token = 0;
  // The address of a local int serves as the compose window's identity in the list.
  auto* compose = reinterpret_cast<SendMsgWindow*>(&compose_token);
  app.add_compose_window(compose);

  // A window that is not in the list changes nothing.
  app.remove_mailbox_window(reinterpret_cast<MivoMenuWindow*>(&compose_token));
  EXPECT_EQ(app.mailbox_windows().size(), 2u);

  // Deleting both windows empties the mailbox list, but the compose entry keeps the program
  // running and nothing is saved yet.
  delete second;
  delete first;
  EXPECT_TRUE(app.mailbox_windows().empty());
  EXPECT_FALSE(app.ended());
  EXPECT_FALSE(fs_exists(app.settings_path()));

  app.settings().mail_server.working = "kept.example";
  app.remove_compose_window(compose);
  EXPECT_TRUE(app.ended());
  // The save made on ending holds the server set just before the last window went.
  EXPECT_EQ(ini_read_profile_string(app.settings_path(), "init", "MailServer", ""), "kept.example");
  EXPECT_EQ(app.debug_window(), nullptr);
}

// Counts the writes of the settings saver.
int g_settings_writes = 0;
// Counts each call and still performs the real write, so the file read back afterwards is
// complete.
ssize_t counting_write(int fd, const void* data, size_t size) {
  ++g_settings_writes;
  return ::write(fd, data, size);
}

// Exit saves in the menu command and again as the program ends: the file is
// written once, and only when a setting changed.
TEST_F(AppTest, ExitWritesTheSettingsOnceAndOnlyWhenSomethingChanged) {
  // Run twice: unchanged, no write at all; with the interval changed, exactly one write although
  // on_exit and the ending both save; reading back gives 120 or the saved 300.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    MivoApp app;
    // Saved and reloaded first so what is in memory matches the file before the exit is counted.
    app.settings().mail_server.working = "kept.example";
    app.settings().exit_confirm = 0;
    // A name of the user's own: a default one is replaced at start-up, which is a change.
    app.settings().full_name = "Kept Name";
    app.save_settings();
    app.load_settings();
    app.apply_settings();
    if (changed) app.settings().interval = 120;
    // The counter and hook are set only after the setup saves, so only the exit's writes are
    // counted, and the hook is removed before reading back.
    g_settings_writes = 0;
    ini_set_write_function(counting_write);
    app.on_exit();
    // The last window going ends the program, which saves again.
    int compose_token = 0;
    auto* compose = reinterpret_cast<SendMsgWindow*>(&compose_token);
    app.add_compose_window(compose);
    app.remove_compose_window(compose);
    ini_set_write_function(nullptr);
    EXPECT_TRUE(app.ended());
    EXPECT_EQ(g_settings_writes, changed ? 1 : 0);
    EXPECT_EQ(ini_read_profile_int(app.settings_path(), "init", "Interval", 0), changed ? 120 : 300);
  }
}

// Sessions join the app's queue as they are built, the first being the send session; leaving the
// block destroys both and empties the queue.
TEST_F(AppTest, TheMailboxQueueKeepsSessionsOldestFirst) {
  MivoApp app;
  {
    MailSession a(nullptr, "INBOX");
    MailSession b(nullptr, "/tmp/x");
    ASSERT_EQ(app.mailbox_count(), 2);
    EXPECT_EQ(app.send_session(), &a);
    EXPECT_EQ(app.mailbox_queue()[1], &b);
  }
  EXPECT_EQ(app.mailbox_count(), 0);
  EXPECT_EQ(app.send_session(), nullptr);
  EXPECT_TRUE(app.all_sessions_recording());
}

// Two apps made within the same second must each draw a different first four values from
// random_next.
TEST_F(AppTest, TwoRunsStartedInTheSameSecondDrawDifferentRandomSeries) {
  // Message-IDs and MIME boundaries come from this series.
  std::vector<int32_t> first, second;
  {
    MivoApp app;
    for (int i = 0; i < 4; ++i) first.push_back(random_next());
  }
  {
    MivoApp app;
    for (int i = 0; i < 4; ++i) second.push_back(random_next());
  }
  EXPECT_NE(first, second);
}

TEST_F(AppTest, DequeueOfAnUnknownSessionOrViewerEndsTheProgram) {
  // The threadsafe style runs each death statement in a freshly started copy of the test program
  // instead of forking this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The app's own address was never enqueued, so dequeue_mailbox must end the program with this
  // message.
  EXPECT_DEATH(
      {
        MivoApp app;
        app.dequeue_mailbox(reinterpret_cast<MailSession*>(&app));
      },
      "dequeue_mailbox: queue corrupted");
  // One viewer is enqueued and a different pointer is dequeued, which must end the program with
  // this message.
  EXPECT_DEATH(
      {
        MivoApp app;
        int token = 0;
        app.enqueue_view(reinterpret_cast<ViewMsgWindow*>(&token));
        app.dequeue_view(reinterpret_cast<ViewMsgWindow*>(&app));
      },
      "BUG HALT in dequeue_view: queue corrupted");
}

// The dialog hook looks through every label for the version text; show_about must ask that one
// dialog and nothing more.
TEST_F(AppTest, AboutShowsTheVersionAndAsksNothingElse) {
  MivoApp app;
  bool seen = false;
  answers.accept_dialog([&](QDialog* dialog) {
    seen = true;
    mivo_test::save_screenshot(dialog, "about_dialog");
    bool has_version = false;
    // |= keeps the result true once any label matches.
    for (QLabel* label : dialog->findChildren<QLabel*>())
      has_version |= label->text().contains("V2.0 (97/03/03)");
    EXPECT_TRUE(has_version);
  });
  app.show_about();
  EXPECT_TRUE(seen);
  EXPECT_EQ(answers.asked().size(), 1u);
}

}  // namespace
