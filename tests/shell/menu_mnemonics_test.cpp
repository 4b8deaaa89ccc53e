// Every window's menu bar, walked as the keyboard user meets it: each item and
// each menu has a mnemonic, no two in one menu (or on one bar) share a letter,
// and no item's shortcut is a key the text fields take for themselves.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgwindows/attach/attach_window.h"
#include "msgwindows/composer/send_attach_area.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/search/find_dialog.h"
#include "msgwindows/search/views_window.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// The letter after a single "&" (lower case), or 0 when the text has none.
QChar mnemonic_of(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return QChar();
}

// Items of one menu (or the titles of one bar): each needs a mnemonic of its own.
void check_level(const std::string& where, const QList<QAction*>& actions, std::vector<std::string>& faults) {
  std::map<QChar, QString> taken;
  for (QAction* a : actions) {
    if (a->isSeparator()) continue;
    const QString text = a->menu() ? a->menu()->title() : a->text();
    const QChar letter = mnemonic_of(text);
    if (letter.isNull()) {
      faults.push_back(where + ": \"" + text.toStdString() + "\" has no mnemonic");
      continue;
    }
    auto [at, fresh] = taken.emplace(letter, text);
    if (!fresh)
      faults.push_back(where + ": \"" + text.toStdString() + "\" and \"" + at->second.toStdString() + "\" share \"" +
                       QString(letter).toStdString() + "\"");
  }
}

// The keys a text field acts on itself: a shortcut on one of them either never
// fires while the field has the focus or takes the key from the user.
bool editor_takes(const QKeySequence& key) {
  static const QKeySequence::StandardKey editing[] = {
      QKeySequence::SelectAll, QKeySequence::Copy,   QKeySequence::Paste,      QKeySequence::Cut,
      QKeySequence::Undo,      QKeySequence::Redo,   QKeySequence::Delete,     QKeySequence::Backspace,
      QKeySequence::Deselect,  QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine, QKeySequence::InsertLineSeparator,
  };
  for (QKeySequence::StandardKey k : editing)
    if (QKeySequence::keyBindings(k).contains(key)) return true;
  // Asked of the fields themselves, as Qt asks them before any shortcut fires.
  QTextEdit text;
  QLineEdit line;
  for (QWidget* field : std::initializer_list<QWidget*>{&text, &line}) {
    const QKeyCombination combination = key[0];
    QKeyEvent probe(QEvent::ShortcutOverride, combination.key(), combination.keyboardModifiers());
    probe.ignore();
    QApplication::sendEvent(field, &probe);
    if (probe.isAccepted()) return true;
  }
  return false;
}

void check_menu(const std::string& where, QMenu* menu, std::vector<std::string>& faults) {
  check_level(where, menu->actions(), faults);
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      check_menu(where + " > " + a->menu()->title().toStdString(), a->menu(), faults);
      continue;
    }
    for (const QKeySequence& key : a->shortcuts())
      if (editor_takes(key))
        faults.push_back(where + " > " + a->text().toStdString() + ": " + key.toString().toStdString() +
                         " is a text field's own key");
  }
}

std::vector<std::string> menu_bar_faults(QMenuBar* bar) {
  std::vector<std::string> faults;
  if (!bar) return {"no menu bar"};
  if (bar->actions().isEmpty()) return {"an empty menu bar"};
  check_level("bar", bar->actions(), faults);
  for (QAction* a : bar->actions())
    if (a->menu()) check_menu(a->menu()->title().toStdString(), a->menu(), faults);
  return faults;
}

class MenuMnemonics : public ::testing::Test {
 protected:
  MenuMnemonics() { mivo_test::use_home(home.path()); }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  mivo_test::TempDir home{"mivo-mnemonics"};
  mivo_test::DialogAnswers answers;
};

// A window built offscreen, answering its menu bar; it goes with the test.
struct MenuWindow {
  const char* name;
  std::function<QMenuBar*(std::vector<std::unique_ptr<QWidget>>&, MivoMenuWindow&)> build;
};

TEST_F(MenuMnemonics, EveryWindowsItemsHaveTheirOwnMnemonicAndNoEditorKey) {
  answers.answer_ok_boxes(true);
  MivoMenuWindow main_window("Mail_View");
  main_window.initialize();
  const MenuWindow windows[] = {
      {"mailbox window", [](auto&, MivoMenuWindow& main) { return main.menuBar(); }},
      {"composer",
       [](auto& keep, MivoMenuWindow&) {
         auto* w = new SendMsgWindow("Message_Send", nullptr, nullptr);
         keep.emplace_back(w);
         w->create_window();
         return w->menuBar();
       }},
      {"viewer",
       [](auto& keep, MivoMenuWindow&) {
         auto* w = new ViewMsgWindow("Message_View", nullptr, nullptr, false);
         keep.emplace_back(w);
         w->create();
         return w->menuBar();
       }},
      {"attachment window",
       [](auto& keep, MivoMenuWindow&) {
         auto* w = new ViewAttachAreaDialog();
         keep.emplace_back(w);
         w->create_window(nullptr);
         return w->menu_bar();
       }},
      {"search window",
       [](auto& keep, MivoMenuWindow&) {
         auto* w = new FindDialog("Search", nullptr);
         keep.emplace_back(w);
         return w->menuBar();
       }},
      {"views window",
       [](auto& keep, MivoMenuWindow&) {
         auto* w = new SavedSearchDialog("Views");
         keep.emplace_back(w);
         return w->menuBar();
       }},
      {"mailboxes window",
       [](auto& keep, MivoMenuWindow& main) {
         auto* w = new MailBoxesDialog("MailBoxes", &main);
         keep.emplace_back(w);
         w->initialize();
         return w->menuBar();
       }},
  };
  for (const MenuWindow& window : windows) {
    SCOPED_TRACE(window.name);
    std::vector<std::unique_ptr<QWidget>> keep;
    const std::vector<std::string> faults = menu_bar_faults(window.build(keep, main_window));
    EXPECT_TRUE(faults.empty()) << [&] {
      std::string all;
      for (const std::string& f : faults) all += "\n  " + f;
      return all;
    }();
  }
}

TEST_F(MenuMnemonics, TheComposersAddKeepsAShortcutTheBodyLeavesAlone) {
  SendMsgWindow window("Message_Send", nullptr, nullptr);
  window.create_window();
  QAction* add = window.action(SendAttachArea::id_add);
  ASSERT_NE(add, nullptr);
  ASSERT_FALSE(add->shortcut().isEmpty());
  EXPECT_FALSE(editor_takes(add->shortcut())) << add->shortcut().toString().toStdString();
  // Ctrl+A stays the body's select-all.
  EXPECT_TRUE(editor_takes(QKeySequence(Qt::CTRL | Qt::Key_A)));
}

}  // namespace
