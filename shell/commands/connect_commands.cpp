// Connect and Disconnect: the mailbox window's way into and out of recording.
#include "shell/commands/connect_commands.h"

#include <optional>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/offline/playback.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_offline.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/server_dialog.h"
#include "shell/app/settings.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/outbox_window.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/viewer/view_msg_window.h"

namespace {

constexpr const char* disconnect_log_name = "DisconnectCmd::doit()";
constexpr const char* connect_log_name = "ConnectCmd::doit()";

// The Outbox window shown and delivering every queued message.
void deliver_outbox(MivoApp* app) {
  OutBoxMsgDialog* outbox = app ? app->outbox_window() : nullptr;
  if (!outbox) return;
  outbox->show();
  outbox->deliver_all();
}

// The part of a mailbox name after its "}", or the whole name when it has none.
std::string mailbox_path(const std::string& name) {
  const size_t close = name.find('}');
  return close == std::string::npos ? name : name.substr(close + 1);
}

// What the server said to a refused SELECT, from the library's report of it; "" when it said nothing.
std::string server_words(const std::string& reason) {
  constexpr const char* lead = "Can't select mailbox: ";
  const std::string::size_type at = reason.find(lead);
  return at == std::string::npos ? std::string() : reason.substr(at + std::string(lead).size());
}

// text, and where the recording was kept when it was.
std::string naming_kept(const char* text, const std::string& kept_recording) {
  std::string named = text;
  if (!kept_recording.empty()) named += "\n\n Your recorded changes are kept in \"" + kept_recording + "\".";
  return named;
}

}  // namespace

std::string playback_refused_box_text(const std::string& kept_recording) {
  return naming_kept(playback_refused_text, kept_recording);
}

std::string playback_kept_box_text(const std::string& kept_recording) {
  return naming_kept(playback_kept_text, kept_recording);
}

const char* playback_status_text(long result) {
  return result >= PLAYBACK_REPLAYED && result <= PLAYBACK_CACHE_SYNC ? "Playback complete" : "Playback failed";
}

// ---- Disconnect -------------------------------------------------------------------------

bool DisconnectCmd::doit() {
  DoitGuard guard(disconnect_log_name);
  if (guard.refused()) return false;
  MivoApp* app = mivo_app();
  if (!app) return false;
  if (RWMailFileManager* queue = app->outbox(); queue && queue->has_entries() > 0) {
    if (ask_yes_no(text_hook("Deliver all messages in outbox before disconnect?"), window_)) deliver_outbox(app);
  }
  app->disconnect_all();
  if (app->settings().show_outbox) {
    if (OutBoxMsgDialog* outbox = app->outbox_window()) {
      outbox->show();
      outbox->refresh();
    }
  }
  return true;
}

const char* DisconnectCmd::class_name() const { return "DisconnectCmd"; }

// ---- Connect ------------------------------------------------------------------------------

bool ConnectCmd::doit() {
  connected_ = false;
  if (!session_ || !window_) return false;
  // Run by the user it takes the application guard, so nothing else talks to the
  // server meanwhile (the outbox delivery at its end included); Remove Cache calls
  // it directly while holding the guard itself.
  DoitGuard guard(connect_log_name, running());
  if (guard.refused()) return false;
  bool was_recording = false;
  window_->begin_busy();
  viewed_ = window_->viewed_messages();
  if (session_->unplayed_on_restored_cache()) {
    // Opening afresh would drop the cache the waiting changes were recorded on: they
    // go back into its recording first, or the window stays offline with them.
    if (!session_->resume_recording_before_connect()) {
      window_->end_busy();
      return true;
    }
  }
  if (session_->is_recording()) {
    session_->leave_record_mode();
    was_recording = true;
  }
  for (;;) {
    if (attempt()) {
      succeeded(was_recording);
      return true;
    }
    if (!failed(was_recording)) return true;
  }
}

const char* ConnectCmd::class_name() const { return "ConnectCmd"; }

bool ConnectCmd::attempt() {
  window_->disable_busy_commands();
  // A window that comes online shows its mailbox: a server that would not select it is a failed Connect.
  return session_->open(session_->debug, true, window_->primary());
}

bool ConnectCmd::failed(bool was_recording) {
  MivoApp* app = mivo_app();
  window_->disable_command("Disconnect");
  window_->enable_command("Connect");
  window_->stop_timer();
  // The cache stays usable offline: recording resumes and the busy group works again.
  auto back_to_recording = [this] {
    const bool recording = session_->reopen_recording();
    window_->enable_busy_commands();
    window_->disable_online_commands();
    if (!recording) session_->offer_cache_only();
  };
  if (app && app->open_aborted()) {
    window_->set_status(text_hook("Mailbox open failed, aborted"));
    if (was_recording) back_to_recording();
    window_->end_busy();
    return false;
  }
  if (was_recording && session_select_refused()) {
    // The server answers but would not open the mailbox the changes were recorded on.
    const std::string reason = session_last_refusal();
    back_to_recording();
    tell_select_refused(reason);
    window_->end_busy();
    return false;
  }
  const std::string server = app ? app->mail_server() : std::string(session_->host() ? session_->host() : "");
  const std::string text = std::string("Error contacting your mail server") + " : " + server;
  window_->set_status(text_hook(text.c_str()));
  if (was_recording) {
    back_to_recording();
    message_box(text_hook(text), BoxKind::information_ok, window_);
    window_->end_busy();
    return false;
  }
  if (!ask_yes_no(text_hook(server + " : " + "Cannot connect. Try a different server?"), window_)) {
    window_->end_busy();
    return false;
  }
  // The typed name is checked before it is used; a refused one is asked again.
  std::optional<std::string> typed;
  for (;;) {
    typed = ServerDialog::ask(window_);
    if (!typed) {
      window_->end_busy();
      return false;
    }
    if (!app || app->set_mail_server(typed->c_str())) break;
  }
  const std::string host = app ? app->mail_server() : *typed;
  // The primary window opens the InBox on the new server; another window keeps its own mailbox.
  const std::string path = window_->primary() || session_->mailbox.empty()
                               ? (app ? app->in_box() : std::string("INBOX"))
                               : mailbox_path(session_->mailbox);
  const std::string name = "{" + host + "}" + (path.empty() ? std::string("INBOX") : path);
  // One window per mailbox, as an open keeps it: a window on that mailbox already
  // comes forward, and this one is not switched onto the files that window records into.
  if (MivoMenuWindow* open = app ? app->window_of_mailbox(name, window_) : nullptr) {
    window_->set_status(text_hook(name + " is open in another window.").c_str());
    window_->end_busy();
    open->come_forward();
    return false;
  }
  session_->set_mailbox(name.c_str());
  session_->set_host(host.c_str());
  return true;
}

bool ConnectCmd::play_back_recording(long* result) {
  window_->set_status(text_hook("Playing back your changes"));
  *result = session_->play_back();
  if (*result == PLAYBACK_LINK_LOST || *result == PLAYBACK_STOPPED) {
    playback_cut(*result == PLAYBACK_STOPPED);
    return false;
  }
  // The status line is soon overwritten: where recorded changes were kept goes in a box.
  if (*result == PLAYBACK_MAILBOX_CHANGED)
    message_box(text_hook(playback_refused_box_text(session_->kept_recording)), BoxKind::stop_ok, window_);
  else if (!session_->kept_recording.empty())
    message_box(text_hook(playback_kept_box_text(session_->kept_recording)), BoxKind::stop_ok, window_);
  if (!session_->kept_recording.empty()) session_->kept_recording_told();
  return true;
}

void ConnectCmd::playback_cut(bool disk_full) {
  // The window stays offline, recording after what the server has.
  window_->disable_command("Disconnect");
  window_->enable_command("Connect");
  window_->stop_timer();
  window_->enable_busy_commands();
  window_->disable_online_commands();
  if (!session_->is_recording()) session_->offer_cache_only();
  const std::string recording = session_->offline_state.recording_file();
  window_->set_status(text_hook(disk_full ? playback_stopped_status_text : playback_cut_status_text));
  message_box(text_hook(disk_full ? playback_stopped_box_text(recording) : playback_cut_box_text(recording)),
              BoxKind::stop_ok, window_);
  window_->end_busy();
}

void ConnectCmd::select_refused_after_open(const std::string& reason) {
  window_->disable_command("Disconnect");
  window_->enable_command("Connect");
  window_->stop_timer();
  session_->offline_state.move(OfflineMove::went_offline);
  const bool recording = session_->record_again_after_refused_select();
  window_->enable_busy_commands();
  window_->disable_online_commands();
  if (!recording) session_->offer_cache_only();
  tell_select_refused(reason);
  window_->end_busy();
}

void ConnectCmd::tell_select_refused(const std::string& reason) {
  // A NO to one SELECT proves nothing by itself: only a listing without the mailbox does.
  if (session_->mailbox_listed(session_->mailbox) != 0) {
    window_->set_status(text_hook(mailbox_not_opened_status_text));
    message_box(text_hook(mailbox_not_opened_box_text(session_->mailbox, reason, session_->offline_state.recording_file())),
                BoxKind::stop_ok, window_);
    return;
  }
  const std::string kept = session_->offline_state.set_aside_for_gone_mailbox(session_->stream);
  window_->set_status(text_hook(mailbox_gone_status_text));
  message_box(text_hook(mailbox_gone_box_text(session_->mailbox, reason, kept)), BoxKind::stop_ok, window_);
}

std::string mailbox_not_opened_box_text(const std::string& mailbox, const std::string& reason,
                                        const std::string& recording) {
  std::string text = "The mailbox \"" + mailbox_path(mailbox) + "\" could not be opened on your mail server";
  if (const std::string said = server_words(reason); !said.empty()) text += " (" + said + ")";
  text += ".\n\n Recording changes until it can be opened.";
  if (!recording.empty())
    text += " Your recorded changes stay in \"" + recording + "\" and are played back at the next Connect.";
  return text;
}

std::string mailbox_gone_box_text(const std::string& mailbox, const std::string& reason,
                                  const std::string& recording) {
  std::string text = "The mailbox \"" + mailbox_path(mailbox) + "\" is not on your mail server any more";
  if (const std::string said = server_words(reason); !said.empty()) text += " (" + said + ")";
  text += ": another program may have renamed or removed it.\n\n Your changes cannot be played back.";
  return naming_kept(text.c_str(), recording);
}

namespace {

std::string waiting_in_place(const char* head, const std::string& recording) {
  return std::string(head) + "\n\n Your changes not yet played back stay in \"" + recording +
         "\" and are played back at the next Connect.";
}

}  // namespace

std::string playback_cut_box_text(const std::string& recording) { return waiting_in_place(playback_cut_text, recording); }

std::string playback_stopped_box_text(const std::string& recording) {
  return waiting_in_place(playback_stopped_text, recording);
}

void ConnectCmd::succeeded(bool was_recording) {
  MivoApp* app = mivo_app();
  long result = PLAYBACK_REPLAYED;
  if (was_recording && session_select_refused()) {
    // Half open: the server took the login but would not select the mailbox. The recording
    // goes on where it was made, and a listing says whether the mailbox is gone.
    select_refused_after_open(session_last_refusal());
    return;
  }
  // A recording left without its cache (its mailbox was empty) is played back as well.
  const bool plays = was_recording || session_->recording_waits_without_cache();
  if (plays && !play_back_recording(&result)) return;
  window_->find_viewed_messages(viewed_);
  for (ViewMsgWindow* viewer : window_->viewers()) {
    if (ViewAttachArea* pane = viewer ? viewer->attach_pane() : nullptr) pane->session_came_online();
    if (viewer) viewer->update_actions();
  }
  if (plays) window_->set_status(text_hook(playback_status_text(result)));

  window_->end_busy();
  window_->disable_command("Connect");
  window_->enable_command("Disconnect");
  if (Cmd* all = window_->command("All")) {
    all->enable();
    all->run_unguarded();
  }
  window_->enable_busy_commands();
  // Whatever a cache-only stream could not offer works again.
  for (const char* name : cache_only_disabled_commands()) window_->enable_command(name);
  window_->start_timer();
  window_->set_title(session_->mailbox.c_str(), session_->host());
  if (app) {
    // Playback may have copied into mailboxes other windows show.
    if (plays) app->check_online_windows_later(window_);
    app->refresh_search_windows();
    app->update_views(session_, false);
    app->set_connected(true);
  }
  connected_ = true;
  // Delivery runs inside the busy state (and the guard doit holds).
  if (app) app->deliver_outbox_on_connect(window_);
}
