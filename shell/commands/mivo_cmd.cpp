#include "shell/commands/mivo_cmd.h"

#include "shell/app/message_box.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"

MivoCmd::MivoCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
    : NonUndoableCmd(name, enabled), session_(session), window_(window) {}

bool MivoCmd::doit() { return true; }

const char* MivoCmd::class_name() const { return "MivoCmd"; }

bool app_guard_free(const char* log_name) {
  // Taking and at once releasing the guard answers exactly what the operation
  // itself will find when it takes it.
  DoitGuard probe(log_name);
  return !probe.refused();
}

WindowBusy::WindowBusy(MivoMenuWindow* window) : window_(window) {
  if (window_) window_->begin_busy();
}

WindowBusy::~WindowBusy() {
  if (window_) window_->end_busy();
}

void main_status(MivoMenuWindow* window, const char* text) {
  if (window && text) window->set_status(text_hook(text));
}

MsgScrollingList* main_list(MivoMenuWindow* window) { return window ? window->list() : nullptr; }
