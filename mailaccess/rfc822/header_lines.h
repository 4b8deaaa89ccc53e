// Reading a header one logical (unfolded) line at a time.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Reads the line at *position into line: tabs become blanks, a line break followed by
// a blank or tab joins the next line (the break is dropped), a CR LF pair or a lone LF
// ends the line. Answers false at the end of the header or at its empty line, leaving
// *position at that empty line.
bool rfc822_next_header_line(std::string_view header, std::size_t* position, std::string& line);

// The header block with every fold undone: a line break (CR LF, LF or a lone
// CR) followed by a blank or tab is removed, the blank kept. Other line breaks
// stay as they are, so each field is one line.
std::string rfc822_unfold_header(std::string_view header);

// Past the empty line that ends a header (LF, CR LF or a lone CR), when *position is at one.
void rfc822_skip_empty_line(std::string_view header, std::size_t* position);

// Splits "Name: value": the name (ended by the colon or, when first_blank_ends
// is set, by a blank too), upper-cased and with trailing blanks removed, and the value
// after the colon and its blanks. False for a line without a colon.
bool rfc822_split_field(const std::string& line, bool first_blank_ends, std::string& name, std::string& value);
