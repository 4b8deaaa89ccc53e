// Readers of the extension dialect's responses, called by the response
// parser where it recognises them.
#pragma once
#include <cstdint>

#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/imap_connection.h"

// The SHORTINFO item's value into info.
void imap_read_short_info(MAIL_STREAM* stream, SHORT_INFO* info, char** cursor, IMAP_REPLY* reply);
// An untagged "+1FLAG"/"-1FLAG" notice for the messages of set; text is the flag list.
void imap_apply_one_flag(MAIL_STREAM* stream, char sign, const char* set, const char* text);
// The FETCH item of the same name: its flag list at the cursor, for the reply's key set.
void imap_apply_one_flag_list(MAIL_STREAM* stream, char sign, const char* set, char** cursor,
                              IMAP_REPLY* reply);
// A compact UID list at the cursor, assigned in order to the messages of set.
void imap_read_uid_list(MAIL_STREAM* stream, const char* set, char** cursor);
// During a UID resynchronisation: the server's number for the cached message with uid.
void imap_uidsync_record(MAIL_STREAM* stream, uint32_t uid, uint32_t msgno);
// The untagged CHECKSUM and VALIDCHECKSUM responses.
void imap_read_checksum(MAIL_STREAM* stream, IMAP_REPLY* reply);
void imap_read_validchecksum(MAIL_STREAM* stream, IMAP_REPLY* reply);
