// The extension dialect of the maker's IMAP servers: the readers of its
// responses, called by the response parser where it recognises them, and the
// imap4 driver's operations built on it (the driver table's extension slots).
#pragma once
#include <cstdint>

#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/imap4/imap_connection.h"

// ---- response readers ----

// The SHORTINFO item's value into info.
void imap_read_short_info(MAIL_STREAM* stream, SHORT_INFO* info, char** cursor, IMAP_REPLY* reply);
// An untagged "+1FLAG"/"-1FLAG" notice for the messages of set; text is the flag list.
void imap_apply_one_flag(MAIL_STREAM* stream, char sign, const char* set, const char* text);
// The FETCH item of the same name: its flag list at the cursor, for the reply's key set.
void imap_apply_one_flag_list(MAIL_STREAM* stream, char sign, const char* set, char** cursor,
                              IMAP_REPLY* reply);
// A compact UID list at the cursor, assigned in order to the messages of set;
// only messages already cached are touched, whatever numbers set spans. A list
// naming more UIDs than set has messages is refused before anything is
// expanded. During a UID resynchronisation the pairs are matched instead.
void imap_read_uid_list(MAIL_STREAM* stream, const char* set, char** cursor);
// During a UID resynchronisation: the server's number for the cached message with uid.
void imap_uidsync_record(MAIL_STREAM* stream, uint32_t uid, uint32_t msgno);
// The untagged CHECKSUM and VALIDCHECKSUM responses.
void imap_read_checksum(MAIL_STREAM* stream, IMAP_REPLY* reply);
void imap_read_validchecksum(MAIL_STREAM* stream, IMAP_REPLY* reply);

// ---- the driver's extension slots ----

// Fills out (when given) with the short info of message n (a UID with option
// 1), fetched with SHORTINFO while the extension is active, else built from
// the envelope and body; out gets the cache's eight texts, or zeros when
// there is none. Option 0x80 also fetches the envelope.
void imap4_fetchinfo(MAIL_STREAM* stream, uint32_t n, SHORT_INFO* out, long options);
// Asks the server for the mailbox checksum; it lands in the stream's
// checksum_sum, checksum_size (and checksum_type from a CHECKSUM response).
// Sends nothing while the extension is off.
void imap4_checksum(MAIL_STREAM* stream);
// Asks the server whether sum and size still describe the mailbox; answers
// the stream's checksum_valid: 1 when the server said VALID, else 0 (always 0
// while the extension is off, and after a refusal).
long imap4_validchecksum(MAIL_STREAM* stream, uint32_t sum, uint32_t size);
// Sends "UID FETCH set UID" (set null: the cached UIDs of all messages) and
// gives every cached message among the first checkpoint_nmsgs whose UID the
// server names its server number in synced_msgno, matched forward in cache
// order. 1 on OK, and on a server without IMAP4 (then nothing is sent); 0
// for an empty set, no messages or a refusal.
long imap4_uidsync(MAIL_STREAM* stream, const char* uid_set);
// Ends the connection keeping the cache; the stream becomes checkpointed and
// the imap4 driver is disabled until the registry leaves record mode.
void map_disconned(MAIL_STREAM* stream);
// The same, first caching short info, header and structure of every message from first on.
void map_checkpoing(MAIL_STREAM* stream, uint32_t first, long options);
// 1 when a connection to the server of the stream's mailbox name can be made.
long imap4_echo(MAIL_STREAM* stream);
void imap4_resetcount(MAIL_STREAM* stream);
void imap4_urgent(MAIL_STREAM* stream);

// ---- inside the dialect ----

// The connection's host name, or "<closed stream>"; its port, or -1.
const char* imap_host_name(MAIL_STREAM* stream);
long imap_port_number(MAIL_STREAM* stream);
bool imap_has_short_info(MAIL_STREAM* stream, uint32_t n);
// Parses message n's cached header and text into its envelope and body when
// both texts are cached and the structure is not.
void imap_parse_cached_message(MAIL_STREAM* stream, uint32_t n);
// Parses a header and text into a new envelope and body (released first).
void imap_parse_cached_text(MAIL_STREAM* stream, ENVELOPE** env, BODY** body, const char* header,
                            uint32_t header_size, const char* text, uint32_t text_size);
// The list line's body type name of a message built without the extension:
// "TEXT" for a plain text or a multipart holding just one, "MULTIPART",
// "TEXT-OTHER", or the type's name.
const char* imap_short_type_name(const BODY* body);
