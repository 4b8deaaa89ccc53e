// The plain records the mail library passes around, and the message cache of
// each open mailbox. Every record comes from os_alloc, is created with every
// field empty and released by its own release function, which frees what the
// record owns and clears the caller's pointer. Texts (char*) are NUL-terminated
// and owned by the record that holds them unless a comment says otherwise; a
// null pointer means absent. Field widths are fixed: files and peers depend on them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mailaccess/os/os.h"

struct MAIL_DRIVER;
struct NETWORK_NAME;
struct ENVELOPE;
struct ADDRESS;
struct BODY;
struct PART;
struct PARAMETER;
struct STRING_LIST;
struct SEARCH_PROGRAM;

// ---- body types and encodings -----------------------------------------------

// Stored in BODY::type (a half word). 8 to 15 are handed out at run time to
// further type names, in the order they are first met.
enum BODY_TYPE : uint16_t {
  TYPE_TEXT = 0,
  TYPE_MULTIPART = 1,
  TYPE_MESSAGE = 2,
  TYPE_APPLICATION = 3,
  TYPE_AUDIO = 4,
  TYPE_IMAGE = 5,
  TYPE_VIDEO = 6,
  TYPE_OTHER = 7,  // written "X-UNKNOWN"
};
constexpr int BODY_TYPE_SLOTS = 16;

// Stored in BODY::encoding (a half word). 6 to 10 are handed out at run time.
enum BODY_ENCODING : uint16_t {
  ENC_7BIT = 0,
  ENC_8BIT = 1,
  ENC_BINARY = 2,
  ENC_BASE64 = 3,
  ENC_QUOTED_PRINTABLE = 4,
  ENC_OTHER = 5,      // written "X-UNKNOWN"
  ENC_UUENCODE = 69,  // a uuencoded part of the X-Oxa attachment format
};
constexpr int BODY_ENCODING_SLOTS = 11;

// ---- short info -------------------------------------------------------------

// What a message-list line shows. A message has its short info when date is present.
struct SHORT_INFO {
  char* date;
  char* personal;  // the from address's personal name
  char* mailbox;   // the from address's mailbox
  char* host;      // the from address's host
  char* subject;
  char* body_type;  // body type name
  char* size;
  char* from;  // formatted from: "\"%s\" <%s@%s>", "%s@%s" or empty
};

// Frees the eight texts and clears them.
void mail_short_info_release(SHORT_INFO* info);

// ---- the stream ---------------------------------------------------------------

constexpr int NUSERFLAGS = 30;

// Bits of MAIL_STREAM::flags.
enum : uint32_t {
  STREAM_LOCKED = 1u << 0,
  STREAM_DEBUG = 1u << 1,   // protocol trace
  STREAM_SILENT = 1u << 2,  // no count or expunge callbacks
  STREAM_READ_ONLY = 1u << 3,
  STREAM_ANONYMOUS = 1u << 4,
  STREAM_SHORT_CACHE = 1u << 5,
  STREAM_HALF_OPEN = 1u << 6,  // server reached, no mailbox selected
  STREAM_PERM_SEEN = 1u << 7,
  STREAM_PERM_DELETED = 1u << 8,
  STREAM_PERM_FLAGGED = 1u << 9,
  STREAM_PERM_ANSWERED = 1u << 10,
  STREAM_PERM_DRAFT = 1u << 11,
  STREAM_KEYWORDS = 1u << 12,       // new keywords may be created
  STREAM_RESUME_RECORD = 1u << 13,  // append to an existing recording file
};

struct CACHE_ELEMENT;

// One open, half-open or recording mailbox.
struct MAIL_STREAM {
  MAIL_DRIVER* driver;
  void* local;                // driver-local data, owned by the driver
  char* mailbox;              // the name the stream was opened with
  uint16_t use;               // a closed stream is freed only when this is 0
  uint16_t sequence;          // raised at every driver open and every close
  uint32_t flags;             // STREAM_ bits
  uint32_t perm_user_flags;   // bit i: user flag i is permanent
  uint32_t tag_counter;       // next command tag number
  uint32_t nmsgs;             // message count
  uint32_t recent;            // recent count
  uint32_t checkpoint_nmsgs;  // message count when the stream was checkpointed
  uint32_t uid_validity;
  uint32_t uid_last;             // highest UID known
  char* flag_string;             // the server's last FLAGS reply; user_flags point into it
  char* user_flags[NUSERFLAGS];  // name of user flag i, pointing into flag_string
  uint32_t cache_size;           // slots in cache
  uint32_t cache_used;           // no slot above this holds an element (an upper bound)
  CACHE_ELEMENT** cache;         // slot i - 1 holds the element of message i, or null
  uint32_t msgno;                // the message the current fields below belong to
  ENVELOPE* env;                 // current envelope
  BODY* body;                    // current body
  char* text;                    // current text
  void* user_context;            // handed back to the application's callbacks
  SHORT_INFO short_info;         // short info of the current message
  uint32_t record_stream;        // served by the record driver (disconnected)
  uint32_t checkpointed;         // connection ended with the cache kept
  uint32_t checkpoint_imap4;     // the server spoke IMAP4 when checkpointed
  uint32_t checkpoint_first;     // first checkpoint message
  uint32_t checksum_sum;
  uint32_t checksum_size;
  char* checksum_type;          // driver word of the checksum
  uint32_t checksum_valid;      // the server answered VALID to the last check
  uint32_t checksum_mode;       // how the local driver computes and stores it
  uint32_t extension_active;    // the maker's protocol extension is in force
  uint32_t checksum_changed;    // flags changed while the extension is active
  uint32_t body_fetch_pending;  // set by mail_fetchbody before the driver call
  uint32_t in_body_reply;       // the reply reader is inside a BODY data item
  uint32_t literal_failed;      // a literal's data did not arrive whole
  uint32_t first_changed;       // lowest message whose local status changed; 0 after emptying
  uint32_t mime;                // open option 0x800
  uint32_t search_locally;      // every message has its short info
  uint32_t no_half_open;        // open option 0x1000
  char* saved_uid_set;          // UID set of all messages made at checkpoint
  uint32_t server_imap4;        // the server speaks IMAP4 (kept past the connection)
  // The driver's open is where giving its connection up leaves nothing half-done
  // (before the login completes, a SELECT no kept cache depends on): the user may end the wait.
  uint32_t wait_may_be_cut;
  uint32_t reread_wanted;       // the server complained at a check: the mailbox should be read again
  struct MAIL_UID_MAP* uid_map;  // the UIDs the server gave, by message number (uid_map.h); null when none
};

inline bool stream_flag(const MAIL_STREAM* stream, uint32_t bit) {
  return (stream->flags & bit) != 0;
}
inline void stream_set_flag(MAIL_STREAM* stream, uint32_t bit, bool on) {
  stream->flags = on ? (stream->flags | bit) : (stream->flags & ~bit);
}

// ---- cache elements -------------------------------------------------------------

// One message of the cache (short form).
struct CACHE_ELEMENT {
  uint32_t msgno;         // equal to the slot position; renumbered on expunge
  uint32_t synced_msgno;  // number on the server after a UID resynchronisation, 0 = not seen
  uint32_t uid;           // 0 = unknown
  uint32_t time_flags;    // internal time, zone and four system flags (ELT_ fields)
  uint32_t state_date;    // \Draft, state bits, lock count and internal date (ELT_ fields)
  uint32_t user_flags;    // bit i = user flag i set
  uint32_t rfc822_size;   // bytes, 0 = unknown
  char* header;           // cached full header
  char* body_text;        // cached body text
  uint32_t header_size;
  uint32_t body_size;
  char* filtered_header;  // the header reduced to the lines of filter_list
  uint32_t filtered_size;
  STRING_LIST* filter_list;  // the header names filtered_header was made with
};

// A bit field inside one of the two packed words of a CACHE_ELEMENT.
struct ELT_FIELD {
  uint8_t word;  // 0: time_flags, 1: state_date
  uint8_t shift;
  uint8_t width;
};

inline constexpr ELT_FIELD ELT_HOURS{0, 0, 5};
inline constexpr ELT_FIELD ELT_MINUTES{0, 5, 6};
inline constexpr ELT_FIELD ELT_SECONDS{0, 11, 6};
inline constexpr ELT_FIELD ELT_ZONE_WEST{0, 17, 1};  // zone is west of UTC
inline constexpr ELT_FIELD ELT_ZONE_HOURS{0, 18, 4};
inline constexpr ELT_FIELD ELT_ZONE_MINUTES{0, 22, 6};
inline constexpr ELT_FIELD ELT_SEEN{0, 28, 1};
inline constexpr ELT_FIELD ELT_DELETED{0, 29, 1};
inline constexpr ELT_FIELD ELT_FLAGGED{0, 30, 1};
inline constexpr ELT_FIELD ELT_ANSWERED{0, 31, 1};
inline constexpr ELT_FIELD ELT_DRAFT{1, 0, 1};
inline constexpr ELT_FIELD ELT_VALID{1, 1, 1};
inline constexpr ELT_FIELD ELT_RECENT{1, 2, 1};
inline constexpr ELT_FIELD ELT_SEARCHED{1, 3, 1};  // hit of the last search
inline constexpr ELT_FIELD ELT_SEQUENCE{1, 4, 1};  // selected by the last sequence parse
inline constexpr ELT_FIELD ELT_LOCK_COUNT{1, 8, 8};
inline constexpr ELT_FIELD ELT_DAY{1, 16, 5};
inline constexpr ELT_FIELD ELT_MONTH{1, 21, 4};  // 1 to 12
inline constexpr ELT_FIELD ELT_YEAR{1, 25, 7};   // year minus ELT_BASE_YEAR
inline constexpr int ELT_BASE_YEAR = 1969;

inline constexpr uint32_t elt_field_max(ELT_FIELD f) {
  return (1u << f.width) - 1u;
}

inline uint32_t elt_get(const CACHE_ELEMENT* elt, ELT_FIELD f) {
  uint32_t word = f.word ? elt->state_date : elt->time_flags;
  return (word >> f.shift) & elt_field_max(f);
}

// Stores value in the field. The caller range-checks: a value wider than the
// field is cut to its width, so it never reaches a neighbouring field.
inline void elt_set(CACHE_ELEMENT* elt, ELT_FIELD f, uint32_t value) {
  uint32_t& word = f.word ? elt->state_date : elt->time_flags;
  uint32_t mask = elt_field_max(f) << f.shift;
  word = (word & ~mask) | ((value << f.shift) & mask);
}

// The date key: day + month * 32 + (year - 1969) * 512, the upper half of
// state_date; it orders dates, and search programs keep their dates so.
inline uint16_t elt_date_key(const CACHE_ELEMENT* elt) {
  return static_cast<uint16_t>(elt->state_date >> 16);
}
inline constexpr uint16_t mail_date_key(uint32_t day, uint32_t month, uint32_t year_offset) {
  return static_cast<uint16_t>(day + month * 32 + year_offset * 512);
}

// A CACHE_ELEMENT followed by the message's envelope, body and short info.
// Streams without the short-cache flag hold only long elements.
struct LONG_CACHE_ELEMENT {
  CACHE_ELEMENT elt;
  ENVELOPE* env;
  BODY* body;
  SHORT_INFO short_info;
  // Where a restored checkpoint holds the envelope, body and short info not read yet, or
  // null: mail_lelt and mail_long_of read them on first use.
  const char* deferred;
};

// ---- parsed messages ----------------------------------------------------------

struct ENVELOPE {
  char* remail;
  ADDRESS* return_path;
  char* date;
  ADDRESS* from;
  ADDRESS* sender;
  ADDRESS* reply_to;
  char* subject;
  ADDRESS* to;
  ADDRESS* cc;
  ADDRESS* bcc;
  char* in_reply_to;
  char* message_id;
  char* newsgroups;
};

// A group is an address with a mailbox and no host opening it and an
// address with neither closing it.
struct ADDRESS {
  char* personal;
  char* adl;  // source route: comma-separated @host entries
  char* mailbox;
  char* host;
  char* error;  // set when a server refused the address
  ADDRESS* next;
};

struct PARAMETER {
  char* attribute;  // upper case
  char* value;
  PARAMETER* next;
};

// Contents of a MESSAGE body: the nested message.
struct BODY_MESSAGE {
  ENVELOPE* env;
  BODY* body;
  char* header;  // header text; not owned, it lies inside text
  uint32_t header_size;
  char* text;       // full text of the nested message
  uint32_t offset;  // where its body starts in the parent's text
};

// Contents of a body, by type: TEXT and the other single-part types use
// text, MULTIPART part, MESSAGE msg.
struct BODY_CONTENTS {
  char* text;  // the part's text
  PART* part;  // first part
  BODY_MESSAGE msg;
};

struct BODY {
  uint16_t type;      // BODY_TYPE
  uint16_t encoding;  // BODY_ENCODING
  char* subtype;      // upper case
  PARAMETER* parameter;
  char* id;
  char* description;
  BODY_CONTENTS contents;
  uint32_t lines;        // size in lines
  uint32_t bytes;        // size in bytes
  uint32_t stored_size;  // the part's size in the text it was parsed from
  char* md5;
};

struct PART {
  BODY body;
  uint32_t offset;  // byte offset in the parent's text
  PART* next;
};

// ---- text lists -----------------------------------------------------------------

struct STRING_LIST {
  char* text;
  uint32_t size;
  STRING_LIST* next;
};

// ---- search programs ---------------------------------------------------------------

struct SEARCH_SET {
  uint32_t first;
  uint32_t last;  // 0 = a single number
  SEARCH_SET* next;
};

struct SEARCH_OR {
  SEARCH_PROGRAM* first;
  SEARCH_PROGRAM* second;
  SEARCH_OR* next;
};

struct SEARCH_NOT {
  SEARCH_PROGRAM* pgm;
  SEARCH_NOT* next;
};

struct SEARCH_HEADER {
  char* line;  // header line name
  char* text;  // text to find
  SEARCH_HEADER* next;
};

// Bits of SEARCH_PROGRAM::criteria.
enum : uint32_t {
  SEARCH_ANSWERED = 0x1,
  SEARCH_UNANSWERED = 0x2,
  SEARCH_DELETED = 0x4,
  SEARCH_UNDELETED = 0x8,
  SEARCH_DRAFT = 0x10,
  SEARCH_UNDRAFT = 0x20,
  SEARCH_FLAGGED = 0x40,
  SEARCH_UNFLAGGED = 0x80,
  SEARCH_RECENT = 0x100,
  SEARCH_OLD = 0x200,
  SEARCH_SEEN = 0x400,
  SEARCH_UNSEEN = 0x800,
  SEARCH_ALL = 0x1000,  // the program can be answered from the cache alone
};

// A zero, absent or empty field is no criterion. Dates are date keys.
struct SEARCH_PROGRAM {
  SEARCH_SET* msgno;
  SEARCH_SET* uid;
  SEARCH_OR* or_list;
  SEARCH_NOT* not_list;
  SEARCH_HEADER* header;
  STRING_LIST* bcc;
  STRING_LIST* body;
  STRING_LIST* cc;
  STRING_LIST* from;
  STRING_LIST* keyword;
  STRING_LIST* unkeyword;
  STRING_LIST* subject;
  STRING_LIST* text;
  STRING_LIST* to;
  uint32_t larger;   // size must be above
  uint32_t smaller;  // size must be below
  uint16_t sent_before;
  uint16_t sent_on;
  uint16_t sent_since;
  uint16_t before;  // internal date
  uint16_t on;
  uint16_t since;
  uint32_t criteria;  // SEARCH_ bits
};

// ---- text sources -------------------------------------------------------------------

struct TEXT_SOURCE;

// The three operations of a text source.
struct TEXT_SOURCE_OPS {
  void (*init)(TEXT_SOURCE* source, const char* data, uint32_t size);
  int (*next)(TEXT_SOURCE* source);  // next byte (0-255), or TEXT_SOURCE_END
  void (*seek)(TEXT_SOURCE* source, uint32_t position);
};

constexpr int TEXT_SOURCE_END = -1;

// A sized text handed to a driver or parser.
struct TEXT_SOURCE {
  const char* data;
  uint32_t data2;     // a second data word, 0
  uint32_t size;      // total size
  const char* chunk;  // chunk start
  uint32_t chunk_size;
  uint32_t chunk_offset;  // 0
  const char* curpos;     // current position
  uint32_t cursize;       // bytes left in the chunk
  const TEXT_SOURCE_OPS* ops;
};

// The memory source.
extern const TEXT_SOURCE_OPS mail_text_source_ops;
// Points source at the size bytes of data.
void mail_text_source_init(TEXT_SOURCE* source, const char* data, uint32_t size);
// The byte at the current position, advancing; TEXT_SOURCE_END when none is left.
int mail_text_source_next(TEXT_SOURCE* source);
// Moves to position within the chunk (clamped to its end).
void mail_text_source_seek(TEXT_SOURCE* source, uint32_t position);

// ---- authenticators -------------------------------------------------------------------

// Reads the next challenge of the connection behind stream: a heap text
// (os_free) with its length in *length, or null when none came.
typedef char* (*authchallenge_t)(MAIL_STREAM* stream, uint32_t* length);
// Sends a response: 1 sent, 0 not.
typedef int (*authrespond_t)(MAIL_STREAM* stream, const char* data, uint32_t length);
// Server side: asks with a challenge, answers the heap response or null.
typedef char* (*authresponse_t)(const char* challenge, uint32_t length, uint32_t* response_length);

// 1 logged in, 0 not; attempts_left as handed to mm_getlogin.
typedef int (*authclient_t)(authchallenge_t challenger, authrespond_t responder, NETWORK_NAME* mb,
                            MAIL_STREAM* stream, long attempts_left);
// The user's name on success, null when refused.
typedef char* (*authserver_t)(authresponse_t responder);

struct AUTH_MECHANISM {
  const char* name;  // "LOGIN"
  authclient_t client;
  authserver_t server;
  AUTH_MECHANISM* next;
};

// Appends auth to the library's authenticator list (its next cleared); answers it.
AUTH_MECHANISM* mail_register_authenticator(AUTH_MECHANISM* auth);
// Head of the authenticator list.
AUTH_MECHANISM* mail_authenticators();

// ---- create and release -------------------------------------------------------------------

ENVELOPE* mail_envelope_create();
ADDRESS* mail_address_create();
BODY* mail_body_create();
PARAMETER* mail_parameter_create();
PART* mail_part_create();  // its body initialised
STRING_LIST* mail_stringlist_create();
SEARCH_PROGRAM* mail_search_program_create();
SEARCH_SET* mail_search_set_create();
SEARCH_OR* mail_search_or_create();                          // with two empty programs
SEARCH_NOT* mail_search_not_create();                        // with an empty program
SEARCH_HEADER* mail_search_header_create(const char* line);  // line copied

// Clears type, encoding, texts, parameters, contents, sizes and MD5; answers body.
BODY* mail_body_init(BODY* body);

// Each frees the record and all it owns (lists to their end), clears the
// caller's pointer; an absent record is no error.
void mail_envelope_release(ENVELOPE** env);
void mail_address_release(ADDRESS** adr);
void mail_body_release(BODY** body);
void mail_parameter_release(PARAMETER** param);
void mail_part_release(PART** part);
void mail_stringlist_release(STRING_LIST** list);
void mail_search_program_release(SEARCH_PROGRAM** pgm);
void mail_search_header_release(SEARCH_HEADER** hdr);
void mail_search_set_release(SEARCH_SET** set);
void mail_search_or_release(SEARCH_OR** node);
void mail_search_not_release(SEARCH_NOT** node);

// Frees what body holds (not body): subtype, parameters, id, description,
// MD5, then by type the parts, the nested message, or the contents text.
void mail_body_release_contents(BODY* body);
// Frees everything an embedded program holds, not the program.
void mail_search_program_release_contents(SEARCH_PROGRAM* pgm);

// Equal when both are absent, or when they have as many nodes with equal
// sizes and texts equal ignoring case (two absent texts are equal). 0/1.
int mail_stringlist_equal(const STRING_LIST* a, const STRING_LIST* b);
// Copies sizes; a text is copied only when its size is not 0.
STRING_LIST* mail_stringlist_copy(const STRING_LIST* list);

// ---- the message cache -----------------------------------------------------------------

// Operations of the cache manager.
enum : long {
  CH_FREE_ALL = 10,         // empty the cache (releasing each element)
  CH_GROW = 11,             // make room for message n (n + 100 slots)
  CH_FREE_ALL_UNCOND = 12,  // empty the cache, freeing regardless of locks
  CH_MAKE_LONG = 20,
  CH_GET_LONG = 21,
  CH_MAKE = 30,
  CH_GET = 31,
  CH_RELEASE = 40,
  CH_FREE = 42,
  CH_CLOSE_GAP = 45,  // move the elements after n down one slot
};

// The most messages a stream may hold. Counts from peers above it are
// refused before they reach the cache.
constexpr uint32_t MAIL_MAX_MESSAGES = 10000000;

// The cache manager: element pointer (CACHE_ELEMENT* or LONG_CACHE_ELEMENT*) or null.
typedef void* (*mailcache_t)(MAIL_STREAM* stream, uint32_t msgno, long op);
void* mm_cache(MAIL_STREAM* stream, uint32_t msgno, long op);

// The library's cache hook (mm_cache at start); every cache operation of the
// library goes through it. Settings 105 and 106 read and set it.
extern mailcache_t mail_cache_hook;

// Grows the cache to msgno, then makes or gets its element. msgno 0 is fatal.
CACHE_ELEMENT* mail_elt(MAIL_STREAM* stream, uint32_t msgno);
// The same for a long element; fatal on a short-cache stream.
LONG_CACHE_ELEMENT* mail_lelt(MAIL_STREAM* stream, uint32_t msgno);
// Reads what lelt->deferred points to into the element and clears it (set by the
// checkpoint reader); without a reader the parts stay empty.
extern void (*mail_deferred_reader)(LONG_CACHE_ELEMENT* lelt);
void mail_read_deferred(LONG_CACHE_ELEMENT* lelt);

// A long element seen through its leading short element.
inline LONG_CACHE_ELEMENT* mail_long_of(CACHE_ELEMENT* elt) {
  LONG_CACHE_ELEMENT* lelt = reinterpret_cast<LONG_CACHE_ELEMENT*>(elt);
  if (lelt && lelt->deferred) mail_read_deferred(lelt);
  return lelt;
}

// The same without reading what a restored checkpoint left for later: the envelope, body
// and short info are empty until first used.
inline LONG_CACHE_ELEMENT* mail_long_as_held(CACHE_ELEMENT* elt) {
  return reinterpret_cast<LONG_CACHE_ELEMENT*>(elt);
}

// Empties the cache, clears the current message number and frees the
// current envelope, body, text and short info.
void mail_cache_release(MAIL_STREAM* stream);
// Empties the cache unconditionally and frees the current envelope, body and short info.
void mail_cache_release_all(MAIL_STREAM* stream);

// The cached text at *slot (of size bytes) as the cache hands it out: one left in a
// restored checkpoint's bytes, which has no terminator there, is copied out first; a
// spilled one (spill.h) is handed out where it lies.
char* mail_cached_text(char** slot, uint32_t size);

// Puts a new element made elsewhere (zeroed but for its fields) into the empty slot of
// msgno, which the cache has room for → 1; 0 when an application's cache manager is in
// use or the slot is taken: the caller then makes the element through mail_elt.
int mail_cache_adopt(MAIL_STREAM* stream, uint32_t msgno, CACHE_ELEMENT* elt);

// Lower the lock count, freeing at 0; the slot is cleared either way.
void mail_element_release(CACHE_ELEMENT** slot);
void mail_long_element_release(CACHE_ELEMENT** slot);
// Free regardless of the lock count; the slot is cleared.
void mail_element_free(CACHE_ELEMENT** slot);
void mail_long_element_free(CACHE_ELEMENT** slot);

// Puts the globals of this layer (cache hook, authenticator list) back to
// their initial state. For tests.
void mail_records_reset();
