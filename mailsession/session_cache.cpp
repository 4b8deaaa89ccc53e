// Disconnected work of a session: going offline into recording, the checkpoint
// cache file, restoring a mailbox from it, and the steps around a reconnect.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/offline_files.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_file.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "mailsession/session_offline.h"
#include "mailsession/session_playback_note.h"
#include "mailsession/session_window.h"
#include "platform/files.h"

namespace {

constexpr const char* disconnected_word = "DISCONNECTED";
constexpr const char* record_failed_text =
    "Serious system error while attempting to\r\n initialize recording. Please EXIT and RESTART Mivo.\r\n "
    "You may be out of disk space!";

// The session's context is the library's default for the scope: streams the
// library makes meanwhile (a restored one, a listing one) lead to this session.
class DefaultContext {
 public:
  explicit DefaultContext(SessionContext* context) { mail_setting(nullptr, SET_USER_CONTEXT, context); }
  ~DefaultContext() { mail_setting(nullptr, SET_USER_CONTEXT, nullptr); }
  DefaultContext(const DefaultContext&) = delete;
  DefaultContext& operator=(const DefaultContext&) = delete;
};

long open_debug_bit(MAIL_STREAM* stream) { return stream && stream_flag(stream, STREAM_DEBUG) ? long(OP_DEBUG) : 0L; }

// The names a recording kept aside beside path may have now.
std::set<std::string> kept_names(const std::string& path) { return offline_kept_recordings(path); }

// A box for each recording kept aside beside path since before was taken: the status line and
// the debug window alone are missed.
void box_kept_since(const std::string& path, const std::set<std::string>& before) {
  for (const std::string& name : kept_names(path))
    if (!before.count(name))
      session_app().error_box(("Recorded changes that could not be resumed are kept in \"" + name + "\".").c_str());
}

// The box for count recorded changes left unplayed beside a cache that cannot record.
std::string changes_wait_for_connect_text(long count) {
  const std::string changes = count == 1 ? "1 recorded change" : std::to_string(count) + " recorded changes";
  return "Recording could not be resumed: you may be out of disk space.\r\n Your " + changes +
         " will be sent to your mail server at the next Connect; until then they stay on this computer.";
}

}  // namespace

// ---- going offline ---------------------------------------------------------------------

bool MailSession::disconnect(bool checkpoint_cache) {
  if (!stream || offline || !remote) return false;
  if (window) {
    window->begin_busy();
    window->set_status("Disconnecting from mail server...");
    window->stop_timer();
  }
  prepare_context();
  {
    DefaultContext scope(&context);
    mail_disconnect(stream);
  }
  if (window) window->end_busy();
  offline_state.move(OfflineMove::went_offline);

  bool recording = false;
  if (stream->record_stream) {
    set_status("WARNING: Trying to record in record mode...");
  } else {
    mail_enter_record_mode(stream, "");
    // The library keeps the stream (with its cache) when the re-open fails, so
    // the session never loses it: success is the stream being on the recorder.
    // A copy: the open replaces the stream's name.
    const std::string name = stream->mailbox ? stream->mailbox : mailbox;
    const std::string record_path = offline_state.recording_file();
    const std::set<std::string> before = kept_names(record_path);
    MAIL_STREAM* reopened = mail_open(stream, name.c_str(), OP_RECORD + open_debug_bit(stream), &context);
    if (reopened) stream = reopened;
    box_kept_since(record_path, before);
    recording = stream->record_stream != 0;
    if (recording) offline_state.move(OfflineMove::recording_began);
    if (checkpoint_cache) checkpoint(!recording);
  }
  if (!stream->record_stream) {
    // Not recording, and not already recording before either.
    if (!recording) session_app().error_box(record_failed_text);
  } else if (recording) {
    set_status("Recording changes until you connect to the network");
  }

  show_status();
  mail_leave_record_mode(stream);
  if (session_app().all_sessions_recording()) session_app().set_connected(false);
  session_app().set_reattach_outbox(true);

  if (window) {
    window->viewers_offline();
    for (const char* name : {"Save", "Check", "Text", "TextAttachments", "FetchSelectAll"})
      window->disable_command(name);
    window->mailboxes_set_connected(false);
    window->enable_command("Connect");
    window->disable_command("Disconnect");
    window->set_title(mailbox.c_str(), disconnected_word);
    if (is_cache_only()) offer_cache_only();
  }
  return recording;
}

// ---- the checkpoint cache file -------------------------------------------------------------

bool MailSession::checkpoint(bool force_mark) {
  if (!stream || !stream->mailbox || stream->mailbox[0] == '/') return true;
  // A local mailbox is its own file: it needs no cache file.
  if (!remote) return true;
  const bool recording = stream->record_stream != 0;
  if (!recording || force_mark) mail_mark_checkpointed(stream);
  if (window) window->begin_busy_with_total(static_cast<long>(stream->nmsgs));
  long code = 0;
  const bool saved = mail_checkpoint_save(stream, &code) != 0;
  if (!saved) set_status(checkpoint_error_text(code));
  else offline_state.move(OfflineMove::cache_saved);
  if (!stream->record_stream) mail_clear_checkpointed(stream);
  if (window) window->end_busy();
  return saved;
}

void MailSession::checkpoint_progress(long value, bool done) {
  if (!window) return;
  const double thousandths = static_cast<double>(value) * 0.001;
  window->set_status((done ? os_format_c("Cache checkpointed in %4.2f seconds!", thousandths)
                           : os_format_c("Checkpointing Cache: %3.1f Kbytes", thousandths))
                         .c_str());
}

bool MailSession::has_cache_file(const char* mailbox_name) {
  if (!mailbox_name || !*mailbox_name) return false;
  // The exact path is asked of the file system: a name is never a pattern.
  return offline_file_exists(offline_state.cache_file_of(mailbox_name));
}

bool MailSession::restore_cache(const char* mailbox_name) {
  if (!offline) {
    set_status("Cannot restore cache when connected!");
    return false;
  }
  if (!mailbox_name || !*mailbox_name) return false;
  prepare_context();
  long code = 0;
  MAIL_STREAM* restored = nullptr;
  {
    DefaultContext scope(&context);
    restored = mail_checkpoint_restore(mailbox_name, &code);
  }
  const std::string record_path = offline_state.recording_file();
  if (!restored) {
    set_status(restore_error_text(code));
    // Its message numbers mean nothing without the cache they were recorded on: kept for the user.
    std::string kept;
    if (offline_state.restore_failed(&kept)) {
      std::string text = std::string(restore_error_text(code)) + ".\n\n Your recorded changes cannot be played back";
      text += kept.empty() ? "; they are still in \"" + record_path + "\"." : " and are kept in \"" + kept + "\".";
      session_app().error_box(text.c_str());
    }
    return false;
  }
  const std::set<std::string> before = kept_names(record_path);
  if (stream) {
    mail_close_stream(stream, 0);
    stream = nullptr;
  }
  stream = restored;
  bind_stream_context(stream);
  const bool was_recording = offline_state.take_restored_cache(stream, mailbox_name);

  mail_enter_record_mode(stream, "");
  const long options = OP_RECORD + (was_recording ? long(OP_RESUME) : 0L) + open_debug_bit(stream);
  MAIL_STREAM* reopened = mail_open(stream, mailbox.c_str(), options, &context);
  if (reopened) stream = reopened;
  if (!stream->record_stream) {
    // The restored cache stays the session's; the file it came from is still there.
    mail_leave_record_mode(stream);
    offline_state.move(OfflineMove::aimed, true);
    offline_state.move(OfflineMove::went_offline);
    if (was_recording) offline_state.put_back_recording(before);
    box_kept_since(record_path, before);
    tell_changes_wait_for_connect();
    return false;
  }
  box_kept_since(record_path, before);
  offline_state.move(OfflineMove::aimed, true);
  offline_state.move(OfflineMove::recording_began);
  server_imap4 = mail_server_is_imap4(stream) != 0;
  attach_stream();
  // Other sessions keep opening through the network driver.
  mail_leave_record_mode(stream);
  if (window) window->set_title(mailbox.c_str(), disconnected_word);
  return true;
}

// ---- a change the recording refuses ------------------------------------------------------------

MailSession::RecordOutcome::RecordOutcome(MailSession* session)
    : session_(session), refused_before_(record_refused(session->stream)) {}

MailSession::RecordOutcome::~RecordOutcome() {
  const bool refused = record_refused(session_->stream);
  // Told once, at the first refused change: each further one would only repeat it. One refused
  // where no box is shown (the seen mark of a fetched text) is told with the next.
  if (session_->offline_state.refusal_needs_telling(refused)) session_app().error_box(offline_change_not_recorded_text);
  if (refused != refused_before_) session_->show_status();
}

// ---- around a reconnect ----------------------------------------------------------------------

void MailSession::leave_record_mode() {
  if (stream) mail_leave_record_mode(stream);
}

bool MailSession::reopen_recording() {
  // A copy: the stream's name may be replaced by the open.
  return reopen_recording_as(stream && stream->mailbox ? stream->mailbox : mailbox);
}

bool MailSession::reopen_recording_as(const std::string& name) {
  mail_enter_record_mode(stream, "");
  if (stream) {
    const std::string record_path = offline_state.recording_file();
    const std::set<std::string> before = kept_names(record_path);
    MAIL_STREAM* reopened = mail_open(stream, name.c_str(), OP_RECORD | OP_RESUME, &context);
    if (reopened) stream = reopened;
    if (!stream->record_stream) offline_state.put_back_recording(before);
    box_kept_since(record_path, before);
  }
  const bool recording = stream && stream->record_stream;
  // With every window recording the library stays on the recorder: the server just failed, so
  // a mailbox opened next is refused in Disconnected Mode rather than tried there.
  if (stream && !session_app().all_sessions_recording()) mail_leave_record_mode(stream);
  if (session_app().all_sessions_recording()) session_app().set_connected(false);
  if (recording) offline_state.move(OfflineMove::recording_began);
  return recording;
}

bool MailSession::record_again_after_refused_select() {
  // The recording goes on on the checkpoint it was made on.
  if (has_cache_file(mailbox.c_str())) return restore_cache(mailbox.c_str());
  // None is stored: the recording was begun on a mailbox too empty to checkpoint. The half-open
  // stream lists nothing either; disconnected, it records again into the recording in place.
  if (!stream) return false;
  prepare_context();
  {
    DefaultContext scope(&context);
    mail_disconnect(stream);
  }
  // The half-open stream names no mailbox: the recording is the session's mailbox's.
  const bool recording = reopen_recording_as(mailbox);
  attach_stream();
  if (!recording) tell_changes_wait_for_connect();
  return recording;
}

long MailSession::recorded_changes_waiting() { return offline_state.waiting_changes(); }

void MailSession::tell_changes_wait_for_connect() {
  const long waiting = recorded_changes_waiting();
  if (waiting > 0) session_app().error_box(changes_wait_for_connect_text(waiting).c_str());
}

bool MailSession::unplayed_on_restored_cache() {
  // Only the restored cache the changes were recorded on can carry them: its numbers are theirs.
  return stream && !stream->record_stream && stream->checkpointed && recorded_changes_waiting() > 0;
}

bool MailSession::recording_waits_without_cache() {
  return stream && remote && !offline && !stream->record_stream && !stream->checkpointed &&
         recorded_changes_waiting() > 0 && !offline_file_exists(offline_state.cache_file());
}

bool MailSession::resume_recording_before_connect() {
  if (reopen_recording()) return true;
  tell_changes_wait_for_connect();
  return false;
}

long MailSession::play_back() {
  kept_recording.clear();
  if (!stream) return PLAYBACK_LOCAL_ERROR;
  const std::string record_path = offline_state.recording_file();
  const std::set<std::string> before = kept_names(record_path);
  // Noted before anything can be kept aside: killed before the user hears of it, the next start tells.
  offline_state.begin_playback(before);
  if (window) window->begin_busy();
  const long result = mail_playback(stream);
  if (result == PLAYBACK_LINK_LOST || result == PLAYBACK_STOPPED) {
    back_into_recording_after_cut();
    if (window) window->end_busy();
    return result;
  }
  message_count = static_cast<int32_t>(stream->nmsgs);
  mail_check_mailbox(stream);
  message_count = static_cast<int32_t>(stream->nmsgs);
  listed_total = message_count;
  // A playback that did not land whole drops the cache it was made on: the
  // mailbox is read again, so the window goes on with the server's state.
  if (result != PLAYBACK_REPLAYED && result != PLAYBACK_EMPTY && remote) open(debug, false, primary);
  if (window) window->end_busy();
  for (const std::string& name : kept_names(record_path))
    if (!before.count(name)) kept_recording = name;
  offline_state.end_playback(kept_recording.empty() ? OfflineMove::playback_landed : OfflineMove::playback_kept);
  return result;
}

void MailSession::back_into_recording_after_cut() {
  offline_state.end_playback(OfflineMove::playback_cut);
  // The playback matched the cache to the server's mailbox (its saved UIDs are used up): it is
  // numbered anew, and so are the changes recorded from here on.
  const bool renumbered = stream && !stream->saved_uid_set;
  prepare_context();
  {
    DefaultContext scope(&context);
    mail_disconnect(stream);
  }
  if (!reopen_recording()) {
    offline_state.move(OfflineMove::recording_refused);
    tell_changes_wait_for_connect();
  } else if (renumbered && !checkpoint(false)) {
    // The cache on disk still has the old numbers, and a restore or a crash brings them back:
    // changes recorded on the new ones would then name other messages. None is taken.
    record_stop(stream);
    show_status();
  }
  // Told by the window that made the Connect, not as a loss found later.
  offline_state.move(OfflineMove::loss_handled);
}

void MailSession::kept_recording_told() { offline_state.aside_told(); }
