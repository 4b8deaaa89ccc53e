// The search window: the expressions its simple and advanced modes build, the
// operator buttons, the names a view may take, and on the private Dovecot what
// Search, Again, Create View and Save Edit list and store, with the
// application guard honoured; pictures of both modes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "msgwindows/search/find_expression.h"
#include "msgwindows/search/language/views_file.h"
#include "msgwindows/search/language/views_file_views.h"
#include "msgwindows/search/view_name_dialog.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/main_commands.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/search_window_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using search_test::SearchWindows;

// Boxes FROM ... DURING from a string of their initials' positions, e.g. "0,3".
struct Checked {
  // Indexes count from 0 in the order of the simple-mode boxes; the tests below use 0 FROM, 1 TO,
  // 3 SUBJECT, 5 ON, 7 SINCE and 8 DURING.
  explicit Checked(std::initializer_list<int> on) {
    for (int k : on) boxes[k] = true;
  }
  // Every box starts unchecked, so Checked{} means none.
  bool boxes[find_simple_count] = {};
};

TEST(FindExpression, SimpleSearchAndAgainBuildWhatTheUserChecked) {
  const Checked from_subject{0, 3};
  const std::string search = find_simple_search(from_subject.boxes, "smith");
  // Each checked box gives "KEYWORD field", the terms joined by OR, each with a blank in front.
  EXPECT_EQ(search, " FROM smith OR SUBJECT smith");
  // Again keeps the earlier search and adds AND and the new terms in parentheses; with no earlier
  // search only the parenthesized terms remain.
  EXPECT_EQ(find_simple_again(search, Checked{1}.boxes, "jones"), " FROM smith OR SUBJECT smith AND ( TO jones )");
  EXPECT_EQ(find_simple_again("", Checked{1, 8}.boxes, "x"), " ( TO x OR DURING x )");
  EXPECT_EQ(find_simple_again(search, Checked{}.boxes, "x"), search);  // no box: nothing added
  EXPECT_EQ(find_simple_search(Checked{}.boxes, "smith"), "");
  // The field goes in as typed, so a date word like TODAY works with ON and SINCE.
  EXPECT_EQ(find_simple_search(Checked{5, 7}.boxes, "TODAY"), " ON TODAY OR SINCE TODAY");
}

TEST(FindExpression, AdvancedPiecesAndTheSeparatorLine) {
  struct Case {
    bool imap4;
    int line;
    std::string field;
    std::string piece;
    bool needs_field;
  };
  // Each case: the keyword list (IMAP4 or IMAP2), the row in it, the field, the expected piece,
  // and whether the row is refused for an empty field.
  const Case cases[] = {
      {true, 0, "smith", "FROM \"smith\"", false},
      {true, 12, "5000", "LARGER 5000", false},
      {true, 13, "10", "SMALLER 10", false},
      {true, 9, "", "", true},  // SENTBEFORE needs a field
      {true, 14, "x", "", false},  // the separator line
      {true, 15, "x", "NEW", false},
      {true, 18, "", "ANSWERED", false},
      {false, 9, "x", "", false},  // the IMAP2 separator
      {false, 10, "", "NEW", false},
      {false, 8, "LASTWEEK", "DURING \"LASTWEEK\"", false},
      {true, 40, "x", "", false},
  };
  for (const Case& c : cases) {
    // needs starts as the opposite of the expected value, so each check proves the call wrote it
    // rather than left it.
    bool needs = !c.needs_field;
    EXPECT_EQ(find_keyword_piece(c.imap4, c.line, c.field, &needs), c.piece) << c.line;
    EXPECT_EQ(needs, c.needs_field) << c.line;
  }
  // The IMAP4 list has 19 rows with its separator at row 14; the IMAP2 list has 14 with its
  // separator at row 9.
  EXPECT_EQ(find_keywords(true).size(), 19u);
  EXPECT_EQ(find_keywords(false).size(), 14u);
  EXPECT_EQ(find_keywords(true)[14], find_keyword_separator);
}

TEST(FindExpression, NotBecomesTildeOutsideQuotesAndLinesBecomeBlanks) {
  struct Case {
    const char* edit;
    const char* read;
  };
  // Outside double quotes "!" turns into "~"; inside quotes, or anywhere after an unclosed quote,
  // it is kept; each "\n" and "\r" turns into one blank, so "\nAND\r\n" becomes " AND  ".
  const Case cases[] = {
      {"!SEEN", "~SEEN"},
      {" FROM \"a!b\" AND !SEEN", " FROM \"a!b\" AND ~SEEN"},
      {"SUBJECT \"unclosed !", "SUBJECT \"unclosed !"},
      {"FROM x\nAND\r\n!SEEN", "FROM x AND  ~SEEN"},
      {"\"q\" !(SEEN)", "\"q\" ~(SEEN)"},
  };
  for (const Case& c : cases) EXPECT_EQ(find_expression_text(c.edit), c.read) << c.edit;
}

TEST(FindExpression, OperatorButtonsFollowOperandAndOperator) {
  FindButtons b;
  // The start of an expression: an operand, "(" or NOT may come; no operator and no ")".
  b.reset();
  EXPECT_TRUE(b.add && b.open && b.not_op);
  EXPECT_FALSE(b.and_op || b.or_op || b.close);
  // Right after "(" another "(" is not offered.
  b.after_open();
  EXPECT_FALSE(b.open);
  // After an operand inside parentheses: AND, OR and ")" may come, but no second operand, NOT or
  // "(".
  b.after_operand();  // inside the parentheses
  EXPECT_TRUE(b.and_op && b.or_op && b.close);
  EXPECT_FALSE(b.add || b.not_op || b.open);
  // Waiting for an operand while still inside: NOT and an operand only; "(" stays off until the
  // parentheses are closed.
  b.operand_state();  // after OR, still inside
  EXPECT_TRUE(b.add && b.not_op);
  EXPECT_FALSE(b.open || b.close || b.and_op || b.or_op);
  b.after_not();
  EXPECT_FALSE(b.not_op);
  b.after_operand();
  b.after_close();
  EXPECT_FALSE(b.close || b.inside_parentheses);
  // Outside parentheses again, waiting for an operand offers "(" once more.
  b.operand_state();
  EXPECT_TRUE(b.open);
}

TEST(FindExpression, ViewNamesOfOneToTwentyCharactersNotTakenNoControls) {
  SavedViewList views;
  // A user view named Zara and a separator row; the separator adds no name of its own.
  views.append(std::make_unique<SavedView>("Zara", "FROM zara"));
  views.append(std::make_unique<SavedView>("", views_file_separator, true));
  struct Case {
    std::string name;
    ViewNameCheck check;
  };
  const Case cases[] = {
      {"", ViewNameCheck::bad_length},
      {std::string(20, 'a'), ViewNameCheck::ok},
      {std::string(21, 'a'), ViewNameCheck::bad_length},
      // characters, not bytes: 20 of "ü" (40 bytes) fit, 21 do not
      {[] { std::string s; for (int i = 0; i < 20; ++i) s += "\xC3\xBC"; return s; }(), ViewNameCheck::ok},
      {[] { std::string s; for (int i = 0; i < 21; ++i) s += "\xC3\xBC"; return s; }(), ViewNameCheck::bad_length},
      {"Gr\xC3\xB6\xC3\x9F" "enpr\xC3\xBC" "fung 2026", ViewNameCheck::ok},
      {"Zara", ViewNameCheck::taken},
      {"NEW", ViewNameCheck::taken},
      {"NOT IN VIEWS", ViewNameCheck::taken},
      {"zara", ViewNameCheck::ok},
      {"a\x03" "b", ViewNameCheck::bad_character},
      {"two\nlines", ViewNameCheck::bad_character},
  };
  for (const Case& c : cases) EXPECT_EQ(find_check_view_name(c.name, &views), c.check) << c.name;
  // The two messages differ in form: the taken one ends with a line end, the length one does not.
  EXPECT_EQ(find_view_name_message(ViewNameCheck::bad_length), "Search Name must be 1 to 20 characters.");
  EXPECT_EQ(find_view_name_message(ViewNameCheck::taken), "Search Name already exists. Please re-enter.\n");
}

// ---- on the private Dovecot ----

class SearchWindow : public SearchWindows {
 protected:
  void check(std::initializer_list<int> boxes) {
    // Every box is cleared first, so afterwards only the given boxes are checked.
    for (int k = 0; k < find_simple_count; ++k) dialog->check_box(k)->setChecked(false);
    for (int k : boxes) dialog->check_box(k)->setChecked(true);
  }
  std::string expression() const { return dialog->expression_edit()->toPlainText().toStdString(); }
  void click(int id) { dialog->button(id)->click(); }
  FindDialog* dialog = nullptr;
};

TEST_F(SearchWindow, SimpleSearchThenAgainListOnlyWhatTheServerFinds) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->simple_mode());
  EXPECT_EQ(dialog->windowTitle(), "Search...");
  // The one mailbox window open is the only mailbox the dialog offers, and it is the target.
  EXPECT_EQ(dialog->mailbox_names(), std::vector<std::string>{session->mailbox});
  EXPECT_EQ(dialog->target_window(), window);
  EXPECT_TRUE(dialog->expression_edit()->isReadOnly());

  check({0, 3});
  dialog->search_field()->setText("smith");
  click(FindDialog::id_search);
  EXPECT_EQ(expression(), " FROM smith OR SUBJECT smith");
  // The list must match what an independent SEARCH on the server finds, given here in IMAP's
  // prefix form of the OR.
  EXPECT_EQ(listed(), server_numbers("OR FROM smith SUBJECT smith"));
  // 1 is from smith; 4 and 5 have smith in the subject.
  EXPECT_EQ(listed(), (std::vector<long>{1, 4, 5}));
  // After a search the window's view filter is the "Other" view.
  EXPECT_EQ(window->view_filter(), view_filter_code("Other"));
  EXPECT_EQ(mivo_test::save_screenshot(dialog, "search_window_simple").empty(), false);

  check({1});
  dialog->search_field()->setText("jones");
  click(FindDialog::id_again);
  EXPECT_EQ(expression(), " FROM smith OR SUBJECT smith AND ( TO jones )");
  // Again narrows the earlier result: only 1 and 4 are to jones, so 5 drops.
  EXPECT_EQ(listed(), (std::vector<long>{1, 4}));
  // The search command keeps nothing for the next run from the menu.
  auto* all = dynamic_cast<SearchCmd*>(window->command("All"));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->expression(), nullptr);
  EXPECT_FALSE(all->narrow());
  // No message box came up during the two searches.
  EXPECT_TRUE(answers.box_texts().empty());
}

TEST_F(SearchWindow, RefusalsAndParseErrorsLeaveTheListAsItWas) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  const std::vector<long> before = listed();
  check({0});
  dialog->search_field()->setText("");
  // With an empty field both Search and Again are refused, giving the first two messages below.
  click(FindDialog::id_search);
  click(FindDialog::id_again);
  // No box checked: an empty expression, which the parser refuses.
  check({});
  dialog->search_field()->setText("smith");
  click(FindDialog::id_search);
  // Two words in the field reach the parser unquoted.
  check({0});
  dialog->search_field()->setText("john smith");
  click(FindDialog::id_search);
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{
                                     "You have entered an empty search field.\n",
                                     "You have entered an empty search field.\n",
                                     "Missing Filter specification :\n",
                                     "Missing logical operator :\nSMITH",
                                 }));
  // None of the four refusals changed the listed messages.
  EXPECT_EQ(listed(), before);
}

TEST_F(SearchWindow, SearchAndAgainWaitForTheApplicationGuard) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  const std::vector<long> before = listed();
  check({0});
  dialog->search_field()->setText("zara");
  // With the guard held, Search and Again are both refused and nothing is listed anew.
  mivo->set_busy(true);  // another operation is waiting in a nested loop
  click(FindDialog::id_search);
  click(FindDialog::id_again);
  EXPECT_EQ(listed(), before);
  // The guard names the last operation it turned away, here Again, the second click.
  EXPECT_STREQ(mivo->busy_operation(), "FindDialog::on_again()");
  mivo->set_busy(false);
  click(FindDialog::id_search);
  // Once released, Search runs: 2, 3 and 6 are from zara.
  EXPECT_EQ(listed(), (std::vector<long>{2, 3, 6}));
  // The search releases the guard it took when it ends.
  EXPECT_FALSE(mivo->busy());
}

TEST_F(SearchWindow, AdvancedModeBuildsWithButtonsAndTypedNot) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  // Advanced mode makes the expression editable and, for this IMAP4 mailbox, offers the 19-row
  // list.
  dialog->menu_action(FindDialog::id_menu_advanced)->trigger();
  EXPECT_FALSE(dialog->simple_mode());
  EXPECT_FALSE(dialog->expression_edit()->isReadOnly());
  EXPECT_TRUE(dialog->imap4_keywords());
  EXPECT_EQ(dialog->keyword_list()->count(), 19);
  EXPECT_EQ(dialog->keyword_label()->text(), "Search Keywords: (IMAP4)");

  // Nothing selected, then FROM with an empty field.
  click(FindDialog::id_add_expression);
  dialog->keyword_list()->setCurrentRow(0);
  click(FindDialog::id_add_expression);
  // FROM zara AND ( NOT SEEN OR SUBJECT invoice )
  dialog->search_field()->setText("zara");
  click(FindDialog::id_add_expression);
  // After an operand a second one cannot be added until an operator comes.
  EXPECT_FALSE(dialog->button(FindDialog::id_add_expression)->isEnabled());
  EXPECT_TRUE(dialog->button(FindDialog::id_and)->isEnabled());
  click(FindDialog::id_and);
  click(FindDialog::id_open);
  click(FindDialog::id_not);
  EXPECT_FALSE(dialog->button(FindDialog::id_not)->isEnabled());
  dialog->keyword_list()->setCurrentRow(17);  // UNREAD
  click(FindDialog::id_add_expression);
  EXPECT_TRUE(dialog->button(FindDialog::id_close)->isEnabled());
  click(FindDialog::id_or);
  // Row 3 is SUBJECT, as the expected expression shows.
  dialog->keyword_list()->setCurrentRow(3);
  dialog->search_field()->setText("invoice");
  click(FindDialog::id_add_expression);
  click(FindDialog::id_close);
  // The separator line adds nothing and changes no button.
  dialog->keyword_list()->setCurrentRow(14);
  click(FindDialog::id_add_expression);
  EXPECT_EQ(expression(), " FROM \"zara\" AND ( ! UNREAD OR SUBJECT \"invoice\" )");
  // The edit shows "!" for NOT; the text sent to the parser has "~" in its place.
  EXPECT_EQ(dialog->expression_text(), " FROM \"zara\" AND ( ~ UNREAD OR SUBJECT \"invoice\" )");
  click(FindDialog::id_search);
  EXPECT_EQ(listed(), (std::vector<long>{2, 3, 6}));  // 3 is read; 2 and 6 are invoices
  EXPECT_EQ(mivo_test::save_screenshot(dialog, "search_window_advanced").empty(), false);

  // A typed expression, '!' for NOT.
  click(FindDialog::id_clear);
  EXPECT_EQ(expression(), "");
  // A typed expression: "!" with no blank before SEEN and parentheses with no blanks inside are
  // both read.
  dialog->expression_edit()->setPlainText("FROM zara AND (!SEEN OR SUBJECT invoice)");
  click(FindDialog::id_search);
  // The server's prefix form of FROM zara AND (NOT SEEN OR SUBJECT invoice).
  EXPECT_EQ(listed(), server_numbers("FROM zara OR UNSEEN SUBJECT invoice"));
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"No Search Keyword selected.\n",
                                                           "You have entered an empty search field.\n"}));
  // Date words go into the search field.
  dialog->menu_action(32021)->trigger();
  EXPECT_EQ(dialog->search_field()->text(), "LASTWEEK");
}

TEST_F(SearchWindow, CreateViewAsksANameUntilOneFitsAndStoresTheView) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  dialog->set_mode(false);
  // Each call queues the answer to one name dialog; the four queued answers are used in order,
  // each refused name bringing the dialog back until "Zara to do" fits.
  auto name = [this](std::string text) {
    answers.accept_dialog([text](QDialog* d) {
      auto* named = dynamic_cast<ViewNameDialog*>(d);
      ASSERT_NE(named, nullptr);
      named->name_edit()->setText(QString::fromStdString(text));
    });
  };
  // A broken expression is refused before any name is asked.
  dialog->expression_edit()->setPlainText("FROM");
  // "FROM" with no field is refused before any name dialog, so no queued answer is used by it.
  click(FindDialog::id_create_view);
  dialog->expression_edit()->setPlainText("FROM zara AND\n(!SEEN OR SUBJECT invoice)");
  name("");
  name("NEW");
  name(std::string(21, 'x'));
  name("Zara to do");
  dialog->menu_action(FindDialog::id_menu_create)->trigger();
  // The empty name and 21 x's give the length message, NEW the taken one.
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{
                                     "Token requires a field :\nFROM",
                                     "Search Name must be 1 to 20 characters.",
                                     "Search Name already exists. Please re-enter.\n",
                                     "Search Name must be 1 to 20 characters.",
                                 }));
  // Storing the view brings up the views window, which holds it.
  SavedSearchDialog* v = mivo->views_window();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->windowTitle(), "Views...");
  SavedView* view = v->user_views().find("Zara to do");
  ASSERT_NE(view, nullptr);
  // count is the number of messages the view's expression finds.
  EXPECT_EQ(view->count, 2);  // 2 and 6
  // One line in the file, the line end of the edit a blank there.
  EXPECT_EQ(mivo_test::read_file(views_path()), "Zara to do\x03" "FROM zara AND (~SEEN OR SUBJECT invoice)\n");
  // A cancelled name stores nothing.
  answers.reject_dialog();
  // A cancelled name dialog stores no second view.
  click(FindDialog::id_create_view);
  EXPECT_EQ(v->user_views().size(), 1);
}

TEST_F(SearchWindow, SaveEditChangesTheViewAndWritesTheFileAtOnce) {
  mivo_test::use_home(home.path());
  // The views file is written before the mailbox opens, so the views window reads Smith and Other
  // from it.
  mivo_test::write_file(app_directory() + "/mivossf", "Smith\x03" "FROM smith\nOther\x03SEEN\n");
  open();
  SavedSearchDialog* v = views();
  ASSERT_NE(v, nullptr);
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  SavedView* smith = v->user_views().find("Smith");
  ASSERT_NE(smith, nullptr);
  // Only message 1 is from smith.
  EXPECT_EQ(smith->count, 1);
  // Editing a view puts its expression in the edit, enables Save Edit and disables Create View.
  dialog->edit_view(smith);
  EXPECT_TRUE(dialog->editing());
  EXPECT_FALSE(dialog->expression_edit()->isReadOnly());
  EXPECT_TRUE(dialog->button(FindDialog::id_save_edit)->isEnabled());
  EXPECT_FALSE(dialog->button(FindDialog::id_create_view)->isEnabled());
  EXPECT_TRUE(dialog->menu_action(FindDialog::id_menu_save)->isEnabled());
  EXPECT_EQ(expression(), "FROM smith");

  dialog->expression_edit()->setPlainText("FROM smith OR");
  // A trailing operator is refused by the parser; the edit goes on, and its message is the one
  // checked below.
  dialog->menu_action(FindDialog::id_menu_save)->trigger();  // refused: still editing
  EXPECT_TRUE(dialog->editing());
  dialog->expression_edit()->setPlainText("FROM smith OR SUBJECT smith");
  dialog->menu_action(FindDialog::id_menu_save)->trigger();
  EXPECT_FALSE(dialog->editing());
  EXPECT_TRUE(dialog->expression_edit()->isReadOnly());  // simple mode
  EXPECT_EQ(smith->expression, "FROM smith OR SUBJECT smith");
  // The count is found again for the new expression: 1, 4 and 5.
  EXPECT_EQ(smith->count, 3);
  // The file is rewritten at once with the changed line; Other is kept, in its place.
  EXPECT_EQ(mivo_test::read_file(views_path()), "Smith\x03" "FROM smith OR SUBJECT smith\nOther\x03SEEN\n");
  EXPECT_EQ(answers.box_texts(), std::vector<std::string>{"Illegal termination: logical operator :\n"});

  // Discard Change ends an edit without touching the view.
  dialog->edit_view(smith);
  dialog->expression_edit()->setPlainText("SEEN");
  // Discard leaves editing and empties the edit; the view keeps its saved expression.
  dialog->menu_action(FindDialog::id_menu_discard)->trigger();
  EXPECT_FALSE(dialog->editing());
  EXPECT_EQ(expression(), "");
  EXPECT_EQ(smith->expression, "FROM smith OR SUBJECT smith");
}

TEST_F(SearchWindow, EachOpenMailboxCanBeSearchedWithItsServersKeywords) {
  open();
  // A second mailbox window on a local Berkeley mailbox with the same messages.
  const std::string local = home.file("local-box");
  mivo_test::write_file(local, search_test::smith_mbox());
  // A second mailbox window, opened directly on a local file; run_unguarded lists all its messages
  // without taking the application guard.
  auto* second = new MivoMenuWindow("Mail_View");
  second->initialize();
  second->session()->set_mailbox(local.c_str());
  ASSERT_TRUE(second->session()->open(false, false, false));
  second->command("All")->run_unguarded();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  // The dialog's mailbox list takes in the second window only after this refresh.
  mivo->refresh_search_windows();
  ASSERT_EQ(dialog->mailbox_names().size(), 2u);
  EXPECT_EQ(dialog->mailbox_names()[1], local);
  EXPECT_EQ(dialog->target_window(), window);  // the first open mailbox
  // Choosing the second row makes the local window the target, with the 14-row IMAP2 keyword list.
  dialog->mailbox_list()->setCurrentRow(1);
  EXPECT_EQ(dialog->target_window(), second);
  EXPECT_FALSE(dialog->imap4_keywords());
  EXPECT_EQ(dialog->keyword_list()->count(), 14);
  EXPECT_EQ(dialog->keyword_label()->text(), "Search Keywords: (IMAP2)");
  check({0, 3});
  dialog->search_field()->setText("smith");
  click(FindDialog::id_search);
  std::vector<long> rows;
  // The message numbers of the second window's rows, top to bottom.
  for (long r = 0; r < second->list()->count(); ++r) rows.push_back(second->list()->msgno(r));
  EXPECT_EQ(rows, (std::vector<long>{1, 4, 5}));
  // The search only touched the chosen window; the first still lists all six.
  EXPECT_EQ(listed(), (std::vector<long>{1, 2, 3, 4, 5, 6}));  // the other window is left alone
  // The local window goes: the list follows.
  delete second;
  ASSERT_EQ(dialog->mailbox_names().size(), 1u);
  EXPECT_EQ(dialog->target_window(), window);
  EXPECT_TRUE(dialog->imap4_keywords());
}

TEST(ViewNameDialogLook, AsksTheNameOfTheView) {
  ViewNameDialog dialog;
  dialog.set_name("Zara to do");
  EXPECT_EQ(dialog.windowTitle(), "Create New View");
  EXPECT_FALSE(mivo_test::save_screenshot(&dialog, "view_name_dialog").empty());
  dialog.name_edit()->setText("Other");
  dialog.accept();
  // The name given back is the edited text, not the one set before.
  EXPECT_EQ(dialog.name(), "Other");
}

TEST_F(SearchWindow, ClosingHidesAndTheLastMailboxGoingEndsTheWindow) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  dialog->show();
  // Closing only hides the dialog; the application still holds it.
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(mivo->find_dialog(), dialog);
  // Deleting the only mailbox window ends the dialog, and the application drops it.
  delete window;
  window = nullptr;
  EXPECT_EQ(mivo->find_dialog(), nullptr);
  // Carries out the deletion queued for the dialog before the fixture's own teardown.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

// Every shown button of window lies wholly inside what the window shows.
void expect_buttons_inside(QWidget* window, const char* mode) {
  int seen = 0;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    // isVisibleTo skips buttons hidden in the current mode, even when the window itself is not yet
    // on screen.
    if (!button->isVisibleTo(window)) continue;
    ++seen;
    // The button's rectangle in the window's own coordinates, to compare with the window's rect.
    const QRect where(button->mapTo(window, QPoint(0, 0)), button->size());
    EXPECT_TRUE(window->rect().contains(where))
        << mode << ": \"" << button->text().toStdString() << "\" at " << where.x() << "," << where.y() << " "
        << where.width() << "x" << where.height() << " in " << window->width() << "x" << window->height();
    // A button narrower than its label's width would cut the label.
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << mode;
  }
  // At least one button must have been checked, so the test cannot pass on an empty window.
  EXPECT_GT(seen, 0) << mode;
}

}  // namespace

// A tiler gives the window less width than its old fixed layout took: every
// button is still wholly inside, in both modes; far below that it scrolls.
TEST_F(SearchWindow, ANarrowTileShowsEveryButtonWhole) {
  open();
  dialog = find();
  ASSERT_NE(dialog, nullptr);
  dialog->show();
  // 240 by 380 is below the width the old fixed layout took.
  dialog->resize(240, 380);
  QApplication::processEvents();
  expect_buttons_inside(dialog, "simple");
  EXPECT_FALSE(mivo_test::save_screenshot(dialog, "search_window_narrow_simple").empty());
  // The same size after the switch, as advanced mode shows other buttons.
  dialog->menu_action(FindDialog::id_menu_advanced)->trigger();
  QApplication::processEvents();
  expect_buttons_inside(dialog, "advanced");
  EXPECT_FALSE(mivo_test::save_screenshot(dialog, "search_window_narrow_advanced").empty());
  // A tile of a third as wide: the controls keep their least size and scroll.
  dialog->resize(110, 200);
  QApplication::processEvents();
  auto* scroll = qobject_cast<QScrollArea*>(dialog->centralWidget());
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(mivo_test::save_screenshot(dialog, "search_window_scrolling").empty());
}

// The views window in the same narrow tile.
TEST_F(SearchWindow, TheViewsWindowInANarrowTileShowsEveryButtonWhole) {
  open();
  SavedSearchDialog* v = views();
  ASSERT_NE(v, nullptr);
  v->show();
  // The views window in the same 240 by 380 tile as the search window above.
  v->resize(240, 380);
  QApplication::processEvents();
  expect_buttons_inside(v, "views");
  EXPECT_FALSE(mivo_test::save_screenshot(v, "views_window_narrow").empty());
}
