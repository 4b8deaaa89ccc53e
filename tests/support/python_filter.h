// Runs a Python program of a test as an oracle: input goes to its standard
// input, its standard output comes back.
#pragma once
#include <optional>
#include <string>

namespace mivo_test {

// nullopt when /usr/bin/python3 cannot be run or exits with an error.
std::optional<std::string> python_filter(const std::string& program, const std::string& input);

// Hex digits of bytes, and back: lets any bytes travel one per line.
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

}  // namespace mivo_test
