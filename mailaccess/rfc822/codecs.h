// Transfer-encoding codecs: base64 and quoted-printable.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Each answers a new text from os_alloc (released with os_free), NUL-terminated;
// *len receives the length without the NUL. The decoders answer null on malformed input.
char* rfc822_binary(const void* data, uint32_t size, uint32_t* len);
char* rfc822_base64_decode(const char* text, uint32_t size, uint32_t* len);
char* rfc822_qprint_encode(const void* data, uint32_t size, uint32_t* len);
char* rfc822_qprint_decode(const char* text, uint32_t size, uint32_t* len);

// The same codecs on standard strings; the decoders answer false on malformed input.
std::string rfc822_base64_encode_string(std::string_view data);
bool rfc822_base64_decode_string(std::string_view text, std::string& out);
std::string rfc822_qprint_encode_string(std::string_view data);
bool rfc822_qprint_decode_string(std::string_view text, std::string& out);
