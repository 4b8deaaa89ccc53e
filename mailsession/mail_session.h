// The client's model of one open mailbox for one mailbox window.
//
// A session owns the library's stream for its mailbox and is what every
// library callback leads back to: the stream's user-context word points to the
// session's SessionContext. It opens and re-opens the mailbox, keeps the status
// line, changes flags, runs views and searches into its found set, and holds
// the text services (address checker, alias store, header coding).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailsession/header_charset.h"
#include "mailsession/msg_bit_vector.h"
#include "mailsession/offline_state.h"

class FollowedMsgnos;
class MailSession;
class SessionWindow;
class RWMailFileManager;
struct ENVELOPE;
struct MAIL_STREAM;
struct SEARCH_PROGRAM;
struct SEARCH_OR;
struct SEARCH_NOT;
struct SEARCH_HEADER;
struct SEARCH_SET;
struct STRING_LIST;

// What the stream's user-context word points to: {session, 0, 1}.
struct SessionContext {
  MailSession* session = nullptr;
  long reserved = 0;
  long valid = 1;
};

// The session a stream leads to, or null (no stream, no context).
MailSession* session_of(MAIL_STREAM* stream);
// The session whose open is under way, or null: a wait with no stream of its
// own yet (a connect) belongs to it.
MailSession* session_opening();

class MailSession {
 public:
  using AliasTable = std::unordered_map<std::string, std::string>;

  MailSession(SessionWindow* window, const char* mailbox_name);
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  // ---- open, close, hosts ----
  // Opens the mailbox. whole: a server that takes the login but refuses the
  // mailbox fails the open, where the primary window would otherwise be left on a
  // stream with no mailbox. A reconnect re-opens the recording stream itself; any
  // other open of a session that has a stream opens a stream of its own and closes
  // the old one only once it succeeded, so a failure leaves the old stream and its
  // cache as they were.
  bool open(bool debug, bool whole, bool primary);
  void close();
  // A non-null name replaces the mailbox name; then makes sure a host exists.
  void set_mailbox(const char* name);
  // The server host, computed once from the mailbox name ("LOCALHOST" for a local mailbox).
  const char* host();
  // The host between "{" and the first "}", or nullopt when there is none; a
  // local name sets and answers "LOCALHOST".
  std::optional<std::string> host_of(const char* mailbox_name);
  const char* set_local_host();
  // Replaces the host by a server name the user typed (Connect).
  void set_host(const char* name);
  void set_primary(bool on) { primary = on; }
  // The null-terminated SMTP host list (the application's SMTP server first).
  const char* const* smtp_host_list() const { return smtp_hosts_; }
  // Takes the application's SMTP server as it is now: a server changed in the
  // Properties sheet is used from the next message on.
  void refresh_smtp_hosts();
  void free_smtp_hosts();
  // The temporary mailbox file opened in this session is deleted when the session
  // goes: exactly path (null: the file the mailbox name names now), whatever the
  // mailbox name becomes later.
  void set_remove_on_close(const char* path = nullptr);
  bool removes_on_close() const { return remove_on_close_; }
  // The option word open passes to the library for this session now.
  long open_option_word(bool debug_wanted);

  // ---- state ----
  bool is_open() const { return stream != nullptr; }
  bool is_recording() const;
  // Offline on a stream that does not record (its switch into recording failed):
  // only what the cache holds can be read, nothing may change until Connect.
  bool is_cache_only() const;
  // Disables the window's commands a cache-only stream cannot carry out.
  void offer_cache_only();
  void snapshot_today();
  void attach_stream();
  void prepare_context();
  void bind_stream_context(MAIL_STREAM* target);
  void refresh_outbox();
  long lookahead();
  void set_lookahead(long count);

  // ---- status line and the new-mail check ----
  void show_status();
  // The status text show_status would write.
  std::string status_text();
  void status_if_online(const char* text);
  void status_if_offline(const char* text);
  void check();
  // The last check read the mailbox again, because the server complained (another
  // program had made it anew); the window lists it again. Asking clears it.
  bool take_reread();

  // ---- the stoppable-fetch bracket ----
  // Stop is offered around every text and attachment fetch while online: it
  // cuts the wait, which gives the connection up, so no server is needed to
  // take part.
  void begin_fetch();
  void end_fetch();
  bool fetch_aborted();
  // Stop: the fetch under way ends at its next wait, and the connection with it.
  void stop_fetch();
  // Stop was pressed and the fetch it stops still runs.
  bool stop_pending() const { return fetching_ && stop_requested_; }

  // ---- waits the user can end ----
  // A wait can be cut where giving the connection up leaves nothing half-done:
  // a stoppable fetch, and an open until the library says otherwise (after the
  // login, a SELECT that would change a cache that outlives it).
  bool wait_can_be_cut() const;
  // Ends the wait under way at its next slice (Stop, or the window's close):
  // a fetch ends aborted, an open fails as aborted. Nothing when it cannot be cut.
  void cut_wait();
  // A cut was asked and the wait under way can still be cut: asked of the
  // transport again, since a wait forgets it once it ends.
  bool cut_pending() const;
  // Called at every slice of a wait of this session with the waiting stream
  // (null while a connection is being made).
  void note_wait(const MAIL_STREAM* waiting);

  // ---- what the library callbacks do to the session ----
  // Every expunge renumbers the numbers the followers watch, then the window's rows.
  void message_expunged(long msgno);
  void count_expunged();
  // A follower (followed_msgnos.h) hears the expunges from follow to unfollow.
  void follow(FollowedMsgnos* follower);
  void unfollow(FollowedMsgnos* follower);
  // The window's status line, skipped without a window or a text.
  void set_status(const char* text);

  // ---- flags ----
  // Each answers whether the change was made (offline: recorded).
  bool delete_messages(const char* sequence);
  bool undelete_messages(const char* sequence);
  void mark_seen(const char* sequence);
  void mark_unread(long msgno);
  void mark_answered(long msgno);
  // Remove Deleted Mail. It cannot be recorded: where the connection turns out to be gone,
  // the window is told of the loss (and goes offline) and a box says nothing was removed.
  bool expunge_deleted();
  static constexpr const char* expunge_not_recorded_text =
      "Deleted mail could not be removed: the connection to your mail server has been lost.\n\n"
      " Removing deleted mail cannot be recorded. Connect, then remove deleted mail again.";
  // Sets or clears flag on the messages of the rows of sequence (message numbers).
  bool store_flag(const char* sequence, const char* flag, bool set);
  // The box of a flag change refused because the server would not give the messages' UIDs.
  static constexpr const char* change_unnamed_text =
      "Could not identify the messages on the server.\n\nNothing was changed.";

  // ---- views and searches into the found set ----
  void run_view(const char* criteria, const char* label, bool use_label, bool remember);
  void search(SEARCH_PROGRAM* program);
  void clear_found();
  void mark_found(long number);
  void mark_cached_messages();
  // True when message msgno's text is in the stream's cache (defined with message access).
  bool is_message_cached(long msgno);
  SEARCH_PROGRAM* new_search_program();
  void free_search_program(SEARCH_PROGRAM* program);
  SEARCH_OR* new_search_or();
  SEARCH_NOT* new_search_not();
  SEARCH_HEADER* new_search_header(const char* line);
  SEARCH_SET* new_search_set();

  // Address syntax checker: answers 0 for a good line, else the code of the
  // first error, with rest (when given) at the start of the failing address.
  static int check_address_syntax(const char* line, const char** rest);
  static const char* address_error_text(int code);

  // The program's one alias store, shared by every session: read from "mailrc"
  // in app_directory on first use (again when that file's path changed).
  void load_aliases();
  int add_alias(const char* name, const char* value);
  void remove_alias(int index);
  AliasTable& alias_table();
  std::vector<std::string>& alias_names();
  // The line with every alias item replaced by its expansion; nullopt for a
  // blank line or a recursive alias.
  std::optional<std::string> expand_aliases(const char* line);

  // Header character sets and transfer decoding.
  // text with its encoded words decoded, whole; decoded words never leave control characters in it.
  std::string decode_header(const char* text);
  // A header block as the windows show it: each field unfolded onto one line, then decoded.
  std::string decode_header_block(const std::string& header);
  static bool needs_encoding(const char* text, size_t* count_8bit_bytes);
  static bool is_binary(const char* data, size_t length);
  bool encode_header_text(const char* text, std::string& encoded);
  void encode_headers(ENVELOPE* envelope);
  static bool envelope_needs_encoding(const ENVELOPE* envelope);
  // Decoded bytes of uuencoded data; length is the data's length on entry and the result's on return.
  std::optional<std::string> uudecode(const char* data, size_t& length);

  const std::string& construction_name() const { return construction_name_; }

  // ---- message access: structure, texts, parts, list lines, attachment records ----
  // Texts answered as std::string are the caller's copies; a const char* answer is
  // the library's cached text, valid until the cache changes. Sections are "2",
  // "1.3", ...: for a body that is not multipart, "1" is the body itself.

  // Structure and presence. The structure is fetched with look-ahead 1.
  ENVELOPE* fetch_structure(long msgno, struct BODY** body);
  // False (after telling the user) when the message's structure cannot be had.
  bool message_present(long msgno);
  struct BODY* message_body(long msgno);
  // The part a section names; null when it names none (a section past the end included).
  struct BODY* find_part(long msgno, const char* section);
  struct BODY* part_by_section(struct BODY* multipart, const char* section);
  // The body's byte size, or for a multipart the sum over its parts.
  static long leaf_size_sum(const struct BODY* body);
  bool has_short_info(long msgno);
  // The short info's size as a number; -1 when it cannot be fetched.
  long short_info_size(long msgno);
  // True when the short info's body type is not "TEXT".
  bool has_attachments(long msgno);

  // Texts.
  // The viewer's text: the part viewer_text_part names (base64 and quoted-printable
  // undone, decoded set then), in UTF-8 when its charset converts; an empty text
  // when there is none; nullopt when it is not here.
  std::optional<std::string> message_text(long msgno, bool* decoded);
  // Once a window holds the message's text: the cache's copies of its big texts move to
  // spill files in the cache directory, out of memory (they read back the same).
  // → the number of texts out of memory.
  int spill_message_text(long msgno);
  // The decoded contents of a part. length: on entry a size for the progress total
  // (0: the part's own), on return the result's length. status: 0 fetched, 1 the
  // fetch was aborted, 2 not here; unchanged when the message itself is missing.
  std::optional<std::string> fetch_attachment(long msgno, const char* section, uint32_t& length, bool& compressed,
                                              bool& uuencoded, bool& decoded, int& status);
  // Fetches every leaf part below the multipart part of the section, adding their
  // sizes to size_sum; status 1 (aborted) or 2 on failure.
  bool fetch_subparts(long msgno, const char* section, long& size_sum, int& status);
  bool fetch_part_list(struct PART* parts, const char* parent_section, long& size_sum, long msgno);
  bool fetch_all_parts(long msgno);
  // The library's cached body text; null when the fetch was aborted.
  const char* fetch_text(long msgno, uint32_t* length = nullptr);
  // Fills the cache with part "1"; false when aborted.
  bool prefetch_text(long msgno);
  // The whole header; a copy only when want_copy (otherwise only the cache is filled).
  std::optional<std::string> fetch_header(long msgno, bool want_copy);
  // The header lines named in names; nullopt for an empty header.
  std::optional<std::string> fetch_header_lines(long msgno, STRING_LIST* names);
  // The list subject in buffer (length bytes); null when empty.
  char* fetch_subject(long msgno, char* buffer, size_t length);
  // From the cached short info; both left empty when there is none.
  void sender_and_subject(long msgno, std::string& subject, std::string& sender);
  std::string format_sender(const struct SHORT_INFO* info);
  // The three texts of the message's list line, each bounded to its field.
  bool list_line(long msgno, std::string& number_and_sender, std::string& date, std::string& size_and_subject,
                 bool& cached);

  // Attachment records.
  // One record per part; an empty list for a message without attachments; null
  // when the body is not here.
  std::optional<class AttachmentList> attachment_list(long msgno);
  class AttachmentList attachment_list_of_part(struct PART* parts, const char* parent_section);
  static bool part_has_contents(const struct BODY* body);
  static bool part_is_compressed(const struct BODY* body, const struct PartAttributes& attributes,
                                 const std::string& display_name);
  static std::string part_description(const struct BODY* body);
  static std::string part_display_name(const struct BODY* body, const struct PartAttributes& attributes);

  // A new list node holding a copy of text and its length; appending at the end of a list.
  static STRING_LIST* new_string_list(const char* text);
  static void append_string_list(STRING_LIST** list, const char* text);
  // Removes every CR in place; answers the new length.
  static size_t strip_cr(std::string& text);
  // ---- end of message access ----

  // ---- folder listing ----
  // One level of the hierarchy the pattern names ("{host}/*" or "/dir/*"): the
  // sorted names the library listed, hidden and navigation names left out.
  std::vector<std::string> list_all(const char* pattern);
  // The subscription list's names that match the pattern ("*" and "%").
  std::vector<std::string> list_subscribed(const char* pattern);
  bool subscribe(const char* mailbox_name);
  bool unsubscribe(const char* mailbox_name);
  bool create_mailbox(const char* mailbox_name);
  bool delete_mailbox(const char* mailbox_name);
  // Whether the server lists the mailbox name ("{host}mailbox"), asked over a connection of
  // its own: 1 listed, 0 not listed by a listing the server completed, -1 not known.
  int mailbox_listed(const std::string& name);
  // Puts name into folder_names (kept sorted) unless it is there already.
  void add_folder(const char* name);
  // The hierarchy delimiter the last listing reported ("/" until one did).
  char folder_delimiter = '/';
  // ---- end folder listing ----

  // ---- disconnect ----
  // Disconnected work: the stream goes offline onto the record driver, its cache
  // is saved to and restored from the checkpoint cache file, and the recording is
  // played back after a reconnect. File names live in the settings sections
  // "CACHE" and "RECORD" (mailsession/session_offline.h).
  // Ends the connection and re-opens the stream into recording; with
  // checkpoint_cache the cache file is written too. True when recording works.
  bool disconnect(bool checkpoint_cache);
  // Writes the checkpoint cache file (nothing for a local mailbox) → false when it could not.
  bool checkpoint(bool force_mark);
  // The status line while checkpointing: at the start value is the estimated
  // bytes, at the end (done) the elapsed milliseconds.
  void checkpoint_progress(long value, bool done);
  // True when the settings name a cache file for mailbox_name and it exists.
  bool has_cache_file(const char* mailbox_name);
  // Restores mailbox_name from its cache file straight into recording (offline only).
  bool restore_cache(const char* mailbox_name);
  // After a failed reconnect: the cached stream records again, resuming its file.
  bool reopen_recording();
  // After a reconnect whose SELECT was refused (half open): the recording goes on in place, on
  // the checkpoint restored or, with none stored, on the empty list it was begun on. True when
  // the stream records.
  bool record_again_after_refused_select();
  // How many recorded changes of the mailbox wait to be played back.
  long recorded_changes_waiting();
  // A box, when changes wait, saying that they stay and go at the next Connect.
  void tell_changes_wait_for_connect();
  // The stream is a restored cache whose switch into recording failed, and changes
  // recorded on it wait to be played back.
  bool unplayed_on_restored_cache();
  // The stream is online on a server's mailbox whose recorded changes wait with no cache
  // beside them. A mailbox too empty to checkpoint records only changes that name no message
  // (a mailbox made or removed), so the open stream plays them back as a Connect would.
  bool recording_waits_without_cache();
  // Before Connect on such a cache: tries the switch again (a box says so when it
  // fails). True when the stream records now, so that Connect plays them back.
  bool resume_recording_before_connect();
  // Before a reconnect: the stream leaves the record driver.
  void leave_record_mode();
  // Replays the recording on the reconnected stream → a PLAYBACK_ result. When the
  // connection goes during the replay (PLAYBACK_LINK_LOST), or its progress cannot be noted
  // (PLAYBACK_STOPPED), the session records again on its cache, the recording in place, and
  // the next Connect goes on where it stopped.
  long play_back();
  // Where the last play_back kept a recording that did not land whole; empty when none.
  std::string kept_recording;
  // The box naming kept_recording has been shown: a later start need not tell it again.
  void kept_recording_told();
  // ---- end disconnect ----

  // ---- copy and move ----
  // The box of a transfer refused because the server would not give the messages' UIDs.
  static constexpr const char* transfer_unnamed_text =
      "Could not identify the messages on the server.\n\nNothing was copied or moved.";
  // Transfers the messages of sequence (message numbers) into destination: one
  // library copy on the same server, else fetch and append per message. With
  // "DeleteOnCopy" the messages that went across are marked \Deleted. Online on
  // an IMAP4 server the messages are named by their UIDs from the map (names_of_rows);
  // a box refuses the transfer when the server does not give them.
  // A transfer that finds the connection gone is recorded. recorded: the
  // transfer was written to the recording (same server, offline).
  bool move(const char* sequence, const char* destination, bool& recorded);
  bool copy(const char* sequence, const char* destination, bool& recorded);
  // The open left the UID map owed (a server mailbox whose UIDs are not 1 to its count):
  // the window takes it once the first screen is drawn, at idle; a change naming a row
  // before then takes it first.
  bool uid_map_owed() const;
  void take_uid_map();
  // "1,3:5" for 5, 1, 3, 4 (numbers are sorted in place).
  static std::string sequence_text(long* numbers, size_t count);
  // True for a local mailbox file named by its absolute path.
  static bool is_drive_path(const char* mailbox_name);
  // The text that goes after the header when msgno is transferred; length set.
  const char* fetch_copy_text(long msgno, struct BODY* body, bool source_remote, uint32_t* length);
  // ---- end copy and move ----

  // ---- outgoing mail: reply texts, building, delivery ----
  // Reply and forward texts from the message's envelope (reply_text.h).
  // The Reply-To addresses joined by ", "; empty when the message is not present.
  std::string reply_address(long msgno);
  // To then Cc without the first From address and without repeats, joined by ", ".
  void reply_all_recipients(long msgno, std::string& out);
  std::string reply_all_recipients(long msgno);
  int to_list_size(long msgno);
  int cc_list_size(long msgno);
  // "Re: " rules; nullopt when the message is not present or has no subject.
  std::optional<std::string> reply_subject(long msgno);
  // subject + " (Fwd)" or "Forwarded Mail..."; "" when not present, nullopt without a subject.
  std::optional<std::string> forward_subject(long msgno);

  // Building (outgoing_message.h). queued is set when the message went into the outbox.
  bool send(const char* to, const char* subject, const char* cc, const char* bcc, const char* text,
            size_t length, class AttachmentList* attachments, size_t deleted_count, bool queue_only, bool* queued,
            long unused, bool log, const struct SendOptions& options);
  bool build_envelope(ENVELOPE* envelope, const char* host, const char* to, const char* subject, const char* cc,
                      const char* bcc);
  // One part per attachment not marked deleted; null when nothing could be built.
  struct PART* build_attachment_parts(class AttachmentList* attachments, bool attachment_format, int mode);
  static void remove_duplicate_recipients(ENVELOPE* envelope);
  static void set_charset(struct BODY* body, const char* name);
  // The messages' headers and texts joined as one mail file ("From " lines
  // unless no_from_lines); nullopt when nothing could be taken.
  std::optional<std::string> concatenate_messages(const long* msgnos, size_t count, size_t* out_length,
                                                  bool no_from_lines);
  // The host outgoing mail names for the sender: "MailHost", "MailServer", the mailbox's host.
  std::string sender_host();
  // The mailbox part of the From the program writes: the user name, control characters left out.
  std::string sender_user();

  // Delivery (delivery.h).
  bool deliver(ENVELOPE* envelope, struct BODY* body, const char* sender_host, bool queue_only,
               bool attachment_format, bool log, bool return_receipt, int ignored, bool* queued);
  // 0 sent, 1 no connection, 2 refused (the user was told why).
  int smtp_send(ENVELOPE* envelope, struct BODY* body, const char* log_path, bool attachment_format,
                bool return_receipt);
  static long body_size_estimate(const struct PART* parts);
  // The SMTP server's last reply of this session's last submission.
  std::string last_smtp_reply;
  // While a batch is open (delivering the outbox), smtp_send keeps its SMTP
  // connection for the next message instead of closing it after each one.
  void begin_smtp_batch();
  void end_smtp_batch();
  void keep_or_quit(struct SMTP_STREAM* smtp);
  struct SMTP_STREAM* smtp_batch = nullptr;
  bool smtp_batching = false;
  // The status line says the SMTP server could not be contacted.
  bool delivery_failure_shown = false;
  // ---- end outgoing mail ----

  // The open mailbox, owned; null before the first open and after close.
  MAIL_STREAM* stream = nullptr;
  // The owner window, not owned; every window operation is skipped when it is null.
  SessionWindow* window = nullptr;
  // What the stream's user-context word points to.
  SessionContext context;
  // "{host}mailbox" for a server mailbox, or a local path.
  std::string mailbox;
  bool primary = false;
  // Name of the view last run; none after a search by program or a saved view.
  std::optional<std::string> view_name = std::string("All");
  // "Now" as of the last open or check, for the list-line dates.
  std::tm today{};
  // The library's message count, and the count the status line shows.
  int32_t message_count = 0;
  int32_t listed_total = 0;
  // Folder names collected by a folder listing, sorted.
  std::vector<std::string> folder_names;
  // Names the last listing of all mailboxes left out because the server wrote them in a
  // form that is not modified UTF-7, as the server sent them.
  std::vector<std::string> unreadable_folder_names;
  RWMailFileManager* outbox = nullptr;
  std::string outbox_path;
  // The offline state of the mailbox; its link flags, read here, change only by its moves.
  OfflineState offline_state{&mailbox};
  const bool& stream_open = offline_state.stream_open();
  // The connection of an open stream was lost; the window has not handled it yet.
  const bool& connection_lost = offline_state.connection_lost();
  const bool& offline = offline_state.offline();
  bool extension_server = false;
  bool server_imap4 = false;
  bool error_shown = false;
  // Options passed to the library; only search_options ever changes (from outside).
  long close_options = 0;
  long fetch_options = 0;
  long flag_options = 0;
  long copy_options = 0;
  long search_options = 0;
  // While set, listed folder names go to collected instead of folder_names.
  bool collecting = false;
  STRING_LIST* collected = nullptr;
  bool debug = false;
  // Message transfer buffer of copy and move; grows in steps of 8,192 bytes.
  std::vector<char> copy_buffer = std::vector<char>(8192);
  // The mailbox of the last open or restore is a server's.
  const bool& remote = offline_state.remote();
  // Search hits and view results.
  MsgBitVector found{};
  // Copied from the application at construction; fixed for the run.
  const char* header_charset = default_header_charset;
  int header_mode = default_header_mode;
  bool header_decoding = default_header_decoding;
  bool fetch_was_aborted = false;

 private:
  bool open_mailbox(bool debug, bool primary);
  void prepare_found_set();
  bool stop_allowed() const;
  // What a change that found the connection gone may have done on the server: its
  // command may have been carried out, its answer lost with the connection.
  struct InFlight {
    bool possible = false;  // the command may have gone out
    uint32_t uidnext = 0;   // a copy's target's next UID from before it went out, 0 unknown
  };
  // Makes change on the stream; when the connection turns out to be gone, the
  // session goes into recording at once and makes it again there, recorded.
  // A change the recording refuses is told (RecordOutcome). in_flight, filled by
  // change while online, makes playback ask the server whether it landed before
  // it is sent again.
  bool change_or_record(const std::function<bool()>& change, const InFlight* in_flight = nullptr);
  void back_into_recording_after_cut();
  // reopen_recording, for the mailbox of that name.
  bool reopen_recording_as(const std::string& name);
  // The names a change gives the messages of the rows of sequence (message numbers), and the
  // library's UID option to give with them (0, or the 1 bit of CP_UID and the flag calls): online
  // on an IMAP4 server their UIDs (mail_uid_set_of_rows), else the rows themselves (a recording's
  // rows are its checkpoint's, which playback names by UID). False when the server's messages
  // cannot be named: the box refusal then says so, unless the connection turned out to be gone.
  bool names_of_rows(const char* sequence, std::string& names, long& uid_option, const char* refusal);
  // Before a change goes into a recording whose cache is not on disk: the cache is saved.
  void save_cache_for_recording();
  // The transfer of move on one server, or by fetch and append.
  bool copy_on_server(const char* sequence, const char* target, bool one_server, bool& recorded);
  // appended: the messages that went across, by the numbers they had then.
  bool copy_by_append(const char* sequence, const char* destination, bool source_remote,
                      std::vector<uint32_t>& appended);
  // Around a change of a recording stream: the first change its recording refuses (a full disk)
  // is told in a box, and the status line shows when recording stops and when it goes on.
  class RecordOutcome {
   public:
    explicit RecordOutcome(MailSession* session);
    ~RecordOutcome();
    RecordOutcome(const RecordOutcome&) = delete;
    RecordOutcome& operator=(const RecordOutcome&) = delete;

   private:
    MailSession* session_;
    bool refused_before_;
  };

  std::string construction_name_;
  bool fetching_ = false;
  bool stop_requested_ = false;  // kept until the next fetch begins
  bool opening_ = false;
  bool open_cut_requested_ = false;  // kept until the open ends
  bool whole_open_ = false;  // the open under way must select its mailbox
  bool open_wait_cuttable_ = false;  // what the last slice of the open's wait said
  bool reread_ = false;          // the last check read the mailbox again (take_reread)
  std::optional<std::string> host_;
  std::string smtp_host_;
  const char* smtp_hosts_[3] = {nullptr, nullptr, nullptr};
  bool remove_on_close_ = false;
  std::string remove_path_;
  int alias_depth_ = 0;
  std::vector<FollowedMsgnos*> followers_;
  // Buffer for formatted status texts and for the charset name of an encoded word.
  char scratch_[1536] = {};
};
