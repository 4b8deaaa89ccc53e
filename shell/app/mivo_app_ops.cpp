// What the commands and the windows call on the application: the lost
// connection, the sessions' recording state, Exit and About, the tool windows.
#include <QApplication>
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

bool MivoApp::all_sessions_recording() {
  for (MailSession* session : mailbox_queue_)
    if (!session->is_recording()) return false;
  return true;
}

void MivoApp::disconnect_all() {
  // Built with disconnect.
}

std::string MivoApp::highlighted_text() {
  for (ViewMsgWindow* viewer : view_queue_) {
    std::string text = viewer->selected_text();
    if (!text.empty()) return text;
  }
  return {};
}

void MivoApp::create_find_dialog() {
  // Built with the search window.
}

SavedSearchDialog* MivoApp::saved_search_dialog() {
  // Built with the views window.
  return views_window_;
}

void MivoApp::on_exit() {
  save_settings();
  if (settings_.exit_confirm && !ask_yes_no(text_hook("Do you really want to exit Mivo?"))) return;
  // The Outbox, search and views windows are built with those windows.
  if (debug_frame_) debug_frame_->hide();

  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  std::vector<MivoMenuWindow*> windows = mailbox_windows_;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->save_cache_on_close();
  QApplication::restoreOverrideCursor();

  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->hide();
  // Compose windows are hidden and closed here too: built with the composer.
  // Each destruction takes the window off the list; the last one ends the
  // program. Exit runs from a window's own menu or close event, so the windows
  // go once control is back in the event loop.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->deleteLater();
}

void MivoApp::show_about() {
  AboutDialog about;
  exec_dialog(&about);
}
