// UTF-8 texts by characters: where a character starts and ends, cuts that
// never split one, repairs of bytes that are not UTF-8, and case by characters.
// Every helper is locale-independent: the program's own texts, files and
// commands must not change with the user's locale.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The replacement character U+FFFD, for a byte that cannot be read.
inline constexpr const char* utf8_replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 character that starts at text[i] (1 to 4), or 0
// when none does there (a stray continuation byte, an overlong form, a
// surrogate, a sequence cut short, a byte that never starts one).
size_t utf8_char_length(std::string_view text, size_t i);
// The code point of the valid character of length n at text[i].
uint32_t utf8_code_point(std::string_view text, size_t i, size_t n);
// Appends the UTF-8 form of code point c.
void utf8_append(std::string& out, uint32_t c);

// Whether every byte of text belongs to a valid UTF-8 character.
bool utf8_is_valid(std::string_view text);

// The end of the longest prefix of at most max_bytes bytes that ends between
// two characters (a byte that starts no character counts as one of its own).
size_t utf8_cut_bytes(std::string_view text, size_t max_bytes);
// The end of the first max_chars characters, counted as utf8_char_count does.
size_t utf8_cut_chars(std::string_view text, size_t max_chars);
// Characters in text; a byte that starts no valid character counts as one.
size_t utf8_char_count(std::string_view text);

// text with each byte that belongs to no valid character replaced by U+FFFD.
std::string utf8_repaired(std::string_view text);
// Text of no declared set, line by line: a line that holds UTF-8 characters
// beyond ASCII is UTF-8 (a byte that is not gets U+FFFD, as a character cut
// in half does); any other line is read as ISO-8859-1, as older programs wrote.
std::string utf8_or_latin1(std::string_view text);

// Simple (one character to one character) case mapping and folding.
uint32_t utf8_upper_code_point(uint32_t c);
uint32_t utf8_lower_code_point(uint32_t c);
// The one character that c and every other case of it fold to.
uint32_t utf8_fold_code_point(uint32_t c);
// The UTF-8 forms of every character that folds to folded (a folded code
// point): what a case-blind match for it may start with.
std::vector<std::string> utf8_fold_variants(uint32_t folded);
// text upper-cased or lower-cased character by character; bytes that start
// no valid character are kept as they are.
std::string utf8_upper(std::string_view text);
std::string utf8_lower(std::string_view text);
