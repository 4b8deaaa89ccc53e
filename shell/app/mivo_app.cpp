// The application object: construction, the queues, the window lists and the
// busy guard. Start-up and the settings forwarding live in mivo_app_startup.cpp
// and mivo_app_settings.cpp.
#include "shell/app/mivo_app.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/os/auth_login.h"
#include "mailsession/outbox_file.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/attach/record/attachment_hooks.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/debug_window.h"
#include "platform/random.h"

namespace {

MivoApp* the_app = nullptr;

// Registers a driver once: the list links through the driver tables
// themselves, so a second registration of the same table would corrupt it.
void register_driver_once(MAIL_DRIVER* driver) {
  for (MAIL_DRIVER* d = mail_drivers(); d; d = d->next)
    if (d == driver) return;
  mail_register_driver(driver);
}

void register_authenticator_once(AUTH_MECHANISM* auth) {
  for (AUTH_MECHANISM* a = mail_authenticators(); a; a = a->next)
    if (a == auth) return;
  mail_register_authenticator(auth);
}

}  // namespace

MivoApp* mivo_app() { return the_app; }

MivoApp::MivoApp(const char* app_name) : app_name_(app_name ? app_name : "") {
  the_app = this;
  session_install_app(this);
  install_busy_guard_host(this);
  // Message-IDs and MIME boundaries are drawn from this generator: two
  // programs started in the same second must not draw the same series.
  std::random_device entropy;
  random_seed(entropy());
  register_driver_once(&record_driver);
  register_driver_once(&imap4_driver);
  register_driver_once(&berkeley_driver);
  register_driver_once(&dummy_driver);
  register_authenticator_once(&auth_login);
}

MivoApp::~MivoApp() {
  shut_down();
  mail_stringlist_release(&abbreviated_headers_);
  if (the_app == this) {
    the_app = nullptr;
    session_install_app(nullptr);
    install_busy_guard_host(nullptr);
  }
}

// ---- the busy guard ----

bool MivoApp::check_busy(const char* operation) {
  set_busy_operation(operation);
  // A network wait runs timers and repaints: what they would start waits for its end.
  if (session_network_wait_under_way()) return true;
  if (!busy_) process_lost_connection();
  return busy_;
}

void MivoApp::set_busy_operation(const char* operation) { busy_operation_ = operation ? operation : ""; }

// ---- the mailbox queue ----

void MivoApp::enqueue_mailbox(MailSession* session) { mailbox_queue_.push_back(session); }

void MivoApp::dequeue_mailbox(MailSession* session) {
  for (auto it = mailbox_queue_.begin(); it != mailbox_queue_.end(); ++it) {
    if (*it != session) continue;
    mailbox_queue_.erase(it);
    // The search and views windows list the open mailboxes.
    refresh_search_windows();
    return;
  }
  std::fputs("dequeue_mailbox: queue corrupted\n", stderr);
  std::abort();
}

MailSession* MivoApp::send_session() {
  return mailbox_queue_.empty() ? nullptr : mailbox_queue_.front();
}

// ---- the viewer queue ----

void MivoApp::enqueue_view(ViewMsgWindow* viewer) { view_queue_.push_back(viewer); }

void MivoApp::dequeue_view(ViewMsgWindow* viewer) {
  for (auto it = view_queue_.begin(); it != view_queue_.end(); ++it) {
    if (*it != viewer) continue;
    view_queue_.erase(it);
    return;
  }
  std::fputs("BUG HALT in dequeue_view: queue corrupted\n", stderr);
  std::abort();
}

// ---- window lists ----

void MivoApp::add_mailbox_window(MivoMenuWindow* window) {
  if (mailbox_windows_.empty() && !primary_window_) primary_window_ = window;
  mailbox_windows_.push_back(window);
}

void MivoApp::remove_mailbox_window(MivoMenuWindow* window) {
  for (auto it = mailbox_windows_.begin(); it != mailbox_windows_.end(); ++it) {
    if (*it != window) continue;
    mailbox_windows_.erase(it);
    if (window == primary_window_) primary_window_ = nullptr;
    if (mailbox_windows_.empty() && compose_windows_.empty()) end_program();
    return;
  }
}

void MivoApp::add_compose_window(SendMsgWindow* window) { compose_windows_.push_back(window); }

void MivoApp::remove_compose_window(SendMsgWindow* window) {
  for (auto it = compose_windows_.begin(); it != compose_windows_.end(); ++it) {
    if (*it != window) continue;
    compose_windows_.erase(it);
    if (mailbox_windows_.empty() && compose_windows_.empty()) end_program();
    return;
  }
}

void MivoApp::end_program() {
  if (ended_) return;
  ended_ = true;
  save_settings();
  // The Outbox, search and views windows are built with those windows.
  destroy_search_windows();
  destroy_outbox_window();
  destroy_debug_window();
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

void MivoApp::shut_down() {
  // Windows given to deleteLater by Exit go first, then any left over.
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ended_ = true;
  std::vector<MivoMenuWindow*> windows = mailbox_windows_;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) delete *it;
  mailbox_windows_.clear();
  primary_window_ = nullptr;
  destroy_outbox_window();
  destroy_debug_window();
  outbox_file_.reset();
  if (callbacks_installed_) {
    // Nothing may reach this object through the library once it is gone.
    session_install_login_prompt(nullptr);
    set_login_dialog_runner(nullptr);
    install_mime_table(nullptr);
    session_uninstall_callbacks();
    callbacks_installed_ = false;
  }
}
