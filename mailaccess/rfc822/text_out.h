// Small helpers shared by the message parsers and writers of this folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// A new NUL-terminated copy of text from os_alloc; *len (when given) gets its length.
char* rfc822_new_text(std::string_view text, uint32_t* len = nullptr);

// Ends the program through the library's fatal path.
[[noreturn]] void rfc822_fatal(const char* text);

// Reports a complaint through mm_report.
void rfc822_report(const std::string& text, long level);

// printf-style formatting into a string of any length.
std::string rfc822_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Upper-case ASCII copy.
std::string rfc822_upper(std::string_view text);

// Whether text begins with prefix, ignoring ASCII case.
bool rfc822_starts_with_nocase(std::string_view text, std::string_view prefix);

// text with every CR and LF turned into a blank, so that a value written into a
// header line can never start a line of its own; a fold (CR LF followed by a
// blank or tab) continues the line and is kept.
std::string rfc822_header_safe(std::string_view text);
