/*
 * Tests the command framework. It covers commands with enable and disable lists, the single "last
 * undoable command" behind the global Undo command, and bindings that show a command's state on a
 * CommandTarget. It also covers the DoitGuard taken around doit and the small stock commands.
 * RecordingTarget logs every shown state so tests can compare the order of updates, and ProbeCmd
 * counts its doit, undo and after_run calls and can refuse. The fixture clears the last undoable
 * command and disables Undo before each test, and clears it again after, because that state is
 * global and would otherwise leak between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"

namespace {

// Records every state a binding shows, in order.
struct RecordingTarget : CommandTarget {
  // One call to set_command_enabled; the defaulted equality lets a whole vector of them be
  // compared in one expectation.
  struct Shown {
    int id;
    bool toolbar;
    bool enabled;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> shown;
  void set_command_enabled(int id, bool toolbar, bool enabled) override {
    shown.push_back({id, toolbar, enabled});
  }
  // What the screen shows for id now: the last change wins.
  int state(int id) const {
    // Walks from the newest entry backwards, so the latest change for id decides. For example,
    // shown {32000 off, 32000 on} gives 1. An id never shown gives -1.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
      if (it->id == id) return it->enabled ? 1 : 0;
    return -1;
  }
};

// A command whose doit acts or is refused as told, and that logs what happens to it.
class ProbeCmd : public Cmd {
 public:
  // undoable is handed on through set_has_undo. log may be null, and then the calls are only
  // counted.
  ProbeCmd(const std::string& name, bool enabled, bool undoable, std::vector<std::string>* log)
      : Cmd(name, enabled), log_(log) {
    set_undo(undoable);
  }
  bool doit() override {
    ++doits;
    // Records whether doit was entered through a guarded run, which the guard test uses to tell
    // run from run_unguarded.
    saw_running = running();
    if (log_) log_->push_back("doit " + name());
    // Returning false models a doit refused by its guard; the framework then treats the run as one
    // that did not act.
    return acts;
  }
  void undo_doit() override {
    ++undos;
    if (log_) log_->push_back("undo " + name());
  }
  void after_run() override { ++after_runs; }

  bool acts = true;
  int doits = 0, undos = 0, after_runs = 0;
  bool saw_running = false;

 private:
  void set_undo(bool on) { set_has_undo(on); }
  std::vector<std::string>* log_;
};

class CmdFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    set_last_undoable_cmd(nullptr);
    undo_cmd()->disable();
  }
  void TearDown() override { set_last_undoable_cmd(nullptr); }
};

TEST_F(CmdFramework, RunningADisabledCommandChangesNothing) {
  ProbeCmd cmd("Delete", false, true, nullptr);
  ProbeCmd other("Other", true, true, nullptr);
  ProbeCmd to_enable("Connect", false, true, nullptr);
  ProbeCmd to_disable("Stop", true, true, nullptr);
  cmd.add_to_enable_list(&to_enable);
  cmd.add_to_disable_list(&to_disable);
  set_last_undoable_cmd(&other);
  undo_cmd()->enable();

  // Both the guarded and the unguarded entry points are tried. Neither may call doit on a disabled
  // command or touch Undo or the lists.
  cmd.run();
  cmd.run_unguarded();

  EXPECT_EQ(cmd.doits, 0);
  EXPECT_EQ(cmd.after_runs, 0);
  EXPECT_EQ(last_undoable_cmd(), &other);
  EXPECT_TRUE(undo_cmd()->enabled());
  EXPECT_FALSE(to_enable.enabled());
  EXPECT_TRUE(to_disable.enabled());
}

TEST_F(CmdFramework, RunUpdatesUndoListsAndAfterRunOnlyWhenTheDoitActed) {
  struct Case {
    const char* what;
    bool undoable;
    bool acts;
    bool expect_recorded;     // last_undoable_cmd is the command
    // The table covers both has-undo settings, each crossed with acting and being refused. A
    // refusal must leave every piece of global and list state alone.
    int expect_undo_enabled;  // 1, 0, or -1 for "as before" (enabled)
    bool expect_lists;
    int expect_after_runs;
  } cases[] = {
      {"undoable command that acted", true, true, true, 1, true, 1},
      {"command without undo that acted", false, true, false, 0, true, 1},
      {"undoable command refused by the guard", true, false, false, -1, false, 0},
      {"command without undo refused by the guard", false, false, false, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeCmd before("Before", true, true, nullptr);
    set_last_undoable_cmd(&before);
    undo_cmd()->enable();
    ProbeCmd cmd("Cmd", true, c.undoable, nullptr);
    ProbeCmd connect("Connect", false, true, nullptr);
    cmd.acts = c.acts;
    cmd.add_to_enable_list(&connect);
    // The command disables itself, so enabled() afterwards is false when the lists were applied
    // and stays true when doit refused.
    cmd.add_to_disable_list(&cmd);

    cmd.run();

    EXPECT_EQ(cmd.doits, 1);
    // There are three outcomes. An undoable command that acted is recorded. A command without undo
    // that acted clears the record to null. A refused run leaves the previous command recorded.
    if (c.expect_recorded)
      EXPECT_EQ(last_undoable_cmd(), &cmd);
    else if (c.acts)
      EXPECT_EQ(last_undoable_cmd(), nullptr);
    else
      EXPECT_EQ(last_undoable_cmd(), &before);
    // Undo was enabled before the run, so "as before" (-1) compares as enabled here.
    EXPECT_EQ(undo_cmd()->enabled(), c.expect_undo_enabled != 0);
    EXPECT_EQ(connect.enabled(), c.expect_lists);
    EXPECT_EQ(cmd.enabled(), !c.expect_lists);
    EXPECT_EQ(cmd.after_runs, c.expect_after_runs);
    // Reset so that the loop-local command does not stay recorded after the iteration destroys it.
    set_last_undoable_cmd(nullptr);
  }
}

TEST_F(CmdFramework, DisconnectPatternShowsConnectThenItselfOnTheMenu) {
  RecordingTarget menu;
  ProbeCmd disconnect("Disconnect", true, false, nullptr);
  ProbeCmd connect("Connect", false, false, nullptr);
  CmdBinding b_disconnect(&disconnect, false, 32005, &menu);
  CmdBinding b_connect(&connect, false, 32004, &menu);
  disconnect.add_to_disable_list(&disconnect);
  disconnect.add_to_enable_list(&connect);
  // Drop the states shown when the bindings were built, so only the updates caused by the run are
  // compared.
  menu.shown.clear();

  b_disconnect.run();

  using S = RecordingTarget::Shown;
  // The enable list is applied first: Connect (32004) is shown enabled before Disconnect (32005)
  // is shown disabled.
  EXPECT_EQ(menu.shown, (std::vector<S>{{32004, false, true}, {32005, false, false}}));
  EXPECT_TRUE(connect.enabled());
  EXPECT_FALSE(disconnect.enabled());
}

// A guarded command as the window commands write it.
class GuardedCmd : public NonUndoableCmd {
 public:
  using NonUndoableCmd::NonUndoableCmd;
  bool doit() override {
    // The guard is only taken when running() is true, that is, from run and not from
    // run_unguarded.
    DoitGuard guard("DisconnectCmd::doit()", running());
    if (guard.refused()) return false;
    ++worked;
    // holds() is true only when this guard took the application guard.
    took_guard = guard.holds();
    return true;
  }
  int worked = 0;
  bool took_guard = false;
};

TEST_F(CmdFramework, ARefusedGuardedRunLeavesConnectAndDisconnectAsTheyWere) {
  RecordingTarget menu;
  GuardedCmd disconnect("Disconnect", true);
  ProbeCmd connect("Connect", false, false, nullptr);
  CmdBinding b_disconnect(&disconnect, false, 32005, &menu);
  CmdBinding b_connect(&connect, false, 32004, &menu);
  disconnect.add_to_disable_list(&disconnect);
  disconnect.add_to_enable_list(&connect);

  // Another operation holds the application guard.
  busy_guard_host()->set_busy(true);
  // The host is busy, so the guard refuses and doit returns false. Both items keep the states
  // their bindings showed when they were built: 32005 enabled and 32004 disabled.
  b_disconnect.run();
  busy_guard_host()->set_busy(false);
  EXPECT_EQ(disconnect.worked, 0);
  EXPECT_EQ(menu.state(32005), 1);
  EXPECT_EQ(menu.state(32004), 0);

  // Once free, the same run goes through.
  b_disconnect.run();
  EXPECT_EQ(disconnect.worked, 1);
  EXPECT_EQ(menu.state(32005), 0);
  EXPECT_EQ(menu.state(32004), 1);
}

TEST_F(CmdFramework, GuardIsTakenFromAMenuRunAndSkippedUnguarded) {
  GuardedCmd view("All", true);
  view.run();
  EXPECT_TRUE(view.took_guard);
  // Run on someone's behalf while that someone holds the guard.
  busy_guard_host()->set_busy(true);
  // run_unguarded does not take the guard, so doit works even while the host is busy; worked
  // reaches 2 counting the earlier run.
  view.run_unguarded();
  busy_guard_host()->set_busy(false);
  EXPECT_EQ(view.worked, 2);
  EXPECT_FALSE(view.took_guard);

  ProbeCmd probe("Probe", true, true, nullptr);
  probe.run();
  // running() is true only during a guarded run. It is false again after the run and false
  // throughout run_unguarded.
  EXPECT_TRUE(probe.saw_running);
  EXPECT_FALSE(probe.running());
  probe.run_unguarded();
  EXPECT_FALSE(probe.saw_running);
}

TEST_F(CmdFramework, EnableAndDisableAnswerThePreviousStateAndAlwaysRefresh) {
  RecordingTarget toolbar;
  ProbeCmd cmd("Next", true, false, nullptr);
  CmdBinding binding(&cmd, true, 2009, &toolbar);
  toolbar.shown.clear();

  // enable and disable return the previous state and push a fresh update even when nothing
  // changes. Three calls give three entries, the last showing 2009 disabled on the toolbar.
  EXPECT_TRUE(cmd.enable());  // already enabled: still shown again
  EXPECT_TRUE(cmd.previously_enabled());
  EXPECT_EQ(toolbar.shown.size(), 1u);
  EXPECT_TRUE(cmd.disable());
  EXPECT_FALSE(cmd.disable());
  EXPECT_FALSE(cmd.previously_enabled());
  EXPECT_EQ(toolbar.shown.size(), 3u);
  EXPECT_EQ(toolbar.shown.back(), (RecordingTarget::Shown{2009, true, false}));

  cmd.enable();       // previously 0
  // restore_state returns to the state saved by the last enable or disable. That was disabled, so
  // the command and its binding end up disabled.
  cmd.restore_state();  // back to disabled
  EXPECT_FALSE(cmd.enabled());
  EXPECT_FALSE(binding.enabled());
}

TEST_F(CmdFramework, BindingShowsTheStateAtOnceAndTheLastChangeWins) {
  RecordingTarget menu;
  ProbeCmd print("Print", false, false, nullptr);
  ProbeCmd save_cache("SaveCache", true, false, nullptr);
  // A binding shows its command's state as soon as it is built. With two commands bound to 32000
  // on one target, whichever changed last is what state() reports.
  CmdBinding b_print(&print, false, 32000, &menu);
  EXPECT_EQ(menu.state(32000), 0);
  EXPECT_FALSE(b_print.enabled());
  EXPECT_EQ(b_print.name(), "Print");
  CmdBinding b_save(&save_cache, false, 32000, &menu);
  EXPECT_EQ(menu.state(32000), 1);
  print.disable();
  EXPECT_EQ(menu.state(32000), 0);
  // Each command counts only its own bindings, though two share the id.
  EXPECT_EQ(print.binding_count(), 1);
}

TEST_F(CmdFramework, BindingsAndCommandsMayGoInEitherOrder) {
  RecordingTarget menu;
  auto* cmd = new ProbeCmd("Reply", true, false, nullptr);
  auto* first = new CmdBinding(cmd, false, 32025, &menu);
  CmdBinding second(cmd, true, 2005, &menu);
  // Deleting a binding leaves a null slot rather than shrinking the list. The count stays 2, and
  // disable reaches only the live binding.
  delete first;  // the command keeps a null entry
  EXPECT_EQ(cmd->binding_count(), 2);
  EXPECT_EQ(cmd->binding_at(0), nullptr);
  menu.shown.clear();
  cmd->disable();
  EXPECT_EQ(menu.shown, (std::vector<RecordingTarget::Shown>{{2005, true, false}}));

  // Deleting the command clears the binding's pointer, and a run through a binding without a
  // command does nothing.
  delete cmd;
  EXPECT_EQ(second.command(), nullptr);
  second.run();  // nothing to run
}

TEST_F(CmdFramework, QuitCmdDeletesItselfAtTheEndOfItsRun) {
  RecordingTarget menu;
  auto* quit = new QuitCmd("Quit", true, nullptr);
  CmdBinding exit_item(quit, false, 32006, &menu);
  EXPECT_STREQ(quit->class_name(), "QuitCmd");
  exit_item.run();  // the sanitizer catches any touch of the freed command
  // QuitCmd has no undo. Its run therefore leaves no undoable command recorded and Undo disabled,
  // and the binding forgets the deleted command.
  EXPECT_EQ(exit_item.command(), nullptr);
  EXPECT_EQ(last_undoable_cmd(), nullptr);
  EXPECT_FALSE(undo_cmd()->enabled());
}

TEST_F(CmdFramework, UndoRestoresTheListsEnableListFirst) {
  std::vector<std::string> log;
  RecordingTarget menu;
  ProbeCmd cmd("Delete", false, true, &log);
  ProbeCmd a("A", false, true, nullptr);
  ProbeCmd b("B", true, true, nullptr);
  CmdBinding ba(&a, false, 1, &menu);
  CmdBinding bb(&b, false, 2, &menu);
  cmd.add_to_enable_list(&a);
  cmd.add_to_disable_list(&b);
  // The command starts disabled and a disabled command does not run, so it is enabled first. The
  // run then enables A, disables B and records itself for Undo.
  cmd.enable();
  cmd.run();
  ASSERT_TRUE(a.enabled());
  ASSERT_FALSE(b.enabled());
  ASSERT_TRUE(undo_cmd()->enabled());
  menu.shown.clear();

  cmd.disable();  // undo does not depend on the state
  // Undo reverses the lists with the enable list first: A (id 1) is shown disabled before B (id 2)
  // is shown enabled. Then Undo is disabled.
  cmd.undo();

  EXPECT_EQ(cmd.undos, 1);
  EXPECT_FALSE(undo_cmd()->enabled());
  EXPECT_FALSE(a.enabled());
  EXPECT_TRUE(b.enabled());
  using S = RecordingTarget::Shown;
  EXPECT_EQ(menu.shown, (std::vector<S>{{1, false, false}, {2, false, true}}));
}

TEST_F(CmdFramework, UndoWithEmptyListsOnlyUndoesAndDisablesUndo) {
  ProbeCmd cmd("Undelete", true, true, nullptr);
  undo_cmd()->enable();
  // undo may be called without a prior run. With no lists only undo_doit runs, and enable_list()
  // stays null because nothing was added.
  cmd.undo();
  EXPECT_EQ(cmd.undos, 1);
  EXPECT_FALSE(undo_cmd()->enabled());
  EXPECT_TRUE(cmd.enabled());
  EXPECT_EQ(cmd.enable_list(), nullptr);
}

TEST_F(CmdFramework, UndoLastUndoesOnceAndForgetsDeadCommands) {
  EXPECT_EQ(undo_cmd()->name(), "Undo");
  EXPECT_STREQ(undo_cmd()->class_name(), "Cmd");
  ProbeCmd del("Delete", true, true, nullptr);
  del.run();
  ASSERT_EQ(last_undoable_cmd(), &del);
  // Running Undo undoes the recorded command and forgets it, so a second doit has nothing to undo
  // and undos stays 1.
  undo_cmd()->run();
  EXPECT_EQ(del.undos, 1);
  EXPECT_EQ(last_undoable_cmd(), nullptr);
  undo_cmd()->doit();
  EXPECT_EQ(del.undos, 1);

  // A window that goes takes its commands with it: Undo must not reach them.
  auto* gone = new ProbeCmd("Gone", true, true, nullptr);
  gone->run();
  // Deleting the recorded command clears the record, so the Undo doit after it reaches nothing.
  delete gone;
  EXPECT_EQ(last_undoable_cmd(), nullptr);
  undo_cmd()->doit();
}

TEST_F(CmdFramework, CmdListRunsInOrderAndLosesUndoForGood) {
  std::vector<std::string> log;
  ProbeCmd a("a", true, true, &log), b("b", false, true, &log), c("c", true, true, &log);
  CmdList list;
  EXPECT_STREQ(list.class_name(), "CmdList");
  EXPECT_EQ(list.name(), "CmdList");
  list.append(&a);
  list.append(&b);
  list.append(&c);
  EXPECT_TRUE(list.has_undo());
  // The list's run skips b because it is disabled, as the log shows. undo_doit still undoes all
  // three, newest first, b included.
  list.run();
  list.undo_doit();
  EXPECT_EQ(log, (std::vector<std::string>{"doit a", "doit c", "undo c", "undo b", "undo a"}));

  IconifyCmd iconify("Iconify", true);
  // A command without undo switches has_undo off for the list, and appending an undoable one
  // afterwards does not bring it back. undo_doit then does nothing. The same command may be
  // appended twice, giving a count of 5.
  list.append(&iconify);
  list.append(&a);
  EXPECT_FALSE(list.has_undo());
  log.clear();
  list.undo_doit();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.count(), 5);
  EXPECT_EQ(list.at(3), &iconify);
}

TEST_F(CmdFramework, SmallCommandsHaveTheirNamesAndUndo) {
  NoOpCmd cut("Cut", true);
  IconifyCmd iconify("Iconify", true);
  QuitCmd quit("Quit", true, nullptr);
  struct Row {
    Cmd* cmd;
    const char* class_name;
    bool undo;
  } rows[] = {{&cut, "NoOpCmd", true}, {&iconify, "IconifyCmd", false}, {&quit, "QuitCmd", false}};
  for (const Row& r : rows) {
    EXPECT_STREQ(r.cmd->class_name(), r.class_name);
    EXPECT_EQ(r.cmd->has_undo(), r.undo) << r.class_name;
  }
  // Cut has undo: running it offers Undo although there is nothing to undo.
  cut.run();
  EXPECT_TRUE(undo_cmd()->enabled());
  EXPECT_EQ(last_undoable_cmd(), &cut);
  // Running a command without undo clears the record and disables Undo.
  iconify.run();
  EXPECT_FALSE(undo_cmd()->enabled());
  EXPECT_EQ(last_undoable_cmd(), nullptr);
}

}  // namespace
