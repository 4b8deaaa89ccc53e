// The bitmap list box drawn offscreen: rows, icons, selection, focus frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include "resources/cursors.h"
#include "resources/icon_ids.h"
#include "shell/mainwin/bitmap_list_box.h"
#include "shell/mainwin/list_line.h"
#include "tests/gui_support/screenshot.h"

namespace {

// Every picture the windows use, with its natural size.
struct Picture {
  int32_t id;
  int width;
  int height;
};
const std::vector<Picture> all_pictures = [] {
  std::vector<Picture> pictures = {{icon_id::application, 32, 32},
                                   {icon_id::attach_mail, 32, 32},
                                   {icon_id::attach_other, 32, 32},
                                   {icon_id::overlay_on_server, 32, 32},
                                   {icon_id::overlay_not_here, 32, 32},
                                   {icon_id::busy_cursor_1, 32, 32},
                                   {icon_id::busy_cursor_2, 32, 32}};
  for (int32_t id = 101; id <= 113; ++id) pictures.push_back({id, 30, 17});
  for (int32_t id : {icon_id::tool_previous, icon_id::tool_next, icon_id::tool_delete, icon_id::tool_delete_next,
                     icon_id::tool_undelete, icon_id::tool_mailboxes, icon_id::tool_search, icon_id::tool_views,
                     icon_id::tool_reply})
    pictures.push_back({id, 16, 15});
  return pictures;
}();

int opaque_pixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
  return count;
}

TEST(Icons, EveryPictureLoadsAtItsSizeAndIsDrawn) {
  for (const Picture& picture : all_pictures) {
    const QPixmap pixmap = icon_pixmap(picture.id);
    ASSERT_FALSE(pixmap.isNull()) << picture.id << " " << icon_resource_path(picture.id).toStdString();
    EXPECT_EQ(pixmap.width(), picture.width) << picture.id;
    EXPECT_EQ(pixmap.height(), picture.height) << picture.id;
    // Not blank, not a filled box: some of it is drawn, some transparent.
    const int opaque = opaque_pixels(pixmap.toImage());
    EXPECT_GT(opaque, picture.width * picture.height / 20) << picture.id;
    EXPECT_LT(opaque, picture.width * picture.height) << picture.id;
    // Toolbars and windows ask for other sizes: drawn there too.
    const QPixmap scaled = icon_of(picture.id).pixmap(QSize(24, 24));
    ASSERT_FALSE(scaled.isNull()) << picture.id;
    EXPECT_GT(opaque_pixels(scaled.toImage()), 24 * 24 / 30) << picture.id;
  }
  // The unused table entries and unknown ids are blank.
  for (int32_t id : {114, 115, 116, 117, 0, 99, 4242}) EXPECT_TRUE(icon_pixmap(id).isNull()) << id;
  EXPECT_TRUE(icon_of(4242).isNull());
}

TEST(Icons, ListBitmapsOfDifferentStatesDiffer) {
  std::vector<QImage> images;
  for (int32_t id = 101; id <= 113; ++id) images.push_back(icon_pixmap(id).toImage());
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t j = i + 1; j < images.size(); ++j) EXPECT_NE(images[i], images[j]) << 101 + i << " vs " << 101 + j;
}

TEST(Icons, BusyCursorsAreTwoDifferentFrames) {
  const QCursor first = busy_cursor(icon_id::busy_cursor_1);
  const QCursor second = busy_cursor(icon_id::busy_cursor_2);
  ASSERT_EQ(first.shape(), Qt::BitmapCursor);
  ASSERT_EQ(second.shape(), Qt::BitmapCursor);
  EXPECT_NE(first.pixmap().toImage(), second.pixmap().toImage());
  EXPECT_EQ(first.hotSpot(), QPoint(16, 16));
  EXPECT_EQ(busy_cursor(12345).shape(), Qt::WaitCursor);
}

// A sheet of every picture, enlarged, so a reviewer can judge them.
TEST(Icons, SheetScreenshot) {
  const int cell = 120;
  const int columns = 6;
  // Two more cells: attachment icons with their overlays, as the panes draw them.
  const int rows = (static_cast<int>(all_pictures.size()) + 2 + columns - 1) / columns;
  QWidget sheet;
  sheet.resize(columns * cell, rows * cell);
  QPixmap canvas(sheet.size());
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  for (size_t i = 0; i < all_pictures.size(); ++i) {
    const Picture& picture = all_pictures[i];
    const int x = static_cast<int>(i % columns) * cell;
    const int y = static_cast<int>(i / columns) * cell;
    const int scale = picture.width <= 16 ? 5 : picture.width <= 30 ? 3 : 3;
    painter.drawPixmap(x + 4, y + 4, icon_pixmap(picture.id, picture.width * scale, picture.height * scale));
    painter.drawPixmap(x + 4, y + cell - 40, icon_pixmap(picture.id));
    painter.drawText(x + 50, y + cell - 20, QString::number(picture.id));
  }
  const std::pair<int32_t, int32_t> overlaid[] = {{icon_id::attach_mail, icon_id::overlay_on_server},
                                                  {icon_id::attach_other, icon_id::overlay_not_here}};
  for (size_t k = 0; k < 2; ++k) {
    const size_t i = all_pictures.size() + k;
    const int x = static_cast<int>(i % columns) * cell;
    const int y = static_cast<int>(i / columns) * cell;
    for (const int32_t id : {overlaid[k].first, overlaid[k].second}) {
      painter.drawPixmap(x + 4, y + 4, icon_pixmap(id, 96, 96));
      painter.drawPixmap(x + 4, y + cell - 40, icon_pixmap(id));
    }
    painter.drawText(x + 50, y + cell - 20, QStringLiteral("%1+%2").arg(overlaid[k].first).arg(overlaid[k].second));
  }
  painter.end();
  auto* label = new QLabel(&sheet);
  label->setPixmap(canvas);
  label->resize(canvas.size());
  EXPECT_FALSE(mivo_test::save_screenshot(&sheet, "icon_sheet").empty());
}

// The toolbar buttons as the mailbox window shows them.
TEST(Icons, ToolbarScreenshot) {
  QMainWindow window;
  QToolBar* bar = window.addToolBar("tools");
  for (int32_t id : {icon_id::tool_previous, icon_id::tool_next, icon_id::tool_delete, icon_id::tool_delete_next,
                     icon_id::tool_undelete, icon_id::tool_reply, icon_id::tool_search, icon_id::tool_views,
                     icon_id::tool_mailboxes}) {
    bar->addAction(icon_of(id), QString::number(id));
  }
  QAction* disabled = bar->addAction(icon_of(icon_id::tool_delete), "disabled");
  disabled->setEnabled(false);
  window.setWindowIcon(icon_of(icon_id::application));
  window.resize(360, 60);
  window.show();
  EXPECT_FALSE(mivo_test::save_screenshot(&window, "icon_toolbar").empty());
}

class BitmapListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.resize(560, 17 * 16 + 8);
    list.setFont(QFont("Courier", 10));
  }
  BitmapListBox list;
};

TEST_F(BitmapListBoxTest, AddInsertReplaceDelete) {
  EXPECT_EQ(list.add_item("first", 110), 0);
  EXPECT_EQ(list.add_item(nullptr, 102), 1);
  EXPECT_EQ(list.insert_item(1, DisplayLine::make(104, "middle")), 1);
  EXPECT_EQ(list.insert_item(-1, DisplayLine()), 3);
  EXPECT_EQ(list.count(), 4);
  EXPECT_EQ(list.item_text(1), "middle");
  EXPECT_EQ(list.item_bitmap(2), 102);
  EXPECT_EQ(list.item_text(2), "");
  EXPECT_EQ(list.item_text(3), " ");
  EXPECT_EQ(list.item_bitmap(3), 101);
  // A row beyond the end is refused and leaves nothing behind.
  EXPECT_EQ(list.insert_item(9, DisplayLine::make(110, "x")), -1);
  EXPECT_EQ(list.count(), 4);
  EXPECT_TRUE(list.replace_item(0, DisplayLine::make(111, "first, deleted")));
  EXPECT_EQ(list.item_bitmap(0), 111);
  EXPECT_FALSE(list.replace_item(4, DisplayLine()));
  EXPECT_TRUE(list.delete_item(1));
  EXPECT_FALSE(list.delete_item(3));
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.item_text(1), "");
  list.reset_content();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.item_text(0), "");
  EXPECT_EQ(list.item_bitmap(0), 0);
}

TEST_F(BitmapListBoxTest, RowHeightComesFromTheIcon) {
  list.setFont(QFont("Courier", 7));
  list.add_item("x", 110);
  EXPECT_EQ(list.measure_item(0), std::max(17, list.fontMetrics().height() + 2));
  EXPECT_EQ(list.measure_item(5), BitmapListBox::empty_row_height);
  // A large font is never clipped by the icon height.
  list.setFont(QFont("Courier", 24));
  EXPECT_GE(list.measure_item(0), list.fontMetrics().height());
}

// Draws one row into an image and answers it.
QImage draw_row(BitmapListBox& list, int row, QStyle::State state) {
  QStyleOptionViewItem option;
  option.initFrom(&list);
  option.rect = QRect(0, 0, 400, list.measure_item(row));
  option.state = state;
  option.font = list.font();
  option.fontMetrics = list.fontMetrics();
  QImage image(400, option.rect.height(), QImage::Format_ARGB32);
  image.fill(Qt::magenta);
  QPainter painter(&image);
  list.draw_item(&painter, option, list.model()->index(row, 0));
  return image;
}

TEST_F(BitmapListBoxTest, DrawsBackgroundIconAndText) {
  list.add_item("Hello", 110);
  const QPalette palette = list.palette();
  const QImage plain = draw_row(list, 0, QStyle::State_Enabled);
  // Background filled everywhere the icon is not (no magenta left).
  EXPECT_EQ(plain.pixelColor(399, 0), palette.color(QPalette::Active, QPalette::Base));
  EXPECT_EQ(plain.pixelColor(0, 0).rgb(), palette.color(QPalette::Active, QPalette::Base).rgb());
  // The icon is drawn at the top left, the text starts 5 pixels right of it.
  const QImage icon = icon_pixmap(110).toImage();
  bool icon_drawn = false;
  for (int x = 0; x < 30; ++x)
    icon_drawn |= plain.pixelColor(x, 8) != palette.color(QPalette::Active, QPalette::Base);
  EXPECT_TRUE(icon_drawn);
  // Text pixels are told by contrast: anti-aliased strokes of whatever font the
  // machine has never need to reach the exact text colour, only come nearer to
  // it than to the background.
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor ink = palette.color(QPalette::Active, QPalette::Text);
  const auto nearer_ink = [&](const QColor& c) {
    const auto distance = [&c](const QColor& to) {
      return std::abs(c.red() - to.red()) + std::abs(c.green() - to.green()) + std::abs(c.blue() - to.blue());
    };
    return distance(ink) < distance(base);
  };
  bool text_before_gap = false, text_after_gap = false;
  for (int y = 0; y < plain.height(); ++y) {
    for (int x = 30; x < 35; ++x) text_before_gap |= plain.pixelColor(x, y) != base;
    for (int x = 35; x < 90; ++x) text_after_gap |= nearer_ink(plain.pixelColor(x, y));
  }
  EXPECT_FALSE(text_before_gap);
  EXPECT_TRUE(text_after_gap);
  // Selected: the highlight colour behind everything.
  const QImage selected = draw_row(list, 0, QStyle::State_Enabled | QStyle::State_Selected);
  EXPECT_EQ(selected.pixelColor(399, 0).rgb(), palette.color(QPalette::Active, QPalette::Highlight).rgb());
}

// On a high-density screen the icon is drawn at full resolution and the text
// still starts 5 logical pixels right of it.
TEST_F(BitmapListBoxTest, DrawsSharpOnHighDensityScreens) {
  list.add_item("Hello", 110);
  QStyleOptionViewItem option;
  option.initFrom(&list);
  option.rect = QRect(0, 0, 200, list.measure_item(0));
  option.state = QStyle::State_Enabled;
  option.font = list.font();
  option.fontMetrics = list.fontMetrics();
  QImage image(400, option.rect.height() * 2, QImage::Format_ARGB32);
  image.setDevicePixelRatio(2.0);
  QPainter painter(&image);
  list.draw_item(&painter, option, list.model()->index(0, 0));
  painter.end();
  const QImage sharp = icon_pixmap(110, 60, 34).toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor base = list.palette().color(QPalette::Active, QPalette::Base);
  int same = 0, drawn = 0;
  for (int y = 0; y < 34; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (qAlpha(sharp.pixel(x, y)) < 255) continue;
      ++drawn;
      same += image.pixel(x, y) == sharp.pixel(x, y);
    }
  }
  EXPECT_GT(drawn, 200);
  EXPECT_EQ(same, drawn) << "the icon was scaled up instead of drawn at full resolution";
  for (int y = 0; y < image.height(); ++y)
    for (int x = 60; x < 70; ++x) ASSERT_EQ(image.pixelColor(x, y).rgb(), base.rgb()) << x << "," << y;
}

TEST_F(BitmapListBoxTest, InvalidRowDrawsNothing) {
  QStyleOptionViewItem option;
  option.initFrom(&list);
  option.rect = QRect(0, 0, 100, 17);
  option.state = QStyle::State_HasFocus;
  QImage image(100, 17, QImage::Format_ARGB32);
  image.fill(Qt::magenta);
  QPainter painter(&image);
  list.draw_item(&painter, option, QModelIndex());
  list.draw_item(&painter, option, list.model()->index(3, 0));
  painter.end();
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::magenta));
}

TEST_F(BitmapListBoxTest, FocusFrameSurroundsOnlyTheText) {
  list.add_item("Framed", 112);
  QStyleOptionViewItem option;
  option.initFrom(&list);
  option.rect = QRect(0, 0, 400, list.measure_item(0));
  option.fontMetrics = list.fontMetrics();
  const QRect frame = list.text_rect(option, list.model()->index(0, 0));
  EXPECT_EQ(frame.left(), 30 + BitmapListBox::text_gap);
  EXPECT_LE(frame.width(), list.fontMetrics().horizontalAdvance("Framed") + 2);
  EXPECT_GE(frame.top(), option.rect.top());
  EXPECT_LE(frame.bottom(), option.rect.bottom());
  // Drawn with the focus, the row differs from the plain row only around the text.
  const QImage plain = draw_row(list, 0, QStyle::State_Enabled);
  const QImage focused = draw_row(list, 0, QStyle::State_Enabled | QStyle::State_HasFocus);
  int changed = 0;
  for (int y = 0; y < plain.height(); ++y) {
    for (int x = 0; x < plain.width(); ++x) {
      if (plain.pixel(x, y) == focused.pixel(x, y)) continue;
      ++changed;
      EXPECT_GE(x, frame.left() - 2) << "focus mark over the icon at " << x << "," << y;
      EXPECT_LE(x, frame.right() + 2) << "focus mark beyond the text at " << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
}

TEST_F(BitmapListBoxTest, ReplacingARowKeepsTheSelection) {
  for (const char* text : {"a", "b", "c"}) list.add_item(text, 106);
  list.selectionModel()->select(list.model()->index(1, 0), QItemSelectionModel::Select);
  ASSERT_TRUE(list.replace_item(1, DisplayLine::make(110, "b, now read")));
  EXPECT_TRUE(list.selectionModel()->isRowSelected(1, QModelIndex()));
  EXPECT_EQ(list.item_text(1), "b, now read");
  // Rows inserted above move the selection with the row.
  list.insert_item(0, DisplayLine());
  EXPECT_TRUE(list.selectionModel()->isRowSelected(2, QModelIndex()));
  EXPECT_FALSE(list.selectionModel()->isRowSelected(1, QModelIndex()));
  EXPECT_EQ(list.selectionMode(), QAbstractItemView::ExtendedSelection);
}

// Counts the whole-list layouts the view runs.
class CountingListBox : public BitmapListBox {
 public:
  void doItemsLayout() override {
    ++layouts;
    BitmapListBox::doItemsLayout();
  }
  int layouts = 0;
};

// Header lines replace placeholder rows one by one while a mailbox of any size
// is scrolled: a row replaced in place is repainted with its new line, and
// only a new last row (the one the uniform row size is measured on) lays the
// list out again.
TEST(BitmapListBoxReplace, ARowReplacedInPlaceIsRepaintedWithoutLayingOutTheList) {
  CountingListBox list;
  list.resize(560, 17 * 8 + 8);
  list.setFont(QFont("Courier", 10));
  for (int i = 0; i < 2000; ++i) list.add_item(" ", 101);
  list.show();
  list.scrollToTop();
  QApplication::processEvents();
  // What the window shows: the pixels painted so far, not a fresh rendering.
  const auto shown = [&list] { return list.screen()->grabWindow(list.winId()).toImage(); };
  const QImage before = shown();
  list.layouts = 0;

  for (int row = 0; row < 1999; ++row)
    ASSERT_TRUE(list.replace_item(row, DisplayLine::make(110, ("Sender " + std::to_string(row) + "   a subject").c_str())));
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  // Only a row wider than every row before widens the extent and lays the
  // list out: a handful of times here, never once a row.
  EXPECT_LE(list.layouts, 10);
  EXPECT_EQ(list.item_text(3), "Sender 3   a subject");
  const QImage after = shown();
  ASSERT_FALSE(after.isNull());
  const QRect third = list.visualRect(list.model()->index(3, 0)).translated(list.viewport()->mapTo(&list, QPoint()));
  EXPECT_NE(after.copy(third), before.copy(third));  // the visible rows show their new lines

  // A longer last row widens what the list scrolls over, as before.
  const int width_before = list.horizontalScrollBar()->maximum();
  ASSERT_TRUE(list.replace_item(1999, DisplayLine::make(110, std::string(200, 'w').c_str())));
  QApplication::processEvents();
  EXPECT_GT(list.horizontalScrollBar()->maximum(), width_before);
  EXPECT_FALSE(list.replace_item(2000, DisplayLine()));
  mivo_test::save_screenshot(&list, "bitmap_list_rows_replaced");
}

// A list with every status icon, as the mailbox window shows it.
TEST_F(BitmapListBoxTest, ScreenshotWithEveryIcon) {
  struct Row {
    ListLineFlags flags;
    const char* sender;
    const char* subject;
  };
  const std::vector<Row> rows = {
      {{false, true, false, false}, "Ada Lovelace", "New, unread"},
      {{false, true, true, false}, "Charles Babbage", "New with attachment"},
      {{false, true, false, true}, "Grace Hopper", "New, deleted"},
      {{false, true, true, true}, "Alan Turing", "New, attachment, deleted"},
      {{false, false, false, false}, "Jörg Müller", "Unread"},
      {{false, false, true, false}, "Émilie du Châtelet", "Unread with attachment"},
      {{false, false, false, true}, "Kurt Gödel", "Unread, deleted"},
      {{false, false, true, true}, "Emmy Noether", "Unread, attachment, deleted"},
      {{true, false, false, false}, "John von Neumann", "Read"},
      {{true, false, true, false}, "Barbara Liskov", "Read with attachment"},
      {{true, false, false, true}, "Edsger Dijkstra", "Read, deleted"},
      {{true, false, true, true}, "Donald Knuth", "Read, attachment, deleted"},
  };
  list.add_item(" ", DisplayLine::placeholder_icon);
  int msgno = 1;
  for (const Row& row : rows) {
    const std::string sender_field = QString::fromUtf8(row.sender).leftJustified(18, ' ', true).toStdString();
    ListLineTexts texts{QString::asprintf(" %-5d ", msgno).toStdString() + sender_field + " ",
                        "Tue Dec 15 10:0" + std::to_string(msgno % 10) + " AM", "    4k  " + std::string(row.subject),
                        msgno % 3 == 0};
    list.insert_item(-1, compose_list_line(row.flags, texts, HeaderDecoder()));
    ++msgno;
  }
  list.add_item("*** 3 messages not fetched", DisplayLine::placeholder_icon);
  list.show();
  list.setFocus();
  list.setCurrentIndex(list.model()->index(10, 0));
  // A read row and a deleted one selected, so both looks show on the highlight.
  list.selectionModel()->select(list.model()->index(11, 0), QItemSelectionModel::Select);
  list.selectionModel()->select(list.model()->index(8, 0), QItemSelectionModel::Select);
  EXPECT_EQ(list.count(), 14);
  const std::string path = mivo_test::save_screenshot(&list, "bitmap_list_box_every_icon");
  ASSERT_FALSE(path.empty());
  const QImage shot(QString::fromStdString(path));
  EXPECT_FALSE(shot.isNull());
}

}  // namespace
