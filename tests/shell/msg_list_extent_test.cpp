// The message list's horizontal extent: every row can be scrolled into view
// whole, whichever row is the longest and wherever it stands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <string>
#include <vector>

#include "resources/icon_ids.h"
#include "shell/mainwin/display_line.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/screenshot.h"

namespace {

// The widest the list can be scrolled to show, in pixels.
int reach(MsgScrollingList& list) { return list.horizontalScrollBar()->maximum() + list.viewport()->width(); }

// What a row needs at the least: its icon and its text in the list's font.
int needed(const MsgScrollingList& list, const DisplayLine& line) {
  return icon_pixmap(line.icon).width() + list.fontMetrics().horizontalAdvance(QString::fromStdString(line.text));
}

class MessageListExtent : public ::testing::Test {
 protected:
  MessageListExtent() {
    list.resize(400, 200);
    list.show();
  }
  void settle() { QApplication::processEvents(); }

  MsgScrollingList list{nullptr, nullptr, "Message_List"};
  const DisplayLine long_line = DisplayLine::make(102, std::string(200, 'W').c_str());
  const DisplayLine short_line = DisplayLine::make(102, "short");
};

TEST_F(MessageListExtent, ALongRowAboveShortOnesCanBeScrolledIntoView) {
  ASSERT_GT(needed(list, long_line), MsgScrollingList::minimum_extent);
  list.load_lines({long_line, short_line, short_line}, 3);
  settle();
  EXPECT_GE(reach(list), needed(list, long_line));
  list.horizontalScrollBar()->setValue(list.horizontalScrollBar()->maximum());
  EXPECT_FALSE(mivo_test::save_screenshot(&list, "message_list_scrolled_right").empty());
}

TEST_F(MessageListExtent, ShortRowsStillGiveTheListItsLeastExtent) {
  list.load_lines({short_line, short_line}, 2);
  settle();
  EXPECT_GE(reach(list), MsgScrollingList::minimum_extent);
  EXPECT_LT(reach(list), needed(list, long_line));
}

TEST_F(MessageListExtent, AFetchedHeaderThatWidensAnInnerRowWidensTheExtent) {
  // Placeholder rows first, as a big mailbox is listed; then a header comes in
  // for a row in the middle, which is repainted without a new layout.
  list.load_lines({DisplayLine(), DisplayLine(), DisplayLine()}, 3);
  settle();
  list.replace_rows({1}, {long_line});
  settle();
  EXPECT_GE(reach(list), needed(list, long_line));
  // Emptied, the list starts from its least extent again.
  list.load_lines({short_line}, 1);
  settle();
  EXPECT_LT(reach(list), needed(list, long_line));
}

TEST_F(MessageListExtent, ALongRowFarBelowTheScreenWidensTheExtentBeforeItIsDrawn) {
  // A big mailbox: placeholder rows, the newest at the bottom fetched. Rows
  // that cannot pass the extent are not measured, and this one can.
  std::vector<DisplayLine> lines(5000, DisplayLine());
  lines.push_back(long_line);
  lines.push_back(short_line);
  list.load_lines(lines, static_cast<long>(lines.size()));
  list.scrollToTop();
  settle();
  EXPECT_GE(reach(list), needed(list, long_line));
}

TEST_F(MessageListExtent, AWideRowInAnotherScriptIsMeasuredWhateverItsLength) {
  // Fewer characters than an ASCII row past the least extent needs, each drawn
  // wide (from whichever font has them): only its measured width counts.
  std::string wide;
  while (wide.size() + 3 <= DisplayLine::max_text) wide += "\xef\xbc\xb7";  // U+FF37, a fullwidth W
  const DisplayLine wide_line = DisplayLine::make(102, wide.c_str());
  list.load_lines({short_line, DisplayLine(), short_line}, 3);
  settle();
  list.replace_rows({1}, {wide_line});
  settle();
  EXPECT_GE(reach(list), needed(list, wide_line));
  EXPECT_GE(reach(list), MsgScrollingList::minimum_extent);
}

// The bound that spares shaping a row never falls short of its measured width,
// in any font the list may have; text in other scripts gets none and is measured.
TEST_F(MessageListExtent, TheWidthBoundOfAnAsciiRowIsNeverBelowItsWidth) {
  std::string printable;
  for (char c = 0x20; c < 0x7f; ++c) printable += c;
  QFont courier("Courier", 10);
  courier.setStyleHint(QFont::TypeWriter);
  QFont bold = list.font();
  bold.setBold(true);
  QFont italic = courier;
  italic.setItalic(true);
  for (const QFont& font : {list.font(), courier, bold, italic}) {
    list.setFont(font);
    for (const std::string& text : {printable, std::string(200, 'W'), std::string(200, '@'), std::string(200, ' ') + "x",
                                    std::string("Re: AV To Wa fi ff LT"), std::string("1234567890 Jan 01 12:00 AM")}) {
      const QString row = QString::fromStdString(text);
      int bound = 0;
      ASSERT_TRUE(list.row_width_bound(row, 110, &bound)) << text;
      EXPECT_GE(bound, list.row_width(row, 110)) << qPrintable(font.family()) << ": " << text;
    }
  }
  int bound = 0;
  EXPECT_FALSE(list.row_width_bound(QString::fromUtf8("M\xc3\xbcller"), 110, &bound));
  EXPECT_FALSE(list.row_width_bound(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), 110, &bound));
  EXPECT_FALSE(list.row_width_bound(QString::fromUtf8("a\tb"), 110, &bound));
}

TEST_F(MessageListExtent, ANewFontMeasuresTheRowsAgain) {
  list.load_lines({short_line, long_line, short_line}, 3);
  settle();
  QFont larger = list.font();
  larger.setPointSizeF(larger.pointSizeF() * 2);
  list.setFont(larger);
  settle();
  EXPECT_GE(reach(list), needed(list, long_line));
}

}  // namespace
