// What the tests of changes landing on their messages share: the whole program
// run against a private Dovecot with its own home and settings, Python's
// imaplib as the second client that reads what the server holds, and the
// dialogs and boxes answered as a user would.
#pragma once
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

// A Berkeley mailbox of one short message per subject.
inline std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text +=
        "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: "
        "testuser@example.org\nSubject: " +
        s + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " + s + "\n\n";
  return text;
}

// "m0001" to "m<count>": no subject holds another.
inline std::vector<std::string> numbered_subjects(int count) {
  std::vector<std::string> subjects;
  for (int n = 1; n <= count; ++n) {
    char subject[12];
    std::snprintf(subject, sizeof subject, "m%04d", n);
    subjects.push_back(subject);
  }
  return subjects;
}

class ChangesLandFixture : public ::testing::Test {
 public:
  ChangesLandFixture() { use_home(home.path()); }
  ~ChangesLandFixture() override { session_forget_login(); }

  // Starts Dovecot with files; the program is set to reach it at program_port (0: directly).
  void start(const std::vector<MailFile>& files, int program_port = 0) {
    DovecotOptions options;
    options.files = files;
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    write_settings(program_port ? program_port : peer->port());
  }
  void write_settings(int port, const std::string& more = "") {
    port_ = port;
    const std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(port) +
                                       "\nInBox=INBOX\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n" +
                                       more);
  }
  // The server as the program names it.
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string other(const std::string& commands, bool list_boxes = false) {
    auto r = run_other_client(peer->port(), peer->user(), peer->password(), commands, list_boxes);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // One run of the program, logged in at start-up unless it starts offline; check runs once
  // start-up is over, then Exit.
  void run_program(const std::function<void(MivoApp*, MivoMenuWindow*)>& check, bool logs_in = true) {
    if (logs_in) answers.accept_dialog(&type_test_password);
    bool ran = false;
    when_started([&] {
      ran = true;
      MivoApp* app = mivo_app();
      ASSERT_NE(app, nullptr);
      if (MivoMenuWindow* window = app->primary_window()) check(app, window);
      app->on_exit();
    });
    EXPECT_EQ(mivo_run(), 0);
    EXPECT_TRUE(ran);
  }
  static void select_row(MivoMenuWindow* w, long row) {
    w->list()->deselect_all();
    w->list()->select_row(row);
  }
  // Opens a window on Archive through the Mailboxes window, which then lists every mailbox of
  // the server's root → the window on Archive (null on failure).
  MivoMenuWindow* open_archive(MivoMenuWindow* w) { return open_mailbox(w, "Archive"); }
  // The same for the server's mailbox name.
  MivoMenuWindow* open_mailbox(MivoMenuWindow* w, const std::string& name) {
    w->command("Mailboxes")->run();
    MailBoxesDialog* boxes = w->mailboxes_dialog();
    if (!boxes) return nullptr;
    boxes->action("{" + server() + "}/" + name);
    boxes->directory_edit()->setText(QString::fromStdString(server() + ":/"));
    boxes->set_list_mode(0);
    return boxes->last_opened_window();
  }
  // What INBOX and Archive hold, leaving out the untouched messages of INBOX.
  std::string changed_on_server() {
    std::string changed;
    std::istringstream lines(other("dump INBOX Archive\n"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Archive", 0) == 0 || line.find('\\') != std::string::npos) changed += line + "\n";
    return changed;
  }
  // Connect as the user does, typing the password again.
  void connect(MivoMenuWindow* w) {
    session_forget_login();
    answers.accept_dialog(&type_test_password);
    w->command("Connect")->run();
  }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-changes-land"};
  std::unique_ptr<DovecotPeer> peer;
  DialogAnswers answers;

 private:
  int port_ = 0;
};

}  // namespace mivo_test
