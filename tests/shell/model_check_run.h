// One seed of the model-checked test: the model of what the server, Archive, the
// local mailbox and every window must hold, the steps of the user and the world
// that change it, and the lives of the program, each in a process of its own.
//
// The parent process keeps the private Dovecot and starts each life of the
// program as a child process (ModelCheckChild), handing the model over in a
// state file.  A life ends with Exit, or is killed outright: at some commit to
// disk inside a step, or after it, or from outside (a seeded delay into a step,
// or some bytes into an exchange with the server), with no Exit.  The next life is a new
// process, so nothing of the library's or the program's statics survives.
#pragma once
#include <sys/types.h>

#include <QPointer>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/shell/model_check_world.h"

class MivoApp;
class MivoMenuWindow;
class MailSession;
class Cmd;

namespace mivo_test {
class DovecotPeer;
class ByteCutProxy;
class PortHold;
class SmtpPeer;
struct FastSilence;
class SmallDisk;
}

namespace mivo_model {

// What the killed life of the program, in a child process, reads.
constexpr const char* kChildPort = "MIVO_MODEL_CHILD_PORT";
constexpr const char* kChildState = "MIVO_MODEL_CHILD_STATE";
constexpr const char* kChildDovecot = "MIVO_MODEL_CHILD_DOVECOT";
constexpr const char* kChildClock = "MIVO_MODEL_CHILD_CLOCK";
constexpr const char* kChildProxyPort = "MIVO_MODEL_CHILD_PROXY_PORT";
constexpr const char* kChildSmtpDir = "MIVO_MODEL_CHILD_SMTP_DIR";

long env_number(const char* name, long fallback);

// A change recorded by the program's window on P while it was offline; it lands
// at that window's next Connect.  `either`: it may have landed already (a killed
// playback, or a change made while the connection was gone unnoticed).
struct PendingChange {
  // create_box, remove_box: the mailbox named by subject, made by the user from a Mailboxes window.
  enum Kind { set_flag = 0, clear_flag = 1, copy = 2, create_box = 3, remove_box = 4 } kind = set_flag;
  std::string subject;
  std::string flag;  // the flag, or the copy's destination box letter
  bool either = false;
  bool loose = false;  // a copy of a message whose flags a kill left in doubt when it was made
  long msgno = 0;      // the message's number in the window that recorded it (0: not known)
  int group = 0;       // not 0: one record with the changes before it of the same group
  // A record of the same flag on the same message may have been written after this one: its
  // landing leaves that flag in doubt still.
  bool doubt_after = false;
};

struct ModelMessage {
  std::string subject;
  std::set<std::string> flags;
  bool loose = false;  // a copy whose flags the model cannot know: judged by subject only
  // Expunged by the window's session while another client's change to it was unheard of
  // there: the server expunges what that session knows as deleted, so it may have stayed.
  bool may_be_gone = false;
  // What is left of a copy a kill may have cut off in the local file: its header may end in a
  // line cut short, past which the status lines the program writes are no header to another
  // reader. Judged by subject only, and never picked by it.
  bool cut_off = false;
};

// A box on the server or the local file.
struct BoxModel {
  std::vector<ModelMessage> messages;
  std::multiset<std::string> maybe;  // copies a killed transfer may or may not have made
  std::set<std::string> uncertain;   // "subject flag": either way until the server is read while nothing waits
  std::set<std::string> ever;        // every subject the box held: an offline window may show no other
  // Of the maybe copies in the local file, those a kill may have cut off inside their bytes:
  // each may show as a message whose subject is cut short, or has none.
  std::multiset<std::string> cut;
  // A kill fell while its window offline made its first cache: the file may be registered and
  // empty, and a window may not open on it offline until one has opened on its cache again.
  bool cache_in_doubt = false;
  // A cut came while its window was open and may have ended that window's connection: messages
  // it listed may have no UID in its cache, and a change recorded on one is left out.
  bool uids_in_doubt = false;
};

enum class Link { none, online, offline, unknown };

class ModelRun {
 public:
  ModelRun(uint32_t seed, int steps);
  ~ModelRun();

  // A fixed list of steps instead of random ones: "action" or "action N", where
  // N is the row a user step acts on (or the commit a kill lands on).
  void set_script(const std::vector<std::string>& steps);
  // The messages the first mailbox holds before the first life (0: by the seed, 6 or 200).
  void set_messages(int messages) { messages_ = messages; }
  // Every life's clock stands at second (0: the real clock).
  void set_clock(int64_t second) { clock_ = second; }

  // Runs the seed in the parent; answers the failure report, empty when everything held.
  std::string run();
  // One life of the program in a child process: the state file in, the state file out.
  void child_life(const std::string& state_file);

  int steps_taken() const { return done_; }
  int effective_steps() const { return effective_; }

 private:
  enum Action {
    a_delete, a_undelete, a_flag, a_read, a_viewer_delete, a_move, a_remove_deleted, a_disconnect, a_connect,
    a_check, a_save_cache, a_remove_cache, a_restart, a_kill, a_drop, a_drop_local, a_open_again, a_open_other,
    w_append, w_flag, w_expunge, w_recreate, w_kick, w_disk_full, w_link_cut, a_other_window_delete, a_reopen,
    w_server_bye, w_server_no, w_server_pause,
    w_local_append, w_local_delete, w_local_race, w_other_flag_any, w_other_expunge_many, w_other_rename,
    a_kill_anytime,
    a_create_box, a_remove_box, a_send, w_rename_away_and_back,
    a_menu_change, a_menu_text, a_drop_rows, a_remove_cache_no, a_connect_refused,
    w_disk_free,
    a_kill_in_append, w_rename_away,
    a_other_unseen_read,
    action_count
  };
  static const char* action_name(Action a);
  enum class Life { goes_on, restart, over };
  // What a step did: took effect, or was passed over (and why, for the step list).
  struct Outcome {
    bool effective = true;
  };

  // ---- lives ----
  void configure();
  bool run_child_life(const std::string& state_file, int life);
  void run_program();
  Life life(MivoApp* app, MivoMenuWindow* w);
  void started(MivoApp* app, MivoMenuWindow* w);
  void finish(MivoApp* app, MivoMenuWindow* w);
  [[noreturn]] void die(const char* how);
  // The model as a kill now leaves it: what the running step may or may not have done.
  void become_killed(const char* how);
  static int commit_hook(int fd);
  void set_disk_full(bool full);

  // ---- state between lives ----
  void save(const std::string& file);
  bool load(const std::string& file);

  // ---- steps (model_check_steps.cpp) ----
  Action pick_action(MivoMenuWindow* w);
  bool applicable(Action a, MivoMenuWindow* w) const;
  bool left_out(Action a) const;
  int pick(int n);
  bool scripted() const { return !script_.empty(); }
  Life step(MivoApp* app, MivoMenuWindow* w, Outcome& out);
  Cmd* command_there(MivoMenuWindow* w, const char* name, bool expected, const char* when, Outcome& out);
  void flag_step(Action a, MivoMenuWindow* w, Outcome& out);
  void read_step(MivoMenuWindow* w, long row, const std::string& subject);
  void other_unseen_read_step(MivoMenuWindow* w, Outcome& out);
  void viewer_delete_step(MivoMenuWindow* w, Outcome& out);
  void move_step(MivoMenuWindow* w, Outcome& out);
  void drop_step(MivoApp* app, MivoMenuWindow* w, char box, Outcome& out);
  void connect_step(MivoApp* app, MivoMenuWindow* w, Outcome& out);
  void disconnect_step(MivoApp* app, MivoMenuWindow* w, Outcome& out);
  void attribute_recording_boxes(MivoMenuWindow* w, size_t from);
  void remove_cache_step(MivoMenuWindow* w, Outcome& out);
  void open_step(MivoApp* app, MivoMenuWindow* w, bool other, Outcome& out);
  void world_step(Action a, Outcome& out);
  void link_cut_step();
  void other_window_delete_step(Outcome& out);
  void other_window_delete_acts(Outcome& out);
  void reopen_step(MivoMenuWindow* w, Outcome& out);
  // A second window's open or Connect that may play its recording back: before it, a kill
  // leaves each of its changes either way (→ the changes as they were); after it, they landed
  // when the window came online. must_play: the program was connected, so it had to.
  std::vector<PendingChange> second_playback_may_happen(char box);
  void second_playback_done(char box, MivoMenuWindow* window, const std::vector<PendingChange>& was,
                            bool must_play, const char* when);
  // Whether the model has subject in box deleted, with the changes its window recorded since.
  bool second_deleted(char box, const ModelMessage& m) const;
  bool second_waits(char box) const;
  // ---- other programs on the local file (model_check_local.cpp) ----
  bool local_applicable(Action a) const;
  void local_step(Action a, MivoMenuWindow* w, Outcome& out);
  void local_race_step(MivoMenuWindow* w, Outcome& out);
  bool local_window_change(MivoMenuWindow* lw, const std::string& subject, long row);
  ModelMessage* local_message(const std::string& subject);
  // ---- the other client on every server mailbox (model_check_others.cpp) ----
  std::vector<char> server_boxes() const;
  std::vector<std::string> touchable(char letter) const;
  bool copy_in_doubt(char letter, const std::string& subject) const;
  bool others_applicable(Action a) const;
  void others_step(Action a, Outcome& out);

  // ---- mailboxes made and removed, mail sent (model_check_boxes.cpp) ----
  void create_box_step(MivoMenuWindow* w, Outcome& out);
  void remove_box_step(MivoMenuWindow* w, Outcome& out);
  void send_step(MivoApp* app, MivoMenuWindow* w, Outcome& out);
  void rename_away_and_back_step(Outcome& out);
  // The other client renames P away, with no new one made, while its window records; it gives
  // the name back after the window's next Connect (or before the end's).
  void rename_away_step(Outcome& out);
  void rename_back();
  // The Connect of P's window while P was renamed away: told gone, its recording kept aside.
  void connect_while_renamed_away(MivoMenuWindow* w, size_t boxes_before, Outcome& out);
  // The pending changes that may or may not have landed, now that nothing waits for them.
  void settle_either_pending();
  bool box_change(const PendingChange& p) const {
    return p.kind == PendingChange::create_box || p.kind == PendingChange::remove_box;
  }
  // A recorded create or remove landed (either: may have, or may not).
  void land_box_change(const PendingChange& p, bool either);
  // A connection was made: what waits in the outbox goes (doubt: a kill may have cut it).
  void outbox_delivered(bool doubt);
  // The made mailboxes on the server and the mail the SMTP server received, against the model.
  void judge_made_boxes(bool settled);
  void judge_sent(bool settled);
  void save_boxes(std::ostream& out) const;
  bool load_boxes(const std::string& key, std::istream& words);
  void killed_boxes_and_mail();
  // ---- the menu's commands on selections of rows, and boxes answered No (model_check_menu.cpp) ----
  bool menu_applicable(Action a, MivoMenuWindow* w) const;
  void menu_change_step(MivoMenuWindow* w, Outcome& out);
  void menu_text_step(MivoMenuWindow* w, Outcome& out);
  void drop_rows_step(MivoMenuWindow* w, Outcome& out);
  // A drop of what (named in a failure) on box that was not made, was refused where it must land,
  // or went onto the full local file (then judged by the file) → true: the step ends there.
  bool drop_ended(const std::string& what, char box, bool dropped, bool failed, bool must_land, Outcome& out);
  void remove_cache_no_step(MivoMenuWindow* w, Outcome& out);
  void connect_refused_step(MivoMenuWindow* w, Outcome& out);
  // Remove Deleted Mail; after the server ended the session it cannot be recorded, so the window
  // must go offline and (box_due) say in a box that nothing was removed.
  void remove_deleted_step(MivoMenuWindow* w, Outcome& out);
  void judge_remove_deleted_lost(MivoMenuWindow* w, bool box_due);
  // Rows a user selects: a range or a list, anywhere in the list; each with the subject it
  // shows, or the model's for a row never drawn (undrawn). False when none could be had.
  bool pick_rows(MivoMenuWindow* w, std::vector<long>& rows, std::vector<std::string>& subjects,
                 std::vector<bool>& undrawn);
  void select_rows(MivoMenuWindow* w, const std::vector<long>& rows);
  // The changes of one command on several rows are one record: the entries it adds share a group.
  void group_pending(size_t from, int slot);
  // What P's window lists after the step, as far as the model can say.
  void relist_after(Action a);
  // Remove Cache offline left the window with no cache, not recording: a Connect that fails asks.
  bool cacheless_ = false;
  bool expunge_unheard_ = false;  // another client expunged since the window surely last heard all
  // A Connect that failed back to its recording, every window recording, keeps the library on
  // the recorder: a server mailbox with no cache of its own may then refuse to open, in
  // Disconnected Mode, as a box says.
  bool recording_kept_ = false;
  bool refused_while_recording_kept() const;
  // An offline open refused on a cache a kill may have left empty.
  bool cache_lost_to_kill(char box) const;
  // A box told since from holds text (and also, where given).
  bool told_since_with(size_t from, const char* text, const char* also = nullptr) const;
  size_t second_told_from_ = 0;  // the boxes told before a second window's open or Connect
  // The second windows (A, W, L) open now, and whether each is online; kept at every step's end.
  void note_open_windows();
  // A cut armed earlier was made: the silence's fast clock is no longer needed.
  bool cut_made();
  void disarm_unless_playback_cuts();
  bool playback_cuts() const;
  // ---- the server's own faults (model_check_server_faults.cpp) ----
  enum class ServerAnswer { none, pause, refuse_copy, refuse_store, refuse_select };
  bool server_fault_applicable(Action a) const;
  void server_fault_step(Action a);
  // The armed refusal of that kind was given in the running step: taken once, true.
  bool refused_in_step(ServerAnswer kind);
  // A move or drop whose COPY or STORE the server refused: what landed of it → true when one was.
  bool transfer_refused(const std::string& subject, char box, size_t boxes_before);
  void take_back_refusals(bool select_too);
  void server_faults_after_step();
  MivoMenuWindow* open_box_window(MivoMenuWindow* w, char box);
  bool drag_row(MivoMenuWindow* from, long row, MivoMenuWindow* to);
  // The row's subject as the list shows it; empty for a row without a header.
  std::string row_subject(MivoMenuWindow* w, long row);
  long pick_row(MivoMenuWindow* w, std::string& subject, int limit = 0, bool undrawn = false);

  // ---- the model's own rules ----
  // A user's flag change on P's message: lands now while P is online, at the next Connect otherwise.
  void user_changed(const std::string& subject, const std::string& flag, bool on, size_t boxes_before,
                    bool silent = false);
  void user_copied(const std::string& subject, char box, size_t boxes_before);
  bool refused_on_full_disk(size_t boxes_before, bool silent);
  void land_pending(size_t boxes_before);
  bool forget_pending_if_kept(size_t boxes_before, const char* when);
  bool link_online() const { return link_ == Link::online; }
  bool has_pending() const { return !pending_.empty(); }
  // The killed state of the step about to run: what may have happened when a kill lands inside it.
  void may_happen_flag(const std::string& subject, const std::string& flag);
  void may_happen_copy(const std::string& subject, char box);
  void may_happen_expunge(const std::string& subject);
  // A record of the flag change that may have been written after every change waiting now.
  void may_be_recorded_last(const std::string& key);
  bool touched(const std::string& subject) const;
  // The window's session surely heard every change on the server, as a Check or a select does.
  void heard_all();
  void apply_flag(BoxModel& box, const std::string& subject, const std::string& flag, bool on);
  bool exists(const std::string& subject) const;
  // P's message of that subject may be gone: an expunge the model cannot be sure of.
  bool may_be_gone(const std::string& subject) const;
  std::set<std::string> flags_of(const std::string& subject) const;
  bool expected_flag(const std::string& subject, const std::string& flag) const;
  void observe_links(MivoApp* app);
  bool online(MivoMenuWindow* w) const;
  bool told_since(size_t boxes_before) const { return boxes_told_.size() > boxes_before; }
  // Boxes told in a step that acted in a second window alone: this life's, by their place.
  std::set<size_t> second_window_boxes_;
  bool told_of_primary(size_t i) const { return !second_window_boxes_.count(i); }
  bool primary_told_since(size_t boxes_before) const {
    for (size_t i = boxes_before; i < boxes_told_.size(); ++i)
      if (told_of_primary(i)) return true;
    return false;
  }

  // ---- judging (model_check_judge.cpp) ----
  bool read_world(const std::string& command);
  void judge_server(bool settled);
  void judge_windows();
  void judge_window(MivoMenuWindow* w, char box, bool draw = true);
  void judge_box(char box, bool settled);
  void check_invariants(MivoMenuWindow* w);
  long windows_on(MivoApp* app, char box) const;
  char box_key(const std::string& mailbox) const;
  void fail(const std::string& why);
  std::string model_text() const;
  std::string report() const;

  // The cache file the settings name for P (their [CACHE] entry), empty when none.
  std::string cache_file_of_primary() const;
  std::string server_prefix() const;
  int program_port_ = 0;  // the program's server: the cutting proxy before the private Dovecot
  std::unique_ptr<mivo_test::PortHold> port_hold_;  // the parent's, holding program_port_
  std::string box_name(char box) const;

  uint32_t seed_;
  int step_limit_;
  std::mt19937 rng_;
  std::unique_ptr<mivo_test::DovecotPeer> peer_;
  WorldPlace place_;
  std::string dovecot_dir_;
  int messages_ = 6;
  int64_t clock_ = 0;
  bool delete_on_copy_ = true;
  bool disk_full_seed_ = false;
  bool small_disk_seed_ = false;  // its full disk is the small tmpfs, where one can be mounted
  // The seed's data folder on a small disk of its own, where one can be mounted; the full disk
  // is a file size limit of 0 otherwise.
  std::unique_ptr<mivo_test::SmallDisk> small_disk_;
  std::string data_folder() const;
  bool old_settings_ = false;  // the settings file as the last version wrote it
  void write_settings_as_the_last_version();

  // The model, handed from life to life.
  std::map<char, BoxModel> boxes_;
  std::vector<PendingChange> pending_;
  // The changes the user made in the window on A or W while it recorded: they land when that
  // window comes online again (its open while the program is connected, or its Connect).
  std::map<char, std::vector<PendingChange>> second_pending_;
  // The name the other client gave P while its window records; empty while P has its own.
  std::string away_;
  std::vector<std::string> steps_;
  std::vector<std::string> boxes_told_;  // every box and dialog text the program showed
  std::string failure_;
  int appended_ = 0;
  int done_ = 0;
  int effective_ = 0;
  int lives_ = 0;
  bool finished_ = false;     // the last life judged the end
  bool killed_life_ = false;  // the last life was killed
  bool recreated_ = false;  // P recreated since its window last played back
  // P recreated under the window's session: the server may give the new mailbox's messages
  // new UIDs, and so new places, when that session acts on the deleted one.
  bool reordered_ = false;
  bool doubtful_records_ = false;  // a kill since the last playback may have left a record the model does not count
  bool local_doubt_ = false;       // a killed append to the local file the program has not put right yet
  bool local_lock_in_doubt_ = false;  // a killed life may have left the local file's dot-lock behind
  // P's messages whose flags the other client changed since the window last heard all
  // from the server: its cache may show them either way.
  std::set<std::string> stale_;
  // Whether P's window's cache holds what it last heard, with its own changes: not once a kill
  // or a full disk may have left an older cache file for the next start.
  bool cache_flags_known_ = true;

  // This life only.
  WorldView world_;
  Link link_ = Link::none;  // P's window, as the model has it
  std::map<char, QPointer<MivoMenuWindow>> windows_;
  std::string viewer_subject_;
  std::set<std::string> texts_had_;  // P's texts the window's stream fetched since it was last replaced
  // P's rows as the window listed them at start, drawn or not, while it has heard of
  // nothing since but the world's steps; listing_: as the running step found them.
  std::vector<std::string> listed_, listing_;
  // P's messages the other client appended, or set or cleared \Deleted on, since the window's
  // session surely last heard from the server: its expunge goes by what it heard, so each of
  // these may go or stay. The value: the message was deleted before (never, for an arrival).
  std::map<std::string, bool> unheard_;
  size_t boxes_scanned_ = 0;         // boxes read for recordings kept aside
  bool local_unheard_ = false;  // another program changed the local file since its window last read it
  std::set<char> others_unheard_;  // A, W: the other client changed the box since its window last checked
  bool disk_full_ = false;
  bool disk_was_full_ = false;  // this life: a second window offline may be on its cache alone since
  bool recording_refused_ = false;  // the full disk refused a change this life: nothing more is recorded
  bool recording_reopened_ = false;  // a Connect since the refusal went back to a recording opened again
  size_t refusal_boxes_from_ = 0;    // the boxes told before that reopening stopped the recording before it
  bool real_full_disk_ = false;     // the full disk is the small tmpfs, not the file size limit
  bool refusal_in_doubt_ = false;   // the last change on the full disk may have been recorded
  size_t disk_full_boxes_ = 0;       // the boxes told before the disk filled
  // The disk had room again while the window was offline on its cache alone (its recording could
  // not begin on the full disk): it stays so until it connects. One that records takes changes again.
  bool disk_freed_ = false;
  // Offline, the disk is full, or was and the window is on its cache alone since.
  bool no_room_offline() const;
  // The disk has room again: the full disk's refusals are over.
  void free_disk();
  // So, and the window said so: it is on its cache alone and offers no Delete.
  bool on_cache_alone() const { return no_room_offline() && primary_told_since(disk_full_boxes_); }
  bool cache_alone_asked_ = false;  // Delete was found disabled there since the disk last filled
  long acting_msgno_ = 0;  // the message number the running user step acts on
  char second_recording_ = 0;  // the second window the running step records a change in
  bool unknown_for_cut_ = false;  // P's link is in doubt for the armed cut alone
  void cut_spared_primary(int connections_before);
  // Archive's window would not open offline this life (no cache to open on): a user who saw
  // that does not drop onto Archive again until it opened.
  bool archive_refused_offline_ = false;
  bool archive_refused_offline() const { return link_ != Link::online && archive_refused_offline_; }
  int kill_at_commit_ = 0;  // 0: no kill waiting
  int commits_ = 0;
  std::vector<std::string> killed_flags_, killed_copies_;  // the killed state of the running step
  std::vector<std::string> killed_expunges_;               // P's messages its expunge may have taken
  std::vector<std::string> killed_made_, killed_sent_;     // boxes and mail the running step may have made or sent
  // The mailboxes the user made: present, absent, or either (a kill or a lost link left it in doubt).
  enum class Made { absent = 0, present = 1, either = 2 };
  std::map<std::string, Made> made_;
  int made_count_ = 0;
  // Mail sent, by subject: queued in the outbox, received by the SMTP server, received or queued
  // (never twice), or received or lost (a kill inside its queueing).
  enum class Sent { queued = 0, received = 1, received_or_queued = 2, received_or_lost = 3 };
  std::map<std::string, Sent> sent_;
  int sent_count_ = 0;
  std::unique_ptr<mivo_test::SmtpPeer> smtp_;  // the parent's
  std::string smtp_mail_dir_;
  std::string prompt_answer_;  // what the user types into the next prompt
  bool killed_playback_ = false;
  std::string state_file_;
  std::string what_;          // the running step, for the step list
  bool kill_inside_ = true;   // a kill may land at the running step's commits
  bool in_step_ = false;      // a random or scripted step runs (not the end's own Connect)
  size_t boxes_at_start_ = 0;
  size_t boxes_at_step_ = 0;  // the boxes told before the running step
  // The last life was killed inside a playback: the start tells of it first and may set the
  // cache aside, so it may start online with the cache file still there.
  bool playback_killed_ = false;
  bool cache_at_start_ = false;
  std::unique_ptr<mivo_test::ByteCutProxy> proxy_;  // this life's, on program_port_
  std::unique_ptr<mivo_test::FastSilence> silence_;  // while a silent link is armed
  bool cut_armed_ = false;
  bool bye_armed_ = false;  // the armed cut is the server's BYE in place of the next command's answer
  // The server ended the window's session (a kick) while it was online: the window shows itself
  // connected until its next command finds the connection gone.
  bool session_ended_ = false;
  ServerAnswer answer_armed_ = ServerAnswer::none;  // the proxy's answer waiting for its command
  bool copy_refused_in_step_ = false;  // the running step's COPY was refused: its move marks nothing
  // The second windows open at the last step's end of the last life, and whether each was online
  // (on L: always), so a restart can open them again.
  std::map<char, bool> open_before_, open_now_;  // the settings named a cache file for P, and it was there, before the start

  // ---- the kill from outside (model_check_outside_kill.cpp) ----
  // A thread SIGKILLs the life a seeded delay into the next step, wherever the
  // program is then. What the step may have done is saved before it acts, and
  // again each time that grows; where the model changes with the world, the
  // kill waits (hold_outside_kill) until the state file says so.
  class OutsideKill;
  void kill_anytime_step();
  void arm_outside_kill();
  // The step (or the life) ended before the kill landed: true, and it is off.
  bool disarm_outside_kill();
  void outside_kill_note();
  void hold_outside_kill();
  void release_outside_kill();
  // landing: how the kill landed in the step, for the step list ("": from outside).
  void save_killed_state(const std::string& landing = "");
  long outside_delay_us_ = 0;  // the delay into the next step; 0: no timed kill from outside waits
  bool outside_traffic_ = false;  // the kill waits in the proxy's traffic, for the rest of the life
  std::shared_ptr<OutsideKill> outside_kill_;  // shared: its type is whole in its own file only
  std::mt19937 outside_rng_;  // the killed life's random sequence goes on from the armed step's start
  bool saving_killed_ = false;

  // ---- a kill some bytes into an append to the local file (model_check_append_cut.cpp) ----
  // The program's next drop onto the local file is killed once its writes take any file
  // past that many bytes beyond the local file's size: the kernel cuts the write there.
  void kill_in_append_step();
  // Around the drop of those subjects: arms the cut (false when none waits), then takes it back.
  bool arm_append_cut(const std::vector<std::string>& subjects);
  void disarm_append_cut();
  int append_cut_ = 0;  // the bytes; 0: none waits
  std::vector<std::string> killed_cut_;  // the running drop's copies, when a cut may land in it
  // Another program appended to the local file after a cut-off append not put right yet: it
  // began its mail right after the cut bytes, and only the program's repair tells them apart.
  bool local_cut_followed_ = false;

  struct ScriptStep {
    Action action;
    int number;  // -1: none given
  };
  std::vector<ScriptStep> script_;
  int next_number_ = -1;
};

}  // namespace mivo_model
