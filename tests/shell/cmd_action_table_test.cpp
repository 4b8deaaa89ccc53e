/*
 * Checks that ActionTable links command bindings to Qt actions by numeric id. A menu binding and a
 * toolbar binding with the same id drive one shared QAction. An id that was never added, or whose
 * action was destroyed, is passed over without touching any action.
 */
#include "shell/commands/cmd_action_table.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <memory>

namespace {

class NextCmd : public NonUndoableCmd {
 public:
  using NonUndoableCmd::NonUndoableCmd;
  bool doit() override { return true; }
};

TEST(ActionTable, MenuItemAndButtonShareTheOneActionOfTheirId) {
  QMenu menu;
  QToolBar toolbar;
  QAction* next = menu.addAction("&Next");
  toolbar.addAction(next);
  ActionTable table;
  table.add(32011, next);

  NextCmd cmd("Next", false);
  CmdBinding item(&cmd, false, 32011, &table);
  CmdBinding button(&cmd, true, 32011, &table);
  EXPECT_FALSE(next->isEnabled());
  cmd.enable();
  EXPECT_TRUE(next->isEnabled());
  EXPECT_TRUE(toolbar.actions().contains(next));
}

TEST(ActionTable, IdsWithoutALiveActionAreIgnored) {
  ActionTable table;
  auto stop = std::make_unique<QAction>("Stop");
  table.add(2012, stop.get());
  NextCmd cmd("Stop", true);
  // 4711 was never added to the table, so this binding has no action to drive, and building it
  // must still succeed.
  CmdBinding unknown(&cmd, true, 4711, &table);
  CmdBinding known(&cmd, true, 2012, &table);
  // Destroying the QAction must make the table answer null for its id, so the disable below finds
  // nothing to update.
  stop.reset();
  EXPECT_EQ(table.action(2012), nullptr);
  cmd.disable();  // must not reach the deleted action
  EXPECT_FALSE(known.enabled());
}

}  // namespace
