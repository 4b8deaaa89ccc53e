// The Mailboxes window of a mailbox window on the private Dovecot: listing all
// and subscribed mailboxes, navigating, creating, subscribing, removing,
// opening a mailbox in a new window (online and from its cache), the offline
// rules, and messages dropped on a mailbox. Python's imaplib checks the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/tools/mailboxes_dialog.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;

// Each message starts with an mbox "From " separator line, followed by a numbered Subject of the
// form "tag n". The seconds field appends n % 10 to "0", so it stays two digits even past nine
// messages. For example, n = 12 gives "10:00:02".
std::string mbox_of(int count, const std::string& tag) {
  std::string box;
  for (int n = 1; n <= count; ++n) {
    box += "From sender@example.org Mon Jan  5 10:00:00 2026\n";
    box += "From: Sender <sender@example.org>\nTo: testuser@example.org\n";
    box += "Subject: " + tag + " " + std::to_string(n) + "\n";
    box += "Date: Mon, 5 Jan 2026 10:00:0" + std::to_string(n % 10) + " +0000\n";
    box += "\nBody " + std::to_string(n) + ".\n\n";
  }
  return box;
}

// Returns the visible row texts in the list widget's display order.
std::vector<std::string> rows_of(MailBoxesDialog* dialog) {
  std::vector<std::string> rows;
  for (int i = 0; i < dialog->mailbox_list()->count(); ++i)
    rows.push_back(dialog->mailbox_list()->item(i)->text().toStdString());
  return rows;
}

// The constructor points the home directory at a temporary folder. env saves and restores the
// listed variables around each test. The destructor deletes the window first and then resets the
// MivoApp, so the window goes away while the application object still exists.
class MailboxesWindow : public mivo_test::SessionLibraryTest {
 protected:
  MailboxesWindow() { mivo_test::use_home(home.path()); }

  ~MailboxesWindow() override {
    delete window;
    mivo.reset();
  }

  // Only the mbox format gets the four seeded files. A maildir server starts empty and the test
  // creates its own mailboxes. The login answers are queued before open() because opening asks for
  // the user and password. INBOX is then opened, "All" is run and the app is marked connected.
  void start(mivo_test::MailFormat format = mivo_test::MailFormat::mbox) {
    DovecotOptions options;
    options.format = format;
    if (format == mivo_test::MailFormat::mbox)
      options.files = {{"", "inbox", mbox_of(3, "inbox")},
                       {"", "Archive/2024", mbox_of(1, "old")},
                       {"", "Archive/2025", mbox_of(1, "older")},
                       {"", "notes", mbox_of(1, "note")}};
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
    mivo = std::make_unique<MivoApp>();
    // With delete_on_copy at 0, dropped messages are copied and the source is left alone. One test
    // sets it to 1 instead.
    mivo->settings().delete_on_copy = 0;
    window = new MivoMenuWindow("Mail_View");
    window->set_primary(true);
    window->initialize();
    answers.ok(peer->user(), peer->password());
    window->session()->set_mailbox(name("INBOX").c_str());
    ASSERT_TRUE(window->session()->open(false, false, true));
    window->command("All")->run_unguarded();
    mivo->set_connected(true);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(peer->port()); }
  std::string name(const std::string& mailbox) const { return "{" + server() + "}" + mailbox; }
  std::string shown(const std::string& path) const { return server() + ":" + path; }

  // The owner's Mailboxes window through its command, listing the server's root.
  MailBoxesDialog* mailboxes(bool all = true) {
    // The radio choice is made first, and then the root directory is set and listed explicitly.
    window->command("Mailboxes")->run();
    MailBoxesDialog* dialog = window->mailboxes_dialog();
    if (all) dialog->all_radio()->setChecked(true);
    dialog->directory_edit()->setText(QString::fromStdString(shown("/")));
    dialog->list_mailboxes();
    return dialog;
  }
  // The script gets the port, user, password and one optional extra argument through sys.argv. A
  // non-zero exit fails the test, and the script's standard output is returned.
  std::string python(const std::string& code, const std::string& extra = "") {
    mivo_test::ProcessResult r = mivo_test::run_python(
        "import imaplib, sys\nc = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\nc.login(sys.argv[2], sys.argv[3])\n" +
            code + "\nc.logout()\n",
        {std::to_string(peer->port()), peer->user(), peer->password(), extra});
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // For each LIST reply, the name is the last space-separated field with its quotes stripped. The
  // names are sorted and joined with spaces, so callers check them by substring.
  std::string server_list() {
    return python("print(' '.join(sorted(d.decode().rsplit(' ', 1)[1].strip('\"') for d in c.list()[1])))");
  }
  // SELECT answers with the message count, and print adds the trailing newline that the
  // expectations include.
  std::string message_count(const std::string& mailbox) {
    return python("print(c.select(sys.argv[4])[1][0].decode())", mailbox);
  }

  // env is declared first, so it is built before the other members and destroyed after them.
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}};
  mivo_test::TempDir home{"mivo-mailboxes"};
  mivo_test::DialogAnswers boxes;
  mivo_test::LoginAnswers answers;
  std::unique_ptr<DovecotPeer> peer;
  std::unique_ptr<MivoApp> mivo;
  MivoMenuWindow* window = nullptr;
};

// At the server root the first row is "/". Open stays disabled until a row is selected. Opening
// "Archive/" enters it, and the "../" row returns to the root.
TEST_F(MailboxesWindow, ListsNavigatesAndOpensAMailboxInANewWindow) {
  start();
  MailBoxesDialog* dialog = mailboxes();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "MailBoxes...");
  EXPECT_EQ(dialog->size(), QSize(320, 400));
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "Archive/", "INBOX", "notes"}));
  EXPECT_FALSE(dialog->open_button()->isEnabled());
  EXPECT_NE(mivo_test::save_screenshot(dialog, "mailboxes_window_all"), "");

  ASSERT_TRUE(dialog->select_row("Archive/"));
  EXPECT_TRUE(dialog->open_button()->isEnabled());
  dialog->on_open();
  EXPECT_EQ(dialog->directory_edit()->text().toStdString(), shown("/Archive/"));
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"../", "2024", "2025"}));
  EXPECT_NE(mivo_test::save_screenshot(dialog, "mailboxes_window_archive"), "");

  ASSERT_TRUE(dialog->select_row("../"));
  dialog->on_open();
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "Archive/", "INBOX", "notes"}));

  ASSERT_TRUE(dialog->select_row("notes"));
  dialog->on_open();
  MivoMenuWindow* opened = dialog->last_opened_window();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->session()->mailbox, name("notes"));
  EXPECT_FALSE(opened->session()->offline);
  EXPECT_EQ(opened->list()->count(), 1);
  EXPECT_TRUE(mivo->connected());
  // Opening a mailbox clears the list's selection.
  EXPECT_TRUE(dialog->mailbox_list()->selectedItems().isEmpty());
  EXPECT_NE(mivo_test::save_screenshot(opened, "mailboxes_opened_notes"), "");

  // A mailbox open in a window is not removed under it.
  ASSERT_TRUE(dialog->select_row("notes"));
  // The refusal is shown in a box that is answered with ok.
  boxes.answer(BoxAnswer::ok);
  dialog->remove_mailbox();
  EXPECT_EQ(boxes.asked().back().text, shown("/notes") + " is open in a window: close that window first.");
  EXPECT_NE(server_list().find("notes"), std::string::npos);
  EXPECT_TRUE(opened->session()->is_open());
  // The window made by the dialog is deleted here, because the fixture deletes only the owner's
  // window.
  delete opened;
}

TEST_F(MailboxesWindow, CreatesSubscribesUnsubscribesAndRemoves) {
  start();
  boxes.answer_ok_boxes(true);
  MailBoxesDialog* dialog = mailboxes();

  // The prompt arrives filled with the directory being shown. The callback checks that text and
  // replaces it with the new mailbox's displayed name before the prompt is accepted.
  boxes.accept_dialog([this](QDialog* d) {
    auto* prompt = dynamic_cast<PromptDialog*>(d);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->prompt_label()->text(), "Create Mailbox");
    EXPECT_EQ(prompt->answer_edit()->text().toStdString(), shown("/"));
    mivo_test::save_screenshot(prompt, "prompt_dialog_create");
    prompt->answer_edit()->setText(QString::fromStdString(shown("/Projects")));
  });
  dialog->create_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Create mailbox succeeded");
  EXPECT_NE(server_list().find("Projects"), std::string::npos);
  // The expected order puts the capitalised names before "notes".
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "Archive/", "INBOX", "Projects", "notes"}));

  // The new mailbox was subscribed: the subscribed list shows it alone.
  dialog->subscribed_radio()->setChecked(true);
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "Projects"}));
  ASSERT_TRUE(dialog->select_row("Projects"));
  dialog->unsubscribe();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Unsubscribed to " + shown("/Projects"));
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/"}));

  dialog->all_radio()->setChecked(true);
  ASSERT_TRUE(dialog->select_row("notes"));
  dialog->subscribe();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Subscribed to " + shown("/notes"));
  // The second request is refused because notes is already subscribed.
  dialog->subscribe();  // already subscribed: the refusal is told
  EXPECT_EQ(window->status_pane_text().toStdString(), "Could not subscribe to " + shown("/notes"));

  // Remove asks first; No keeps the mailbox.
  ASSERT_TRUE(dialog->select_row("Projects"));
  // The first answer is No and the second is Yes, so the same row is asked about twice.
  boxes.answer(BoxAnswer::no);
  dialog->remove_mailbox();
  EXPECT_EQ(boxes.asked().back().text, "Do you really want to remove \n " + shown("/Projects"));
  EXPECT_NE(server_list().find("Projects"), std::string::npos);
  ASSERT_TRUE(dialog->select_row("Projects"));
  boxes.answer(BoxAnswer::yes);
  dialog->remove_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Remove mailbox succeeded");
  EXPECT_EQ(server_list().find("Projects"), std::string::npos);
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "Archive/", "INBOX", "notes"}));

  // INBOX is open in the window: it is not offered for removal at all.
  ASSERT_TRUE(dialog->select_row("INBOX"));
  boxes.answer(BoxAnswer::ok);
  dialog->remove_mailbox();
  EXPECT_EQ(boxes.asked().back().text, shown("/INBOX") + " is open in a window: close that window first.");
  EXPECT_NE(server_list().find("INBOX"), std::string::npos);

  // Clearing both the selection and the current row leaves nothing for subscribe to use.
  dialog->mailbox_list()->clearSelection();
  dialog->mailbox_list()->setCurrentRow(-1);
  dialog->subscribe();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Subscribe : No mailbox selected.");

  // The typed name ends in '/', so the create check refuses it with its own text.
  boxes.accept_dialog([this](QDialog* d) {
    static_cast<PromptDialog*>(d)->answer_edit()->setText(QString::fromStdString(shown("/bad/")));
  });
  dialog->create_mailbox();
  EXPECT_EQ(boxes.asked().back().text, "Bad mailbox name: Terminates in /");

  // The backslash is caught when the listing request is built, before anything is listed.
  dialog->directory_edit()->setText("/home\\me/");
  dialog->list_mailboxes();
  EXPECT_EQ(boxes.asked().back().text, "Please use '/' instead of '\\' for pathname.");
}

// The base folder lies under the temporary home and does not exist yet. The local listing starts
// with "../", not "/".
TEST_F(MailboxesWindow, LocalFoldersAreCreatedAndOnlyEmptyOnesRemoved) {
  start();
  boxes.answer_ok_boxes(true);
  MailBoxesDialog* dialog = mailboxes();
  const std::string base = home.file("mailfiles/");
  dialog->directory_edit()->setText(QString::fromStdString(base));
  // Creating a mailbox below missing folders makes them one level after another.
  boxes.accept_dialog([&](QDialog* d) {
    static_cast<PromptDialog*>(d)->answer_edit()->setText(QString::fromStdString(base + "deep/saved"));
  });
  dialog->create_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Create mailbox succeeded");
  EXPECT_TRUE(mivo_test::read_file(base + "deep/saved").empty());  // exists, empty
  dialog->directory_edit()->setText(QString::fromStdString(base));
  dialog->list_mailboxes();
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"../", "deep/"}));

  // A folder that still holds a mailbox is not removed.
  ASSERT_TRUE(dialog->select_row("deep/"));
  // Yes is answered, yet removal fails because "deep" still holds "saved". The stat call proves
  // that the file remains.
  boxes.answer(BoxAnswer::yes);
  dialog->remove_mailbox();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Remove mailbox failed");
  struct stat st {};
  EXPECT_EQ(::stat((base + "deep/saved").c_str(), &st), 0);
  EXPECT_NE(mivo_test::save_screenshot(dialog, "mailboxes_window_local"), "");
}

// The program directory holds the outbox queue, caches and recordings beside
// the user's local mailboxes: only the mailboxes are listed, and the program's
// own files are never opened as one.
TEST_F(MailboxesWindow, TheProgramsOwnFilesAreNeitherListedNorOpened) {
  // The program's own files are written into the app directory beside one real mbox named "saved".
  start();
  const std::string dir = app_directory();
  ASSERT_TRUE(fs_mkdir_all(dir + "/CACHE", 0700));
  for (const char* own : {"mivopend.usr", "mivossf", "MAILBOX.LST", "mailrc", "CACHE/CAC1.TMP", "CACHE/REC1.TMP"})
    mivo_test::write_file(dir + "/" + own, "kept\n");
  mivo_test::write_file(dir + "/saved", mbox_of(1, "saved"));
  MailBoxesDialog* dialog = mailboxes();
  dialog->directory_edit()->setText(QString::fromStdString(dir + "/"));
  dialog->list_mailboxes();
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"../", "saved"}));

  const size_t windows = mivo->mailbox_windows().size();
  boxes.answer(BoxAnswer::ok);
  // Asking to open one of the program's own files gives a box. It creates no window and leaves the
  // file's content as it was.
  dialog->action(dir + "/mivopend.usr");
  ASSERT_FALSE(boxes.box_texts().empty());
  EXPECT_EQ(boxes.box_texts().back(), dir + "/mivopend.usr is a file of this program, not a mailbox.");
  EXPECT_EQ(mivo->mailbox_windows().size(), windows);
  EXPECT_EQ(mivo_test::read_file(dir + "/mivopend.usr"), "kept\n");
}

// checkpoint(true) writes the INBOX cache that the offline open relies on later. The session is
// then assumed offline and the app marked disconnected.
TEST_F(MailboxesWindow, OfflineListsLocalDirectoriesAndOpensFromTheCache) {
  start();
  boxes.answer_ok_boxes(true);
  MailSession* session = window->session();
  // A cache file of INBOX, as a checkpoint leaves it.
  session->checkpoint(true);
  ASSERT_TRUE(session->has_cache_file(session->mailbox.c_str()));
  MailBoxesDialog* dialog = mailboxes();
  session->offline_state.assume_offline(true);
  mivo->set_connected(false);

  // Offline, the server listing shows only the root row, and the status pane reports that changes
  // are being recorded.
  dialog->list_mailboxes();
  EXPECT_EQ(window->status_pane_text().toStdString(), "Recording changes until you connect to the network");
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/"}));

  // The owner's own mailbox is open already: its window comes forward, no second one is made.
  const size_t windows = mivo->mailbox_windows().size();
  dialog->action("{" + server() + "}/INBOX");
  EXPECT_EQ(dialog->last_opened_window(), window);
  EXPECT_EQ(mivo->mailbox_windows().size(), windows);

  // A cached server mailbox that no window shows opens from its cache, offline.
  session->set_mailbox(name("elsewhere").c_str());
  dialog->action("{" + server() + "}/INBOX");
  session->set_mailbox(name("INBOX").c_str());
  MivoMenuWindow* opened = dialog->last_opened_window();
  ASSERT_NE(opened, window);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->session()->offline);
  EXPECT_TRUE(opened->session()->is_recording()) << opened->status_pane_text().toStdString();
  EXPECT_TRUE(opened->command("Connect")->enabled());
  EXPECT_FALSE(opened->command("Disconnect")->enabled());
  EXPECT_EQ(opened->list()->count(), 3);
  EXPECT_FALSE(mivo->connected());
  delete opened;

  // Local directories are listed offline too, and a local mailbox opened then
  // does not make the program connected (outgoing mail stays queued).
  const std::string local_dir = home.file("local/");
  // mkdir fails if the folder already exists, so the assertion also proves the folder is new.
  ASSERT_EQ(::mkdir(local_dir.c_str(), 0700), 0);
  mivo_test::write_file(local_dir + "saved", mbox_of(2, "saved"));
  dialog->directory_edit()->setText(QString::fromStdString(local_dir));
  dialog->list_mailboxes();
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"../", "saved"}));
  dialog->action(local_dir + "saved");
  MivoMenuWindow* local = dialog->last_opened_window();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->list()->count(), 2);
  EXPECT_FALSE(mivo->connected());
  EXPECT_FALSE(local->command("Disconnect")->enabled());
  delete local;

  // A local file that will not open is no remote mailbox: the box says only that it did not open.
  mivo_test::write_file(local_dir + "junk", "not a mailbox\n");
  dialog->action(local_dir + "junk");
  EXPECT_EQ(boxes.asked().back().text, "Could not open mailbox: " + local_dir + "junk");
  EXPECT_EQ(dialog->last_opened_window(), nullptr);

  // An uncached server mailbox cannot be opened while disconnected... once the server is gone.
  peer->stop();
  dialog->action("{" + server() + "}/notes");
  EXPECT_EQ(boxes.asked().back().text, "Disconnected Mode. Could not open REMOTE mailbox: " + shown("/notes"));
  EXPECT_EQ(dialog->last_opened_window(), nullptr);
  // The offline assumption is turned off again before the fixture is torn down.
  session->offline_state.assume_offline(false);
}

// With no receiving row the drop is refused, and a directory row is refused too. With rows 0 and 2
// selected, two messages are copied, so notes goes from 1 to 3. INBOX keeps 3 because
// delete_on_copy is 0.
TEST_F(MailboxesWindow, MessagesDroppedOnAMailboxAreCopied) {
  start();
  boxes.answer_ok_boxes(true);
  MailBoxesDialog* dialog = mailboxes();
  MsgScrollingList* list = window->list();
  ASSERT_EQ(list->count(), 3);
  {
    // The record lives inside this block, so it is destroyed before the results are checked.
    DragRecord record(DragRecord::messages, list);
    dialog->mailbox_list()->clearSelection();
    dialog->mailbox_list()->setCurrentRow(-1);
    dialog->transfer_messages(record);
    EXPECT_EQ(boxes.asked().back().text, "No Receiving Mailbox Selected");
    ASSERT_TRUE(dialog->select_row("Archive/"));
    dialog->transfer_messages(record);
    EXPECT_EQ(boxes.asked().back().text, "Can Not Transfer to a Directory");
    ASSERT_TRUE(dialog->select_row("notes"));
    list->select_row(0);
    list->select_row(2);
    dialog->transfer_messages(record);
  }
  EXPECT_EQ(window->status_pane_text().toStdString(), "Transfer completed");
  EXPECT_EQ(message_count("notes"), "3\n");
  EXPECT_EQ(message_count("INBOX"), "3\n");
}

}  // namespace

namespace {

// One message is dropped, so notes goes from 1 to 2. The DELETED search in INBOX returns only the
// sequence number 2, which shows that only the copied second message was flagged.
TEST_F(MailboxesWindow, ADropWithDeleteOnCopyMovesAndMarksOnlyTheCopiedMessages) {
  start();
  boxes.answer_ok_boxes(true);
  mivo->settings().delete_on_copy = 1;
  MailBoxesDialog* dialog = mailboxes();
  MsgScrollingList* list = window->list();
  {
    DragRecord record(DragRecord::messages, list);
    ASSERT_TRUE(dialog->select_row("notes"));
    list->select_row(1);
    dialog->transfer_messages(record);
  }
  EXPECT_EQ(window->status_pane_text().toStdString(), "Transfer completed");
  EXPECT_EQ(message_count("notes"), "2\n");
  EXPECT_EQ(python("c.select('INBOX')\nprint(c.search(None, 'DELETED')[1][0].decode())"), "2\n");
}

// While the app is busy, listing, creating, opening and removing all do nothing. The rows stay the
// same, no box is asked, no window opens and notes is still on the server.
TEST_F(MailboxesWindow, NothingRunsWhileTheApplicationIsBusy) {
  start();
  MailBoxesDialog* dialog = mailboxes();
  const std::vector<std::string> rows = rows_of(dialog);
  mivo->set_busy(true);
  dialog->directory_edit()->setText(QString::fromStdString(shown("/Archive/")));
  dialog->list_mailboxes();
  EXPECT_EQ(rows_of(dialog), rows);
  dialog->create_mailbox();  // no prompt is asked
  ASSERT_TRUE(dialog->select_row("notes"));
  dialog->on_open();
  EXPECT_EQ(dialog->last_opened_window(), nullptr);
  dialog->remove_mailbox();  // no question is asked
  EXPECT_TRUE(boxes.asked().empty());
  mivo->set_busy(false);
  EXPECT_NE(server_list().find("notes"), std::string::npos);
}

}  // namespace

namespace {

// The maildir server uses '.' as its separator. Python creates "Projects.alpha", which is then
// listed under the directory row "Projects/". The opened window's mailbox keeps the dotted server
// form.
TEST_F(MailboxesWindow, BrowsesAMaildirHierarchyWithItsDotSeparator) {
  start(mivo_test::MailFormat::maildir);
  python("assert c.create('Projects.alpha')[0] == 'OK'\n"
         "c.append('Projects.alpha', None, None, b'Subject: a\\r\\n\\r\\nbody\\r\\n')");
  MailBoxesDialog* dialog = mailboxes();
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"/", "INBOX", "Projects/"}));
  ASSERT_TRUE(dialog->select_row("Projects/"));
  dialog->on_open();
  EXPECT_EQ(dialog->directory_edit()->text().toStdString(), shown("/Projects/"));
  EXPECT_EQ(rows_of(dialog), (std::vector<std::string>{"../", "alpha"}));
  EXPECT_NE(mivo_test::save_screenshot(dialog, "mailboxes_window_maildir"), "");
  ASSERT_TRUE(dialog->select_row("alpha"));
  dialog->on_open();
  MivoMenuWindow* opened = dialog->last_opened_window();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->session()->mailbox, name("Projects.alpha"));
  EXPECT_EQ(opened->list()->count(), 1);
  delete opened;
}

}  // namespace
