// MIME body structure: Content- fields, body contents with multipart splitting and
// nested messages, body output, preparation for 7-bit and 8-bit transports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct BODY;
struct ENVELOPE;
struct TEXT_SOURCE;

// ---- type and encoding names (process-wide tables that grow at run time) ----

// The name of a type or encoding number; "X-UNKNOWN" for numbers without one.
const char* rfc822_body_type_name(uint16_t type);
const char* rfc822_body_encoding_name(uint16_t encoding);
// The number of an upper-case name; a new name is registered while the table has
// room, else it gets TYPE_OTHER (ENC_OTHER).
uint16_t rfc822_body_type_number(const std::string& name);
uint16_t rfc822_body_encoding_number(const std::string& name);
// Forgets the names registered at run time. For tests.
void rfc822_reset_name_tables();

// The subtype a type implies when none is given.
const char* rfc822_implied_subtype(uint16_t type);

// ---- parsing ----

// Stores one Content- field; name is what follows "Content-", in upper case.
void rfc822_parse_mime_header(BODY* body, const char* name, const char* value);
// Fills sizes, defaults and the nested structure from the bytes left in source.
void rfc822_parse_body_contents(BODY* body, TEXT_SOURCE* source, const char* default_host);

// Parts and messages nested deeper than this are left unparsed, with a complaint.
constexpr int RFC822_MAX_NESTING = 64;

// ---- writing ----

// Output routine: (context, text) → 0 on failure.
typedef int (*rfc822_output_t)(void* context, const char* text);

// Appends the body's Content- lines.
void rfc822_format_body_header(std::string& buffer, const BODY* body);
// Writes the header into work, hands it to output, then writes the body → 1 when
// every output call succeeded.
int rfc822_write_message(std::string& work, ENVELOPE* env, BODY* body, rfc822_output_t output, void* context,
                         bool return_receipt);
int rfc822_write_body(const BODY* body, rfc822_output_t output, void* context);

// Gives every multipart of body a boundary that none of its contents holds.
void rfc822_ensure_boundaries(BODY* body);
// A fresh boundary text.
std::string rfc822_generate_boundary();

// Prepares body for a 7-bit transport (8BIT → quoted-printable, BINARY → base64),
// or for an 8BITMIME transport (BINARY → base64).
void rfc822_encode_body_7bit(ENVELOPE* env, BODY* body);
void rfc822_encode_body_8bitmime(ENVELOPE* env, BODY* body);

// Whether text can cross a transport as it stands: no line over 998 bytes, no
// NUL, and for a 7-bit transport no 8-bit byte.
bool rfc822_text_fits_transport(const char* text, size_t length, bool seven_bit);
// The charset of 8-bit text that is not UTF-8 and names none.
inline constexpr const char* rfc822_default_charset = "iso-8859-1";

// Makes a message that travels as a message/rfc822 part fit the transport by
// encoding its own parts (quoted-printable or base64, their headers saying
// so, and 8-bit text that named no charset naming the one it is in); false,
// leaving message as it was, when that cannot be done (a header line that
// does not fit, an encoding this program cannot undo).
bool rfc822_fit_inner_message(std::string& message, bool seven_bit);

// Copies length bytes of source into the reusable *buffer (of recorded *size);
// *out_length gets the length → the buffer.
char* rfc822_contents_copy(char** buffer, uint32_t* size, uint32_t* out_length, const char* source,
                           uint32_t length, uint16_t encoding);
