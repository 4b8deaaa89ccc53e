// Mail that reaches the server while a view or a search runs in the whole
// program against the private Dovecot: Python's imaplib appends a message just
// before the view is listed, so the server announces it in the middle of the
// view's own searches (a server may announce new mail in its answer to any
// command). Whatever the view makes of it, the new-mail check after
// it must list the message exactly once, with deleted messages shown or hidden.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <string>

#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/main_commands.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// More than the window fetches headers for when it lists a view, so the
// view's searches go to the server rather than to the cached headers.
constexpr int kMessages = 60;
constexpr const char* kNewSubject = "message arrived meanwhile";

std::string inbox() {
  std::string box;
  for (int n = 1; n <= kMessages; ++n) {
    box += "From sender@example.org Mon Jan  5 10:00:00 2026\n";
    box += "From: Sender " + std::to_string(n) + " <sender@example.org>\nTo: testuser@example.org\n";
    box += "Subject: message " + std::to_string(n) + "\n";
    box += "Date: Mon, 5 Jan 2026 10:00:00 +0000\n\nBody " + std::to_string(n) + ".\n\n";
  }
  return box;
}

DovecotOptions inbox_options() {
  DovecotOptions options;
  options.files = {{"", "inbox", inbox()}};
  return options;
}

struct Case {
  const char* name;
  bool display_deleted;
  const char* expression;  // null: the All view by name
  bool narrow = false;     // intersected with the rows listed before, as "Again" does
};

const Case kCases[] = {
    {"AllViewDeletedShown", true, nullptr},
    {"AllViewDeletedHidden", false, nullptr},
    {"SearchDeletedShown", true, "SUBJECT message"},
    {"SearchDeletedHidden", false, "SUBJECT message"},
    {"NarrowedSearch", true, "SUBJECT message", true},
};

class NewMailDuringSearch : public ::testing::TestWithParam<Case> {
 protected:
  NewMailDuringSearch() { use_home(home.path()); }
  ~NewMailDuringSearch() override { session_forget_login(); }

  void append_by_second_client() {
    mivo_test::ProcessResult r =
        mivo_test::append_by_second_client(imap.port(), imap.user(), imap.password(), kNewSubject);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
    ASSERT_EQ(r.out, "OK\n");
  }

  int rows_with_new_subject(MsgScrollingList* list) {
    int n = 0;
    for (int r = 0; r < list->count(); ++r) n += list->item_text(r).toStdString().find(kNewSubject) != std::string::npos;
    return n;
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-new-mail-search"};
  DovecotPeer imap{inbox_options()};
  DialogAnswers answers;
};

TEST_P(NewMailDuringSearch, TheCheckAfterwardsListsTheNewMessageOnce) {
  const Case& c = GetParam();
  ASSERT_TRUE(imap.start()) << imap.error();
  const std::string dir = home.path() + "/.config/mivo";
  fs_mkdir_all(dir, 0700);
  write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(imap.port()) +
                                     "\nUsername=testuser\nDebug=0\nExitConfirm=0\nSaveCacheExit=0\nDisplayDeleted=" +
                                     (c.display_deleted ? "1" : "0") + "\n");
  answers.accept_dialog(&type_test_password);

  bool checked = false;
  when_started([&] {
    checked = true;
    MivoApp* app = mivo_app();
    ASSERT_NE(app, nullptr);
    MivoMenuWindow* window = app->primary_window();
    ASSERT_NE(window, nullptr);
    MsgScrollingList* list = window->list();
    MailSession* session = window->session();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(list->count(), kMessages);

    append_by_second_client();
    auto* search = dynamic_cast<SearchCmd*>(window->command("All"));
    ASSERT_NE(search, nullptr);
    if (c.expression) search->set_expression(c.expression);
    search->set_narrow(c.narrow);
    search->run_unguarded();
    search->set_narrow(false);
    // The server announced the message during the view's searches.
    EXPECT_EQ(session->message_count, kMessages + 1);

    window->check_mailbox();
    QApplication::processEvents();
    list->fetch_all_headers();
    EXPECT_EQ(list->count(), kMessages + 1);
    EXPECT_EQ(window->shown_lines(), kMessages + 1);
    EXPECT_EQ(rows_with_new_subject(list), 1);
    EXPECT_EQ(session->listed_total, kMessages + 1);
    save_screenshot(window, std::string("new_mail_during_search_") + c.name);
    app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Views, NewMailDuringSearch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
