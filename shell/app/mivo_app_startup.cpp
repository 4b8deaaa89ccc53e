// Start-up: the program directory, the debug window, the outbox queue file,
// the server prompt and the primary mailbox opened online or from its cache.
#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/offline_kept_aside.h"
#include "mailsession/session_playback_note.h"
#include "msgwindows/attach/file_associations.h"
#include "msgwindows/attach/record/attachment_hooks.h"
#include "mailsession/numbered_messages.h"
#include "mailsession/outbox_file.h"
#include "mailsession/session_callbacks.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/server_dialog.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/connect_commands.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/debug_window.h"

namespace {

constexpr int kOpenAttempts = 3;

void queue_unusable_box(const std::string& path) {
  error_box(text_hook("Could not open \"" + path + "\":\nOutgoing mail cannot be queued."));
}

}  // namespace

void MivoApp::create_primary_window() {
  // The window joins the mailbox-window list in its constructor and becomes
  // the primary one as the first; it stays without children until start-up.
  new MivoMenuWindow("Mail_View");
}

bool MivoApp::InitInstance() {
  program_directory_ = app_directory();
  create_debug_window();
  return start_up();
}

void MivoApp::create_debug_window() {
  if (debug_frame_) return;
  debug_frame_ = new CDebugWnd();
  debug_frame_->setWindowTitle("Debug Window");
  debug_view_ = CDebugEdit::create_in(debug_frame_);
  settings_.debug = settings_read_debug(settings_path());
  if (settings_.debug)
    debug_frame_->show();
  else
    debug_frame_->hide();
}

void MivoApp::destroy_debug_window() {
  delete debug_frame_;
  debug_frame_ = nullptr;
  debug_view_ = nullptr;
}

bool MivoApp::start_up() {
  header_charset_ = default_header_charset;
  header_mode_ = 1;
  header_decoding_ = true;
  load_settings();
  load_mime_table();
  install_mime_table(&mime_table_);
  install_desktop_file_associations();
  read_ahead_ = settings_.fast_net ? 25 : 5;
  views_path_ = program_directory_ + "/mivossf";
  queue_path_ = outbox_queue_path();
  create_outbox_window();
  open_outgoing_queue();
  init_message_tables();
  session_install_callbacks();
  install_login_dialog();
  // The login dialog goes through the one dialog layer like every other.
  set_login_dialog_runner([](LoginDialog& dialog) {
    return exec_dialog(&dialog) == QDialog::Accepted ? int(LoginDialog::ok_answer)
                                                      : int(LoginDialog::cancel_answer);
  });
  callbacks_installed_ = true;
  apply_settings();

  if (!ensure_mail_server()) {
    // Cancelled: nothing is opened and the program ends without a word, as
    // when it was never started; the settings file stays as it was.
    ended_ = true;
    std::vector<MivoMenuWindow*> windows = mailbox_windows_;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) delete *it;
    destroy_debug_window();
    return false;
  }

  MivoMenuWindow* primary = primary_window_;
  if (!primary) {
    started_ = true;
    return true;
  }
  primary->set_primary(true);
  // Only the primary window is registered at start-up; a copy, since a
  // window's initialisation may register others.
  std::vector<MivoMenuWindow*> windows = mailbox_windows_;
  for (MivoMenuWindow* window : windows) window->initialize();

  MailSession* session = primary->session();
  if (!session) {
    started_ = true;
    return true;
  }
  const std::string mailbox = primary_mailbox_name();
  session->set_mailbox(mailbox.c_str());
  primary->set_title(session->mailbox.c_str(), session->host());
  load_abbreviated_headers();
  // What a playback killed before it could tell is told first, and its cache is not restored.
  OfflineState::tell_interrupted_playbacks(settings_path());
  tell_kept_aside();
  session->debug = settings_.debug != 0;
  open_aborted_ = false;

  primary->disable_busy_commands();
  primary->begin_busy();
  bool opened = false;
  bool restored = false;
  bool online_start = false;
  if (primary_has_cache_file(mailbox) || !settings_.conn_startup) {
    primary->set_status(text_hook("We are initially Disconnected"));
    session->offline_state.move(OfflineMove::went_offline);
    restored = open_from_cache(mailbox.c_str());
    session->set_primary(true);
  } else {
    lost_connection_ = false;
    tls_forget_refusal();
    for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
      // A server that took the connection and then went silent was waited
      // for to the limit already: trying again would only wait as long again.
      // A refused certificate stays refused, and the user answered for it; a
      // login kept off a plain connection is kept off it again.
      if (attempt > 0 && (open_aborted_ || lost_connection_ || !tls_last_refusal().host.empty() ||
                          !tls_last_plain_refusal().empty()))
        break;
      opened = session->open(settings_.debug != 0, false, true);
    }
    if (!opened) {
      if (open_aborted_) {
        primary->set_status(text_hook("Mailbox open failed, aborted"));
      } else if (!tls_last_plain_refusal().empty()) {
        // The server was reached; the user is told why no password went to it.
        primary->set_status(text_hook("No password was sent to \"" + settings_.mail_server.working + "\"").c_str());
        ::error_box(text_hook(tls_last_plain_refusal()));
      } else if (!session->remote) {
        show_failed_open(primary, session);
      } else {
        primary->set_status(
            text_hook("Could not contact mail server \"" + settings_.mail_server.working + "\"").c_str());
      }
    }
  }
  primary->end_busy();

  if (opened && show_failed_open(primary, session)) {
    connected_ = true;  // the server is there, only the mailbox is not
  } else if (opened && !play_back_left_without_cache(primary)) {
    run_all_view(primary);  // the link went during the replay: the window records again
  } else if (opened) {
    run_all_view(primary);
    primary->start_timer();
    primary->enable_busy_commands();
    connected_ = true;
    online_start = true;
  } else {
    primary->disable_command("Disconnect");
    primary->enable_command("Connect");
    if (restored) {
      run_all_view(primary);
      primary->enable_busy_commands();
      primary->disable_online_commands();
    }
  }
  started_ = true;
  // An online start is a connection made as Connect makes one: what waits in
  // the outbox goes as the settings say.
  if (online_start) {
    DoitGuard guard("MivoApp::start_up()");
    if (!guard.refused()) deliver_outbox_on_connect(primary);
  }
  return true;
}

bool MivoApp::play_back_left_without_cache(MivoMenuWindow* window) {
  MailSession* session = window->session();
  auto* connect = dynamic_cast<ConnectCmd*>(window->command("Connect"));
  if (!session || !connect || !session->recording_waits_without_cache()) return true;
  window->begin_busy();
  long result = 0;
  if (!connect->play_back_recording(&result)) return false;
  window->set_status(text_hook(playback_status_text(result)));
  window->end_busy();
  return true;
}

void MivoApp::run_all_view(MivoMenuWindow* window) {
  Cmd* all = window->command("All");
  if (!all) return;
  all->enable();
  all->run_unguarded();
}

void MivoApp::tell_kept_aside() {
  const std::vector<KeptAsideFile> kept = offline_kept_aside_files(settings_path());
  if (!kept.empty()) ::error_box(text_hook(offline_kept_aside_text(kept)));
}

bool MivoApp::primary_has_cache_file(const std::string& mailbox) {
  MailSession* session = primary_window_ ? primary_window_->session() : nullptr;
  return session && session->has_cache_file(mailbox.c_str());
}

// MivoApp::create_outbox_window is defined with the Outbox window (shell/tools/outbox_window_app.cpp).

void MivoApp::open_outgoing_queue() {
  outbox_file_.reset();
  if (queue_path_.empty()) queue_path_ = outbox_queue_path();
  const std::string& path = queue_path_;
  // The file must exist and be readable and writable; an existing one is never truncated here.
  FILE* probe = std::fopen(path.c_str(), fs_exists(path) ? "r+b" : "w+b");
  if (!probe) {
    queue_unusable_box(path);
    return;
  }
  std::fclose(probe);
  fs_chmod(path, 0600);

  auto queue = std::make_unique<RWMailFileManager>(path);
  if (queue->usable() && queue->verify()) {
    outbox_file_ = std::move(queue);
  } else if (queue->error() == BlockFileError::open || queue->error() == BlockFileError::in_use) {
    // Not damaged: the file is held by another run of the program or cannot be
    // opened at all. It is left alone, and this run has no queue.
    queue_unusable_box(path);
    return;
  } else {
    // Damaged: the queued mail it may still hold is kept aside, never overwritten.
    queue.reset();
    std::string aside = outbox_set_aside(path);
    if (aside.empty()) {
      queue_unusable_box(path);
      return;
    }
    ::error_box(text_hook("The outgoing mail queue \"" + path + "\" is damaged.\nIt was moved to \"" +
                        aside + "\" and an empty queue started."));
    queue = std::make_unique<RWMailFileManager>(path);
    if (!queue->usable()) {
      queue_unusable_box(path);
      return;
    }
    outbox_file_ = std::move(queue);
  }
  if (outbox_file_->has_entries() == 0 && !outbox_file_->created()) reset_outgoing_queue();
}

void MivoApp::reset_outgoing_queue() {
  if (outbox_file_ && !outbox_file_->reset()) queue_unusable_box(queue_path_);
}

bool MivoApp::ensure_mail_server() {
  if (!settings_.mail_server.working.empty()) return true;
  for (;;) {
    std::optional<std::string> typed = ServerDialog::ask();
    // Cancel ends start-up: asking again would leave the user no way out.
    if (!typed) return false;
    if (!set_mail_server(typed->c_str())) continue;
    if (!settings_unreadable_)
      ini_write_profile_string(settings_path(), settings_section, "MailServer",
                             settings_.mail_server.working);
    break;
  }
  const std::string& in_box = settings_.in_box.working;
  if (in_box.find_first_not_of(" \t") == std::string::npos) set_in_box("INBOX");
  return true;
}

void MivoApp::load_abbreviated_headers() {
  mail_stringlist_release(&abbreviated_headers_);
  STRING_LIST** tail = &abbreviated_headers_;
  for (const char* name : {"Date", "From", "Subject", "To", "Cc"}) {
    STRING_LIST* item = mail_stringlist_create();
    item->text = text_copy(name);
    item->size = static_cast<uint32_t>(std::strlen(name));
    *tail = item;
    tail = &item->next;
  }
}

bool MivoApp::open_from_cache(const char* mailbox) {
  MailSession* session = primary_window_ ? primary_window_->session() : nullptr;
  return session && mailbox && session->has_cache_file(mailbox) && session->restore_cache(mailbox);
}
