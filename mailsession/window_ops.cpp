/*
 * Routes the session layer's status and error-box calls through one installed ops object, which is
 * a do-nothing default until the shell installs its own.
 */
#include "mailsession/window_ops.h"

namespace {

SessionWindowOps quiet_ops;
SessionWindowOps* installed = &quiet_ops;

}  // namespace

void SessionWindowOps::set_status(MivoMenuWindow*, const char*) {}
void SessionWindowOps::error_box(const char*) {}

void session_install_window_ops(SessionWindowOps* ops) { installed = ops ? ops : &quiet_ops; }

void session_set_status(MivoMenuWindow* window, const char* text) {
  if (window && text) installed->set_status(window, text);
}

void session_error_box(const char* text) {
  if (text) installed->error_box(text);
}
