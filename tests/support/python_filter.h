// Runs a Python program of a test as an oracle: input goes to its standard
// input, its standard output comes back.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace mivo_test {

// nullopt when /usr/bin/python3 cannot be run or exits with an error.
std::optional<std::string> python_filter(const std::string& program, const std::string& input);

// Runs a program that reads one hex line per input and prints one hex line per
// answer; answers the decoded lines, empty when Python failed or fell short.
std::vector<std::string> python_map(const std::string& program, const std::vector<std::string>& inputs);

// Hex digits of bytes, and back: lets any bytes travel one per line.
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

}  // namespace mivo_test
