// The message list's rows drawn column by column: right-to-left subjects show
// their beginning, rows in any script keep their dates in one column. Judged
// by contrast between two drawings of a row that differ in one text, never by
// the pixels of a font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QtMath>
#include <cstdio>
#include <string>
#include <vector>

#include "mailsession/text_width.h"
#include "resources/icon_ids.h"
#include "shell/app/columns_font.h"
#include "shell/mainwin/list_line.h"
#include "shell/mainwin/list_row_painter.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/screenshot.h"

namespace {

// Both full dates are 19 characters, so a row drawn with one and then the other differs only
// inside the date cell, and every later column keeps its place.
const char* const date_a = "Thu Dec 17 03:15 PM";
const char* const date_b = "Mon Jan 05 11:42 AM";
// Today's time is padded with leading spaces to the same 19 characters; the cell tests expect the
// cell to hold only "09:05 AM" while its column stays 27.
const char* const today = "           09:05 AM";

// The three texts as the session formats them, composed into a row.
DisplayLine row_of(long msgno, const std::string& sender, const std::string& date, const std::string& size,
                   const std::string& subject, bool cached = false) {
  // Holds the number field, formatted as a space, the number left-justified in five places, then a
  // space: 7 characters for 42, 8 for 123456.
  char number[32];
  std::snprintf(number, sizeof number, " %-5ld ", msgno);
  // The third text is one space, the size, two spaces and then the subject; "   4k" is already
  // right-justified in five places, so the subject starts 1 + 5 + 2 = 8 characters after the date
  // cell ends.
  ListLineTexts texts{number + text_column(sender, 18) + " ", date, " " + size + "  " + subject, cached};
  // The flags are the same for every row, so rows differ only in the texts passed.
  return compose_list_line(ListLineFlags{true, false, false, false}, texts, HeaderDecoder());
}

// A cell's begin and length are used as byte positions in the row's UTF-8 text, so this substring
// is exactly what the cell covers.
std::string cell_text(const std::string& row, const ListRowCell& cell) { return row.substr(cell.begin, cell.length); }

// One script's row: a name for SCOPED_TRACE output, and a sender and subject written as UTF-8
// bytes.
struct Sample {
  const char* name;
  std::string sender;
  std::string subject;
};

// Hebrew, Arabic, Japanese, Korean, accented Latin, an emoji and plain Latin.
const std::vector<Sample> samples = {
    {"latin", "Ada Lovelace", "Minutes of the meeting"},
    {"hebrew", "\xd7\x93\xd7\xa0\xd7\x94 \xd7\x9b\xd7\x94\xd7\x9f",
     "\xd7\xa4\xd7\x92\xd7\x99\xd7\xa9\xd7\x94 \xd7\x91\xd7\x99\xd7\x95\xd7\x9d \xd7\xa9\xd7\x9c\xd7\x99\xd7\xa9\xd7\x99 "
     "\xd7\x91\xd7\xa9\xd7\xa2\xd7\x94 10:30"},
    {"arabic", "\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9 \xd8\xb9\xd9\x84\xd9\x8a",
     "\xd8\xa7\xd8\xac\xd8\xaa\xd9\x85\xd8\xa7\xd8\xb9 \xd9\x8a\xd9\x88\xd9\x85 \xd8\xa7\xd9\x84\xd8\xab\xd9\x84\xd8\xa7"
     "\xd8\xab\xd8\xa7\xd8\xa1 2026"},
    {"japanese", "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e\xe3\x81\xa8\xe8\x8a\xb1\xe5\xad\x90",
     "\xe4\xbc\x9a\xe8\xad\xb0\xe8\xb3\x87\xe6\x96\x99\xe3\x81\xae\xe4\xbb\xb6"},
    {"korean", "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98 \xeb\xb6\x80\xec\x9e\xa5", "\xed\x9a\x8c\xec\x9d\x98 \xec\x9e\x90\xeb\xa3\x8c"},
    {"accented", "Zo\xc3\xab \xc5\x81ukasz B\xc3\xa8", "R\xc3\xa9sum\xc3\xa9 \xc3\xa0 relire"},
    {"emoji", "\xf0\x9f\x93\xa7 Mail Robot", "\xf0\x9f\x8e\x89 Party on Friday"},
};

// ---- the columns, without pixels ----

TEST(ListRowCells, EveryScriptPutsEachColumnWhereEveryOtherRowHasIt) {
  // Filled from the first sample; each later sample must report the same columns, whatever its
  // script's byte or display widths.
  std::vector<int> columns;
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    // cached = true is what makes the first cell hold "C"; the next test passes false and expects
    // an empty first cell at the same column.
    const DisplayLine line = row_of(42, s.sender, date_a, "   4k", s.subject, true);
    const std::vector<ListRowCell> cells = list_row_cells(line.text);
    // Cache mark, number, sender, date, size and subject, in that order.
    ASSERT_EQ(cells.size(), 6u) << line.text;
    EXPECT_EQ(cell_text(line.text, cells[0]), "C");
    EXPECT_EQ(cell_text(line.text, cells[1]), "42");
    // text_column pads the sender to 18 columns with spaces; the cell excludes that padding, so
    // the expected text is the padded text cut after its last non-space.
    const std::string padded = text_column(s.sender, 18);
    EXPECT_EQ(cell_text(line.text, cells[2]), padded.substr(0, padded.find_last_not_of(' ') + 1));
    EXPECT_EQ(cell_text(line.text, cells[3]), date_a);
    EXPECT_EQ(cell_text(line.text, cells[4]), "4k");
    EXPECT_EQ(cell_text(line.text, cells[5]), s.subject);
    EXPECT_TRUE(cells[3].right_justified);
    EXPECT_TRUE(cells[4].right_justified);
    EXPECT_FALSE(cells[2].right_justified);
    EXPECT_EQ(cells[5].columns, 0);  // open to the row's end
    std::vector<int> these;
    for (const ListRowCell& c : cells) these.push_back(c.column);
    if (columns.empty()) columns = these;
    EXPECT_EQ(these, columns);
  }
  // Worked from the row: one mark character, then the 7-character number field, puts the sender at
  // 1 + 7 = 8; 18 sender columns plus a space put the date at 27; 19 date characters plus a space
  // put the size at 47; 5 size characters plus two spaces put the subject at 54.
  EXPECT_EQ(columns, (std::vector<int>{0, 2, 8, 27, 47, 54}));
}

// Fields whose text is shorter or longer than usual must keep or shift their columns as the row
// text does.
TEST(ListRowCells, WideNumbersSizesAndTodaysTimesKeepTheirFields) {
  struct Case {
    long msgno;
    const char* date;
    const char* size;
    std::vector<int> columns;
    const char* number;
    const char* date_text;
    const char* size_text;
  };
  // In the second case, the 8-character number field moves the sender, date and size one column
  // right (9, 28, 48), and the 6-character size moves the subject one more (48 + 6 + 2 = 56).
  const std::vector<Case> cases = {
      {7, today, "  .5k", {0, 2, 8, 27, 47, 54}, "7", "09:05 AM", ".5k"},
      {123456, date_b, "12345k", {0, 2, 9, 28, 48, 56}, "123456", date_b, "12345k"},
      {99999, "BAD date in message", "   1k", {0, 2, 8, 27, 47, 54}, "99999", "BAD date in message", "1k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgno);
    const DisplayLine line = row_of(c.msgno, "Grace", c.date, c.size, "Re: figures");
    const std::vector<ListRowCell> cells = list_row_cells(line.text);
    ASSERT_EQ(cells.size(), 6u) << line.text;
    std::vector<int> columns;
    for (const ListRowCell& cell : cells) columns.push_back(cell.column);
    EXPECT_EQ(columns, c.columns);
    // Not cached, so the first cell is empty but still present at column 0, which keeps the later
    // cells' indices fixed.
    EXPECT_EQ(cell_text(line.text, cells[0]), "");
    EXPECT_EQ(cell_text(line.text, cells[1]), c.number);
    EXPECT_EQ(cell_text(line.text, cells[3]), c.date_text);
    EXPECT_EQ(cell_text(line.text, cells[4]), c.size_text);
    EXPECT_EQ(cell_text(line.text, cells[5]), "Re: figures");
  }
}

TEST(ListRowCells, AnyOtherTextIsOneOpenCell) {
  // Cut at 30 bytes: the number field and sender end at 27, so the text stops three characters
  // into the date, and the full layout no longer matches.
  const DisplayLine cut = DisplayLine::make(110, row_of(1, "Grace", date_a, "   4k", "").text.substr(0, 30).c_str());
  // Blank, placeholder, plain, empty and cut texts, and a row with no sender field, each fall back
  // to a single cell.
  for (const std::string& text : {std::string(" "), std::string("*** 3 messages not fetched"), std::string("Hello"),
                                  std::string(""), cut.text, std::string("C 12345 ") + date_a}) {
    const std::vector<ListRowCell> cells = list_row_cells(text);
    ASSERT_EQ(cells.size(), 1u) << text;
    EXPECT_EQ(cells[0].begin, 0u);
    // Even the empty text gets one cell, of length 0.
    EXPECT_EQ(cells[0].length, text.size());
    EXPECT_EQ(cells[0].column, 0);
    EXPECT_EQ(cells[0].columns, 0);
  }
}

// ---- the drawing, judged by contrast ----

class ListRowDrawing : public ::testing::TestWithParam<double> {
 protected:
  // The font is set before showing, and events are processed, so the metrics and geometry that
  // draw() and column_x() read are those of the shown list.
  ListRowDrawing() {
    list.setFont(columns_font());
    list.resize(640, 300);
    list.show();
    QApplication::processEvents();
  }

  // Draws a line as row 0 of the list at the parameter's scale.
  QImage draw(const DisplayLine& line) {
    // Row 0 becomes this line, so the model index (0, 0) used below refers to it.
    list.load_lines({line}, 1);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    // In logical pixels: the full horizontal extent, so nothing of a long subject is clipped by
    // the rect, and row 0's measured height.
    option.rect = QRect(0, 0, list.horizontal_extent(), list.measure_item(0));
    option.state = QStyle::State_Enabled;
    option.font = list.font();
    option.fontMetrics = list.fontMetrics();
    const double scale = GetParam();
    // Sized in device pixels, rounded up; at scale 1.5 a row 641 logical pixels wide gives 962
    // device columns.
    QImage image(qCeil(option.rect.width() * scale), qCeil(option.rect.height() * scale), QImage::Format_ARGB32);
    // With this ratio the painter works in logical coordinates, so a logical x times the scale is
    // the device column the tests compare against.
    image.setDevicePixelRatio(scale);
    // Filled with the same Base colour that ink() treats as background, so every pixel that is not
    // Base was painted by draw_item.
    image.fill(list.palette().color(QPalette::Active, QPalette::Base));
    QPainter painter(&image);
    list.draw_item(&painter, option, list.model()->index(0, 0));
    return image;
  }

  // The first and last device column where the two drawings differ; -1 when none.
  static std::pair<int, int> differ(const QImage& a, const QImage& b) {
    int first = -1, last = -1;
    for (int x = 0; x < std::min(a.width(), b.width()); ++x)
      for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        if (a.pixel(x, y) != b.pixel(x, y)) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return {first, last};
  }

  // The first and last device column from `from` on with anything but the background.
  std::pair<int, int> ink(const QImage& image, int from, int to) const {
    // Opaque, like the fill in draw(), so untouched pixels compare equal to it.
    const QRgb base = list.palette().color(QPalette::Active, QPalette::Base).rgb();
    int first = -1, last = -1;
    for (int x = std::max(0, from); x < std::min(image.width(), to); ++x)
      for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != base) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return {first, last};
  }

  // Where a column starts, in logical pixels from the row's left.
  double column_x(int column) const {
    // For example, column 27 starts at the icon's natural width plus the text gap plus 27
    // character widths of the list's font, matching the fixed columns list_row_cells reports.
    return icon_natural_width(110) + BitmapListBox::text_gap + column * list_column_width(QFontMetricsF(list.font()));
  }

  MsgScrollingList list{nullptr, nullptr, "Message_List"};
};

// The two drawings differ only in their date, so the first differing device column is where the
// date's ink begins; it must be the same for every script of sender and subject.
TEST_P(ListRowDrawing, EveryRowsDateStartsAtTheSameX) {
  const double scale = GetParam();
  std::vector<int> starts;
  for (const Sample& s : samples) {
    const QImage a = draw(row_of(3, s.sender, date_a, "   4k", s.subject));
    const QImage b = draw(row_of(3, s.sender, date_b, "   4k", s.subject));
    const auto [first, last] = differ(a, b);
    ASSERT_GE(first, 0) << s.name;
    starts.push_back(first);
    // Inside the date's own column, well before the size's.
    EXPECT_GE(first, qFloor(column_x(27) * scale) - 1) << s.name;
    // The date's ink must end before the size's column starts.
    EXPECT_LT(last, qCeil(column_x(47) * scale)) << s.name;
  }
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_EQ(starts[i], starts[0]) << samples[i].name << " against " << samples[0].name;
}

// Draws a subject and the same subject with another first character: where
// the drawings differ is where the first character is painted.
struct FirstCharacter {
  const char* name;
  std::string subject;
  std::string other_first;  // replaces the subject's first character
  bool right_to_left;
};

TEST_P(ListRowDrawing, ASubjectsFirstCharacterIsPaintedInsideItsColumnOnItsStartSide) {
  const double scale = GetParam();
  const std::string hebrew = samples[1].subject;  // "פגישה ביום שלישי בשעה 10:30"
  const std::string arabic = samples[2].subject;
  std::string long_hebrew = hebrew;
  while (long_hebrew.size() < 150) long_hebrew += " \xd7\x95\xd7\xa2\xd7\x95\xd7\x93";  // " ועוד"
  const std::vector<FirstCharacter> cases = {
      {"hebrew", hebrew, "\xd7\x91", true},  // פ -> ב
      {"long hebrew", long_hebrew, "\xd7\x91", true},
      {"arabic", arabic, "\xd8\xa8", true},  // ا -> ب
      {"japanese", samples[3].subject, "\xe5\x8d\x94", false},
      {"latin", "Minutes of the meeting", "W", false},
      {"long latin", std::string("Minutes ") + std::string(150, 'x'), "W", false},
  };
  // The subject's column runs from its first fixed column to the list's edge.
  const int column_left = qFloor(column_x(54) * scale);
  // The right bound is the list's visible right edge, rounded up to device pixels.
  const int column_right = qCeil(list.visible_right() * scale);
  for (const FirstCharacter& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte length of the first character in UTF-8: the right-to-left cases start with two-byte
    // letters; otherwise a lead byte with its high bit set is taken as three bytes, as for the
    // Japanese sample, and any other as one ASCII byte. Each length matches its replacement's byte
    // count.
    const size_t first_length = c.right_to_left ? 2 : (c.subject[0] & 0x80 ? 3 : 1);
    const std::string other = c.other_first + c.subject.substr(first_length);
    const QImage drawn = draw(row_of(3, "Grace", date_a, "   4k", c.subject));
    const QImage changed = draw(row_of(3, "Grace", date_a, "   4k", other));
    // Only the first character changed, so the differing columns are where it is painted.
    const auto [first, last] = differ(drawn, changed);
    ASSERT_GE(first, 0) << "the first character is not painted at all";
    EXPECT_GE(first, column_left - 1);
    EXPECT_LE(last, column_right) << "the first character is painted beyond the list's edge";
    // Nothing of the subject lies beyond its first character on its start side.
    const auto [ink_first, ink_last] = ink(drawn, column_left, drawn.width());
    ASSERT_GE(ink_first, 0);
    if (c.right_to_left) {
      // A right-to-left subject starts at its right end: the changed first character must reach,
      // within one column, the rightmost ink, even when a long subject overflows its column.
      EXPECT_GE(last, ink_last - 1) << "ink right of the first character of a right-to-left subject";
    } else {
      // A left-to-right subject starts at its left end: the changed character must begin within
      // one column of the leftmost ink.
      EXPECT_LE(first, ink_first + 1) << "ink left of the first character of a left-to-right subject";
    }
    EXPECT_LE(ink_last, column_right) << "the subject is painted beyond the list's edge";
  }
}

// 1.5 gives fractional device positions, so the rounding in column_x comparisons is exercised as
// well as the plain 1.0 case.
INSTANTIATE_TEST_SUITE_P(Scales, ListRowDrawing, ::testing::Values(1.0, 1.5));

// A list of every script as the mailbox window shows it, with a row selected.
TEST(ListRowDrawingScreenshot, EveryScript) {
  MsgScrollingList list(nullptr, nullptr, "Message_List");
  list.setFont(columns_font());
  list.resize(720, 17 * 10);
  std::vector<DisplayLine> lines;
  long msgno = 1;
  for (const Sample& s : samples) {
    // Odd message numbers get a full date and even ones today's time, so both date shapes appear
    // in one picture.
    lines.push_back(row_of(msgno, s.sender, msgno % 2 ? date_a : today, "   4k", s.subject));
    ++msgno;
  }
  std::string long_hebrew = samples[1].subject;
  while (long_hebrew.size() < 150) long_hebrew += " \xd7\x95\xd7\xa2\xd7\x95\xd7\x93";
  // A long right-to-left subject that overflows the list's width, with a wider size text.
  lines.push_back(row_of(msgno++, samples[1].sender, date_b, " 120k", long_hebrew));
  // A placeholder line, which list_row_cells treats as one open cell.
  lines.push_back(DisplayLine::make(DisplayLine::placeholder_icon, "*** 3 messages not fetched"));
  list.load_lines(lines, static_cast<long>(lines.size()));
  list.show();
  list.setFocus();
  // Row 1 is the Hebrew sample, drawn selected and focused.
  list.setCurrentIndex(list.model()->index(1, 0));
  // A non-empty result means a screenshot was written.
  EXPECT_FALSE(mivo_test::save_screenshot(&list, "message_list_every_script").empty());
}

}  // namespace
