// The offline state of a session's mailbox: its moves and its files.
#include "mailsession/offline_state.h"

#include <cstdio>

#include "mailsession/offline_kept_aside.h"
#include "mailsession/session_app.h"
#include "mailsession/session_offline.h"
#include "mailsession/session_playback_note.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/offline_files.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_file.h"

using P = OfflinePhase;
using M = OfflineMove;

const char* offline_phase_name(OfflinePhase phase) {
  switch (phase) {
    case P::closed:
      return "closed";
    case P::online:
      return "online";
    case P::recording:
      return "recording";
    case P::recording_refused:
      return "recording refused";
    case P::playing_back:
      return "playing back";
    case P::kept_aside:
      return "kept aside";
  }
  return "?";
}

bool offline_next_phase(OfflinePhase phase, OfflineMove move, bool server, OfflinePhase* next) {
  const bool offline = phase == P::recording || phase == P::recording_refused;
  const bool connected = phase == P::online || phase == P::kept_aside;
  P to = phase;
  switch (move) {
    case M::aimed:
      break;
    case M::opened:
      // A replay's own re-open of the mailbox stays inside the replay.
      if (phase == P::playing_back) break;
      if (phase == P::kept_aside) break;
      to = server || !offline ? P::online : phase;
      break;
    case M::closed:
      to = phase == P::playing_back ? phase : P::closed;
      break;
    case M::link_lost:
    case M::loss_handled:
      break;  // the flags say it; the window's handling moves on
    case M::went_offline:
      to = offline ? phase : P::recording_refused;
      break;
    case M::recording_began:
      to = P::recording;
      break;
    case M::recording_refused:
      if (!offline) return false;
      to = P::recording_refused;
      break;
    case M::recording_resumed:
      if (!offline) return false;
      to = P::recording;
      break;
    case M::playback_began:
      if (!connected) return false;
      to = P::playing_back;
      break;
    case M::playback_landed:
    case M::playback_kept:
    case M::playback_cut:
      if (phase != P::playing_back) return false;
      to = move == M::playback_landed ? P::online : move == M::playback_kept ? P::kept_aside : P::recording;
      break;
    case M::aside_removed:
      to = phase == P::kept_aside ? P::online : phase;
      break;
    case M::cache_saved:
      break;
    case M::mailbox_gone:
      // Found at a Connect of the recording window, whose open was refused.
      if (!offline) return false;
      break;
    case M::cache_restored:
    case M::restore_failed:
      // A replay never restores a checkpoint over the stream it plays onto.
      if (phase == P::playing_back) return false;
      break;
    case M::aside_told:
      if (phase != P::kept_aside) return false;
      break;
  }
  *next = to;
  return true;
}

bool OfflineState::move(OfflineMove what, bool server) {
  OfflinePhase next = phase_;
  if (!offline_next_phase(phase_, what, server, &next)) {
    ++refused_moves_;
    return false;
  }
  phase_ = next;
  switch (what) {
    case M::aimed:
      remote_ = server;
      break;
    case M::opened:
      stream_open_ = true;
      connection_lost_ = false;
      if (server) offline_ = false;
      break;
    case M::closed:
      stream_open_ = false;
      break;
    case M::link_lost:
      // Only a connection that was made can be lost: a failed open (a reconnect from
      // recording too) tells its own failure.
      if (stream_open_ && !offline_) connection_lost_ = true;
      stream_open_ = false;
      break;
    case M::loss_handled:
      connection_lost_ = false;
      break;
    case M::went_offline:
      // A stream that leaves the server is newer than any cache saved before.
      if (!offline_) cache_on_disk_ = false;
      offline_ = true;
      break;
    case M::cache_saved:
    case M::cache_restored:
      cache_on_disk_ = true;
      break;
    case M::mailbox_gone:
      // The new recording's cache is on disk nowhere: saved before its first change.
      cache_on_disk_ = false;
      break;
    case M::recording_began:
      offline_ = true;
      stream_open_ = true;
      break;
    case M::playback_cut:
      offline_ = true;
      stream_open_ = false;
      break;
    default:
      break;
  }
  return true;
}

bool OfflineState::refusal_needs_telling(bool refused) {
  const bool tell = refused && !refusal_told_;
  refusal_told_ = refused;
  if (refused) move(M::recording_refused);
  else if (phase_ == P::recording_refused) move(M::recording_resumed);
  return tell;
}

// ---- files ------------------------------------------------------------------------------

std::string OfflineState::recording_file() const {
  return offline_stored_file(session_app().settings_path(), offline_record_section, *mailbox_);
}

std::string OfflineState::cache_file() const { return cache_file_of(*mailbox_); }

std::string OfflineState::cache_file_of(const std::string& mailbox) const { return stored_cache_file(mailbox); }

std::string OfflineState::stored_cache_file(const std::string& mailbox) {
  return offline_stored_file(session_app().settings_path(), offline_cache_section, mailbox);
}

std::string OfflineState::cache_file_to_write() const {
  return offline_file_for_mailbox(*mailbox_, offline_cache_section, offline_cache_prefix);
}

std::string OfflineState::recording_file_to_write() const {
  return offline_file_for_mailbox(*mailbox_, offline_record_section, offline_record_prefix);
}

long OfflineState::waiting_changes() const { return offline_waiting_changes(recording_file()); }

bool OfflineState::recording_waits_on_cache() const {
  return waiting_changes() > 0 && offline_file_exists(cache_file());
}

std::string OfflineState::set_aside_for_gone_mailbox(MAIL_STREAM* recording) {
  if (!move(M::mailbox_gone)) return {};
  // The stream's own file is moved by the recorder, which then writes no more into it.
  std::string kept = record_set_aside_and_begin_anew(recording);
  if (kept.empty() && !(recording && recording->record_stream) && record_file_worth_keeping(recording_file()))
    kept = playback_keep_aside(recording_file());
  // The cache shows a mailbox that is no longer there: never restored as its state again.
  set_cache_aside();
  return kept;
}

std::set<std::string> OfflineState::kept_aside_files() const { return offline_kept_recordings(recording_file()); }

std::string OfflineState::set_cache_aside() const {
  return offline_set_cache_aside(session_app().settings_path(), *mailbox_);
}

void OfflineState::remove_files() const { offline_remove_files(session_app().settings_path(), *mailbox_); }

// ---- moves with files ----------------------------------------------------------------------

bool OfflineState::take_restored_cache(MAIL_STREAM* restored, const std::string& cache_mailbox) {
  move(M::cache_restored);
  if (!restored) return false;
  restored->checkpointed = 1;
  const bool was_recording =
      restored->record_stream != 0 || offline_recording_began_on_cache(recording_file(), cache_file_of(cache_mailbox));
  // The restored stream records only once it is opened for recording.
  restored->record_stream = 0;
  return was_recording;
}

bool OfflineState::restore_failed(std::string* kept) {
  move(M::restore_failed);
  const std::string path = recording_file();
  if (!record_file_worth_keeping(path)) return false;
  const std::string name = playback_keep_aside(path);
  if (kept) *kept = name;
  return true;
}

void OfflineState::put_back_recording(const std::set<std::string>& kept_before) const {
  const std::string path = recording_file();
  // What the failed new recording left at the path holds no change.
  if (path.empty() || record_file_worth_keeping(path)) return;
  for (const std::string& name : offline_kept_recordings(path)) {
    if (kept_before.count(name)) continue;
    if (std::rename(name.c_str(), path.c_str()) == 0) offline_commit_directory(path);
    return;
  }
}

void OfflineState::begin_playback(const std::set<std::string>& kept_before) {
  if (!recording_file().empty()) playback_note_begin(session_app().settings_path(), *mailbox_, kept_before);
  move(M::playback_began);
}

void OfflineState::end_playback(OfflineMove how) {
  const std::string& settings = session_app().settings_path();
  switch (how) {
    case M::playback_landed:
      if (!recording_file().empty()) playback_note_end(settings, *mailbox_);
      break;
    case M::playback_kept:
      // The cache the set-aside recording was made on no longer shows the mailbox: it goes
      // aside too, so no later start restores it over what the server holds.
      set_cache_aside();
      break;
    case M::playback_cut:
      // Nothing went aside: the recording stays where it is, its notes saying what landed.
      playback_note_end(settings, *mailbox_);
      break;
    default:
      ++refused_moves_;  // no end of a replay
      return;
  }
  move(how);
}

void OfflineState::aside_told() {
  playback_note_end(session_app().settings_path(), *mailbox_);
  move(M::aside_told);
}

// ---- the files of every mailbox ------------------------------------------------------------

void OfflineState::tell_interrupted_playbacks(const std::string& settings) {
  playback_notes_tell_interrupted(settings);
}

void OfflineState::remove_all_files_of(const std::string& settings, const std::string& mailbox) {
  // The kept-aside files first: a recording's is known by the entry that goes next.
  offline_remove_kept_aside(settings, mailbox);
  offline_remove_files(settings, mailbox);
}
