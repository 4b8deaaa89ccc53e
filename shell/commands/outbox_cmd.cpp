// The Outbox command: the application's Outbox window, shown with the queue as it is now.
#include "shell/commands/outbox_cmd.h"

#include "shell/app/mivo_app.h"
#include "shell/tools/outbox_window.h"

bool OutBoxCmd::doit() {
  MivoApp* app = mivo_app();
  OutBoxMsgDialog* outbox = app ? app->outbox_window() : nullptr;
  if (!outbox) return false;
  outbox->show();
  outbox->refresh();
  return true;
}
