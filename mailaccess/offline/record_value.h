// How an argument value is kept on one line of a recording file: "%" becomes
// "%25", CR "%0D" and LF "%0A", so no value can start a further line or record.
// Nothing else is changed, so ordinary values read as they are.
#pragma once
#include <string>
#include <string_view>

// The value as it is written after "type:".
std::string record_encode_value(std::string_view value);
// The value as it was recorded: "%" and two hex digits (either case) stand for
// that byte; any other "%" stays as it stands.
std::string record_decode_value(std::string_view line);
