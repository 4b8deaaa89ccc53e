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

}  // namespace
