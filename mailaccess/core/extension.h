// Generic entry points for disconnected work and for the maker's protocol extension: compact
// message and UID set texts, single-flag changes, short list-line information, the version
// handshake, ending a connection while keeping the cache, reachability, byte counts, switching the
// registry into and out of recording, checkpoint save and restore, and the checkpoint marks.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "mailaccess/core/mail.h"

// ---- set texts --------------------------------------------------------------------------
// Each answers a new text (os_free): items joined by ",", a run of consecutive numbers written
// "first:last". A sequence that does not parse, or selects nothing, gives the empty text.

// The message numbers of the messages a UID sequence selects.
char* mail_msgno_set_from_uids(MAIL_STREAM* stream, const char* uid_sequence);
// The UIDs of the messages with a known UID that a message sequence selects; a run continues
// while the next message is selected and has the next UID. Unless no_fetch is set the driver is
// first asked for the last message's UID, which lets a network driver fetch missing ones.
char* mail_uid_set_from_msgnos(MAIL_STREAM* stream, const char* sequence, int no_fetch);
// The UIDs of the messages in the rows a message sequence names: the one way rows become the
// names a change gives the server. From the UID map, the driver asked for those it lacks (the
// messages that arrived since the open). Empty when the sequence does not parse, a message stays
// without a UID, or an expunge told meanwhile renumbered the rows: the change is then not made.
char* mail_uid_set_of_rows(MAIL_STREAM* stream, const char* rows);
// The same for message numbers already read into sorted disjoint intervals (see
// mail_read_msgno_ranges); nothing is fetched, and *known counts the messages written.
char* mail_uid_set_from_msgno_ranges(MAIL_STREAM* stream, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                     uint64_t* known);
// The canonical message-number set of the messages with a known UID that a sequence selects.
char* mail_msgno_set_from_msgnos(MAIL_STREAM* stream, const char* sequence);

// Most UIDs a set may name: one per message a stream can hold.
constexpr uint32_t MAIL_MAX_UID_SET = MAIL_MAX_MESSAGES;

// Every UID a UID set names, in the order of the text, ranges from low to high: a new array
// (os_free) ending with an extra 0 word, *count (when given) the number of UIDs. Null after a
// reported error, including a set that names more than MAIL_MAX_UID_SET UIDs.
uint32_t* mail_expand_uid_set(MAIL_STREAM* stream, const char* uid_set, uint32_t* count);

// ---- single flags, short info -------------------------------------------------------------

long mail_set_one_flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
long mail_clear_one_flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);

// "\"personal\" <mailbox@host>", "mailbox@host" or "": a new text (os_free).
char* mail_format_short_from(const SHORT_INFO* info);

// Fills info through the driver → 1 when it then has its date text. A message number outside
// 1..count is fatal unless options holds FT_UID.
long mail_fetchshort(MAIL_STREAM* stream, uint32_t msgno, SHORT_INFO* info, long options);

// ---- the connection -------------------------------------------------------------------------

// The extension handshake → 0/1 (0 on a checkpointed stream that is not recording).
long mail_version_handshake(MAIL_STREAM* stream);
// Whether the server speaks IMAP4; a recording stream answers what it remembered.
long mail_server_is_imap4(MAIL_STREAM* stream);
// Ends the connection keeping the cache (the driver sets the checkpoint state).
void mail_disconnect(MAIL_STREAM* stream);
void mail_reset_byte_count(MAIL_STREAM* stream);
// Whether the server of a mailbox name can be reached → 0/1.
long mail_echo_server(const char* mailbox);
// The driver's per-message search hook, when it has one.
void mail_search_hook(MAIL_STREAM* stream, uint32_t msgno);

// ---- recording and checkpoints ------------------------------------------------------------------

// The disconnected-work layer's entry points, which it registers here (as drivers
// register their tables) so that this layer never reaches up into it.
struct MAIL_OFFLINE {
  long (*playback)(MAIL_STREAM* stream);
  long (*checkpoint_write)(MAIL_STREAM* stream, long* code);
  MAIL_STREAM* (*checkpoint_restore)(const char* mailbox, long* code);
  long (*checkpoint_discard)(MAIL_STREAM* stream);
};
// Installs the layer's entry points (the table must outlive every call); null takes them away.
// The record driver's file does it when it is linked in, so no caller has to.
void mail_register_offline(const MAIL_OFFLINE* offline);
const MAIL_OFFLINE* mail_offline();

// What mail_playback answers while no disconnected-work layer is registered: a local error.
constexpr long MAIL_PLAYBACK_UNAVAILABLE = 4;
// mail_checkpoint_save's and mail_checkpoint_restore's code while none is registered.
constexpr long CHECKPOINT_UNAVAILABLE = 5;

// Replays the stream's recording file; the result codes are the replay's.
long mail_playback(MAIL_STREAM* stream);
// Enables the record driver; with a path, that is where the recording goes.
void mail_enter_record_mode(MAIL_STREAM* stream, const char* record_path);
// Enables the network driver and disables the record driver.
void mail_leave_record_mode(MAIL_STREAM* stream);

// mail_checkpoint_save's result code for a stream without messages.
constexpr long CHECKPOINT_NO_MESSAGES = 4;

// Writes the stream's checkpoint cache file → 1; 0 with *code set on failure.
long mail_checkpoint_save(MAIL_STREAM* stream, long* code);
// Rebuilds a stream without a driver from the mailbox's checkpoint cache file, or null with *code.
// The file stays after a restore: it is the cache the stream's recording was made on.
MAIL_STREAM* mail_checkpoint_restore(const char* mailbox, long* code);
// Removes the stream's checkpoint cache file once nothing needs it: when the stream is back
// online and its recording has been played back whole → 1 when no file is left, 0 when it could
// not be removed. A newer checkpoint replaces the file without it.
long mail_checkpoint_discard(MAIL_STREAM* stream);

// Puts the stream into the checkpointed state before its cache is saved: the saved UID set of all
// messages, the checkpoint message count and whether the server speaks IMAP4, which is the answer.
long mail_mark_checkpointed(MAIL_STREAM* stream);
// Forgets the checkpoint state of a stream that is not recording.
void mail_clear_checkpointed(MAIL_STREAM* stream);
