// The status bar and its percentage gauge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>

#include "shell/mainwin/push_button.h"
#include "shell/mainwin/status_gauge.h"
#include "tests/gui_support/screenshot.h"

namespace {

// The fill is the percent of the width with the fraction dropped. 37% of 118 is 43.66, giving 43.
// 99% gives 116.82, so 116. 33% of 3 is 0.99, giving 0. Percents outside 0..100 are clamped, so
// 250 and the largest int fill all 118 and -5 fills nothing.
TEST(StatusGauge, FillWidthIsTruncatedAndCapped) {
  struct Case {
    int percent, width, expected;
  };
  const std::vector<Case> cases = {
      {0, 118, 0},   {1, 118, 1},   {37, 118, 43},  {50, 118, 59}, {99, 118, 116},
      {100, 118, 118}, {250, 118, 118}, {-5, 118, 0}, {37, 0, 0},    {33, 3, 0},
      {2147483647, 118, 118},
  };
  for (const Case& c : cases) EXPECT_EQ(gauge_fill_width(c.percent, c.width), c.expected) << c.percent << " of " << c.width;
}

// The text is padded with leading spaces: seven before 0 and six before 37, giving nine characters
// each. 100 also gets six, so it is one character longer.
TEST(StatusGauge, PercentText) {
  EXPECT_EQ(gauge_percent_text(0), "       0%");
  EXPECT_EQ(gauge_percent_text(37), "      37%");
  EXPECT_EQ(gauge_percent_text(100), "      100%");
}

// setStatusBar hands bar to the window, which deletes it, so the raw new needs no delete here.
class ProgressStatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(420, 120);
    window.setStatusBar(bar);
    window.show();
    // Lets the show and the layout finish before tests read sizes or grab images.
    QApplication::processEvents();
  }

  // The gauge pane as painted.
  QImage gauge_image() { return bar->gauge()->grab().toImage(); }

  QMainWindow window;
  ProgressStatusBar* bar = new ProgressStatusBar;
};

// Only panes 0 and 1 keep text, so pane 2 reads back empty. The gauge pane has the fixed width
// StatusGauge::pane_width.
TEST_F(ProgressStatusBarTest, PanesHoldTheirTexts) {
  bar->set_pane_text(0, "Fetching headers...  12");
  bar->set_pane_text(1, gauge_percent_text(37));
  bar->set_pane_text(2, "ignored");
  EXPECT_EQ(bar->pane_text(0), "Fetching headers...  12");
  EXPECT_EQ(bar->pane_text(1), "      37%");
  EXPECT_EQ(bar->pane_text(2), "");
  EXPECT_EQ(bar->gauge()->width(), StatusGauge::pane_width);
  // A long status text never widens the window; it is clipped in its pane.
  const int narrow = window.minimumSizeHint().width();
  bar->set_pane_text(0, QString(400, 'x'));
  EXPECT_EQ(window.minimumSizeHint().width(), narrow);
  EXPECT_LT(narrow, 400);
}

// The filled part is the inverse of the unfilled look, text included.
TEST_F(ProgressStatusBarTest, GaugeInvertsTheFilledPart) {
  bar->set_pane_text(1, gauge_percent_text(50));
  bar->set_percent(0);
  const QImage empty = gauge_image();
  bar->set_percent(50);
  EXPECT_EQ(bar->percent(), 50);
  const QImage half = gauge_image();
  const QRect filled = bar->gauge()->gauge_rect();
  // The fill is computed over the gauge's width less 2. The corner checks below show that this
  // outer frame stays unpainted.
  ASSERT_EQ(filled.width(), gauge_fill_width(50, bar->gauge()->width() - 2));
  // The images hold device pixels. On a scaled screen a pixel that the filled
  // part covers only in part may go either way, but nothing else may change.
  ASSERT_EQ(half.size(), empty.size());
  const qreal ratio = half.devicePixelRatio();
  const QRectF filled_pixels(filled.x() * ratio, filled.y() * ratio, filled.width() * ratio, filled.height() * ratio);
  // A pixel wholly inside the scaled fill must be inverted. A pixel only partly inside may be
  // inverted or unchanged. Every other pixel must be unchanged. Anything else counts in wrong.
  int inverted = 0, kept = 0, wrong = 0, covered = 0, touched = 0;
  for (int y = 0; y < half.height(); ++y) {
    for (int x = 0; x < half.width(); ++x) {
      const QRgb before = empty.pixel(x, y);
      const QRgb after = half.pixel(x, y);
      const bool is_inverse = qRed(after) == 255 - qRed(before) && qGreen(after) == 255 - qGreen(before) &&
                              qBlue(after) == 255 - qBlue(before);
      const QRectF pixel(x, y, 1, 1);
      if (filled_pixels.contains(pixel)) {
        ++covered, ++touched;
        is_inverse ? ++inverted : ++wrong;
      } else if (filled_pixels.intersects(pixel)) {
        ++touched;
        is_inverse ? ++inverted : before == after ? ++kept : ++wrong;
      } else {
        before == after ? ++kept : ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(inverted, covered);
  EXPECT_LE(inverted, touched);
  // At least the fill shrunk by two device pixels each way must be wholly covered, so a fill that
  // is too narrow fails even when no pixel counts as wrong.
  EXPECT_GE(covered, static_cast<int>(filled.width() * ratio - 2) * static_cast<int>(filled.height() * ratio - 2));
  // Some pixels outside the fill must stay as they were, so a gauge inverted everywhere fails.
  EXPECT_GT(kept, 0);
  // The border stays as it is at 100 % too.
  bar->set_percent(250);
  const QImage full = gauge_image();
  EXPECT_EQ(full.pixel(0, 0), empty.pixel(0, 0));
  EXPECT_EQ(full.pixel(full.width() - 1, full.height() - 1), empty.pixel(empty.width() - 1, empty.height() - 1));
  EXPECT_EQ(bar->gauge()->gauge_rect().width(), bar->gauge()->width() - 2);
}

TEST_F(ProgressStatusBarTest, SamePercentRepaintsAgain) {
  struct PaintCounter : QObject {
    int paints = 0;
    // Counts the Paint events sent to the gauge and returns false so that each paint still takes
    // place.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  bar->gauge()->installEventFilter(&counter);
  bar->set_percent(40);
  QApplication::processEvents();
  const int after_first = counter.paints;
  EXPECT_GE(after_first, 1);
  // Setting the same percent again must still schedule a paint.
  bar->set_percent(40);
  QApplication::processEvents();
  EXPECT_GT(counter.paints, after_first);
}

TEST_F(ProgressStatusBarTest, Screenshots) {
  bar->set_pane_text(0, "Fetching message: 17");
  for (const int percent : {0, 37, 100}) {
    bar->set_pane_text(1, gauge_percent_text(percent));
    bar->set_percent(percent);
    // One image for each percent. An empty result from save_screenshot counts as a failure.
    EXPECT_FALSE(mivo_test::save_screenshot(&window, "status_gauge_" + std::to_string(percent)).empty());
  }
}

TEST(PushButton, IsAVisibleChildAtItsRectangle) {
  QWidget parent;
  parent.resize(800, 400);
  parent.show();
  // The four numbers are corners: 240..380 by 320..350 gives a 140 by 30 rectangle. The button is
  // visible even though it is made after the parent is shown and no show call appears here.
  auto* button = new PushButton(&parent, "Delete and Next", 240, 320, 380, 350, 2009);
  EXPECT_EQ(button->parentWidget(), &parent);
  EXPECT_EQ(button->geometry(), QRect(240, 320, 140, 30));
  EXPECT_EQ(button->text(), "Delete and Next");
  EXPECT_EQ(button->id(), 2009);
  EXPECT_TRUE(button->isVisible());
}

}  // namespace
