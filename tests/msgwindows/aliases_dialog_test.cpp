// The Aliases window over a mailbox window's session: add, change, delete and
// apply, with the store, the list and the mailrc kept in step; the Aliases
// command shows it; a recursive alias gives its box when expanded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "msgwindows/aliases/aliases_dialog.h"
#include "platform/app_directory.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;

// Points the home directory at a temporary directory, so the app directory and the mailrc under it
// belong to this test alone.
class AliasesWindow : public mivo_test::SessionLibraryTest {
 protected:
  AliasesWindow() {
    mivo_test::use_home(home.path());
    // mailrc is computed only after use_home, since app_directory follows the home that was just
    // set.
    mailrc = app_directory() + "/mailrc";
  }
  // Only the window made by open_aliases is owned here; a window a test builds on the stack is not
  // deleted by the fixture.
  ~AliasesWindow() override { delete window; }

  // The mailbox window (no mailbox opened) and its Aliases window, made by the command.
  AliasesDialog* open_aliases() {
    window = new MivoMenuWindow("Mail_View");
    window->initialize();
    Cmd* aliases = window->command("Aliases");
    EXPECT_NE(aliases, nullptr);
    if (!aliases) return nullptr;
    // run() opens the dialog, and processEvents handles whatever it posted before the dialog is
    // fetched from the window.
    aliases->run();
    QApplication::processEvents();
    return window->aliases_dialog();
  }

  void type(AliasesDialog* d, const char* name, const char* addresses) {
    d->alias_edit()->setText(QString::fromUtf8(name));
    d->addresses_edit()->setText(QString::fromUtf8(addresses));
  }
  // Buttons are fetched by id, so the tests press the real push button and its click handler runs.
  void click(AliasesDialog* d, int id) { d->button(id)->click(); }

  std::vector<std::string> lines(AliasesDialog* d) {
    std::vector<std::string> out;
    // Reads the list widget's lines in display order.
    for (int i = 0; i < d->alias_list()->count(); ++i) out.push_back(d->alias_list()->item(i)->text().toStdString());
    return out;
  }
  std::vector<std::string> store() {
    std::vector<std::string> out;
    MailSession* s = window->session();
    // Builds the same 'name = addresses' form from the session's store, in alias_names order, so
    // it can be compared with the list line by line.
    for (const std::string& name : s->alias_names()) out.push_back(name + " = " + s->alias_table().at(name));
    return out;
  }

  // env is declared first, so it is constructed before the temporary home and destroyed after it.
  mivo_test::ScopedEnv env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir home{"mivo-aliases"};
  std::string mailrc;
  MivoMenuWindow* window = nullptr;
};

TEST_F(AliasesWindow, LoadsTheFileAndShowsSortedLines) {
  mivo_test::use_home(home.path());
  // 'set ask' is not an alias and must not show; the two aliases come out sorted, amy before zed,
  // with their full address text kept.
  write_file(mailrc, "set ask\nalias zed z@example.org\nalias amy Amy <amy@example.org>, b@example.org\n");
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle().toStdString(), "Aliases...");
  EXPECT_EQ(d->size(), QSize(430, 300));
  EXPECT_EQ(lines(d), (std::vector<std::string>{"amy = Amy <amy@example.org>, b@example.org", "zed = z@example.org"}));
  // Selecting a line puts its parts into the edits.
  d->alias_list()->setCurrentRow(1);
  EXPECT_EQ(d->alias_edit()->text().toStdString(), "zed");
  EXPECT_EQ(d->addresses_edit()->text().toStdString(), "z@example.org");
  mivo_test::save_screenshot(d, "aliases_window");
  // The command shows the same window again.
  d->hide();
  window->command("Aliases")->run();
  EXPECT_EQ(window->aliases_dialog(), d);
  EXPECT_TRUE(d->isVisible());
}

TEST_F(AliasesWindow, AddAsksBeforeOverwriting) {
  // DialogAnswers answers the boxes the dialog raises and records their texts.
  mivo_test::DialogAnswers answers;
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  type(d, "team", "a@example.org, b@example.org");
  click(d, AliasesDialog::id_add);
  type(d, "boss", "boss@example.org");
  click(d, AliasesDialog::id_add);
  EXPECT_EQ(lines(d), (std::vector<std::string>{"boss = boss@example.org", "team = a@example.org, b@example.org"}));

  // No keeps the old addresses.
  type(d, "team", "c@example.org");
  // The queued No answers the overwrite question that this Add raises.
  answers.answer(BoxAnswer::no);
  click(d, AliasesDialog::id_add);
  EXPECT_EQ(store(), (std::vector<std::string>{"boss = boss@example.org", "team = a@example.org, b@example.org"}));
  // Yes replaces them.
  type(d, "team", "c@example.org");
  answers.answer(BoxAnswer::yes);
  click(d, AliasesDialog::id_add);
  EXPECT_EQ(store(), (std::vector<std::string>{"boss = boss@example.org", "team = c@example.org"}));
  EXPECT_EQ(lines(d), store());
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"That alias already exists. Overwrite?",
                                                           "That alias already exists. Overwrite?"}));
  // Composers see the edit at once.
  EXPECT_EQ(window->session()->expand_aliases("team, x@example.org").value_or(""), "c@example.org, x@example.org");
}

TEST_F(AliasesWindow, BadNamesAndAddressesAreRefused) {
  mivo_test::DialogAnswers answers;
  // OK boxes are answered so that each refusal's box closes and its text is recorded.
  answers.answer_ok_boxes(true);
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  // Four refusals, in order: an empty name, a space in the name, a tab in the name, and an address
  // with an unclosed angle bracket.
  type(d, "", "a@example.org");
  click(d, AliasesDialog::id_add);
  type(d, "two words", "a@example.org");
  click(d, AliasesDialog::id_add);
  type(d, "tab\there", "a@example.org");
  click(d, AliasesDialog::id_add);
  type(d, "ok", "Broken <a@example.org");
  click(d, AliasesDialog::id_add);
  EXPECT_TRUE(store().empty());
  const std::vector<std::string> asked = answers.box_texts();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "Cannot add NULL alias");
  EXPECT_EQ(asked[1], "Cannot add alias with blanks in its name\nAn alias name is a single word");
  EXPECT_EQ(asked[2], asked[1]);
  // The address box starts with the rejected addresses and a newline, then some further
  // explanation whose wording is not pinned.
  EXPECT_EQ(asked[3].rfind("Broken <a@example.org\n", 0), 0u) << asked[3];
  EXPECT_GT(asked[3].size(), std::string("Broken <a@example.org\n").size());
}

TEST_F(AliasesWindow, ChangeAndDeleteActOnTheSelectedLine) {
  mivo_test::DialogAnswers answers;
  answers.answer_ok_boxes(true);
  write_file(mailrc, "alias a a@example.org\nalias b b@example.org\nalias c c@example.org\n");
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  // Nothing selected.
  click(d, AliasesDialog::id_delete);
  type(d, "x", "x@example.org");
  click(d, AliasesDialog::id_change);
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Select an item to delete", "Select an item to change"}));

  // Change "a" into "c", a name that exists: one "c" is left, in the store and the list.
  d->alias_list()->setCurrentRow(0);
  type(d, "c", "new-c@example.org");
  click(d, AliasesDialog::id_change);
  EXPECT_EQ(store(), (std::vector<std::string>{"b = b@example.org", "c = new-c@example.org"}));
  EXPECT_EQ(lines(d), store());
  ASSERT_NE(d->alias_list()->currentItem(), nullptr);
  // After the change, the list selects the changed line.
  EXPECT_EQ(d->alias_list()->currentItem()->text().toStdString(), "c = new-c@example.org");
  // Delete removes the line the user picked, not another.
  d->alias_list()->setCurrentRow(0);
  click(d, AliasesDialog::id_delete);
  EXPECT_EQ(store(), (std::vector<std::string>{"c = new-c@example.org"}));
  EXPECT_EQ(lines(d), store());
  // Delete also clears the name edit.
  EXPECT_TRUE(d->alias_edit()->text().isEmpty());
}

TEST_F(AliasesWindow, ApplyWritesTheBlockAndClearDropsWhatWasNotApplied) {
  // Apply keeps the set lines in order and moves every alias, sorted, into a block after the
  // marker lines; the file as it was before is saved as mailrc.bak.
  write_file(mailrc, "set ask\nalias old o@example.org\nset hold\n");
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  type(d, "new", "n@example.org");
  click(d, AliasesDialog::id_add);
  click(d, AliasesDialog::id_apply);
  const std::string applied =
      "set ask\nset hold\n# postrack defaults from prop sheet\n# PLEASE MAKE ALL YOUR CHANGES ABOVE THESE 2 LINES\n"
      "#-clearaliases\nalias new n@example.org\nalias old o@example.org\n# end postrack defaults from prop sheet\n";
  EXPECT_EQ(read_file(mailrc), applied);
  EXPECT_EQ(read_file(mailrc + ".bak"), "set ask\nalias old o@example.org\nset hold\n");

  // An edit not applied is dropped by Clear, which reads the file again.
  d->alias_list()->setCurrentRow(0);
  click(d, AliasesDialog::id_delete);
  EXPECT_EQ(store(), (std::vector<std::string>{"old = o@example.org"}));
  // Clear rereads the mailrc, so 'new' comes back and the unapplied delete is lost.
  click(d, AliasesDialog::id_clear);
  EXPECT_EQ(store(), (std::vector<std::string>{"new = n@example.org", "old = o@example.org"}));
  EXPECT_EQ(lines(d), store());

  // Dismiss applies and hides.
  d->alias_list()->setCurrentRow(1);
  click(d, AliasesDialog::id_delete);
  click(d, AliasesDialog::id_dismiss);
  EXPECT_FALSE(d->isVisible());
  EXPECT_NE(read_file(mailrc).find("alias new n@example.org\n# end postrack"), std::string::npos);
  EXPECT_EQ(read_file(mailrc).find("alias old"), std::string::npos);
}

// The program has one alias store: an alias added and applied in one mailbox
// window's Aliases window survives another window's Dismiss, and that window's
// composers expand it.
TEST_F(AliasesWindow, EveryMailboxWindowSharesOneStore) {
  write_file(mailrc, "alias old o@example.org\n");
  // A second mailbox window on the stack, made before the fixture's window and owned by the test.
  MivoMenuWindow second("Mail_View");
  second.initialize();
  second.command("Aliases")->run();
  QApplication::processEvents();
  AliasesDialog* other = second.aliases_dialog();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(lines(other), (std::vector<std::string>{"old = o@example.org"}));

  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  type(d, "pal", "p@example.org");
  click(d, AliasesDialog::id_add);
  click(d, AliasesDialog::id_apply);
  // The second window's session expands an alias added in the first window's dialog, so both
  // sessions read one store.
  EXPECT_EQ(second.session()->expand_aliases("pal, x@example.org").value_or(""), "p@example.org, x@example.org");

  // The other dialog still lists only 'old', yet its Dismiss keeps 'pal' in the file, so applying
  // writes out the store rather than that dialog's older list.
  click(other, AliasesDialog::id_dismiss);
  EXPECT_NE(read_file(mailrc).find("alias pal p@example.org\n"), std::string::npos) << read_file(mailrc);
  EXPECT_NE(read_file(mailrc).find("alias old o@example.org\n"), std::string::npos);
  // Shown again, the other window lists what the store holds now.
  second.command("Aliases")->run();
  QApplication::processEvents();
  EXPECT_EQ(lines(other), (std::vector<std::string>{"old = o@example.org", "pal = p@example.org"}));
}

TEST_F(AliasesWindow, AFailedApplyTellsAndCanRunAgain) {
  mivo_test::DialogAnswers answers;
  answers.answer_ok_boxes(true);
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  // A directory where the file should be: it cannot be read or replaced.
  ASSERT_EQ(::mkdir(mailrc.c_str(), 0700), 0);
  type(d, "a", "a@example.org");
  click(d, AliasesDialog::id_add);
  click(d, AliasesDialog::id_apply);
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{mailrc + ": " + std::strerror(EISDIR)}));
  // After the failure the dialog is no longer applying, so a second Apply can run.
  EXPECT_FALSE(d->applying());
  ::rmdir(mailrc.c_str());
  click(d, AliasesDialog::id_apply);
  // With no earlier file, there are no kept lines and no leading comment lines; only the block is
  // written.
  EXPECT_EQ(read_file(mailrc), "#-clearaliases\nalias a a@example.org\n# end postrack defaults from prop sheet\n");
}

TEST_F(AliasesWindow, ARecursiveAliasGivesItsBox) {
  // The two aliases name each other, so expanding either one never reaches an address.
  write_file(mailrc, "alias loop other\nalias other loop\n");
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  // Expansion gives no value, and exactly one box is shown through the app from
  // SessionLibraryTest.
  EXPECT_FALSE(window->session()->expand_aliases("loop").has_value());
  EXPECT_EQ(app.boxes, (std::vector<std::string>{"You probably have a recursive alias"}));
}

TEST_F(AliasesWindow, WrittenAliasesReadBackTheSame) {
  AliasesDialog* d = open_aliases();
  ASSERT_NE(d, nullptr);
  // A quoted name holding a comma checks that writing and reading agree on where one address ends.
  type(d, "quoted", "\"Last, First\" <first@example.org>, other@example.org");
  click(d, AliasesDialog::id_add);
  click(d, AliasesDialog::id_apply);
  const std::vector<std::string> before = store();
  // load_aliases rereads the mailrc into the store, which must then equal what it held before.
  window->session()->load_aliases();
  EXPECT_EQ(store(), before);
}

}  // namespace
