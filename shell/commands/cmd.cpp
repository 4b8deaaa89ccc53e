/*
 * Runs named commands and keeps the shared undo state. run_template calls doit, records the
 * command in g_last_undoable and sets the Undo command's state, applies the enable and disable
 * lists, and calls after_run last. Cmd::undo reverses the lists' changes through restore_state,
 * which relies on enable and disable saving the previous state. Bindings and commands point at
 * each other, and each side clears the other's pointer when destroyed.
 */
#include "shell/commands/cmd.h"

#include <algorithm>

namespace {
Cmd* g_last_undoable = nullptr;
}

UndoLastCmd* undo_cmd() {
  // Made on first use, so no static object depends on initialisation order;
  // never deleted.
  static UndoLastCmd* const the_undo = new UndoLastCmd();
  return the_undo;
}

Cmd* last_undoable_cmd() { return g_last_undoable; }
void set_last_undoable_cmd(Cmd* cmd) { g_last_undoable = cmd; }

Cmd::Cmd(const std::string& name, bool enabled) : enabled_(enabled), name_(name) {}

Cmd::~Cmd() {
  // A window deletes its commands and bindings in no fixed order: detach both
  // ways so neither side keeps a pointer to the other.
  for (CmdBinding* b : bindings_)
    if (b && b->cmd_ == this) b->cmd_ = nullptr;
  if (g_last_undoable == this) g_last_undoable = nullptr;
  delete enable_list_;
  delete disable_list_;
}

void Cmd::after_run() {}
const char* Cmd::class_name() const { return "Cmd"; }

void Cmd::run() { run_template(true); }
void Cmd::run_unguarded() { run_template(false); }

void Cmd::run_template(bool mark_running) {
  if (!enabled_) return;
  running_ = mark_running;
  const bool acted = doit();
  running_ = false;
  if (!acted) return;  // refused: no command state changes, no after_run
  // Only the command run last can be undone: a command without undo clears the record and disables
  // Undo, so an earlier undoable command can no longer be reached.
  if (has_undo_) {
    g_last_undoable = this;
    undo_cmd()->enable();
  } else {
    g_last_undoable = nullptr;
    undo_cmd()->disable();
  }
  if (enable_list_)
    for (int i = 0; i < enable_list_->count(); ++i) enable_list_->at(i)->enable();
  if (disable_list_)
    for (int i = 0; i < disable_list_->count(); ++i) disable_list_->at(i)->disable();
  after_run();  // may delete this
}

void Cmd::undo() {
  undo_doit();
  undo_cmd()->disable();
  // enable and disable saved each member's state before this command's run changed it, so
  // restore_state puts that state back; a member changed again since then returns to its state
  // just before that later change.
  if (enable_list_)
    for (int i = 0; i < enable_list_->count(); ++i) enable_list_->at(i)->restore_state();
  if (disable_list_)
    for (int i = 0; i < disable_list_->count(); ++i) disable_list_->at(i)->restore_state();
}

bool Cmd::enable() {
  for (size_t i = 0; i < bindings_.size(); ++i)
    if (bindings_[i]) bindings_[i]->enable();
  const bool previous = enabled_;
  previously_enabled_ = enabled_;
  enabled_ = true;
  return previous;
}

bool Cmd::disable() {
  for (size_t i = 0; i < bindings_.size(); ++i)
    if (bindings_[i]) bindings_[i]->disable();
  const bool previous = enabled_;
  previously_enabled_ = enabled_;
  enabled_ = false;
  return previous;
}

void Cmd::restore_state() {
  if (previously_enabled_)
    enable();
  else
    disable();
}

void Cmd::add_binding(CmdBinding* binding) {
  bindings_.push_back(binding);
  if (!binding) return;
  if (enabled_)
    binding->enable();
  else
    binding->disable();
}

void Cmd::forget_binding(CmdBinding* binding) {
  // Entries are set to null rather than erased, so binding_at indices stay the same; the loops
  // skip null entries.
  std::replace(bindings_.begin(), bindings_.end(), binding, static_cast<CmdBinding*>(nullptr));
}

void Cmd::add_to_enable_list(Cmd* cmd) {
  if (!enable_list_) enable_list_ = new CmdList();
  enable_list_->append(cmd);
}

void Cmd::add_to_disable_list(Cmd* cmd) {
  if (!disable_list_) disable_list_ = new CmdList();
  disable_list_->append(cmd);
}

// ---- CmdList ----

CmdList::CmdList() : Cmd("CmdList", true) {}
CmdList::~CmdList() = default;

bool CmdList::doit() {
  // Each member goes through run, so a disabled member is skipped and each member that acts
  // updates the undo record; the list's own run then sets the record again after doit.
  for (Cmd* member : members_) member->run();
  return true;
}

void CmdList::undo_doit() {
  if (!has_undo()) return;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) (*it)->undo();
}

const char* CmdList::class_name() const { return "CmdList"; }

void CmdList::append(Cmd* cmd) {
  if (!cmd->has_undo()) set_has_undo(false);
  members_.push_back(cmd);
}

NonUndoableCmd::NonUndoableCmd(const std::string& name, bool enabled) : Cmd(name, enabled) {
  set_has_undo(false);
}

// ---- CmdBinding ----

CmdBinding::CmdBinding(Cmd* cmd, bool toolbar, int command_id, CommandTarget* window)
    : name_(cmd ? cmd->name() : std::string()),
      toolbar_(toolbar),
      window_(window),
      command_id_(command_id),
      cmd_(cmd) {
  if (cmd_) cmd_->add_binding(this);
}

CmdBinding::~CmdBinding() {
  if (cmd_) cmd_->forget_binding(this);
}

void CmdBinding::enable() {
  if (window_) window_->set_command_enabled(command_id_, toolbar_, true);
  enabled_ = true;
}

void CmdBinding::disable() {
  if (window_) window_->set_command_enabled(command_id_, toolbar_, false);
  enabled_ = false;
}

void CmdBinding::run() {
  // Nothing after the run: its after_run may have deleted this binding's owner.
  if (Cmd* cmd = cmd_) cmd->run();
}

// ---- the small commands ----

void QuitCmd::after_run() { delete this; }

UndoLastCmd::UndoLastCmd() : NonUndoableCmd("Undo", false) {}

bool UndoLastCmd::doit() {
  if (Cmd* last = g_last_undoable) {
    // Cleared before undo so a second Undo finds nothing; because this command has no undo, its
    // own run then disables Undo as well.
    g_last_undoable = nullptr;
    last->undo();
  }
  return true;
}
