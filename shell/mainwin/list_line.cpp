#include "shell/mainwin/list_line.h"

#include <array>

#include "mailaccess/os/utf8_text.h"

namespace {

// Index -> bitmap: 101..115 in order, then the last two swapped.
constexpr std::array<int32_t, 17> icon_table = {101, 102, 103, 104, 105, 106, 107, 108, 109,
                                                110, 111, 112, 113, 114, 115, 117, 116};

}  // namespace

int list_line_icon_index(const ListLineFlags& flags) {
  int index = 1;  // recent and unseen
  if (flags.seen) {
    index = 9;
  } else if (!flags.recent) {
    index = 5;
  }
  if (flags.attachments) index += 2;
  if (flags.deleted) index += 1;
  return index;
}

int32_t list_line_icon_for_index(int index) {
  if (index < 0 || index >= static_cast<int>(icon_table.size())) return DisplayLine::placeholder_icon;
  return icon_table[static_cast<size_t>(index)];
}

std::string list_line_clean_text(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_char_length(text, i);
    if (length == 0) {
      clean += '?';
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
    const bool c0_control = length == 1 && (c < 0x20 || c == 0x7F);
    const bool c1_control = length == 2 && c == 0xC2 && next < 0xA0;  // U+0080..U+009F
    if (c0_control || c1_control) {
      clean += ' ';
    } else {
      clean.append(text, i, length);
    }
    i += length;
  }
  return clean;
}

DisplayLine compose_list_line(const ListLineFlags& flags, const ListLineTexts& texts,
                              const HeaderDecoder& decode) {
  const auto decoded = [&](const std::string& text) { return decode ? decode(text) : text; };
  std::string text = texts.cached ? "C" : " ";
  text += list_line_clean_text(decoded(texts.number_and_sender));
  text += list_line_clean_text(texts.date);
  text += list_line_clean_text(decoded(texts.size_and_subject));
  return DisplayLine::make(list_line_icon(flags), text.c_str());
}
