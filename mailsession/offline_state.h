// The offline state of one session's mailbox, in one place: where it stands, the
// moves between those states (written once, in offline_state.cpp), the link flags
// the windows read, and the files of disconnected work with their settings entries.
// The session, the windows and the commands ask it; nothing else changes the flags.
#pragma once
#include <set>
#include <string>

struct MAIL_STREAM;

enum class OfflinePhase {
  closed,             // no stream yet, or closed
  online,             // the stream talks to the server; nothing of this mailbox waits
  recording,          // offline: every change goes into the recording, played back at Connect
  recording_refused,  // offline, but the recording takes no change (a full disk, a failed switch)
  playing_back,       // connected again: the recording is being replayed onto the server
  kept_aside,         // online, with a recording of this mailbox set aside until the user removes it
};

enum class OfflineMove {
  aimed,             // an open or a restore is for a server's mailbox (server) or a local one
  opened,            // an open reached the mailbox (a server's goes online)
  closed,            // the stream was closed
  link_lost,         // a wait found the connection gone
  loss_handled,      // the window told the loss and took the session offline
  went_offline,      // offline without a recording that takes changes (yet)
  recording_began,   // the stream records: a Disconnect, a start from the cache, a failed Connect
  recording_refused, // the recording refused a change
  recording_resumed, // after a refusal the recording takes changes again
  playback_began,    // Connect replays the recording
  playback_landed,   // every recorded change is on the server
  playback_kept,     // the mailbox no longer matches the recording: it went aside
  playback_cut,      // the link dropped during the replay: the recording stays in place, with its notes
  aside_removed,     // the user removed the recordings kept aside
  cache_saved,       // the stream's cache is on disk as the checkpoint (saved, or restored from it)
  mailbox_gone,      // the recorded mailbox is no longer on the server: the recording went aside
  cache_restored,    // a checkpoint became the stream: the mailbox as it was, recording to follow
  restore_failed,    // no stream came of the checkpoint: a recording that needed it goes aside
  aside_told,        // the user was told what a playback kept aside: its note goes
};

const char* offline_phase_name(OfflinePhase phase);

// The phase a move leads to from phase; the same phase when the move changes none.
// False when the move is not one this state allows (the state is then left as it is).
bool offline_next_phase(OfflinePhase phase, OfflineMove move, bool server, OfflinePhase* next);

class OfflineState {
 public:
  // mailbox: the session's mailbox name, read at each question (it changes with the session's).
  explicit OfflineState(const std::string* mailbox) : mailbox_(mailbox) {}

  OfflinePhase phase() const { return phase_; }
  // Makes the move → false when it is not allowed from the phase (nothing changes then).
  // server: the mailbox is on a server (only such a one goes online or records).
  bool move(OfflineMove what, bool server = true);
  // How many moves were refused since this state was made (a caller out of step shows here).
  int refused_moves() const { return refused_moves_; }

  // The link as the windows see it.
  const bool& offline() const { return offline_; }
  // The mailbox of the last open or restore is a server's.
  const bool& remote() const { return remote_; }
  const bool& stream_open() const { return stream_open_; }
  // The connection of an open stream was lost; the window has not handled it yet.
  const bool& connection_lost() const { return connection_lost_; }
  // Around a change of a recording stream: whether the recording refused it now → true
  // when a box must tell it (the first refusal since the recording last took a change).
  bool refusal_needs_telling(bool refused);
  // For a session driven without the library's stream (test doubles, benches): the flag as
  // given, whatever the phase.
  void assume_offline(bool on) { offline_ = on; }
  void assume_remote(bool on) { remote_ = on; }
  void assume_stream_open(bool on) { stream_open_ = on; }
  void assume_connection_lost(bool on) { connection_lost_ = on; }

  // The stream records, and the cache its recording's message numbers belong to is not on
  // disk: the cache must be saved before the first change goes in, or after a restart the
  // recording has nothing to be played back on.
  bool recording_needs_cache() const {
    return (phase_ == OfflinePhase::recording || phase_ == OfflinePhase::recording_refused) && !cache_on_disk_;
  }

  // ---- the files of this state ----
  // The recording and the checkpoint cache stored for the mailbox ("" when none).
  std::string recording_file() const;
  std::string cache_file() const;
  std::string cache_file_of(const std::string& mailbox) const;
  // The file the library checkpoints the cache into, or records into: the stored one, or a
  // new one entered in the settings under the mailbox's name ("" when none could be made).
  std::string cache_file_to_write() const;
  std::string recording_file_to_write() const;
  // The checkpoint stored for a mailbox no session holds yet (a restore asks before the open).
  static std::string stored_cache_file(const std::string& mailbox);
  // Recorded changes still to be played back.
  long waiting_changes() const;
  // Recorded changes wait and the cache they were recorded on is on disk: a window opening
  // the mailbox restores the cache and plays the recording back, as Connect does.
  bool recording_waits_on_cache() const;
  // The mailbox is gone from the server (a listing says so): its recording goes aside
  // (".unplayed") and recording begins anew on the stream, whose cache goes aside too
  // (".stale") → the name the recording was kept under, or "" when none was.
  std::string set_aside_for_gone_mailbox(MAIL_STREAM* recording);
  // The recordings of this mailbox set aside (".unplayed", ".unplayed.N").
  std::set<std::string> kept_aside_files() const;
  // The cache goes aside (".stale") and loses its entry → the name it was kept under, or "".
  std::string set_cache_aside() const;
  // The cache and the recording go, with their entries.
  void remove_files() const;

  // ---- moves with files ----
  // A checkpoint restored as restored: it is marked as checkpointed and taken off any
  // recording → true when the recording beside it belongs to it (resumed, not begun anew).
  bool take_restored_cache(MAIL_STREAM* restored, const std::string& cache_mailbox);
  // No stream came of the checkpoint: a recording worth keeping goes aside, for its message
  // numbers mean nothing without that cache → true when there was one; *kept: its new name,
  // "" when it stayed at recording_file().
  bool restore_failed(std::string* kept);
  // A resume or a new recording failed after kept_before was taken: a recording it set aside
  // goes back to its path, where a later Connect plays it back from.
  void put_back_recording(const std::set<std::string>& kept_before) const;
  // Connect replays the recording: noted first (with the recordings kept aside before), so a
  // start after a kill tells what the replay kept aside.
  void begin_playback(const std::set<std::string>& kept_before);
  // The replay ended: landed (its note goes), kept (the cache goes aside; the note stays until
  // the user is told, aside_told), or cut (the recording stays in place, its note goes).
  void end_playback(OfflineMove how);
  // The box naming what the replay kept aside has been shown: a later start need not tell it.
  void aside_told();

  // ---- the files of every mailbox ----
  // At start-up: each playback a killed program left noted is told (what it kept aside).
  static void tell_interrupted_playbacks(const std::string& settings);
  // Remove Cache: the mailbox's files kept aside, its cache and its recording, with their entries.
  static void remove_all_files_of(const std::string& settings, const std::string& mailbox);

 private:
  const std::string* mailbox_;
  OfflinePhase phase_ = OfflinePhase::closed;
  bool offline_ = true;
  bool remote_ = false;
  bool stream_open_ = false;
  bool connection_lost_ = false;
  bool refusal_told_ = false;
  bool cache_on_disk_ = false;
  int refused_moves_ = 0;
};
