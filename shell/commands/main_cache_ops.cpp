#include "shell/commands/main_cache_ops.h"

#include "shell/commands/mivo_cmd.h"

// built with the checkpoint cache
bool checkpoint_session_cache(MailSession* session, MivoMenuWindow* window) {
  (void)session;
  main_status(window, checkpoint_unavailable_text);
  return false;
}

// built with disconnect and the checkpoint cache
bool remove_session_cache(MailSession* session, MivoMenuWindow* window) {
  (void)session;
  main_status(window, remove_cache_unavailable_text);
  return false;
}
