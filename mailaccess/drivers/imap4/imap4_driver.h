// The "imap4" driver: every remote mailbox is opened through this table.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/imap4/imap_connection.h"

extern MAIL_DRIVER imap4_driver;

// The silence limit while a SELECT or EXAMINE is answered (the usual one is 70 s).
constexpr long IMAP_SELECT_WAIT_SECONDS = 180;

// Puts the driver's settings back to their values at start. For tests.
void imap4_reset();

MAIL_DRIVER* imap4_accepts(const char* name);
void* imap4_setting(int32_t code, void* value);
void imap4_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents);
void imap4_list(MAIL_STREAM* stream, const char* ref, const char* pat);
void imap4_lsub(MAIL_STREAM* stream, const char* ref, const char* pat);
long imap4_subscribe(MAIL_STREAM* stream, const char* mailbox);
long imap4_unsubscribe(MAIL_STREAM* stream, const char* mailbox);
long imap4_create(MAIL_STREAM* stream, const char* mailbox);
long imap4_delete(MAIL_STREAM* stream, const char* mailbox);
long imap4_rename(MAIL_STREAM* stream, const char* old_name, const char* new_name);
long imap4_status(MAIL_STREAM* stream, const char* mailbox, long items, void* context);
MAIL_STREAM* imap4_open(MAIL_STREAM* stream);
void imap4_close(MAIL_STREAM* stream, long options);
long imap4_ping(MAIL_STREAM* stream);
void imap4_check(MAIL_STREAM* stream);
void imap4_expunge(MAIL_STREAM* stream);

// Message operations.
long imap4_fetchfast(MAIL_STREAM* stream, const char* sequence, long options);
long imap4_fetchflags(MAIL_STREAM* stream, const char* sequence, long options);
ENVELOPE* imap4_fetchstructure(MAIL_STREAM* stream, uint32_t msgno, BODY** body, long options);
ENVELOPE* imap4_fetchenvelope(MAIL_STREAM* stream, uint32_t msgno, long options);
char* imap4_fetchheader(MAIL_STREAM* stream, uint32_t msgno, STRING_LIST* lines, uint32_t* length, long options);
char* imap4_fetchtext(MAIL_STREAM* stream, uint32_t msgno, uint32_t* length, long options);
char* imap4_fetchbody(MAIL_STREAM* stream, uint32_t msgno, const char* section, uint32_t* length, long options);
uint32_t imap4_uid(MAIL_STREAM* stream, uint32_t msgno);
long imap4_setflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
long imap4_clearflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
void imap4_search(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options);
long imap4_copy(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options);
long imap4_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                  TEXT_SOURCE* message);
void imap4_gc(MAIL_STREAM* stream, long options);
long imap4_set1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
long imap4_clear1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
long imap4_version(MAIL_STREAM* stream);
long imap4_isimap4(MAIL_STREAM* stream);

// ---- inside the driver ----

// Sends command with the arguments given.
IMAP_REPLY* imap_command(MAIL_STREAM* stream, const char* command, std::initializer_list<COMMAND_ARG> args);
inline COMMAND_ARG imap_arg(int type, const void* value) { return {type, const_cast<void*>(value)}; }
// The mailbox as the server names it (modified UTF-7) → false after reporting why when
// it is not valid UTF-8: such a name is refused, never sent as it stands.
bool imap_wire_mailbox(const std::string& mailbox, std::string* wire);
// A mailbox name the server sent, in UTF-8 → false when it is not modified UTF-7.
bool imap_program_mailbox(const std::string& wire, std::string* mailbox);
// Whether the stream's server counts as IMAP4 (0 without a connection record).
bool imap_is_imap4(MAIL_STREAM* stream);
// Logs the completion's text at level (0 on OK when ok_level is given, else level).
void imap_log_reply(IMAP_REPLY* reply, long level);
// AUTHENTICATE with each registered authenticator the server announced, in
// registration order, until one succeeds (trials then becomes 0).
void imap_authenticate(MAIL_STREAM* stream, NETWORK_NAME* name, long& trials);
// The authenticators' challenge reader and response writer on the stream's connection.
char* imap_read_challenge(MAIL_STREAM* stream, uint32_t* length);
int imap_respond(MAIL_STREAM* stream, const char* data, uint32_t length);
// The numbered settings.
long imap_lookahead_setting();
long imap_prefetch_setting();
long imap_uid_lookahead_setting();
// Message n and the following ones of the look-ahead window that lack the
// data (has answers false), runs merged as "first:last"; in the connection's
// sequence buffer.
const char* imap_lookahead_range(MAIL_STREAM* stream, uint32_t n, bool (*has)(MAIL_STREAM*, uint32_t));
