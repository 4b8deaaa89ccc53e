// What the commands and the windows call on the application: the lost
// connection, the sessions' recording state, Exit and About, the tool windows.
#include <QApplication>
#include "msgwindows/composer/compose_windows.h"
#include <algorithm>
#include <QCursor>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/mailbox_identity.h"
#include "mailsession/session_callbacks.h"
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
    // A connection never made is not lost: its failed open said so.
    if (session && session->connection_lost && !session->stream_open) window->connection_lost(session);
  }
  lost_connection_ = false;
}

MivoMenuWindow* MivoApp::window_of_mailbox(const std::string& mailbox, const MivoMenuWindow* except) const {
  for (MivoMenuWindow* window : mailbox_windows_) {
    const MailSession* session = window->session();
    if (window != except && session && same_mailbox(session->mailbox, mailbox)) return window;
  }
  return nullptr;
}

namespace {

bool checks_its_server(const MailSession* session) {
  return session && session->stream && !session->offline && !session->is_recording();
}

}  // namespace

void MivoApp::check_online_windows_later(const MivoMenuWindow* except) {
  for (MivoMenuWindow* window : mailbox_windows_)
    if (window != except && checks_its_server(window->session())) window->check_mailbox_soon();
}

void MivoApp::messages_copied_into(const char* destination, MailSession* from) {
  MivoMenuWindow* window = destination ? window_of_mailbox(destination) : nullptr;
  if (window && window->session() != from && checks_its_server(window->session())) window->check_mailbox_soon();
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

std::string MivoApp::primary_mailbox_name() const {
  const std::string& in_box = settings_.in_box.working;
  if (!in_box.empty() && in_box[0] == '/') return in_box;
  return "{" + settings_.mail_server.working + "}" + (in_box.empty() ? "INBOX" : in_box);
}

bool MivoApp::show_failed_open(MivoMenuWindow* window, MailSession* session) {
  const bool opened = session->stream && !stream_flag(session->stream, STREAM_HALF_OPEN);
  if (opened && session->stream_open) return false;
  // The library's words before the server's text are left out.
  std::string reason = session_last_refusal();
  const std::string::size_type select = reason.find("Can't select mailbox: ");
  if (select != std::string::npos) reason.erase(0, select + std::string("Can't select mailbox: ").size());
  const std::string& name = session->mailbox;
  const std::string shown = name.empty() || name[0] != '{' ? name : name.substr(name.find('}') + 1);
  const std::string text = "Could not open the mailbox \"" + shown + "\"";
  window->set_status(text_hook(text).c_str());
  ::error_box(text_hook(reason.empty() ? text + "." : text + ":\n" + reason));
  // Nothing that acts on messages: there are none.
  window->disable_busy_commands();
  return true;
}
