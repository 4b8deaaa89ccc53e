// The command framework: every user action of the windows is a named command
// with an enabled state, an action, an optional one-level undo, and bindings
// that mirror its state onto menu items and toolbar buttons. Qt-free: a binding
// reaches the screen through a CommandTarget that the window implements (see
// cmd_action_table.h for the QAction one).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CmdList;
class CmdBinding;
class MivoMenuWindow;

class Cmd {
 public:
  Cmd(const std::string& name, bool enabled);
  virtual ~Cmd();
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;

  // The command's action. Answers true when it acted, false when it was refused
  // (for example by the application busy guard): a refused run changes no
  // command state and skips after_run.
  virtual bool doit() = 0;
  virtual void undo_doit() = 0;
  // Hook at the end of a run. It may destroy the command (and its owner): the
  // framework touches neither the command nor its binding after it.
  virtual void after_run();
  virtual const char* class_name() const;

  // Runs doit when enabled, with running() set to 1 during it; then the undo
  // bookkeeping, the enable list, the disable list and after_run.
  void run();
  // The same for code that runs a command on its own behalf (it may already hold
  // the application guard): running() stays 0, so a doit that guards itself only
  // when running skips the guard.
  void run_unguarded();
  // Calls undo_doit whatever the state, disables undo_cmd(), then restores the
  // state of every member of the enable list and then of the disable list.
  void undo();

  // Set the state, refresh every binding; each answers the previous value.
  bool enable();
  bool disable();
  // Enables when the previously enabled value is set, else disables.
  void restore_state();

  // Called by the CmdBinding constructor only: appends and shows the state at once.
  void add_binding(CmdBinding* binding);
  void add_to_enable_list(Cmd* cmd);
  void add_to_disable_list(Cmd* cmd);

  const std::string& name() const { return name_; }
  bool enabled() const { return enabled_; }
  bool previously_enabled() const { return previously_enabled_; }
  bool has_undo() const { return has_undo_; }
  bool running() const { return running_; }
  int binding_count() const { return static_cast<int>(bindings_.size()); }
  CmdBinding* binding_at(int index) const { return bindings_[static_cast<size_t>(index)]; }
  // Null until first use.
  CmdList* enable_list() const { return enable_list_; }
  CmdList* disable_list() const { return disable_list_; }

 protected:
  void set_has_undo(bool on) { has_undo_ = on; }

 private:
  friend class CmdBinding;
  void run_template(bool mark_running);
  void forget_binding(CmdBinding* binding);

  CmdList* enable_list_ = nullptr;
  CmdList* disable_list_ = nullptr;
  bool enabled_ = false;
  bool previously_enabled_ = false;
  std::string name_;
  bool has_undo_ = true;
  bool running_ = false;
  std::vector<CmdBinding*> bindings_;  // not owned; entries may be null
};

// An ordered list of commands (members not owned); used as enable and disable lists.
class CmdList : public Cmd {
 public:
  CmdList();
  ~CmdList() override;
  // Runs every member, first to last.
  bool doit() override;
  // Undoes every member, last to first, unless the list has no undo.
  void undo_doit() override;
  const char* class_name() const override;

  // A member without undo makes the list non-undoable for good.
  void append(Cmd* cmd);
  // No bounds check: callers stay below count().
  Cmd* at(int index) const { return members_[static_cast<size_t>(index)]; }
  int count() const { return static_cast<int>(members_.size()); }

 private:
  std::vector<Cmd*> members_;
};

// Base of the commands without undo.
class NonUndoableCmd : public Cmd {
 public:
  NonUndoableCmd(const std::string& name, bool enabled);
  void undo_doit() override {}
};

// Where a binding shows its command's state: the window's menu item or toolbar
// button with that id. Several bindings may name the same id; the last one
// changed wins.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual void set_command_enabled(int command_id, bool toolbar, bool enabled) = 0;
};

// The link between one command and one menu item or toolbar button. Owned by
// the window that creates it.
class CmdBinding {
 public:
  // Shows the command's state at once. A null window shows nothing.
  CmdBinding(Cmd* cmd, bool toolbar, int command_id, CommandTarget* window);
  virtual ~CmdBinding();
  CmdBinding(const CmdBinding&) = delete;
  CmdBinding& operator=(const CmdBinding&) = delete;

  virtual void enable();
  virtual void disable();
  // Runs the bound command. The binding may be gone when this returns.
  void run();

  const std::string& name() const { return name_; }
  bool toolbar() const { return toolbar_; }
  CommandTarget* window() const { return window_; }
  int command_id() const { return command_id_; }
  Cmd* command() const { return cmd_; }  // null once the command is gone
  bool enabled() const { return enabled_; }

 private:
  friend class Cmd;
  std::string name_;
  bool toolbar_;
  CommandTarget* window_;
  int command_id_;
  Cmd* cmd_;
  bool enabled_ = true;
};

class NoOpCmd : public Cmd {
 public:
  NoOpCmd(const std::string& name, bool enabled) : Cmd(name, enabled) {}
  bool doit() override { return true; }
  void undo_doit() override {}
  const char* class_name() const override { return "NoOpCmd"; }
};

class IconifyCmd : public NonUndoableCmd {
 public:
  IconifyCmd(const std::string& name, bool enabled) : NonUndoableCmd(name, enabled) {}
  bool doit() override { return true; }
  const char* class_name() const override { return "IconifyCmd"; }
};

// Deletes itself at the end of a run; create it with new.
class QuitCmd : public NonUndoableCmd {
 public:
  QuitCmd(const std::string& name, bool enabled, MivoMenuWindow* window)
      : NonUndoableCmd(name, enabled), window_(window) {}
  bool doit() override { return true; }
  void after_run() override;
  const char* class_name() const override { return "QuitCmd"; }
  MivoMenuWindow* window() const { return window_; }

 private:
  MivoMenuWindow* window_;  // the window that created it
};

// Undoes the last command that ran with undo, once.
class UndoLastCmd : public NonUndoableCmd {
 public:
  UndoLastCmd();
  bool doit() override;
};

// The one undo command, named "Undo", created disabled, never deleted. Its
// enabled state says whether the command run last has undo.
UndoLastCmd* undo_cmd();
// The last command that ran and has undo, or null. A command that is destroyed
// clears it when it is the one recorded.
Cmd* last_undoable_cmd();
void set_last_undoable_cmd(Cmd* cmd);
