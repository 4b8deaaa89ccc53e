// The views window on the private Dovecot: the views file read into counted
// views and list lines (with and without "DisplayDeleted"), Display listing a
// view's messages, the counts following new mail and going offline, the list
// operations rewriting the file, a failed rewrite keeping the old file; a
// picture of the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <sys/stat.h>

#include "msgwindows/search/language/views_file.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/search_window_peer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;
using search_test::SearchWindows;

// A separator, a CR LF line, a view that does not parse, a last line without its LF.
const std::string stored_views =
    "Zara\x03" "FROM zara\n\x03separatorseparator\r\nUnread\x03UNSEEN\r\nBroken\x03" "FROM\nSmith\x03" "FROM smith";

std::string line(const std::string& name, const char* numbers) {
  std::string l = name;
  if (l.size() < 22) l.resize(22, ' ');
  return l + numbers;
}

class ViewsWindow : public SearchWindows {
 protected:
  void open_with_views(const std::string& file = stored_views) {
    mivo_test::use_home(home.path());
    write_file(views_path(), file);
    open();
  }
  std::vector<std::string> user_lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < v->user_list()->count(); ++i) out.push_back(v->user_list()->item(i)->text().toStdString());
    return out;
  }
  std::vector<std::string> default_lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < v->default_list()->count(); ++i)
      out.push_back(v->default_list()->item(i)->text().toStdString());
    return out;
  }
  void select_user(int row) {
    v->on_user_list_focus();
    v->user_list()->setCurrentRow(row);
  }
  void click(int id) { v->button(id)->click(); }
  // Appends a message from outside, without selecting the mailbox.
  void deliver(const std::string& text) {
    const std::string code =
        "import imaplib, sys\n"
        "c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "c.login(sys.argv[2], sys.argv[3])\n"
        "c.append('INBOX', None, None, sys.argv[4].encode())\n"
        "c.logout()\n";
    mivo_test::ProcessResult r =
        mivo_test::run_python(code, {std::to_string(peer->port()), peer->user(), peer->password(), text});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  }
  SavedSearchDialog* v = nullptr;
};

TEST_F(ViewsWindow, TheFileBecomesCountedViewsAndLines) {
  open_with_views();
  v = views();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->windowTitle(), "Views...");
  EXPECT_EQ(v->views_path(), views_path());
  ASSERT_EQ(v->user_views().size(), 5);
  EXPECT_TRUE(v->user_views().at(1)->separator);
  EXPECT_FALSE(v->user_views().find("Broken")->valid);
  EXPECT_EQ(v->user_views().find("Smith")->expression, "FROM smith");  // the last line kept whole
  // Zara 2 3 6, Unread 2 4 6, Smith 1; deleted are 5 and 6.
  EXPECT_EQ(user_lines(), (std::vector<std::string>{line("Zara", "    3 (2)"), std::string(42, '-'),
                                                    line("Unread", "    3 (3)"), line("Broken", "    0 (0)"),
                                                    line("Smith", "    1 (0)")}));
  EXPECT_EQ(default_lines(),
            (std::vector<std::string>{line("NOT IN VIEWS", "    1 (0)"), line("NEW", "    0 (0)")}));
  EXPECT_EQ(v->line_names(), (std::vector<std::string>{"Zara", "", "Unread", "Broken", "Smith"}));
  // The counts agree with what a second client finds.
  EXPECT_EQ(server_numbers("FROM zara").size(), 3u);
  EXPECT_EQ(server_numbers("UNSEEN").size(), 3u);
  // Up, Down, Delete, Add Separator and Edit wait for a user line.
  EXPECT_FALSE(v->button(SavedSearchDialog::id_up)->isEnabled());
  EXPECT_FALSE(v->menu_action(SavedSearchDialog::id_menu_edit)->isEnabled());
  v->show();
  EXPECT_FALSE(mivo_test::save_screenshot(v, "views_window").empty());
  EXPECT_TRUE(answers.box_texts().empty());

  // Another client reads message 2: once the mailbox has been checked, Update counts it read.
  client("c.store('2', '+FLAGS', '\\\\Seen')");
  window->check_mailbox();
  click(SavedSearchDialog::id_update);
  EXPECT_EQ(user_lines()[0], line("Zara", "    3 (1)"));
  EXPECT_EQ(user_lines()[2], line("Unread", "    2 (2)"));
}

TEST_F(ViewsWindow, OnceTheViewsAreCountedTheStatusLineDescribesTheWindowsViewAgain) {
  open_with_views();
  const auto status = [&] { return window->last_status() ? std::string(window->last_status()) : std::string(); };
  // Building the window counts every view; so does Update.
  for (const char* step : {"built", "updated"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "built") v = views();
    else click(SavedSearchDialog::id_update);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(status(), window->session()->status_text());
    EXPECT_NE(status().find("Total messages"), std::string::npos) << status();
    EXPECT_FALSE(window->busy());
  }
}

TEST_F(ViewsWindow, WithoutDisplayDeletedDeletedMessagesAreNotCounted) {
  open_with_views();
  mivo->settings().display_deleted = 0;
  v = views();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(user_lines(), (std::vector<std::string>{line("Zara", "    2 (1)"), std::string(42, '-'),
                                                    line("Unread", "    2 (2)"), line("Broken", "    0 (0)"),
                                                    line("Smith", "    1 (0)")}));
  // NOT IN VIEWS holds 1 and 5; 5 is deleted.
  EXPECT_EQ(default_lines()[0], line("NOT IN VIEWS", "    0 (0)"));
}

TEST_F(ViewsWindow, DisplayListsAViewOrItsUnreadMessages) {
  open_with_views();
  v = views();
  ASSERT_NE(v, nullptr);
  select_user(0);
  click(SavedSearchDialog::id_display);
  EXPECT_EQ(listed(), (std::vector<long>{2, 3, 6}));
  EXPECT_EQ(window->view_filter(), view_filter_code("Other"));
  EXPECT_STREQ(window->saved_view_name(), "Zara");
  v->menu_action(SavedSearchDialog::id_menu_display_unread)->trigger();
  EXPECT_EQ(listed(), (std::vector<long>{2, 6}));
  // A separator lists nothing new.
  select_user(1);
  click(SavedSearchDialog::id_display);
  EXPECT_EQ(listed(), (std::vector<long>{2, 6}));
  // The default list: NOT IN VIEWS, then NEW.
  v->on_default_list_focus();
  v->default_list()->setCurrentRow(0);
  click(SavedSearchDialog::id_display);
  EXPECT_EQ(listed(), (std::vector<long>{5}));
  EXPECT_STREQ(window->saved_view_name(), "NOT IN VIEWS");
  v->default_list()->setCurrentRow(1);
  click(SavedSearchDialog::id_display);
  EXPECT_EQ(listed(), std::vector<long>{});
  // The application guard holds Display back.
  select_user(0);
  mivo->set_busy(true);
  click(SavedSearchDialog::id_display);
  mivo->set_busy(false);
  EXPECT_EQ(listed(), std::vector<long>{});
}

TEST_F(ViewsWindow, NewMailAndGoingOfflineRecountTheViews) {
  open_with_views();
  v = views();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->auto_update_on());  // FastNet is on
  deliver("From: Zara <zara@example.org>\r\nTo: testuser@example.org\r\nSubject: invoice 43\r\n"
          "Date: Tue, 6 Jan 2026 10:00:00 +0000\r\n\r\nPay me.\r\n");
  window->check_mailbox();
  EXPECT_EQ(session->message_count, 7);
  EXPECT_EQ(user_lines()[0], line("Zara", "    4*(3)"));
  EXPECT_EQ(user_lines()[2], line("Unread", "    4*(4)"));
  EXPECT_EQ(default_lines()[1], line("NEW", "    1*(1)"));

  // Offline the views are counted from the cache.
  mivo->disconnect_all();
  ASSERT_TRUE(session->offline);
  v->auto_update(session, true);
  EXPECT_EQ(user_lines()[0].substr(22, 5), "    4");
  EXPECT_EQ(user_lines()[4], line("Smith", "    1 (0)"));

  // Mail that came meanwhile is counted once the window is online again.
  deliver("From: Zara <zara@example.org>\r\nTo: testuser@example.org\r\nSubject: while away\r\n"
          "Date: Wed, 7 Jan 2026 10:00:00 +0000\r\n\r\nStill there?\r\n");
  login.ok(peer->user(), peer->password());
  window->command("Connect")->run();
  ASSERT_FALSE(session->offline);
  EXPECT_EQ(session->message_count, 8);
  EXPECT_EQ(user_lines()[0].substr(0, 27), line("Zara", "    5"));
  EXPECT_EQ(user_lines()[4], line("Smith", "    1 (0)"));
}

TEST_F(ViewsWindow, ListOperationsRewriteTheFileAndEndsChangeNothing) {
  open_with_views("A\x03" "FROM smith\nB\x03" "FROM zara\nC\x03" "FROM nobody\n");
  v = views();
  ASSERT_NE(v, nullptr);
  select_user(0);
  EXPECT_TRUE(v->button(SavedSearchDialog::id_up)->isEnabled());
  // Up on the first view: no change, no rewrite (the file keeps its own bytes).
  write_file(views_path(), "A\x03" "FROM smith\r\nB\x03" "FROM zara\r\nC\x03" "FROM nobody\r\n");
  click(SavedSearchDialog::id_up);
  EXPECT_EQ(read_file(views_path()), "A\x03" "FROM smith\r\nB\x03" "FROM zara\r\nC\x03" "FROM nobody\r\n");
  click(SavedSearchDialog::id_down);
  EXPECT_EQ(read_file(views_path()), "B\x03" "FROM zara\nA\x03" "FROM smith\nC\x03" "FROM nobody\n");
  EXPECT_EQ(v->user_list()->currentRow(), 1);
  click(SavedSearchDialog::id_add_separator);  // before A
  EXPECT_EQ(read_file(views_path()),
            "B\x03" "FROM zara\n\x03separatorseparator\nA\x03" "FROM smith\nC\x03" "FROM nobody\n");
  EXPECT_EQ(v->user_list()->currentRow(), 2);
  select_user(3);
  click(SavedSearchDialog::id_down);  // the last view
  // Hide Empty hides C (0 messages); Delete on the separator line removes it.
  v->menu_action(SavedSearchDialog::id_menu_hide_empty)->trigger();
  EXPECT_TRUE(v->hide_empty());
  EXPECT_EQ(v->button(SavedSearchDialog::id_hide_empty)->text(), " Show Empty ");
  EXPECT_EQ(v->user_list()->count(), 3);
  select_user(1);
  click(SavedSearchDialog::id_delete);
  EXPECT_EQ(read_file(views_path()), "B\x03" "FROM zara\nA\x03" "FROM smith\nC\x03" "FROM nobody\n");
  EXPECT_EQ(v->line_names(), (std::vector<std::string>{"B", "A"}));
  // Up turns Hide Empty off first.
  select_user(1);
  click(SavedSearchDialog::id_up);
  EXPECT_FALSE(v->hide_empty());
  EXPECT_EQ(read_file(views_path()), "A\x03" "FROM smith\nB\x03" "FROM zara\nC\x03" "FROM nobody\n");
  EXPECT_TRUE(answers.box_texts().empty());

  // Edit hands the selected view to the search window.
  select_user(1);
  v->menu_action(SavedSearchDialog::id_menu_edit)->trigger();
  FindDialog* f = mivo->find_dialog();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->editing());
  EXPECT_EQ(f->edited_view(), v->user_views().find("B"));
  // The view goes while it is edited: saving the edit changes nothing.
  click(SavedSearchDialog::id_delete);
  f->on_save_edit();
  EXPECT_FALSE(f->editing());
  EXPECT_EQ(read_file(views_path()), "A\x03" "FROM smith\nC\x03" "FROM nobody\n");
}

TEST_F(ViewsWindow, AFailedRewriteKeepsTheOldFileAndSaysSo) {
  open_with_views("A\x03" "FROM smith\nB\x03" "FROM zara\n");
  v = views();
  ASSERT_NE(v, nullptr);
  // What stands where the temporary file goes can be neither removed nor replaced.
  const std::string temp = views_file_temp_path(views_path());
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
  write_file(temp + "/x", "x");
  select_user(0);
  click(SavedSearchDialog::id_delete);
  EXPECT_EQ(read_file(views_path()), "A\x03" "FROM smith\nB\x03" "FROM zara\n");
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_EQ(answers.box_texts()[0].rfind("Cannot save the views: Cannot remove " + temp, 0), 0u)
      << answers.box_texts()[0];
}

TEST_F(ViewsWindow, AnUnreadableFileIsReportedAndTheWindowStillBuilt) {
  mivo_test::use_home(home.path());
  ASSERT_EQ(::mkdir(views_path().c_str(), 0700), 0);  // a directory cannot be read as the file
  open();
  v = views();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{"Cannot open file " + views_path()});
  EXPECT_EQ(v->user_views().size(), 0);
  EXPECT_EQ(v->default_list()->count(), 2);
}

}  // namespace
