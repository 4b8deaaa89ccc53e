/*
 * Runs a Python one-liner as a child process and collects what it prints. The input is written to
 * a file in a temporary directory and becomes the child's standard input, and standard output is
 * read back through a pipe until end of file. python_map builds on python_filter: it hex-encodes
 * each input on its own line and decodes each output line with to_hex and from_hex, so any bytes
 * survive the line framing.
 */
#include "tests/support/python_filter.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/temp_dir.h"

namespace mivo_test {

std::optional<std::string> python_filter(const std::string& program, const std::string& input) {
  // dir and its input file must outlive the child, which opens the file only after fork; both go
  // away when this function returns.
  TempDir dir("mivo-python");
  const std::string input_path = dir.file("input");
  write_file(input_path, input);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // With standard input fed from a file, the parent only has to drain one pipe, so a large input
    // cannot block against a large output.
    const int in = open(input_path.c_str(), O_RDONLY);
    if (in < 0) _exit(127);
    dup2(in, 0);
    dup2(out[1], 1);
    close(out[0]);
    // After dup2 only fd 1 holds the write end, so the pipe closes when Python exits.
    close(out[1]);
    execl("/usr/bin/python3", "python3", "-c", program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or read would never return 0.
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A signal death or a non-zero exit, including 127 from a failed exec, discards whatever was
  // read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::vector<std::string> python_map(const std::string& program, const std::vector<std::string>& inputs) {
  std::string input;
  for (const std::string& in : inputs) input += to_hex(in) + "\n";
  const std::optional<std::string> output = python_filter(program, input);
  std::vector<std::string> answers;
  if (!output) return answers;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) answers.push_back(from_hex(line));
  // A count mismatch empties the result: 3 inputs and 2 lines give an empty vector, never answers
  // shifted against their inputs.
  if (answers.size() != inputs.size()) answers.clear();
  return answers;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string from_hex(const std::string& hex) {
  // Upper-case digits work because of the |0x20: 'F' becomes 'f', so "FF" and "ff" both decode to
  // byte 255.
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  // An odd trailing digit is dropped: "abc" decodes to the single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return bytes;
}

}  // namespace mivo_test
