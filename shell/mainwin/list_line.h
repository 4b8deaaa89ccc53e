// How a message becomes its row in the message list: which status icon it
// shows and how its text is put together from the session's list-line texts.
// No pixels here, so all of it is tested without a display.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/mainwin/display_line.h"

// What the list needs to know about one message's state.
struct ListLineFlags {
  bool seen = false;
  bool recent = false;
  bool deleted = false;
  bool attachments = false;  // the session says the body is not plain text
};

// Index into the status icon table: 1 recent and unseen, 5 unseen, 9 seen (seen
// wins over recent); +2 with attachments, +1 when deleted. Always 1 to 12.
int list_line_icon_index(const ListLineFlags& flags);

// The bitmap id of a table index (0 to 16: 0..14 give 101..115, 15 gives 117,
// 16 gives 116); an index outside the table gives the placeholder icon 101.
int32_t list_line_icon_for_index(int index);

// The icon of a message in that state.
inline int32_t list_line_icon(const ListLineFlags& flags) {
  return list_line_icon_for_index(list_line_icon_index(flags));
}

// The three texts the session gives for one message, as it formats them.
struct ListLineTexts {
  std::string number_and_sender;  // " %-5d %-18.18s "
  std::string date;
  std::string size_and_subject;   // " %4.0fk  %s"
  bool cached = false;            // the message's text is in the cache
};

// Turns an RFC 2047 header text into display text; the list passes the
// session's decoder. An empty function leaves texts as they are.
using HeaderDecoder = std::function<std::string(const std::string&)>;

// The row of a message: its state icon and the text "C" or " " (the cached
// mark), the decoded number-and-sender text, the date text as it is and the
// decoded size-and-subject text, joined without separators and bounded to the
// row's field on a UTF-8 character boundary. Control characters from the
// server (tabs, line breaks) become blanks so a row stays one line.
DisplayLine compose_list_line(const ListLineFlags& flags, const ListLineTexts& texts,
                              const HeaderDecoder& decode);

// Keeps a text valid UTF-8 for display: a byte that starts no valid character
// (a sender cut in the middle of a character, Latin-1 from an old server)
// becomes '?', and control characters (C0, DEL and C1) become blanks.
std::string list_line_clean_text(const std::string& text);

// One column of a message-list row as the list draws it: the part of the
// row's text it shows (blanks that only pad the column left out), the first
// fixed-pitch column it takes and how many (0 for the last, open to the row's
// end), and whether the text keeps to the column's right edge (numbers that
// were right-justified by padding) or to the start side of its own direction.
struct ListRowCell {
  size_t begin = 0;   // bytes into the row's text
  size_t length = 0;
  int column = 0;
  int columns = 0;
  bool right_justified = false;
};

// The columns of a row made by compose_list_line: cached mark, number, sender,
// date, size and subject. Any other text (placeholders, the runs of unfetched
// messages) is one open cell. Column widths are display columns, so a row of
// wide characters still puts its date where every other row has it.
std::vector<ListRowCell> list_row_cells(std::string_view row);
