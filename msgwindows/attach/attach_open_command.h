// From an attachment's open command to the program that is started: the
// command is split into words as a shell would quote them (but no shell ever
// sees it), and the copy's path goes in as one whole argument where the
// command says "%1" or "$file" ("$FILE"), or at the end when it says neither.
// The open command itself is never changed. Nothing here needs a window.
#pragma once
#include <optional>
#include <string>
#include <vector>

struct LaunchLine {
  std::string program;
  std::vector<std::string> arguments;
  // The program is the copy itself: the attachment would be run.
  bool runs_copy = false;
};

// The words of a command: blanks separate them, '...' and "..." quote, a
// backslash outside single quotes takes the next character as it is.
std::vector<std::string> split_command_words(const std::string& command);

// True for an empty command or "unknown" in any case.
bool is_unknown_open_method(const std::string& open_command);

// The program and arguments that open path; nullopt when the command names no program.
std::optional<LaunchLine> launch_line_for(const std::string& open_command, const std::string& path);

// The program and its arguments as the user is shown them before they run:
// words holding blanks or quotes are quoted.
std::string display_line(const LaunchLine& line);
