// The "tavrino" driver: local mailbox files in the Berkeley format, the
// library's default driver. Directory operations go to the dummy driver and
// subscriptions to the subscription list.
#pragma once
#include <cstdint>
#include <string>

#include "mailaccess/core/driver.h"

extern MAIL_DRIVER berkeley_driver;

// Driver setting codes: read and set whether every appended line that begins
// "From " is quoted (1, the initial value) or only those that pass the From-line test (0).
enum : int32_t {
  GET_BERKELEY_QUOTE_ALL = 506,
  SET_BERKELEY_QUOTE_ALL = 507,
};

// Fetch options of this driver.
enum : long {
  BERKELEY_FT_UID = 0x1,
  BERKELEY_FT_PEEK = 0x2,
  BERKELEY_FT_INTERNAL = 0x8,
};

MAIL_DRIVER* berkeley_accepts(const char* name);
// Whether name is a Berkeley mailbox file → 1, or 0 with errno: 22 for an
// invalid name, 2 for a missing file, -1 for a file in another format. An
// empty file is one (errno 0). The file's times are left as they were.
int berkeley_test_file(const char* name, std::string& buffer);
// After a refused test: whether the operation may go on (a missing "INBOX"
// when may_create), else the reason reported → 0.
int berkeley_check_name(MAIL_STREAM* stream, const char* name, const char* operation, int may_create, int error);
void* berkeley_setting(int32_t code, void* value);

MAIL_STREAM* berkeley_open(MAIL_STREAM* stream);
void berkeley_close(MAIL_STREAM* stream, long options);
long berkeley_ping(MAIL_STREAM* stream);
void berkeley_check(MAIL_STREAM* stream);
void berkeley_expunge(MAIL_STREAM* stream);

ENVELOPE* berkeley_fetchstructure(MAIL_STREAM* stream, uint32_t msgno, BODY** body, long options);
char* berkeley_fetchheader(MAIL_STREAM* stream, uint32_t msgno, STRING_LIST* lines, uint32_t* length, long options);
char* berkeley_fetchtext(MAIL_STREAM* stream, uint32_t msgno, uint32_t* length, long options);
char* berkeley_fetchbody(MAIL_STREAM* stream, uint32_t msgno, const char* section, uint32_t* length, long options);
void berkeley_fetchinfo(MAIL_STREAM* stream, uint32_t msgno, SHORT_INFO* info, long options);
char* berkeley_fromsender(MAIL_STREAM* stream, uint32_t msgno);
long berkeley_setflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
long berkeley_clearflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options);
// The single-flag operations: the same as the general ones.
long berkeley_set1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
long berkeley_clear1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options);
// Parses a message's header and body (CR LF form) with this machine's name as default host.
void berkeley_parse_header(ENVELOPE** env, BODY** body, const char* header, uint32_t size, TEXT_SOURCE* text);
// After message msgno's flags changed: new status lines, the mailbox dirty.
void berkeley_flags_changed(MAIL_STREAM* stream, uint32_t msgno);

long berkeley_copy(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options);
int berkeley_copy_messages(MAIL_STREAM* stream, const char* mailbox);
long berkeley_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date, TEXT_SOURCE* message);
// Adds byte to the 8,192-byte buffer, writing it out when full → 0 when that write failed.
int berkeley_put_byte(int fd, char* buffer, uint32_t* fill, char byte);

// Puts the driver setting back to its initial value. For tests.
void berkeley_reset();
