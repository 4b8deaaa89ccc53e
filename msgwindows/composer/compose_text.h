// The compose window's text rules, free of any widget: the quoting wrap of
// included text, the rewrap at 80 columns before sending, the character-set
// choice for a body, the "anything typed?" test of closing, the window size
// kept in the settings and the removal of carriage returns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Column the send wrap breaks at.
inline constexpr size_t send_wrap_columns = 80;
// The quoting wrap breaks at 80 less the prefix length, but never below this:
// a very long "IncludedText" must not turn every blank into a line break.
inline constexpr size_t quote_wrap_min_columns = 20;

// The width the quoting wrap uses for a prefix of that length.
size_t quote_wrap_width(size_t prefix_length);

// Wraps text in place for quoting: a blank or tab is the last break point of its
// line (forgotten at every newline); when the column reaches the width and a
// break point exists, the break point becomes a newline; a blank found beyond
// the width becomes a newline itself. Lines without blanks stay whole.
void quote_wrap(std::string& text, size_t width);

// What include_text inserts: CR LF, the prefix, text wrapped for the prefix with
// the prefix after every newline (not after a final one), then CR LF.
std::string quoted_text(const std::string& text, const std::string& prefix);

// Rewraps a body at 80 columns before sending, in place: long lines break at
// their last blank and the remainder joins the next line of the paragraph;
// empty lines, indented lines and lines beginning with prefix stay untouched.
void wrap_80_columns(std::string& text, const std::string& prefix);

// The character-set part of what a body is sent with.
struct BodyCharset {
  int32_t mode = 1;  // 1 US-ASCII, 2 iso-8859-1, 3 ISO-2022-JP
  bool quoted_printable = false;
};
// mode 1 and no quoted-printable unless the text needs encoding; then mode 3
// with the Japanese mode, else (unless the X-Oxa format is on) quoted-printable
// and, when a byte of 128 or more occurs, mode 2.
BodyCharset body_charset(const std::string& body, bool japanese_mode, bool oxa_format);

// Whether closing must ask first: any text in To, Subject, Cc or the body, or in
// Bcc while it is shown.
bool composer_has_text(const std::string& to, const std::string& subject, const std::string& cc,
                       const std::string& bcc, bool bcc_shown, const std::string& body);

// "Send" section of the settings file: the window's outer size.
inline constexpr const char* send_section = "Send";
inline constexpr const char* send_width_key = "SendWidth";
inline constexpr const char* send_height_key = "SendHeight";
inline constexpr int32_t send_default_width = 500;
inline constexpr int32_t send_default_height = 400;
// Smallest size a stored value may give; smaller ones fall back to the default.
inline constexpr int32_t send_min_width = 200;
inline constexpr int32_t send_min_height = 200;
// A stored size: larger than the desktop's or smaller than the minimum gives the default.
int32_t clamp_send_size(int32_t stored, int32_t desktop, int32_t minimum, int32_t fallback);

// Removes every CR in place, keeping the order of the rest and terminating the
// text; answers the number of characters kept (0 for null or empty) and stores
// it in out_length when given.
size_t strip_carriage_returns(char* text, size_t* out_length);
size_t strip_carriage_returns(std::string& text);
