// Building outgoing mail: what a compose window hands to the session for
// sending, and the text helpers the building uses. MailSession::send (declared
// with the session) turns the composer's fields into the library's ENVELOPE and
// BODY and hands them to MailSession::deliver (delivery.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct BODY;

// The send options a compose window fills in.
struct SendOptions {
  // 1 the text is plain US-ASCII; 2 it holds bytes of 128 or more (sent as
  // "iso-8859-1"); 3 is kept for an ISO-2022-JP mode that no setting selects.
  int32_t mode = 1;
  bool quoted_printable = false;   // the text is sent QUOTED-PRINTABLE
  bool attachment_format = false;  // sent in the X-Oxa attachment format instead of MIME
  bool return_receipt = false;     // a return receipt is asked for
};

// The version word in every Message-ID this program makes.
inline constexpr const char* outgoing_version_word = "Mivo2.0.6";
// The boundary prefix of nested multipart attachments.
inline constexpr const char* nested_boundary_prefix = "lentolino-mp-";

// LF to CR LF: every LF not already after a CR becomes CR LF, and a line that
// begins "From " (the first included) gets ">" in front. out is replaced by the
// result; answers its length. Never reads past length, never writes past out.
size_t to_crlf_escape_from(std::string& out, const char* text, size_t length);

// True when the host's first four parts between dots are all digits; false for a
// host ending in "." or with fewer than four parts.
bool is_numeric_host(const char* host);

// When the application has no user name, "myusername" becomes it (and is put in
// out); answers true when it was set. out gets the user name in either case.
bool default_user_name(std::string& out);

// Appends a parameter (copies of both texts) at the end of the body's list.
void add_body_parameter(BODY* body, const char* attribute, const char* value);

// A quoted string for a header's display name: in double quotes, with "\" and
// "\"" escaped and CR, LF and other control characters left out. An absent
// name gives "\"\"".
std::string quoted_display_name(const char* name);

// A new boundary for one nested multipart: the prefix, the nesting number and a
// random word, so that no two messages share one and nobody can predict it.
std::string make_nested_boundary(int number);
// True when no line of text (of length bytes) begins with "--" and the boundary.
bool boundary_is_free(const char* text, size_t length, const std::string& boundary);

// The host of a server as the settings name it, "host[:port][/option...]" or
// "[address]:port": the text before the port and the options.
std::string server_host_name(const std::string& server);

// A Message-ID "<Mivo2.0.6.TIME.RANDOM.USER@HOST>" ("@[HOST]>" for a numeric
// host); the random part differs between two runs within one second.
std::string make_message_id(const char* user, const char* host);

// A value of the process's generator (0 to 2^31 - 1), seeded from the system's
// entropy source once per process.
int outgoing_random_value();

// The charset an 8-bit text is sent in: "utf-8" when the bytes are valid UTF-8
// (the desktop's own form of text), else "iso-8859-1".
const char* eight_bit_charset(const char* data, size_t length);

// True when a text can only travel quoted-printable: a line longer than 998
// bytes (relays refuse to pass it on), a CR that ends no line, or a NUL.
bool needs_transport_encoding(const char* data, size_t length);
