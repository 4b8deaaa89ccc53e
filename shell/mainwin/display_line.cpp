/*
 * Cuts row text to at most max_text bytes without splitting a UTF-8 character; set, make and
 * concat all bound their text through utf8_prefix.
 */
#include "shell/mainwin/display_line.h"

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] exists because the size exceeds max_bytes. For example, "abé" with max 3 has a
  // continuation byte at index 3, so the cut falls back to 2.
  size_t cut = max_bytes;
  // Step back over continuation bytes (10xxxxxx) so the cut starts a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void DisplayLine::set(int32_t new_icon, const char* new_text) {
  icon = new_icon;
  // A null text keeps the previous text.
  if (new_text) text = std::string(utf8_prefix(new_text, max_text));
}

DisplayLine DisplayLine::make(int32_t icon, const char* text) {
  DisplayLine line;
  line.set(icon, text);
  return line;
}

DisplayLine DisplayLine::concat(const DisplayLine& first, const DisplayLine& second) {
  DisplayLine line;
  line.icon = first.icon;
  line.text = first.text;
  line.text += second.text;
  line.text = std::string(utf8_prefix(line.text, max_text));
  return line;
}
