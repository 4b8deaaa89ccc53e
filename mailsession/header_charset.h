// Header character sets, the encoders for outgoing headers and the tests that
// classify texts and attachment data. The session's own operations on these are
// members of MailSession; this holds the values and free functions they share.
#pragma once
#include <cstddef>
#include <string>

// The application's fixed header coding: the desktop's own character set.
// Words of this set are decoded for display as they are, words of other sets
// are converted into it, and outgoing header texts are encoded in it (Q form).
inline constexpr const char* default_header_charset = "utf-8";
inline constexpr int default_header_mode = 1;
inline constexpr bool default_header_decoding = true;

// True when data holds a control character other than TAB, LF, form feed and
// CR, a DEL, or a byte of 128 or more; count (when given) receives the number of
// bytes of 128 or more.
bool count_8bit(const char* data, size_t length, size_t* count);

// Quoted-printable encoding with soft breaks before column 76; out_length (when
// given) receives the result's length.
std::string qp_encode(const char* data, size_t length, size_t* out_length);

// Turns every control character (C0 and DEL) into a blank, in place: decoded or
// carried-over header text must never add a line or cut the header short.
void blank_control_chars(std::string& text);
void blank_control_chars(char* text);

// A personal name as one quoted string for an address line: control characters
// become blanks, and quotes and backslashes are escaped so that the name can
// never end early and add a recipient.
std::string quote_personal_name(const char* name);
