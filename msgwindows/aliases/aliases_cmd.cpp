/*
 * Opens the mailbox window's Aliases window. doit returns false and shows nothing when there is no
 * window or the window gives no dialog.
 */
#include "msgwindows/aliases/aliases_cmd.h"

#include "msgwindows/aliases/aliases_dialog.h"
#include "shell/mainwin/mivo_menu_window.h"

AliasesCmd::AliasesCmd(const std::string& name, bool enabled, MivoMenuWindow* window)
    : NonUndoableCmd(name, enabled), window_(window) {}

bool AliasesCmd::doit() {
  if (!window_) return false;
  AliasesDialog* dialog = window_->aliases_dialog();
  if (!dialog) return false;
  dialog->show();
  return true;
}
