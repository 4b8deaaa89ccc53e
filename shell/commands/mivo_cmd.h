// The base of a mailbox window's commands: a command that knows the window and
// its mailbox session.
#pragma once
#include <string>

#include "shell/commands/cmd.h"

class MailSession;
class MivoMenuWindow;

class MivoCmd : public NonUndoableCmd {
 public:
  MivoCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  bool doit() override;
  const char* class_name() const override;

  MailSession* session() const { return session_; }
  MivoMenuWindow* window() const { return window_; }

 protected:
  MailSession* session_;
  MivoMenuWindow* window_;
};

// True when no other operation holds the application guard, so an operation
// that takes it with this log name would run. Used by commands whose work takes
// the guard itself further down, to refuse early and change nothing.
bool app_guard_free(const char* log_name);

// The window's busy state for a scope (counted: nests with other operations).
class WindowBusy {
 public:
  explicit WindowBusy(MivoMenuWindow* window);
  ~WindowBusy();
  WindowBusy(const WindowBusy&) = delete;
  WindowBusy& operator=(const WindowBusy&) = delete;

 private:
  MivoMenuWindow* window_;
};

// The window's status line, through text_hook; nothing without a window.
void main_status(MivoMenuWindow* window, const char* text);

class MsgScrollingList;
// The window's message list, or null without a window or list.
MsgScrollingList* main_list(MivoMenuWindow* window);
