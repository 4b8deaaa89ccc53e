// RFC 822 message headers: the writer for outgoing mail and the parser that
// builds an ENVELOPE (and through the MIME parser a BODY).
#pragma once
#include <cstdint>
#include <string>

struct ADDRESS;
struct BODY;
struct ENVELOPE;
struct TEXT_SOURCE;

// Appends the whole header of env (and body's MIME lines), ending with an empty
// line. The Bcc list is never written. Values never carry a line break of their own.
void rfc822_write_header(std::string& buffer, const ENVELOPE* env, const BODY* body, bool return_receipt);
// "%s%s: %s\r\n" ("ReSent-" first when env has a remail header), only when text is present.
void rfc822_write_header_line(std::string& buffer, const char* name, const ENVELOPE* env, const char* text);
// One address header line folded before column 78; nothing when list is empty.
// Group members are not written, only the group's name and its end.
void rfc822_write_address_line(std::string& buffer, const char* name, const ENVELOPE* env, const ADDRESS* list);

// Parses a header of header_size bytes into a new *env; with body given, also
// builds *body, whose contents are parsed from body_text (positioned at the body).
// Addresses without a host get default_host. Complaints go to mm_report at level 3.
void rfc822_parse_message(ENVELOPE** env, BODY** body, const char* header, uint32_t header_size,
                          TEXT_SOURCE* body_text, const char* default_host);
