// The generic message operations every caller uses whatever the driver: fetching a message's
// structure, envelope, header, text or one body part, its UID, check, expunge, copy and append.
// Each checks the stream's checkpoint state and the message number, then dispatches through the
// stream's MAIL_DRIVER. Texts returned belong to the cache; a refused fetch gives the empty text.
#pragma once
#include <cstdint>

struct MAIL_STREAM;
struct ENVELOPE;
struct BODY;
struct STRING_LIST;
struct TEXT_SOURCE;

// Fetch options. The bits not named here are passed on to the driver.
enum : long {
  FT_UID = 0x1,          // the number given is a UID: the message-number check is skipped
  FT_RESETCOUNT = 0x40,  // reset the connection's transferred-byte count first
};

// mail_copy_messages options.
enum : long {
  CP_UID = 0x1,  // the sequence holds UIDs
  CP_MOVE = 0x2,
};

long mail_fetch_fast_data(MAIL_STREAM* stream, const char* sequence, long options);
long mail_fetch_flag_data(MAIL_STREAM* stream, const char* sequence, long options);
// body may be null; *body is null when nothing was fetched.
ENVELOPE* mail_fetchstructure_full(MAIL_STREAM* stream, uint32_t msgno, BODY** body, long options);
ENVELOPE* mail_fetchenvelope_full(MAIL_STREAM* stream, uint32_t msgno, long options);
// lines, when given, filters the header to those header names. length may be null.
char* mail_fetchheader(MAIL_STREAM* stream, uint32_t msgno, STRING_LIST* lines, uint32_t* length,
                       long options);
char* mail_fetchtext(MAIL_STREAM* stream, uint32_t msgno, uint32_t* length, long options);
// The empty text a driver answers for a header or text it cannot have (not
// cached while disconnected, or not given by the server): callers that must
// tell "nothing there" from "not to be had", such as a TEXT search, compare
// the pointer; every other caller reads it as an empty text.
char* mail_missing_text();
// section such as "1" or "1.2".
char* mail_fetchbody(MAIL_STREAM* stream, uint32_t msgno, const char* section, uint32_t* length,
                     long options);

// 1 when the message's header is at hand without asking a server.
long mail_has_fast_data(MAIL_STREAM* stream, uint32_t msgno);
uint32_t mail_uid(MAIL_STREAM* stream, uint32_t msgno);
// The first message whose UID is uid, or 0.
uint32_t mail_msgno_for_uid(MAIL_STREAM* stream, uint32_t uid);
// The message's subject, at most size characters, into buffer, which must hold size + 1 bytes;
// a single blank when it has none. Answers buffer.
char* mail_list_subject(char* buffer, MAIL_STREAM* stream, uint32_t msgno, uint32_t size);

void mail_check_mailbox(MAIL_STREAM* stream);
void mail_expunge_deleted(MAIL_STREAM* stream);
// options CP_MOVE moves. 0/1.
long mail_copy_messages(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options);
// Appends message to mailbox through the driver that takes the name; stream may be null. 0/1.
long mail_append_message(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                         TEXT_SOURCE* message);

// What drivers report back into the generic layer.

// A new message count. A count below 0 or above MAIL_MAX_MESSAGES is a protocol error: it is
// reported (level 2), nothing changes, and the answer is 0 so the driver can give up. Else the
// cache grows to the count, mm_msgcount is told (unless the stream is silent), the count is
// stored, and the answer is 1.
long mail_report_count(MAIL_STREAM* stream, int64_t count);
void mail_set_recent(MAIL_STREAM* stream, uint32_t count);
// A message was removed: its element is released, the later ones move down, the count drops and
// mm_msgremoved is told (unless silent) → 1. A number outside 1..count is reported (level 2),
// changes nothing and answers 0.
long mail_report_expunged(MAIL_STREAM* stream, uint32_t msgno);
