#include "shell/mainwin/list_line.h"

#include <algorithm>
#include <array>

#include "mailaccess/os/utf8_text.h"
#include "mailsession/text_width.h"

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
    if (length == 1) {
      // Most of a line: one byte, kept or blanked, without the general append.
      clean += c < 0x20 || c == 0x7F ? ' ' : char(c);
      ++i;
      continue;
    }
    const unsigned char next = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
    const bool c1_control = length == 2 && c == 0xC2 && next < 0xA0;  // U+0080..U+009F
    if (c1_control) {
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

namespace {

// The fields of a composed row after the cached mark and its blank: the
// number padded to five columns, the sender's eighteen, the date's nineteen.
constexpr int number_columns = 5;
constexpr int sender_columns = 18;
constexpr size_t date_bytes = 19;

bool blank(char c) { return c == ' '; }

// A cell of the text from begin to end, its padding blanks left out.
ListRowCell trimmed_cell(std::string_view row, size_t begin, size_t end, int column, int columns,
                         bool right_justified) {
  while (begin < end && blank(row[begin])) ++begin;
  while (end > begin && blank(row[end - 1])) --end;
  return ListRowCell{begin, end - begin, column, columns, right_justified};
}

// The byte after the first `columns` display columns from start, or npos when
// the text ends before them.
size_t after_columns(std::string_view row, size_t start, int columns) {
  int used = 0;
  size_t i = start;
  while (used < columns) {
    if (i >= row.size()) return std::string_view::npos;
    size_t n = 1;
    used += code_point_width(utf8_code_point_at(row, i, &n));
    i += n;
  }
  return used == columns ? i : std::string_view::npos;
}

bool composed_cells(std::string_view row, std::vector<ListRowCell>& cells) {
  if (row.size() < 3 || (row[0] != 'C' && row[0] != ' ') || row[1] != ' ') return false;
  cells.push_back(trimmed_cell(row, 0, 1, 0, 1, false));
  // " %-5ld ": the digits, blanks up to five columns, one blank.
  size_t i = 2;
  while (i < row.size() && row[i] >= '0' && row[i] <= '9') ++i;
  const int digits = static_cast<int>(i - 2);
  if (digits == 0) return false;
  const int number_width = std::max(number_columns, digits);
  const size_t number_end = 2 + static_cast<size_t>(number_width);
  if (number_end + 1 > row.size()) return false;
  for (size_t k = i; k <= number_end; ++k)
    if (!blank(row[k])) return false;
  cells.push_back(trimmed_cell(row, 2, number_end, 2, number_width, false));
  // The sender, cut and padded to its columns, then one blank.
  int column = 2 + number_width + 1;
  const size_t sender_begin = number_end + 1;
  const size_t sender_end = after_columns(row, sender_begin, sender_columns);
  if (sender_end == std::string_view::npos || sender_end >= row.size() || !blank(row[sender_end])) return false;
  cells.push_back(trimmed_cell(row, sender_begin, sender_end, column, sender_columns, false));
  column += sender_columns + 1;
  // The date, today's padded on the left to the same width, then one blank.
  const size_t date_begin = sender_end + 1;
  const size_t date_end = date_begin + date_bytes;
  if (date_end >= row.size() || !blank(row[date_end])) return false;
  for (size_t k = date_begin; k < date_end; ++k)
    if (static_cast<unsigned char>(row[k]) >= 0x80) return false;
  cells.push_back(trimmed_cell(row, date_begin, date_end, column, static_cast<int>(date_bytes), true));
  column += static_cast<int>(date_bytes) + 1;
  // The size right-justified in its field and ending in 'k', two blanks, the subject.
  size_t size_end = date_end + 1;
  while (size_end < row.size() && blank(row[size_end])) ++size_end;
  while (size_end < row.size() && !blank(row[size_end])) ++size_end;
  if (size_end + 2 > row.size() || row[size_end - 1] != 'k' || !blank(row[size_end]) || !blank(row[size_end + 1]))
    return false;
  const int size_width = static_cast<int>(size_end - date_end - 1);
  cells.push_back(trimmed_cell(row, date_end + 1, size_end, column, size_width, true));
  column += size_width + 2;
  cells.push_back(trimmed_cell(row, size_end + 2, row.size(), column, 0, false));
  return true;
}

}  // namespace

std::vector<ListRowCell> list_row_cells(std::string_view row) {
  std::vector<ListRowCell> cells;
  if (composed_cells(row, cells)) return cells;
  cells.assign(1, ListRowCell{0, row.size(), 0, 0, false});
  return cells;
}
