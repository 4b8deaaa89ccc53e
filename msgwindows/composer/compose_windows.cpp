#include "msgwindows/composer/compose_windows.h"

#include "msgwindows/composer/send_msg_window.h"
#include "shell/app/mivo_app.h"

void detach_compose_windows(const std::vector<SendMsgWindow*>& queue) {
  // Detaching does not change the queue, but walk a copy all the same.
  const std::vector<SendMsgWindow*> windows = queue;
  for (SendMsgWindow* window : windows)
    if (window) window->detach_from_main_window();
}

void close_compose_windows() {
  MivoApp* app = mivo_app();
  if (!app) return;
  const std::vector<SendMsgWindow*> windows = app->compose_windows();
  for (SendMsgWindow* window : windows) {
    if (!window->on_close()) continue;
    window->hide();
    window->deleteLater();
  }
}
