/*
 * Turns an open command into a program and its arguments, and renders them for the confirmation
 * box. launch_line_for splits the command with split_command_words and puts the path in at each
 * placeholder via place_path. It appends the path when there are none and marks the line when the
 * program is the copy itself. display_line quotes the words back, for showing only.
 */
#include "msgwindows/attach/attach_open_command.h"

#include <strings.h>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Replaces every placeholder of the copy in word; answers whether there was one.
bool place_path(std::string& word, const std::string& path) {
  bool placed = false;
  for (const char* marker : {"%1", "$file", "$FILE"}) {
    const std::string key = marker;
    size_t at = 0;
    while ((at = word.find(key, at)) != std::string::npos) {
      word.replace(at, key.size(), path);
      // The search resumes after the inserted path, so a path that itself contains the marker is
      // not replaced again.
      at += path.size();
      placed = true;
    }
  }
  return placed;
}

std::string quoted_for_display(const std::string& word) {
  // Empty words, and words holding a blank, a quote, a backslash, '$' or '`', are wrapped in
  // single quotes; an inner single quote becomes '\'' so that it's shows as 'it'\''s'.
  if (!word.empty() && word.find_first_of(" \t\"'\\$`") == std::string::npos) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::vector<std::string> split_command_words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // Inside double quotes a backslash escapes only '"' and '\'; inside single quotes everything
    // is literal until the closing quote.
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i + 1 < command.size() &&
                 (command[i + 1] == '"' || command[i + 1] == '\\')) {
        word += command[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (is_blank(c)) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    // A quote also starts a word, so "" alone yields one empty word.
    in_word = true;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

bool is_unknown_open_method(const std::string& open_command) {
  size_t from = 0, to = open_command.size();
  while (from < to && is_blank(open_command[from])) ++from;
  while (to > from && is_blank(open_command[to - 1])) --to;
  const std::string trimmed = open_command.substr(from, to - from);
  return trimmed.empty() || strcasecmp(trimmed.c_str(), "unknown") == 0;
}

std::optional<LaunchLine> launch_line_for(const std::string& open_command, const std::string& path) {
  std::vector<std::string> words = split_command_words(open_command);
  if (words.empty()) return std::nullopt;
  bool placed = false;
  // Every word is processed, even after a placeholder is found. For example, "viewer --file=%1"
  // gives the single argument "--file=/tmp/x.pdf", while "viewer" alone gives the arguments
  // ["/tmp/x.pdf"].
  for (std::string& word : words) placed = place_path(word, path) || placed;
  if (!placed) words.push_back(path);
  if (words.front().empty()) return std::nullopt;
  LaunchLine line;
  line.program = words.front();
  line.arguments.assign(words.begin() + 1, words.end());
  // For example, a command of just "%1" makes the program the copy's own path.
  line.runs_copy = line.program == path;
  return line;
}

std::string display_line(const LaunchLine& line) {
  std::string out = quoted_for_display(line.program);
  for (const std::string& argument : line.arguments) out += " " + quoted_for_display(argument);
  return out;
}
