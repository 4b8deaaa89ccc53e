// Writing header texts that are not plain ASCII: parameters in their extended
// form (charset'language'%XX, split into sections on long values) and
// unstructured texts as encoded words. Texts are taken to be UTF-8.
#pragma once
#include <string>
#include <string_view>

// True when text holds a byte of 128 or more or a control character.
bool rfc822_needs_encoding(std::string_view text);

// Appends "; attribute=value" to buffer: the value quoted as needed when it is
// plain ASCII, else in the extended form (and, for NAME, the encoded-word form
// before it, which older readers take).
void rfc822_write_parameter(std::string& buffer, const char* attribute, const char* value);

// text as encoded words (base64 of UTF-8), each word short enough for a line,
// joined by folds; text without 8-bit bytes comes back as it is.
std::string rfc822_encode_words(std::string_view text);
