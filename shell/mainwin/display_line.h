// One row of a message list: the icon drawn before the text, and the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A plain value, copied freely. The text never holds more than max_text bytes
// and is always cut on a UTF-8 character boundary, so a row never shows half a
// character whatever the server sent.
struct DisplayLine {
  // The longest text a row holds, in bytes.
  static constexpr size_t max_text = 255;
  // Icon of a row whose message header has not been fetched yet.
  static constexpr int32_t placeholder_icon = 101;

  int32_t icon = placeholder_icon;
  std::string text = " ";

  // The placeholder line {101, " "}.
  DisplayLine() = default;

  // Sets the icon and, when text is not null, the text (bounded as above).
  void set(int32_t new_icon, const char* new_text);

  // The placeholder line with the icon replaced and, when given, the text copied.
  static DisplayLine make(int32_t icon, const char* text);

  // The first line's icon with the first text followed by the second, bounded.
  static DisplayLine concat(const DisplayLine& first, const DisplayLine& second);

  // Every part of the program tests for a header that is not fetched by the icon alone.
  bool is_placeholder() const { return icon == placeholder_icon; }

  bool operator==(const DisplayLine&) const = default;
};

// The longest prefix of text that holds at most max_bytes bytes and ends on a
// UTF-8 character boundary (a continuation byte never starts the cut-off part).
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);
