// What the commands and the windows call on the application: the lost
// connection, the sessions' recording state, Exit and About, the tool windows.
#include <QApplication>
#include "msgwindows/composer/compose_windows.h"
#include <algorithm>
#include <QCursor>

#include "mailsession/mail_session.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/app/about_dialog.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/debug_window.h"

void MivoApp::process_lost_connection() {
  if (!lost_connection_) return;
  // A copy: handling the loss may open boxes whose nested loops change the list.
  std::vector<MivoMenuWindow*> windows = mailbox_windows_;
  for (MivoMenuWindow* window : windows) {
    MailSession* session = window->session();
    if (session && !session->stream_open) window->connection_lost(session);
  }
  lost_connection_ = false;
}

MivoMenuWindow* MivoApp::window_of_mailbox(const std::string& mailbox) const {
  for (MivoMenuWindow* window : mailbox_windows_) {
    const MailSession* session = window->session();
    if (session && !session->mailbox.empty() && session->mailbox == mailbox) return window;
  }
  return nullptr;
}

bool MivoApp::all_sessions_recording() {
  for (MailSession* session : mailbox_queue_)
    if (!session->is_recording()) return false;
  return true;
}

void MivoApp::disconnect_all() {
  // A copy: going offline may open boxes whose nested loops change the queue.
  std::vector<MailSession*> sessions = mailbox_queue_;
  for (MailSession* session : sessions) {
    if (!session->remote) continue;
    session->disconnect(settings_.save_cache_disc && (session->primary || !settings_.save_cache_inbox));
    // The views window recounts the session, now offline.
    update_views(session, false);
  }
}

std::string MivoApp::highlighted_text() {
  for (ViewMsgWindow* viewer : view_queue_) {
    std::string text = viewer->selected_text();
    if (!text.empty()) return text;
  }
  return {};
}

// create_find_dialog and saved_search_dialog: with the search and views
// windows (msgwindows/search/search_windows_app.cpp).

void MivoApp::on_exit() {
  save_settings();
  if (settings_.exit_confirm && !ask_yes_no(text_hook("Do you really want to exit Mivo?"))) return;
  // The Outbox, search and views windows are built with those windows.
  hide_search_windows();
  hide_outbox_window();
  if (debug_frame_) debug_frame_->hide();

  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  std::vector<MivoMenuWindow*> windows = mailbox_windows_;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->save_cache_on_close();
  QApplication::restoreOverrideCursor();

  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->hide();
  // Compose windows are hidden and closed here too: built with the composer.
  close_compose_windows();
  // Each destruction takes the window off the list; the last one ends the
  // program. Exit runs from a window's own menu or close event, so the windows
  // go once control is back in the event loop.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->deleteLater();
}

void MivoApp::show_about() {
  AboutDialog about;
  exec_dialog(&about);
}
