/*
 * Mailboxes has the window's Mailboxes dialog list the mailboxes and show itself; false without
 * either.
 */
#include "shell/commands/mailboxes_cmd.h"

#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/mailboxes_dialog.h"

bool MailBoxesCmd::doit() {
  if (!window_) return false;
  MailBoxesDialog* dialog = window_->mailboxes_dialog();
  if (!dialog) return false;
  dialog->list_mailboxes();
  dialog->show_for();
  return true;
}
