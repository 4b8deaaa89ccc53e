// The IMAP4 response parser: untagged server lines turned into changes of
// the stream's message cache and state, and the readers of IMAP's nested
// data (strings and literals, envelopes, addresses, body structures).
//
// A server can never crash or corrupt the client through it: message numbers
// outside the mailbox, oversized literals, runaway nesting and unknown data
// are logged at level 1 and skipped; the caller's completion decides success.
// Every reader takes a cursor into the reply, which it moves past what it read;
// after a literal the cursor moves on to the line that follows it.
#pragma once
#include <cstdint>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/imap4/imap_connection.h"

struct TCP_STREAM;

// Largest literal the parser accepts from a server; a longer one closes the
// connection before anything is allocated.
constexpr uint32_t IMAP_LITERAL_LIMIT = 256u << 20;
// Deepest nesting of body structures and extension lists the parser follows.
constexpr int IMAP_NESTING_LIMIT = 50;

// The literal-reader hook (settings 103/104): given the byte reader, the
// connection and the length, it answers the text of a message literal.
typedef char* (*imap_literal_reader_t)(int (*reader)(TCP_STREAM*, unsigned long, char*),
                                       TCP_STREAM* connection, uint32_t length);

void imap_handle_untagged(MAIL_STREAM* stream, IMAP_REPLY* reply);
// An EXPUNGE of message n.
void imap_drop_message(MAIL_STREAM* stream, uint32_t n);
// The item list of a FETCH or STORE reply for message n.
void imap_handle_fetch(MAIL_STREAM* stream, uint32_t n, char* text, IMAP_REPLY* reply);
// One item; name is upper case.
void imap_parse_message_item(MAIL_STREAM* stream, CACHE_ELEMENT* elt, const char* name, char** cursor,
                             IMAP_REPLY* reply);

// A string, NIL or literal: a new text (os_free), or null for NIL and
// failures. msgno is the message the value belongs to, 0 when it is not
// message data; length may be null.
char* imap_read_string(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply, uint32_t msgno,
                       uint32_t* length);
void imap_read_envelope(MAIL_STREAM* stream, ENVELOPE** slot, char** cursor, IMAP_REPLY* reply);
ADDRESS* imap_read_address_list(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply);
ADDRESS* imap_read_address(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply);
// A flag list into elt, then the application told of the change.
void imap_read_flag_list(MAIL_STREAM* stream, CACHE_ELEMENT* elt, char** cursor, IMAP_REPLY* reply);
// The same without telling anyone.
void imap_read_flags(MAIL_STREAM* stream, CACHE_ELEMENT* elt, char** cursor);
// The listed flags of elt as a resynchronisation keeps them, and back into an element (valid,
// the application told) as a flag list would have set them.
IMAP_RESYNC_FLAGS_OF imap_resync_flags_of(const CACHE_ELEMENT* elt);
void imap_apply_resync_flags(MAIL_STREAM* stream, CACHE_ELEMENT* elt, const IMAP_RESYNC_FLAGS_OF& flags);
// For a flag fetch of sequence: the flags kept from the resynchronisation just made go into
// the cache, and rest names the messages of sequence they did not cover → true; false when
// none were kept (or the set is not plain numbers), and the fetch asks for all. They are used
// once either way.
bool imap_take_resync_flags(MAIL_STREAM* stream, const char* sequence, std::string& rest);
// The bit of the user flag named keyword (compared without regard to case), or 0.
uint32_t imap_user_flag_bit(MAIL_STREAM* stream, const char* keyword);
void imap_read_body_contents(MAIL_STREAM* stream, uint32_t n, BODY** slot, const char* rest,
                             char** cursor, IMAP_REPLY* reply);
void imap_read_body_structure(MAIL_STREAM* stream, BODY* body, char** cursor, IMAP_REPLY* reply,
                              int depth = 0);
PARAMETER* imap_read_body_parameters(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply);
// Skips one token of extension data: a string, a number, NIL, a literal or a
// parenthesised list.
void imap_skip_extension(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply);

// Moves the cursor on to the line after a literal; false when the connection
// failed (the cursor then points at an empty text).
bool imap_next_reply_line(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply);
