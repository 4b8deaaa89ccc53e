/*
 * Opens a compose window from the mailbox window's session; always reports success.
 */
#include "shell/commands/compose_cmd.h"

#include "shell/commands/reply_cmd.h"

bool ComposeCmd::doit() {
  open_compose_window(session_, window_, 0);
  return true;
}
