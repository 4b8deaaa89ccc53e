// What the application does with its Outbox window and its outbox queue file
// beyond start-up: showing and refreshing the window, setting a queue file that
// cannot be read or changed aside, and destroying the window at the end.
#include <memory>
#include <string>

#include "mailsession/outbox_file.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/outbox_window.h"

void MivoApp::create_outbox_window() {
  if (outbox_window_) return;
  outbox_window_ = new OutBoxMsgDialog("OutBox", this, queue_path_);
  outbox_window_->initialize();
}

void MivoApp::refresh_outbox_window() {
  if (outbox_window_) outbox_window_->refresh();
}

void MivoApp::show_outbox_window() {
  if (!outbox_window_) return;
  outbox_window_->show();
  outbox_window_->refresh();
}

void MivoApp::deliver_outbox_on_connect(MivoMenuWindow* window) {
  if (settings_.deliver_on_connect_time == 0 || !outbox() || outbox()->has_entries() <= 0) return;
  if (!outbox_window_) return;
  if (window) window->begin_busy();
  outbox_window_->show();
  outbox_window_->deliver_all();
  if (window) window->end_busy();
}

void MivoApp::destroy_outbox_window() {
  delete outbox_window_;
  outbox_window_ = nullptr;
}

MailSession* MivoApp::outbox_alias_session() {
  for (MailSession* session : mailbox_queue_)
    if (session == outbox_session) return session;
  return send_session();
}

bool MivoApp::set_aside_outgoing_queue() {
  outbox_file_.reset();
  const std::string aside = outbox_set_aside(queue_path_);
  if (aside.empty()) {
    // It cannot even be moved: it stays where it is, and is used again as it is.
    ::error_box(text_hook("The outgoing mail queue \"" + queue_path_ +
                          "\" could not be read or changed, nor moved aside.\nIt was left as it is."));
    auto again = std::make_unique<RWMailFileManager>(queue_path_);
    if (again->usable()) outbox_file_ = std::move(again);
    return false;
  }
  ::error_box(text_hook("The outgoing mail queue \"" + queue_path_ + "\" could not be read or changed.\nIt was moved to \"" +
                        aside + "\" with the mail it holds, and an empty queue started."));
  auto fresh = std::make_unique<RWMailFileManager>(queue_path_);
  if (!fresh->usable()) {
    ::error_box(text_hook("Could not open \"" + queue_path_ + "\":\nOutgoing mail cannot be queued."));
    return false;
  }
  outbox_file_ = std::move(fresh);
  return true;
}

void MivoApp::hide_outbox_window() {
  if (outbox_window_) outbox_window_->hide();
}
