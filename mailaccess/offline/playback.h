// Replay of a recording file onto a reconnected stream.
//
// The whole file is read and checked before anything is sent, so a damaged
// recording is never half-applied. A recording whose changes did not all land
// (refused by the server, a damaged file, a changed mailbox, a read-only one)
// is never deleted: it is kept beside its path with the suffix ".unplayed".
//
// The replay notes its progress in the recording itself, committed around each
// command, so that a replay cut off by a crash lands every record once: the
// next one skips what landed, and asks the server about a command that went out
// without its answer before it sends it again.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct MAIL_STREAM;

// Results of playback.
enum : long {
  PLAYBACK_MAILBOX_CHANGED = 0,  // the recorded numbers no longer apply; nothing replayed
  PLAYBACK_REPLAYED = 1,
  PLAYBACK_EMPTY = 2,       // a good recording without records
  PLAYBACK_CACHE_SYNC = 3,  // replayed, but the cache could not be matched to the server
  PLAYBACK_LOCAL_ERROR = 4,
  PLAYBACK_READ_ONLY = 5,  // nothing replayed on a read-only mailbox
  PLAYBACK_REFUSED = 6,    // the server refused some recorded changes
  PLAYBACK_LINK_LOST = 7,  // the connection was lost: the recording stays in place for the next Connect
  PLAYBACK_STOPPED = 8,    // its progress could not be noted (a full disk): it stays in place for the next Connect
};

// Codes of playback_fail.
enum : int {
  PLAYBACK_UNKNOWN_ERROR = 0,
  PLAYBACK_CANNOT_OPEN = 1,
  PLAYBACK_UNEXPECTED_EOF = 2,
  PLAYBACK_BAD_FORMAT = 3,
  PLAYBACK_FAIL_READ_ONLY = 4,
};

// Read options.
enum : long {
  PLAYBACK_UID = 0x1,      // every argument is replayed by UID
  PLAYBACK_TO_UIDS = 0x2,   // sequence arguments are turned into UID sets from the cache
};

// Argument kinds.
enum : int {
  PLAYBACK_STRING = 0,
  PLAYBACK_SEQUENCE = 1,
  PLAYBACK_UID_SET = 2,  // in the file only ("uids"): a sequence argument already named by UID; read as a
                         // PLAYBACK_SEQUENCE with PLAYBACK_UID set
};

// The longest line a recording may hold; a longer one makes the file damaged.
constexpr std::size_t PLAYBACK_MAX_LINE = 16u * 1024u * 1024u;
// The most arguments any record has.
constexpr long PLAYBACK_MAX_ARGUMENTS = 2;

struct PLAYBACK_ARGUMENT {
  PLAYBACK_ARGUMENT* next;
  char* value;  // decoded
  int kind;     // PLAYBACK_STRING or PLAYBACK_SEQUENCE
  long options;
};

// Where a record read from a file stands, by the progress notes after it.
enum : int {
  PLAYBACK_FRESH = 0,     // never sent
  PLAYBACK_LANDED = 1,    // the server acknowledged it in an earlier replay
  PLAYBACK_IN_DOUBT = 2,  // its command went out, but its answer was never read
};

struct PLAYBACK_RECORD {
  char* name;
  PLAYBACK_ARGUMENT* arguments;
  PLAYBACK_RECORD* next;
  long start;  // the record's bytes in the file: [start, end); -1 when not read from one
  long end;
  int state;         // PLAYBACK_FRESH, _LANDED or _IN_DOUBT
  uint32_t uidnext;  // in doubt: the target's next UID before its copy went out, 0 when unknown
};

// The progress notes the replay appends, records of their own: "played" with one string, the
// bytes "start-end" of the records that landed, and "sent" with two, the start of the record
// whose command goes out next and the target's next UID before it (0 when not known).
enum : int {
  PLAYBACK_NOTE_PLAYED = 8,
  PLAYBACK_NOTE_SENT = 9,
};
// "played" and "sent" → their codes, anything else -1.
int playback_note_code(const char* word);

// Replays the stream's recording file → a PLAYBACK_ result.
long playback(MAIL_STREAM* stream);

// ---- reading the file ------------------------------------------------------------------

// Checks lines 1 and 2 → 6, with *server_was_imap4 set; 2 after playback_fail.
int playback_read_header(MAIL_STREAM* stream, FILE* file, const std::string& path, int* server_was_imap4,
                         std::string& line);
// Logs the code's text (level 2), passes it on as a numbered text, closes the file and keeps the
// recording aside (a code above 4 counts as 0).
void playback_fail(MAIL_STREAM* stream, int code, FILE* file, const std::string& path);
// One line without its LF or CR LF → 1. At the end of the file "Replay input: Unexpected EOF" is
// logged and the answer is 0; a last line without its line end, or one longer than
// PLAYBACK_MAX_LINE, answers -1.
int playback_read_line(FILE* file, std::string& line);
// 1 when fewer than four further lines can be read (or the position cannot be put back).
int playback_lacks_records(FILE* file, std::string& line);
// Reads lines 3 and 4 and asks the driver whether the mailbox still has that checksum → 0/1;
// -1 after playback_fail when the lines are missing or not numbers.
int playback_check_checksum(MAIL_STREAM* stream, FILE* file, std::string& line, const std::string& path);
// Reads line 5 → 1 when it is the stream's UID validity, 0 when not; -1 after playback_fail.
int playback_check_uid_validity(MAIL_STREAM* stream, FILE* file, std::string& line, const std::string& path);
// Reads one record → 3 at the end of the file, 2 for a good record (in *record), 4 for a good
// progress note (in *record too), 1 for a bad one (*record then holds what was read, for
// playback_free_record).
int playback_read_record(MAIL_STREAM* stream, FILE* file, PLAYBACK_RECORD** record, std::string& line,
                         long options);
// Reads every record to the end → 1 with the list in file order, each record's state set by the
// progress notes (which are not in the list); 0 after a bad record or note (the list is then
// empty). *unknown_uids counts recorded messages left out because their UID is unknown.
int playback_read_records(MAIL_STREAM* stream, FILE* file, PLAYBACK_RECORD** records, std::string& line,
                          long options, uint32_t* unknown_uids);

// The records of a recording still to be played, the file read from its start: every record
// no progress note marks as landed (one in doubt too), and one cut off or damaged together with
// each block of lines after it. A flag change that repeats the record just before it (set1flag
// and setflag alike) counts once. 0 for a file without its five header lines.
long playback_count_waiting(FILE* file);

// "string" 0, "sequence" 1, "uids" 2, anything else -1.
int playback_argument_kind(const char* word);
// setflag 0, clearflag 1, copy 2, create 3, delete 4, set1flag 5, clear1flag 6, rename 7, else -1.
int playback_operation_code(const char* word);

void playback_free_record(PLAYBACK_RECORD** record);
void playback_free_records(PLAYBACK_RECORD** records);

// ---- replaying -----------------------------------------------------------------------------

// Whether the stream's connection still answers (a dead one is asked nothing).
bool playback_link_alive(MAIL_STREAM* stream);

// Replays one record through the driver → 1 landed, 0 refused, -1 an unknown operation (skipped).
int playback_block(MAIL_STREAM* stream, PLAYBACK_RECORD* record, std::string& buffer);

// The replay's progress notes: appended to the recording and committed one by one.
struct PLAYBACK_PROGRESS {
  int fd = -1;  // the recording, open for appending; -1 when it could not be opened
  std::string path;
  long size = 0;  // the file's length before this replay's notes
};
// Opens the recording at path for the notes → false when it cannot be written.
bool playback_progress_open(PLAYBACK_PROGRESS* progress, const std::string& path);
// Takes this replay's notes off again: a file kept whole goes aside as it was recorded.
void playback_progress_forget(PLAYBACK_PROGRESS* progress);
void playback_progress_close(PLAYBACK_PROGRESS* progress);
// Appends and commits one note → false when it is not on disk (the file is then as before).
bool playback_note_played(PLAYBACK_PROGRESS* progress, long start, long end);
bool playback_note_sent(PLAYBACK_PROGRESS* progress, long start, uint32_t uidnext);
// The text of the note "sent" for the record at start, as playback_note_sent writes it.
std::string playback_sent_note_text(long start, uint32_t uidnext);

// A recorded mailbox name as the server knows it: a copy records its target bare ("Archive"),
// which takes the stream's "{host}" in front; a name that has one stays as it is.
std::string playback_server_name(const MAIL_STREAM* stream, const char* mailbox);
// The target's next UID for a copy about to be sent, 0 when the server does not tell.
uint32_t playback_target_uidnext(MAIL_STREAM* stream, const char* mailbox);
// Whether the command of a record in doubt landed: 1 it did, 0 it did not, -1 the server does
// not let us tell.
int playback_landed(MAIL_STREAM* stream, const PLAYBACK_RECORD* record);

// What a replay did.
struct PLAYBACK_TALLY {
  uint32_t records = 0;  // records replayed
  uint32_t refused = 0;  // records whose change the server refused
  uint32_t unknown = 0;   // recorded messages left out because their UID is unknown
  uint32_t commands = 0;  // driver calls made
  uint32_t resumed = 0;   // records that had landed in an earlier replay cut off
  uint32_t doubtful = 0;  // records whose landing could not be told: kept, not sent again
  PLAYBACK_PROGRESS* progress = nullptr;  // where the notes go; none: nothing is noted
  bool stopped = false;   // a note could not be written: the rest waits in the file for the next replay
  bool link_lost = false; // the connection went during the replay: the rest waits in the file, in place
  bool keep = false;      // recorded changes did not all land: the file is kept aside
  bool whole = false;     // the file as a whole is kept (its numbers, format or UIDs were in doubt)
  long records_start = -1;                        // where the records begin in the file
  std::string path;                                // the recording
  std::vector<std::pair<long, long>> refused_spans;  // the file bytes of each refused record
};

// Replays a list in file order, joining consecutive flag changes of the same operation, flag
// text and UID option into one call with the union of their sets.
void playback_replay_list(MAIL_STREAM* stream, PLAYBACK_RECORD* records, PLAYBACK_TALLY* tally);

// The message-number path, reading the records after the header → a PLAYBACK_ result.
long playback_replay_msgnos(MAIL_STREAM* stream, FILE* file, int checksum_valid, int header_good,
                            std::string& line, PLAYBACK_TALLY* tally);
// The UID path → a PLAYBACK_ result.
long playback_replay_uids(MAIL_STREAM* stream, FILE** file, int checksum_valid, int uid_validity_equal,
                          int header_good, std::string& line, PLAYBACK_TALLY* tally);

// Matches the cache to the server after messages were expunged there → 1 when at least one
// cached message was found again, else 0; -1 when the connection was lost first (the cache and
// the saved UIDs are then as they were). *gone, when given, counts the cached messages dropped
// in front of one found again: those that moved the later ones to new numbers.
int playback_sync_cache(MAIL_STREAM* stream, uint32_t* gone = nullptr);
// Gives the cache's messages from disconnection that have no UID the UIDs the server's mailbox
// tells for certain now → how many got one. With the checksum valid the mailbox is as it was,
// so a message number still names its message; otherwise a run of messages without UIDs between
// two known UIDs gets the UIDs the server holds between them, when it holds as many as the run
// has messages. The saved UID set then names them too.
uint32_t playback_learn_missing_uids(MAIL_STREAM* stream, int checksum_valid);
// Rewrites the recording at tally->path as its header and the records of list not yet landed,
// each naming its messages by the UIDs list holds, so that it no longer depends on the cache's
// numbering; a record in doubt keeps its note. The list's offsets, *file and the progress notes
// then follow the new file → false when it could not be rewritten (the file is then as it was).
bool playback_name_by_uids(FILE** file, PLAYBACK_RECORD* list, PLAYBACK_TALLY* tally);
// Frees the k elements in front of position and moves the later slots down by k.
void playback_drop_elements(MAIL_STREAM* stream, uint32_t position, uint32_t k);

// The union of two number sets ("1:3,7") as a compact set; empty when either does not parse.
std::string playback_merge_sets(const std::string& a, const std::string& b);

// ---- keeping a recording --------------------------------------------------------------------

// Moves the recording at path aside to path ".unplayed" (or ".unplayed.N" when that exists) → the
// new name; empty when it could not be moved.
std::string playback_keep_aside(const std::string& path);
