// The "record" driver: a disconnected stream stays open on it. Reads come
// from the stream's message cache, flag changes go into the cache, and every
// change the server must see later (flags, copies and moves, mailboxes
// created, deleted or renamed) is appended to the stream's recording file,
// committed before the operation returns. Operations that need the server
// are refused.
#pragma once
#include <cstdint>

#include "mailaccess/core/driver.h"

// Registered first and disabled; mail_enter_record_mode enables it.
extern MAIL_DRIVER record_driver;

// The flags word the table starts with.
constexpr uint32_t RECORD_DRIVER_FLAGS = DR_DISABLED | DR_KIND_A | DR_LIST_OWN;

// Puts the driver's process-wide state (flags word, kept recording name)
// back to its state at start. For tests.
void record_reset();

MAIL_DRIVER* record_accepts(const char* name);
void* record_setting(int32_t code, void* value);
void record_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents);
void record_list(MAIL_STREAM* stream, const char* ref, const char* pat);
void record_lsub(MAIL_STREAM* stream, const char* ref, const char* pat);
long record_create(MAIL_STREAM* stream, const char* mailbox);
long record_delete(MAIL_STREAM* stream, const char* mailbox);
long record_rename(MAIL_STREAM* stream, const char* old_name, const char* new_name);
long record_status(MAIL_STREAM* stream, const char* mailbox, long items, void* context);
MAIL_STREAM* record_open(MAIL_STREAM* stream);
void record_close(MAIL_STREAM* stream, long options);
long record_fetchfast(MAIL_STREAM* stream, const char* sequence, long options);
long record_fetchflags(MAIL_STREAM* stream, const char* sequence, long options);
ENVELOPE* record_fetchstructure(MAIL_STREAM* stream, uint32_t msgno, BODY** body, long options);
ENVELOPE* record_fetchenvelope(MAIL_STREAM* stream, uint32_t msgno, long options);
char* record_fetchheader(MAIL_STREAM* stream, uint32_t msgno, STRING_LIST* lines, uint32_t* length, long options);
char* record_fetchtext(MAIL_STREAM* stream, uint32_t msgno, uint32_t* length, long options);
char* record_fetchbody(MAIL_STREAM* stream, uint32_t msgno, const char* section, uint32_t* length, long options);
uint32_t record_uid(MAIL_STREAM* stream, uint32_t msgno);
long record_setflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
long record_clearflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
long record_set1flag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
long record_clear1flag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
void record_search(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options);
long record_ping(MAIL_STREAM* stream);
void record_check(MAIL_STREAM* stream);
void record_expunge(MAIL_STREAM* stream);
long record_copy(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options);
long record_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                   TEXT_SOURCE* message);
void record_gc(MAIL_STREAM* stream, long options);
long record_version(MAIL_STREAM* stream);
void record_checkpoint(MAIL_STREAM* stream, uint32_t first, long options);
void record_disconnect(MAIL_STREAM* stream);
long record_echo(MAIL_STREAM* stream);
void record_fetchinfo(MAIL_STREAM* stream, uint32_t msgno, SHORT_INFO* info, long options);
void record_checksum(MAIL_STREAM* stream);
long record_validchecksum(MAIL_STREAM* stream, uint32_t sum, uint32_t size);
long record_isimap4(MAIL_STREAM* stream);

// ---- helpers ----

// The recording guard: false (after "Record driver called while NOT in
// recording mode") when the stream is not recording.
bool record_guard(MAIL_STREAM* stream);
// With FT_UID in options, *sequence (UIDs) is replaced by the message numbers
// it selects, held in *converted (os_free); false when it selects none.
bool record_msgno_sequence(MAIL_STREAM* stream, const char** sequence, long options, char** converted);
// Parses a flag list → its system flag bits (low 16 bits); bit i of
// *user_flags is set for the stream's user flag i. A bad list and unknown words are
// reported unless quiet.
uint32_t record_read_flag_list(MAIL_STREAM* stream, const char* flags, uint32_t* user_flags, bool quiet = false);
// Applies the flag changes already in the stream's recording to its cache, as recording them
// did: for a recording resumed on a cache restored from a checkpoint made before its last records.
void record_show_recorded_flags(MAIL_STREAM* stream);
// The first message whose UID is uid, or 0.
uint32_t record_msgno_for_uid(MAIL_STREAM* stream, uint32_t uid);
// One message against a program, from the cache only → 0/1.
int record_message_matches(MAIL_STREAM* stream, uint32_t msgno, const char* charset, SEARCH_PROGRAM* program);
int record_match_keywords(MAIL_STREAM* stream, const CACHE_ELEMENT* elt, const STRING_LIST* keywords);
int record_match_text_buffer(const char* text, uint32_t length, const char* charset, const STRING_LIST* strings);
