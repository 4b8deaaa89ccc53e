// Encoded words (=?charset?Q|B?text?=) and extended parameter values
// (charset'language'%XX, continued name*0*, name*1...), decoded into one
// character set.
#pragma once
#include <string>
#include <string_view>

struct PARAMETER;

// Converts bytes from one character set into another → false when either set
// is unknown or the bytes do not convert (bytes are then unchanged).
bool rfc822_convert_charset(const char* from, const char* to, std::string& bytes);

// Text declared in charset (null or empty when nothing declares one) as valid
// UTF-8, for the windows: a known set is converted; undeclared or US-ASCII
// text is read as utf8_or_latin1 reads it (a line without UTF-8 in it as
// ISO-8859-1); text of UTF-8 or of a set the converter does not know keeps its
// UTF-8 and gets U+FFFD for each byte that cannot be read.
std::string rfc822_text_in_utf8(std::string_view bytes, const char* charset);

// text with every well-formed encoded word decoded into charset; a word of an
// unknown set, or one that does not convert, stays as written. Blanks (and a
// fold) between two decoded words are dropped. Decoded control characters
// become blanks, so a word never adds a line or cuts the text short.
std::string rfc822_decode_words(const char* text, const char* charset);

// Joins the extended forms of each parameter of list into one plain parameter
// with its value in UTF-8 (RFC 2231 continuations and charsets; encoded words
// in a quoted value, as older programs write names). Plain values that need no
// decoding are left as they are.
void rfc822_decode_parameters(PARAMETER** list);

// The value of the first parameter called attribute (any case), or null.
const char* rfc822_parameter_value(const PARAMETER* list, const char* attribute);
