// Mailbox names beyond ASCII in the Mailboxes window and the whole program, on the
// private Dovecot: names another client made (imaplib, with an encoder of its own)
// are shown in UTF-8 in the list and the window title; names typed in the window
// reach the server in modified UTF-7; every refused mailbox command says so in a
// box with the server's text; and a copy recorded offline into such a mailbox lands
// there at Connect.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;

// These four names are created by another client in start(); kSizes is not, and is typed into the
// window later.
const std::string kDrafts = "Entw\xC3\xBC" "rfe";                                    // Entwürfe
const std::string kTaipei = "\xE5\x8F\xB0\xE5\x8C\x97";                              // 台北
const std::string kArchive = "\xD7\x90\xD7\xA8\xD7\x9B\xD7\x99\xD7\x95\xD7\x9F";     // ארכיון
// Holds both spaces and an ampersand, which the modified UTF-7 form on the server must escape.
const std::string kSizes = "Gr\xC3\xB6\xC3\x9F" "e & Ma\xC3\x9F" "e";                // Größe & Maße

// Two messages in mbox form, with subjects m1 and m2; list row 0 is m1 and row 1 is m2, which is
// how later checks know which message was moved.
const char* const kInbox =
    "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\n"
    "Subject: m1\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody 1\n\n"
    "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\n"
    "Subject: m2\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody 2\n\n";

// The texts of the mailbox list in display order, with the "/" root as its first row.
std::vector<std::string> rows_of(MailBoxesDialog* dialog) {
  std::vector<std::string> rows;
  for (int i = 0; i < dialog->mailbox_list()->count(); ++i)
    rows.push_back(dialog->mailbox_list()->item(i)->text().toStdString());
  return rows;
}

class MailboxNamesWindow : public mivo_test::SessionLibraryTest {
 protected:
  // Home is redirected in the constructor, before any member reads configuration under it.
  MailboxNamesWindow() { mivo_test::use_home(home.path()); }
  ~MailboxNamesWindow() override {
    // The window is deleted before the app object it was created under is reset.
    delete window;
    mivo.reset();
  }

  void start() {
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    // A second client creates the mailboxes by their names, so the window only ever sees them as
    // the server stores them; "A&B" is plain ASCII but needs its ampersand escaped.
    other("create\t" + kDrafts + "\ncreate\t" + kTaipei + "\ncreate\t" + kArchive + "\ncreate\tA&B\n");
    mivo = std::make_unique<MivoApp>();
    mivo->settings().delete_on_copy = 0;
    window = new MivoMenuWindow("Mail_View");
    window->set_primary(true);
    window->initialize();
    // Queued before the open, so the login prompt the open raises is answered with the peer's
    // credentials.
    answers.ok(peer->user(), peer->password());
    window->session()->set_mailbox(name("INBOX").c_str());
    ASSERT_TRUE(window->session()->open(false, false, true));
    window->command("All")->run_unguarded();
    mivo->set_connected(true);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(peer->port()); }
  std::string name(const std::string& mailbox) const { return "{" + server() + "}" + mailbox; }
  std::string shown(const std::string& path) const { return server() + ":" + path; }
  // Runs the second client with newline-separated commands, fields split by tabs; a non-zero exit
  // fails the test but the output is still returned.
  std::string other(const std::string& commands) {
    auto r = mivo_test::run_names_client(peer->port(), peer->user(), peer->password(), commands);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // Opens the Mailboxes dialog listing every mailbox under the server's root, the state every test
  // below starts from.
  MailBoxesDialog* mailboxes() {
    window->command("Mailboxes")->run();
    MailBoxesDialog* dialog = window->mailboxes_dialog();
    dialog->all_radio()->setChecked(true);
    dialog->directory_edit()->setText(QString::fromStdString(shown("/")));
    dialog->list_mailboxes();
    return dialog;
  }
  // The answer is queued for the next dialog shown, which is taken to be the prompt, and its text
  // is typed there.
  void type_in_prompt(const std::string& text) {
    boxes.accept_dialog([text](QDialog* d) {
      static_cast<PromptDialog*>(d)->answer_edit()->setText(QString::fromStdString(text));
    });
  }

  // The listed variables are restored when the fixture ends.
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}};
  mivo_test::TempDir home{"mivo-mailbox-names"};
  mivo_test::DialogAnswers boxes;
  mivo_test::LoginAnswers answers;
  std::unique_ptr<DovecotPeer> peer;
  std::unique_ptr<MivoApp> mivo;
  MivoMenuWindow* window = nullptr;
};

TEST_F(MailboxNamesWindow, NamesAnotherClientMadeAreShownAndOpenedInUtf8) {
  start();
  MailBoxesDialog* dialog = mailboxes();
  // The second expected row is kDrafts spelled out in bytes; "A&B" shows with its ampersand
  // unescaped.
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "A&B", "Entw\xC3\xBC" "rfe", "INBOX", kArchive, kTaipei}));
  // Listing names outside ASCII raises no box.
  EXPECT_TRUE(boxes.asked().empty());
  EXPECT_NE(mivo_test::save_screenshot(dialog, "mailboxes_window_names_utf8"), "");

  ASSERT_TRUE(dialog->select_row(kArchive));
  dialog->on_open();
  MivoMenuWindow* opened = dialog->last_opened_window();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->session()->mailbox, name(kArchive));
  EXPECT_NE(opened->windowTitle().toStdString().find(kArchive), std::string::npos)
      << opened->windowTitle().toStdString();
  // The title must not contain the start of the Hebrew name's modified UTF-7 form, as the final
  // test's list output shows it.
  EXPECT_EQ(opened->windowTitle().toStdString().find("&BdA"), std::string::npos);
  EXPECT_NE(mivo_test::save_screenshot(opened, "mailbox_window_hebrew_title"), "");
  delete opened;

  ASSERT_TRUE(dialog->select_row("A&B"));
  dialog->on_open();
  opened = dialog->last_opened_window();
  ASSERT_NE(opened, nullptr);
  // The ASCII name with an ampersand opens online, under exactly the name given.
  EXPECT_FALSE(opened->session()->offline);
  EXPECT_EQ(opened->session()->mailbox, name("A&B"));
  delete opened;
}

TEST_F(MailboxNamesWindow, NamesTypedInTheWindowReachTheServerInModifiedUtf7) {
  start();
  boxes.answer_ok_boxes(true);
  MailBoxesDialog* dialog = mailboxes();
  type_in_prompt(shown("/" + kSizes));
  dialog->create_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Create mailbox succeeded");
  // Each list line is the server's encoded name, a tab and the decoded name; the typed name must
  // appear encoded, with its literal ampersand as "&-".
  EXPECT_NE(other("list\n").find("Gr&APYA3w-e &- Ma&AN8-e\t" + kSizes + "\n"), std::string::npos);
  EXPECT_NE(rows_of(dialog).size(), 0u);
  EXPECT_TRUE(dialog->select_row(kSizes));

  // The new mailbox was subscribed: the subscribed list shows it by its name.
  dialog->subscribed_radio()->setChecked(true);
  // Only the new mailbox is subscribed, so creating it in the window also subscribed it, while the
  // names the other client made are not.
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", kSizes}));

  // Messages dropped on it go there.
  dialog->all_radio()->setChecked(true);
  ASSERT_TRUE(dialog->select_row(kTaipei));
  {
    DragRecord record(DragRecord::messages, window->list());
    // Row 1 is m2, so the transfer into kTaipei is checked by finding exactly "m2" there.
    window->list()->select_row(1);
    dialog->transfer_messages(record);
  }
  EXPECT_EQ(window->status_pane_text().toStdString(), "Transfer completed");
  EXPECT_EQ(other("subjects\t" + kTaipei + "\n"), "m2\n");

  ASSERT_TRUE(dialog->select_row(kSizes));
  boxes.answer(BoxAnswer::yes);
  dialog->remove_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Remove mailbox succeeded");
  // The second client reports "missing" for a mailbox that no longer exists.
  EXPECT_EQ(other("count\t" + kSizes + "\n"), "missing\n");
}

// Each refused command of the window says so in a box that carries the reason.
TEST_F(MailboxNamesWindow, EveryRefusedMailboxCommandSaysSoInABoxWithTheServersText) {
  start();
  boxes.answer_ok_boxes(true);
  MailBoxesDialog* dialog = mailboxes();

  type_in_prompt(shown("/" + kDrafts));  // there already
  dialog->create_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Create mailbox failed");
  ASSERT_FALSE(boxes.asked().empty());
  const std::string create_box = boxes.asked().back().text;
  EXPECT_EQ(create_box.rfind("Create mailbox failed!\n", 0), 0u) << create_box;
  // "exists" is expected to come from the server's refusal text, not from the window's own
  // message.
  EXPECT_NE(create_box.find("exists"), std::string::npos) << create_box;

  // The other client removes a mailbox the list still shows.
  ASSERT_TRUE(dialog->select_row(kTaipei));
  // The deletion is made by the second client, by its encoded name, while the dialog still lists
  // it, so the window's remove reaches the server and is refused.
  mivo_test::run_python("import imaplib, sys\nc = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
                        "c.login(sys.argv[2], sys.argv[3])\nc.delete('&U,BTFw-')\n",
                        {std::to_string(peer->port()), peer->user(), peer->password()});
  // Answers the remove confirmation with yes, so the command is actually sent.
  boxes.answer(BoxAnswer::yes);
  dialog->remove_mailbox();
  const std::string remove_box = boxes.asked().back().text;
  EXPECT_EQ(remove_box.rfind("Remove mailbox failed!\n", 0), 0u) << remove_box;
  EXPECT_NE(remove_box.find("exist"), std::string::npos) << remove_box;

  ASSERT_TRUE(dialog->select_row(kArchive));
  dialog->subscribe();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Subscribed to " + shown("/" + kArchive));
  // The second subscribe of the same mailbox must raise exactly one box, carrying both the shown
  // path and the session name.
  const size_t asked = boxes.asked().size();
  dialog->subscribe();
  ASSERT_EQ(boxes.asked().size(), asked + 1);
  EXPECT_EQ(boxes.asked().back().text, "Could not subscribe to " + shown("/" + kArchive) +
                                           "\nAlready subscribed to mailbox " + name(kArchive));

  // kDrafts was never subscribed, so unsubscribing is refused.
  ASSERT_TRUE(dialog->select_row(kDrafts));
  dialog->unsubscribe();
  EXPECT_EQ(boxes.asked().back().text, "Could not unsubscribe to " + shown("/" + kDrafts) +
                                           "\nNot subscribed to mailbox " + name(kDrafts));

  // A name that is no UTF-8 at all (from a file or an argument) never reaches the server,
  // and the refusal the box would carry says why.
  session_clear_refusal();
  // The lone byte 0xFC cannot start a valid UTF-8 sequence, so the create must fail before
  // anything is sent.
  EXPECT_FALSE(window->session()->create_mailbox(name("Entw\xFCrfe").c_str()));
  EXPECT_NE(session_last_refusal().find("not valid UTF-8"), std::string::npos) << session_last_refusal();
  // No replacement character reached the server, so no lossy conversion of the name was sent
  // instead.
  EXPECT_EQ(other("list\n").find("Entw\xEF\xBF\xBD"), std::string::npos);
}

// The whole program: a copy recorded offline into a mailbox named beyond ASCII, found
// offline in the subscribed list, lands in it at Connect.
class MailboxNamesOffline : public ::testing::Test {
 protected:
  MailboxNamesOffline() { mivo_test::use_home(home.path()); }
  // Forgets the stored login so the next test's session must log in again.
  ~MailboxNamesOffline() override { session_forget_login(); }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  mivo_test::TempDir home{"mivo-names-offline"};
  std::unique_ptr<DovecotPeer> peer;
  mivo_test::DialogAnswers answers;
};

TEST_F(MailboxNamesOffline, ACopyRecordedIntoSuchAMailboxLandsThereAtConnect) {
  DovecotOptions options;
  options.files = {{"", "inbox", kInbox}};
  peer = std::make_unique<DovecotPeer>(std::move(options));
  ASSERT_TRUE(peer->start()) << peer->error();
  const auto other = [&](const std::string& commands) {
    auto r = mivo_test::run_names_client(peer->port(), peer->user(), peer->password(), commands);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  };
  other("create\t" + kArchive + "\n");
  const std::string server = "127.0.0.1:" + std::to_string(peer->port());
  const std::string dir = home.path() + "/.config/mivo";
  ASSERT_TRUE(fs_mkdir_all(dir, 0700));
  // Configures the program at start-up: the peer as mail server, INBOX as the in-box and the test
  // user's name.
  mivo_test::write_file(dir + "/MIVO4.INI", "[init]\nMailServer=" + server +
                                                "\nInBox=INBOX\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n"
                                                "DeleteOnCopy=0\n");
  answers.answer_ok_boxes(true);
  // The login dialog raised at program start is answered with the test password.
  answers.accept_dialog(&mivo_test::type_test_password);
  EXPECT_TRUE(mivo_test::run_program_then([&](MivoApp& app, MivoMenuWindow& w) {
    ASSERT_TRUE(app.connected());
    w.command("Mailboxes")->run();
    MailBoxesDialog* dialog = w.mailboxes_dialog();
    dialog->all_radio()->setChecked(true);
    dialog->directory_edit()->setText(QString::fromStdString(server + ":/"));
    dialog->list_mailboxes();
    ASSERT_TRUE(dialog->select_row(kArchive));
    dialog->subscribe();

    // Disconnecting puts the session into recording, where mailbox commands are recorded for
    // Connect instead of being sent.
    w.command("Disconnect")->run();
    ASSERT_TRUE(w.session()->is_recording());
    dialog->subscribed_radio()->setChecked(true);
    dialog->list_mailboxes();
    // The subscription made online is still listed offline, under its decoded name.
    EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", kArchive}));
    ASSERT_TRUE(dialog->select_row(kArchive));
    {
      DragRecord record(DragRecord::messages, w.list());
      w.list()->deselect_all();
      // Row 0 is m1, the message that must arrive at Connect.
      w.list()->select_row(0);
      dialog->transfer_messages(record);
    }
    EXPECT_EQ(w.status_pane_text().toStdString(), "Transfer recorded");
    // Recorded only: the server's mailbox is still empty.
    EXPECT_EQ(other("count\t" + kArchive + "\n"), "0\n");
    mivo_test::save_screenshot(dialog, "mailboxes_window_offline_hebrew");

    // Connect replays the recorded transfer.
    w.command("Connect")->run();
    EXPECT_TRUE(app.connected());
    EXPECT_FALSE(w.session()->is_recording());
  }));
  EXPECT_EQ(other("subjects\t" + kArchive + "\n"), "m1\n");
  // Exactly two mailboxes exist, the Hebrew one under its encoded form and INBOX, so replaying the
  // recorded name created no extra, wrongly encoded mailbox.
  EXPECT_EQ(other("list\n"), "&BdAF6AXbBdkF1QXf-\t" + kArchive + "\nINBOX\tINBOX\n");
}

}  // namespace
