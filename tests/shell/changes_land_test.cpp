// Changes must land on the message the user chose, in the whole program against
// the private Dovecot: a move after another client expunged a message the
// program has not heard of yet.  Python's imaplib is the second client and
// reads what the server holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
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

std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\nSubject: " +
            s + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " + s + "\n\n";
  return text;
}

class ChangesLand : public ::testing::Test {
 protected:
  ChangesLand() { use_home(home.path()); }
  ~ChangesLand() override { session_forget_login(); }

  void start(const std::vector<MailFile>& files) {
    DovecotOptions options;
    options.files = files;
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    const std::string dir = home.path() + "/.config/mivo";
    fs_mkdir_all(dir, 0700);
    write_file(dir + "/MIVO4.INI", "[init]\nMailServer=" + server() +
                                       "\nInBox=INBOX\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n");
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(peer->port()); }
  std::string other(const std::string& commands) {
    auto r = run_other_client(peer->port(), peer->user(), peer->password(), commands, false);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // One run of the program, logged in; check runs once start-up is over, then Exit.
  void run_program(const std::function<void(MivoApp*, MivoMenuWindow*)>& check) {
    answers.accept_dialog(&type_test_password);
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
  static std::vector<std::string> row_subjects(MivoMenuWindow* w) {
    QApplication::processEvents();
    std::vector<std::string> rows;
    for (long r = 0; r < w->list()->count(); ++r) {
      std::string text = w->list()->item_text(r).toStdString();
      size_t at = text.rfind(' ');
      rows.push_back(at == std::string::npos ? text : text.substr(at + 1));
    }
    return rows;
  }

  void move_after_unannounced_expunge(
      const std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive, MailBoxesDialog* boxes)>& drop);


  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-changes-land"};
  std::unique_ptr<DovecotPeer> peer;
  DialogAnswers answers;
};

// Rows not drawn yet have no line and so no UID in the cache (the 50 newest of
// 1,100 are listed at once).  Another client expunges m0001, which the program
// has not heard of: the server tells of it in its answer to COPY, so a move of
// m0003 must mark the message it copied, by UID, and not m0004, which now has
// its number.  drop moves the selected row 2 (m0003) as the user does.
void ChangesLand::move_after_unannounced_expunge(
    const std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive, MailBoxesDialog* boxes)>& drop) {
  std::vector<std::string> subjects;
  for (int n = 1; n <= 1100; ++n) {
    char subject[8];
    std::snprintf(subject, sizeof subject, "m%04d", n);  // no subject holds another
    subjects.push_back(subject);
  }
  start({{"", "inbox", mbox(subjects)}, {"", "Archive", ""}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    w->command("Mailboxes")->run();
    MailBoxesDialog* boxes = w->mailboxes_dialog();
    ASSERT_NE(boxes, nullptr);
    boxes->action("{" + server() + "}/Archive");
    MivoMenuWindow* archive = boxes->last_opened_window();
    ASSERT_NE(archive, nullptr);
    boxes->directory_edit()->setText(QString::fromStdString(server() + ":/"));
    boxes->set_list_mode(0);  // lists every mailbox of the server's root

    ASSERT_EQ(mail_elt(s->stream, 3)->uid, 0u);
    other("select INBOX\nexpunge m0001\n");
    select_row(w, 2);
    drop(w, archive, boxes);
    EXPECT_EQ(w->status_pane_text().toStdString(), "Transfer completed");
    EXPECT_EQ(s->message_count, 1099);
    EXPECT_TRUE(elt_get(mail_elt(s->stream, 2), ELT_DELETED));
  });
  // What the server holds, leaving out the untouched messages of INBOX.
  std::string changed;
  std::istringstream lines(other("dump INBOX Archive\n"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Archive", 0) == 0 || line.find('\\') != std::string::npos) changed += line + "\n";
  EXPECT_EQ(changed, "INBOX m0003 \\Deleted\nArchive m0003\n");
}

TEST_F(ChangesLand, AMoveByADropOnAWindowAfterAnUnannouncedExpungeMarksTheMessageItCopied) {
  move_after_unannounced_expunge([](MivoMenuWindow* w, MivoMenuWindow* archive, MailBoxesDialog*) {
    archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
  });
}

TEST_F(ChangesLand, AMoveByADropOnTheMailboxesWindowAfterAnUnannouncedExpungeMarksTheMessageItCopied) {
  move_after_unannounced_expunge([](MivoMenuWindow* w, MivoMenuWindow*, MailBoxesDialog* boxes) {
    ASSERT_TRUE(boxes->select_row("Archive"));
    boxes->transfer_messages(DragRecord(DragRecord::messages, w->list()));
  });
}

}  // namespace

