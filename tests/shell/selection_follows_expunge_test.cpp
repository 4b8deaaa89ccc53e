// A command that goes to the server for one selected message after another, in the
// whole program against the private Dovecot: Python's imaplib expunges messages
// below the selection (and one of it) before the command, unheard of, and the
// server tells the program in an answer inside the command, or while its question
// box is up. Every message after that is the selected one, not the one that took
// its number; the one expunged is passed over.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "msgwindows/viewer/view_msg_window.h"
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

// Message n has UID n and the subject "message n"; none is seen.
constexpr int kMessages = 15;
// The other client expunges two messages below the selection and its second message.
const std::vector<int> kSelected = {5, 8, 12};
const std::vector<int> kExpunged = {1, 2, 8};
// The selected messages still there.
const std::vector<int> kMeant = {5, 12};

std::string body_of(int n) { return "Body of message " + std::to_string(n) + "."; }

std::string inbox() {
  std::string box;
  for (int n = 1; n <= kMessages; ++n) {
    box += "From sender@example.org Mon Jan  5 10:00:00 2026\n";
    box += "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\n";
    box += "To: testuser@example.org\nSubject: message " + std::to_string(n) + "\n";
    box += "Date: Mon, 5 Jan 2026 10:00:00 +0000\n\n" + body_of(n) + "\n\n";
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
  const char* command;
  // The command asks before it acts on several messages: the box's own loop runs the check
  // the window was asked for soon, which hears the expunges.
  bool asks = false;
  // The subjects of the compose windows the command opens ("%d": each meant message).
  const char* composed = nullptr;
  // The meant messages are seen on the server afterwards, and only they (read, or their
  // text fetched to be forwarded); else none is.
  bool marks_seen = false;
  // Fetching: offline afterwards the meant messages' texts are read from the cache.
  bool caches = false;
};

const Case kCases[] = {
    {"Text", "Text", false, nullptr, false, true},
    {"TextAttachments", "TextAttachments", false, nullptr, false, true},
    {"DisplaySeveral", "NewWindow", false, nullptr, true},
    {"ReplyToSeveral", "ToSender", true, "Re: message %d"},
    {"ForwardSeveral", "Forward", true, "message %d (Fwd)", true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The number message n has once the expunges are heard.
long number_now(int n) {
  return n - std::count_if(kExpunged.begin(), kExpunged.end(), [n](int gone) { return gone < n; });
}

std::string subject_of(const char* format, int n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

class SelectionFollowsExpunge : public ::testing::TestWithParam<Case> {
 protected:
  SelectionFollowsExpunge() { use_home(home.path()); }
  ~SelectionFollowsExpunge() override { session_forget_login(); }

  std::string other_client(const std::string& commands) {
    ProcessResult r = run_uid_flag_client(imap.port(), imap.user(), imap.password(), commands);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }

  // The UIDs the server holds with \Seen.
  std::vector<int> seen_on_server() {
    std::vector<int> seen;
    std::istringstream lines(other_client("dump\n"));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\\Seen") != std::string::npos) seen.push_back(std::stoi(line));
    return seen;
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-selection-expunge"};
  DovecotPeer imap{inbox_options()};
  DialogAnswers answers;
};

TEST_P(SelectionFollowsExpunge, EachMessageIsTheOneSelected) {
  const Case& c = GetParam();
  ASSERT_TRUE(imap.start()) << imap.error();
  const std::string dir = home.path() + "/.config/mivo";
  fs_mkdir_all(dir, 0700);
  write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(imap.port()) +
                                     "\nUsername=testuser\nFullname=Test User\nMailHost=example.org"
                                     "\nDebug=0\nExitConfirm=0\nSaveCacheExit=0\n");
  answers.accept_dialog(&type_test_password);

  bool ran = false;
  std::vector<std::string> composed;
  std::vector<std::string> offline_texts;
  when_started([&] {
    ran = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* window = app ? app->primary_window() : nullptr;
    if (window) [&] {
      MsgScrollingList* list = window->list();
      ASSERT_NE(list, nullptr);
      QApplication::processEvents();
      list->fetch_all_headers();
      ASSERT_EQ(list->count(), kMessages);
      list->clear_selection();
      for (int m : kSelected) list->select_row(list->row(m));

      std::string expunges;
      for (int uid : kExpunged) expunges += "expunge " + std::to_string(uid) + "\n";
      other_client(expunges);
      if (c.asks) {
        // As a copy into this mailbox from another window asks.
        window->check_mailbox_soon();
        answers.answer_after_events(BoxAnswer::yes);
      }
      const size_t windows_before = app->compose_windows().size();
      Cmd* cmd = window->command(c.command);
      ASSERT_NE(cmd, nullptr);
      cmd->run();
      QApplication::processEvents();
      // The expunges were heard meanwhile.
      ASSERT_EQ(window->session()->message_count, kMessages - static_cast<int>(kExpunged.size()));
      for (size_t k = windows_before; k < app->compose_windows().size(); ++k)
        composed.push_back(app->compose_windows()[k]->get_subject());

      if (c.caches) {
        // What was fetched is what the cache holds: offline, the meant messages' texts are read
        // from it.
        window->command("Disconnect")->run();
        ASSERT_TRUE(window->session()->offline);
        for (int n : kMeant) {
          list->display_message(number_now(n), false, nullptr);
          ViewMsgWindow* viewer = window->current_reusable_viewer();
          ASSERT_NE(viewer, nullptr);
          offline_texts.push_back(viewer->body()->toPlainText().toStdString());
        }
      }
    }();
    if (app) {
      for (SendMsgWindow* w : std::vector<SendMsgWindow*>(app->compose_windows())) w->clear_message();
      app->on_exit();
    }
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(answers.pending(), 0u);

  std::vector<std::string> composed_meant;
  if (c.composed)
    for (int n : kMeant) composed_meant.push_back(subject_of(c.composed, n));
  EXPECT_EQ(composed, composed_meant);
  if (c.caches) {
    ASSERT_EQ(offline_texts.size(), kMeant.size());
    for (size_t k = 0; k < kMeant.size(); ++k)
      EXPECT_NE(offline_texts[k].find(body_of(kMeant[k])), std::string::npos) << offline_texts[k];
  }
  EXPECT_EQ(seen_on_server(), c.marks_seen ? kMeant : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Commands, SelectionFollowsExpunge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
