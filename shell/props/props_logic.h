// The property sheet's rules that hold no pixels: the MailHost address test,
// the MIME page's row text and its two edits of the table. Qt-free.
#pragma once
#include <cstdint>
#include <string>

#include "shell/app/mime_entry.h"

// True when the text is a dotted IPv4 address as far as the MailHost check
// goes: not empty, no final ".", and its first four non-empty pieces between
// dots all decimal digits (so "10.0.0.1.5" counts, "1.2.3" does not).
bool is_ip_address(const char* text);

// The open method without its directories: the part after the last "/" (or
// "\"), the whole text when it has none.
std::string open_method_tail(const std::string& open_method);
// A list row: "%-29.29s %-19.19s %-19.19s" of type "/" subtype, the open
// method and the extensions, counted in columns of the fixed-pitch list.
std::string mime_row_text(const MimeEntry& entry, const std::string& shown_method);

// Accept Change: the extensions and the open method, each cut to 59 bytes
// between two characters; an empty open method becomes "unknown". Type and
// subtype stay.
void mime_accept_change(MimeEntry& entry, const std::string& extensions, const std::string& open_method);
// New Type: an entry of the lower-cased type and subtype (each cut to the
// field's length), no extensions, open method "unknown".
MimeEntry mime_new_entry(const std::string& type, const std::string& subtype);
// True when the open method means "ask the user" ("unknown", any case).
bool mime_method_unknown(const std::string& open_method);

// An integer field's text as the runtime converts it: leading blanks and a sign,
// then digits; anything else gives 0; out-of-range values are clamped.
int32_t props_integer(const std::string& text);
