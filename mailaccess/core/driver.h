// The driver table, the driver registry, numbered settings, remote names and
// the life of a stream.
//
// Every mailbox operation of the library goes through the MAIL_DRIVER of its
// stream: a fixed table of operations in which a null slot means the driver
// does not provide that operation. The registry keeps the drivers in the order
// they were registered; a mailbox name chooses the first that accepts it.
#pragma once
#include <cstdint>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"

struct MAIL_DRIVER;

// Bits of MAIL_DRIVER::flags.
enum : uint32_t {
  DR_DISABLED = 0x1,  // skipped by driver choice and listing
  DR_LOCAL = 0x2,     // local files: never asked about "{" names
  DR_KIND_A = 0x4,    // kind bits, stored only
  DR_KIND_B = 0x8,
  DR_NAMESPACE = 0x40,       // takes names that begin with "#"
  DR_LITERAL_SEARCH = 0x80,  // texts are searched through the literal-reader hook
  DR_LIST_OWN = 0x100,       // lists through its own stream whatever the pattern
  DR_LISTABLE = 0x200,       // asked by a listing without a stream
};

// The table. Slots 3 to 47 in this order; the order is what the rest of the
// system relies on, so new operations are never inserted in between.
struct MAIL_DRIVER {
  const char* name;
  uint32_t flags;
  MAIL_DRIVER* next;  // next registered driver; null in the stored tables

  MAIL_DRIVER* (*accepts)(const char* name);
  void* (*setting)(int32_t code, void* value);
  void (*scan)(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents);
  void (*list)(MAIL_STREAM* stream, const char* ref, const char* pat);
  void (*lsub)(MAIL_STREAM* stream, const char* ref, const char* pat);
  long (*subscribe)(MAIL_STREAM* stream, const char* mailbox);
  long (*unsubscribe)(MAIL_STREAM* stream, const char* mailbox);
  long (*create)(MAIL_STREAM* stream, const char* mailbox);
  long (*remove)(MAIL_STREAM* stream, const char* mailbox);  // the "delete" slot
  long (*rename)(MAIL_STREAM* stream, const char* old_name, const char* new_name);
  long (*status)(MAIL_STREAM* stream, const char* mailbox, long items, void* context);
  // The stream, or null when it failed; with a null stream, the driver's prototype.
  MAIL_STREAM* (*open)(MAIL_STREAM* stream);
  void (*close)(MAIL_STREAM* stream, long options);
  long (*fetchfast)(MAIL_STREAM* stream, const char* sequence, long options);
  long (*fetchflags)(MAIL_STREAM* stream, const char* sequence, long options);
  ENVELOPE* (*fetchstructure)(MAIL_STREAM* stream, uint32_t msgno, BODY** body, long options);
  char* (*fetchheader)(MAIL_STREAM* stream, uint32_t msgno, STRING_LIST* lines, uint32_t* length,
                       long options);
  char* (*fetchtext)(MAIL_STREAM* stream, uint32_t msgno, uint32_t* length, long options);
  char* (*fetchbody)(MAIL_STREAM* stream, uint32_t msgno, const char* section, uint32_t* length,
                     long options);
  uint32_t (*uid)(MAIL_STREAM* stream, uint32_t msgno);
  long (*setflag)(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
  long (*clearflag)(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
  void (*search)(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options);
  long (*ping)(MAIL_STREAM* stream);
  void (*check)(MAIL_STREAM* stream);
  void (*expunge)(MAIL_STREAM* stream);
  long (*copy)(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options);
  long (*append)(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                 TEXT_SOURCE* message);
  void (*gc)(MAIL_STREAM* stream, long options);
  char* (*fromsender)(MAIL_STREAM* stream, uint32_t msgno);  // a new text
  long (*set1flag)(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
  long (*clear1flag)(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
  long (*version)(MAIL_STREAM* stream);
  void (*checkpoint)(MAIL_STREAM* stream, uint32_t first, long options);
  void (*disconnect)(MAIL_STREAM* stream);
  long (*echo)(MAIL_STREAM* stream);
  void (*resetcount)(MAIL_STREAM* stream);
  void (*urgent)(MAIL_STREAM* stream);
  void (*fetchinfo)(MAIL_STREAM* stream, uint32_t msgno, SHORT_INFO* info, long options);
  void (*checksum)(MAIL_STREAM* stream);
  long (*validchecksum)(MAIL_STREAM* stream, uint32_t sum, uint32_t size);
  long (*uidsync)(MAIL_STREAM* stream, const char* uid_set);
  long (*isimap4)(MAIL_STREAM* stream);
  void (*searchhook)(MAIL_STREAM* stream, uint32_t msgno);
  ENVELOPE* (*fetchenvelope)(MAIL_STREAM* stream, uint32_t msgno, long options);
};

// ---- mail_open options ----------------------------------------------------------

enum : long {
  OP_DEBUG = 0x1,
  OP_READONLY = 0x2,
  OP_ANONYMOUS = 0x4,
  OP_SHORTCACHE = 0x8,
  OP_SILENT = 0x10,
  OP_PROTOTYPE = 0x20,
  OP_HALFOPEN = 0x40,
  OP_RECORD = 0x100,     // re-open a checkpointed stream on the record driver, keeping its cache
  OP_RECONNECT = 0x200,  // re-open a recording stream on the network driver, keeping its cache
  OP_RESUME = 0x400,     // with OP_RECORD: append to the existing recording file
  OP_MIME = 0x800,
  OP_NO_HALFOPEN = 0x1000,  // fail instead of falling back to a half-open stream
  OP_EXTENSION = 0x2000,    // the maker's extension is active from the start
};

// ---- numbered settings ------------------------------------------------------------

enum : int32_t {
  ENABLE_DRIVER = 1,
  DISABLE_DRIVER = 2,
  GET_DRIVERS = 101,
  SET_DRIVERS = 102,
  GET_LITERAL_READER = 103,
  SET_LITERAL_READER = 104,
  GET_CACHE_HOOK = 105,
  SET_CACHE_HOOK = 106,
  SET_USER_CONTEXT = 113,
  GET_USER_CONTEXT = 114,
  GET_LOGIN_TRIALS = 400,
  SET_LOGIN_TRIALS = 401,
  GET_LOOKAHEAD = 402,
  SET_LOOKAHEAD = 403,
  GET_IMAP_PORT = 404,
  SET_IMAP_PORT = 405,
  GET_PREFETCH = 406,
  SET_PREFETCH = 407,
  GET_CLOSE_ON_SELECT_FAILURE = 410,
  SET_CLOSE_ON_SELECT_FAILURE = 411,
  GET_UID_LOOKAHEAD = 414,
  SET_UID_LOOKAHEAD = 415,
  SET_RECORD_FILE = 600,
};

// Setting values travel in a pointer-sized word: a pointer, or a number.
inline void* mail_setting_number(long n) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}
inline long mail_setting_value(void* v) {
  return static_cast<long>(reinterpret_cast<intptr_t>(v));
}

// The literal-reader hook (settings 103/104): how a driver hands long texts
// to a search; null at start.
typedef void* literal_reader_t;

// The transport layer's settings (codes 302 to 309), asked after the
// environment's; the transport installs its own. Null answers nothing.
typedef void* (*transport_setting_t)(int32_t code, void* value);
void mail_set_transport_setting(transport_setting_t handler);

// The numbered settings: answered by the registry (1, 2, 101-106, 113, 114),
// else by the stream's driver or every registered driver, the environment and
// the transport, the transport's answer first, then the environment's, then
// the driver's.
void* mail_setting(MAIL_STREAM* stream, int32_t code, void* value);

// ---- the registry -------------------------------------------------------------------

// Appends driver to the end of the list (its next cleared).
void mail_register_driver(MAIL_DRIVER* driver);
// The head of the driver list.
MAIL_DRIVER* mail_drivers();
// The registered driver of that name, or null.
MAIL_DRIVER* mail_driver_named(const char* name);

// The driver for a mailbox name, or null. With a stream whose driver differs
// from the one chosen, the answer is the stream's own driver when the chosen
// one is "dummy", else null. With a purpose, a name no driver takes is
// reported as "Can't <purpose> <name>: ...".
MAIL_DRIVER* mail_find_driver(MAIL_STREAM* stream, const char* name, const char* purpose);

// Empties the registry and puts every global of this layer (driver list,
// literal-reader hook, cache hook, default user context, transport settings,
// authenticators) back to its state at start. For tests.
void mail_library_reset();

// ---- remote names ---------------------------------------------------------------------

// A remote name parsed: "{" host [":" port] ["/" option]... "}" mailbox.
constexpr std::size_t NETMAXHOST = 1023;
constexpr std::size_t NETMAXMBX = 1023;
constexpr std::size_t NETMAXSRV = 23;

struct NETWORK_NAME {
  std::string host;
  std::string mailbox;
  std::string service;
  uint32_t port = 0;  // 0 = the service's default port
  bool anonymous = false;
  bool debug = false;
  bool ssl = false;  // "/ssl": TLS from the first byte
};

// 1 when name is a well-formed remote name (filling *parsed), else 0. A host,
// mailbox or service longer than the limits above does not parse.
long mail_parse_network_name(const char* name, NETWORK_NAME* parsed);
// driver when name is a remote name for its service ("imap" is accepted by
// every driver whose name begins with "imap"), else null; copies host and
// mailbox out when asked.
MAIL_DRIVER* mail_accepts_network_name(const char* name, MAIL_DRIVER* driver, std::string* host,
                                       std::string* mailbox);

// ---- mailboxes ------------------------------------------------------------------------

void mail_list_mailboxes(MAIL_STREAM* stream, const char* ref, const char* pat);
long mail_create_mailbox(MAIL_STREAM* stream, const char* mailbox);
long mail_delete_mailbox(MAIL_STREAM* stream, const char* mailbox);

// ---- streams ----------------------------------------------------------------------------

MAIL_STREAM* mail_open(MAIL_STREAM* stream, const char* name, long options, void* user_context);
// Always null; a checkpointed stream that is not recording is not closed.
MAIL_STREAM* mail_close_stream(MAIL_STREAM* stream, long options);
void mail_lock_stream(MAIL_STREAM* stream);
void mail_unlock_stream(MAIL_STREAM* stream);
// A zeroed stream on stream's driver, or on the default prototype's when there is none.
MAIL_STREAM* mail_blank_stream(MAIL_STREAM* stream);

// The checkpoint guard of every operation that needs the server: true (after
// reporting "Checkpoint stream not opened for record!") when the stream is
// checkpointed and not recording, so the operation must not go on.
bool mail_checkpoint_refused(MAIL_STREAM* stream);
