// Modified UTF-7, the form IMAP servers know mailbox names by: printable ASCII
// stands for itself ("&" is "&-"), every other character goes as UTF-16 in a
// base64 run ("," for "/", no padding) between "&" and "-".
//
// Only the one canonical spelling of a name is taken: a decoded name encodes
// back to exactly the bytes it came from, so the server always gets the name
// it listed.
#pragma once
#include <string>
#include <string_view>

// The UTF-8 name in modified UTF-7 → false (out unchanged) when name is not
// valid UTF-8 or holds a NUL.
bool mutf7_encode(std::string_view name, std::string* out);

// The modified UTF-7 name in UTF-8 → false (out unchanged) when it is not
// canonical modified UTF-7: a byte outside printable ASCII, a run not ended
// by "-", a run that only restarts the one before it ("-&"), a base64 run
// holding printable ASCII, bits left over, a lone surrogate, or a NUL.
bool mutf7_decode(std::string_view wire, std::string* out);
