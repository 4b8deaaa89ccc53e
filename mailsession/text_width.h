// How many columns of a fixed-pitch font a UTF-8 text takes: East Asian wide
// and fullwidth characters take two, combining marks none, others one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Columns of the code point c.
int code_point_width(uint32_t c);

// The code point at text[i] and the number of bytes it takes (1 for a byte that
// starts no valid character, which then counts as one column).
uint32_t utf8_code_point_at(std::string_view text, size_t i, size_t* length);

// Columns of the whole text.
size_t display_width(std::string_view text);

// text cut to at most columns columns (never inside a character) and padded
// with blanks to exactly that many: fixed-pitch columns that line up.
std::string text_column(std::string_view text, size_t columns);
