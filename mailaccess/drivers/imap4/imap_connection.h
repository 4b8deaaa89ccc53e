// The IMAP4 driver's record of one open stream, and the lowest layer on it:
// imap_send writes one tagged command (with its literals) and reads server
// lines until the completion that carries its tag; the untagged lines met on
// the way go to the response parser (imap_parse.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"

struct TCP_STREAM;

// One server line split into its parts. tag and key point into line; text
// points into line, at a constant text, or at the empty end of the key.
// Lines that follow a literal of the same response land in continuation, so
// tag, key and text stay valid while the parser reads on. The parser never
// keeps a pointer into continuation past the next literal.
struct IMAP_REPLY {
  std::string line;
  std::string continuation;
  char* tag = nullptr;
  char* key = nullptr;
  char* text = nullptr;
};

// Bits of IMAP_CONNECTION::flags.
enum : uint32_t {
  IMAP_SPEAKS_IMAP4 = 0x1,
  IMAP_HAS_IMAP2BIS = 0x2,  // accepts the items BODY and FULL
  IMAP_HAS_FIND = 0x4,
  IMAP_HAS_STATUS = 0x8,
  IMAP_HAS_SCAN = 0x10,
  IMAP_UID_SEARCH = 0x20,   // search hits are UIDs, not marked in the cache
  IMAP_AUTH_FIRST = 0x40,   // 0x40 << i: authenticator i was announced (i < 8)
  IMAP_UID_FETCH = 0x4000,  // fetched data goes to the current-message slot
  IMAP_CHECKSUM_RUNNING = 0x8000,
  IMAP_UID_RESYNC = 0x10000,    // UID items are matched against the cache
  IMAP_HEADER_LINES = 0x20000,  // a returned header goes to the filtered-header slot
  IMAP_SPEAKS_REV1 = 0x40000,   // the IMAP4 of the server is IMAP4rev1, with its own item forms
  IMAP_RESYNC_FLAGS = 0x80000,  // FLAGS items go to resync_flags, not to the cache
  IMAP_HAS_STARTTLS = 0x100000,
  IMAP_LOGIN_DISABLED = 0x200000,  // LOGINDISABLED: no LOGIN on this connection
  IMAP_UID_MAP_SEARCH = 0x400000,  // search hits are every message's UID, in order: they fill the UID map
  IMAP_HAS_ESEARCH = 0x800000,     // SEARCH RETURN: hits come as one sequence set
};
// The flags of a connection whose capabilities are not known yet.
constexpr uint32_t IMAP_INITIAL_FLAGS = IMAP_HAS_IMAP2BIS | IMAP_HAS_FIND;

// The flags of one server message that came with a UID resynchronisation.
struct IMAP_RESYNC_FLAGS_OF {
  uint32_t system = 0;  // bit i: the i-th of seen, deleted, flagged, answered, draft, recent
  uint32_t user = 0;
  bool present = false;
};
constexpr int IMAP_AUTHENTICATORS = 8;

// What the response parser noted of one answer, for the judgement made once it is
// complete (imap_judge_answer).
struct IMAP_ANSWER_NOTES {
  bool count_fell = false;  // a message count below the one held, no expunge telling of it
  bool expunged = false;    // an expunge was told
  uint32_t map_uids = 0;    // UIDs a search for the UID map gave
  bool map_unordered = false;  // one of them not above the one before: no map of message numbers
  bool map_refused = false;    // a set of them unreadable or naming more UIDs than messages
  bool map_contradicted = false;  // a FETCH gave a message another UID than the map holds
};

// One per open IMAP4 stream, held in the stream's driver-local word.
struct IMAP_CONNECTION {
  TCP_STREAM* connection = nullptr;  // null once closed or lost
  IMAP_REPLY reply;                  // the last parsed server line
  uint32_t flags = IMAP_INITIAL_FLAGS;
  uint32_t resync_cursor = 0;  // first cached message not yet matched in a UID resynchronisation
  char* list_prefix = nullptr;  // while a list command runs: its name up to and including "}"
  // The command being built; it grows as arguments need, so no command can
  // overflow it. Also holds the texts the driver formats.
  std::string work;
  std::string sequence;  // the message set of the look-ahead fetches
  // Flags fetched with a UID resynchronisation, by server message number (renumbered by
  // expunges), kept for the flag fetch that follows it, which then needs no pass of its own.
  // The next command drops them.
  std::vector<IMAP_RESYNC_FLAGS_OF> resync_flags;
  uint32_t untagged_no = 0;  // untagged NO answers read so far
  // The mailbox is selected on this connection: a count below the one held is then news
  // the server owed expunges for (before, the held count is a restored cache's).
  bool selected = false;
  IMAP_ANSWER_NOTES answer;
  // The answers put the held UIDs in doubt (a count that fell without expunges): the
  // whole map is fetched anew at the next UID question, before a change is named by it.
  bool uid_map_in_doubt = false;
  // The last search for the UID map gave every message's UID.
  bool uid_map_whole = false;
  // The UIDNEXT code last read (0 for none) and the message count when it came: read
  // from the answer to SELECT.
  uint32_t uidnext = 0;
  uint32_t uidnext_count = 0;
};

IMAP_CONNECTION* imap_connection_create();
// Closes the connection and frees the record; null is no error.
void imap_connection_release(IMAP_CONNECTION** record);
// Closes the stream's connection and clears the field; the cache stays.
void imap_close_connection(MAIL_STREAM* stream);
// The same for a server whose answer cannot be read on (out of step with the
// client): the connection is reported lost, as one the transport gave up.
void imap_drop_connection(MAIL_STREAM* stream);
// The stream's connection record (its driver-local word).
inline IMAP_CONNECTION* imap_local(MAIL_STREAM* stream) {
  return static_cast<IMAP_CONNECTION*>(stream->local);
}
// A stream left on this driver without its record (its switch into recording
// failed) holds only its cache: an operation that would need the server tells
// so and is refused. True when refused.
bool imap_refused_without_connection(MAIL_STREAM* stream);
// The completion answered for a command on such a stream: "* NO [CLOSED] ...".
IMAP_REPLY* imap_no_connection_reply();
// The completion of a command whose mailbox name could not be sent: "* NO ...", the server
// never asked.
IMAP_REPLY* imap_unsendable_name_reply();

// Argument kinds of a command.
enum : int {
  ARG_ATOM = 0,
  ARG_NUMBER = 1,
  ARG_FLAGS = 2,
  ARG_ASTRING = 3,
  ARG_LITERAL = 4,
  ARG_LIST = 5,
  ARG_SEARCH = 6,
  ARG_BODY_TEXT = 7,
  ARG_BODY_PEEK = 8,
  ARG_LIST_PATTERN = 10,
};

// One argument: the kind and its value (text, number in the pointer word,
// TEXT_SOURCE, STRING_LIST or SEARCH_PROGRAM by kind).
struct COMMAND_ARG {
  int type;
  void* text;
};

// Sends command with its null-terminated argument list (or null) and
// answers the tagged completion, a continuation request the server sent
// instead, or a made-up NO [CLOSED] completion when the connection failed.
// Never null; the record is the connection's reply slot.
IMAP_REPLY* imap_send(MAIL_STREAM* stream, const char* command, COMMAND_ARG** args);

// Reads lines until one carries tag; with a null tag the first untagged
// line. Untagged lines before it go to imap_handle_untagged.
IMAP_REPLY* imap_wait_reply(MAIL_STREAM* stream, const char* tag);
// Judges what the answer just read means for the cache, from what the parser noted.
void imap_judge_answer(MAIL_STREAM* stream);
// Fetches every message's UID anew (UID FETCH 1:*); a held element whose UID differs
// from the one the server now gives loses what it held. False when the map is still in doubt.
bool imap_refetch_uid_map(MAIL_STREAM* stream);
// Asks for every message's UID in one answer (UID SEARCH ALL, or UID SEARCH RETURN (ALL) ALL
// where the server has ESEARCH: the i-th UID is message i's),
// which fills the stream's UID map → the map holds every message. An answer that does not
// cover the messages as they are numbered now leaves the map empty, its UIDs asked for
// as changes name them.
bool imap_fetch_uid_map(MAIL_STREAM* stream);
// The map after SELECT: with UIDNEXT one above the count (noted with that count, no expunge
// since expunges_before) the UIDs are 1 to the count, which needs no command; else the map
// is owed, taken at the first UID question (mail_uid_map_take, or a change naming a row).
void imap_map_after_select(MAIL_STREAM* stream, uint32_t expunges_before);
// Takes an owed map: false when none was owed or the answer did not give it whole.
bool imap_take_owed_uid_map(MAIL_STREAM* stream);
// Message n's UID as imap4_uid gives it, except that an owed map stays owed: a message
// outside the map is asked for with the ones after it.
uint32_t imap_uid_leaving_map_owed(MAIL_STREAM* stream, uint32_t n);
// Notes the UID a FETCH gave message n; one the map holds otherwise puts the map in doubt.
void imap_note_fetched_uid(MAIL_STREAM* stream, uint32_t n, uint32_t uid);
// Stores a line read from the connection and splits it; null for a line that
// does not split, and for a missing line (the connection is then closed).
IMAP_REPLY* imap_split_reply(MAIL_STREAM* stream, std::optional<std::string> line);
// Closes the connection and makes the completion "%s NO [CLOSED] %s".
IMAP_REPLY* imap_fake_reply(MAIL_STREAM* stream, const char* tag, const char* text);
// 1 for OK (and an untagged PREAUTH), 0 otherwise.
long imap_reply_ok(MAIL_STREAM* stream, IMAP_REPLY* reply);
