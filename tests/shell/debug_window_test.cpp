#include "shell/tools/debug_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "tests/gui_support/screenshot.h"

namespace {

std::string log_text(const CDebugEdit* view) { return view->toPlainText().toStdString(); }

struct DebugWindow : ::testing::Test {
  CDebugWnd frame;
  CDebugEdit* view = CDebugEdit::create_in(&frame);
};

TEST_F(DebugWindow, IsTheFrameTheApplicationExpects) {
  EXPECT_EQ(frame.windowTitle().toStdString(), "Debug Window");
  EXPECT_EQ(frame.geometry().size(), QSize(400, 400));
  EXPECT_EQ(frame.view(), view);
  EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_TRUE(view->font().fixedPitch() || QFontInfo(view->font()).fixedPitch());
}

TEST_F(DebugWindow, AppendsAtTheEndUntilTheLogPassesItsCap) {
  struct Case {
    const char* what;
    int before;  // characters in the log first: "F" then that many - 1 "x"
    int length_after;
    bool replaced;
  } cases[] = {
      {"empty log", 0, 3, false},
      {"one short of the cap", CDebugEdit::text_cap - 1, CDebugEdit::text_cap + 2, false},
      {"exactly at the cap", CDebugEdit::text_cap, CDebugEdit::text_cap + 3, false},
      {"one past the cap", CDebugEdit::text_cap + 1, 4, true},
      {"far past the cap", CDebugEdit::text_cap + 500, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->clear();
    if (c.before > 0) view->append_text("F" + std::string(static_cast<size_t>(c.before - 1), 'x'));
    ASSERT_EQ(view->text_length(), c.before);
    view->append_text("abc");
    EXPECT_EQ(view->text_length(), c.length_after);
    const std::string text = log_text(view);
    EXPECT_EQ(text.substr(text.size() - 3), "abc");
    if (c.replaced) {
      EXPECT_EQ(text, "Fabc");
    }
  }
}

TEST_F(DebugWindow, LineEndsAndGrowthAfterAReplacement) {
  view->append_text("abc");
  view->append_text("\r\n");
  EXPECT_EQ(log_text(view), "abc\n");
  view->append_text("one\r\ntwo\rthree");
  EXPECT_EQ(log_text(view), "abc\none\ntwo\nthree");

  view->clear();
  view->append_text(std::string(CDebugEdit::text_cap + 1, 'y'));
  view->append_text("first");
  view->append_text("\r\n");
  view->append_text("second");
  EXPECT_EQ(log_text(view), "yfirst\nsecond");
}

TEST_F(DebugWindow, ClosingOnlyHidesAndTheLogStaysUsable) {
  frame.show();
  QApplication::processEvents();
  EXPECT_FALSE(frame.close());  // refused: hidden instead
  EXPECT_TRUE(frame.isHidden());
  view->append_text("after close");
  EXPECT_EQ(log_text(view), "after close");
  frame.show();
  EXPECT_TRUE(frame.isVisible());
}

TEST_F(DebugWindow, TheLogFillsARestoredFrameButNotAMaximisedOne) {
  frame.show();
  frame.resize(320, 240);
  QApplication::processEvents();
  EXPECT_EQ(view->geometry(), QRect(0, 0, 320, 240));

  frame.showMaximized();
  QApplication::processEvents();
  ASSERT_TRUE(frame.windowState() & Qt::WindowMaximized);
  if (frame.size() == QSize(320, 240)) GTEST_SKIP() << "platform does not maximise";
  EXPECT_EQ(view->geometry(), QRect(0, 0, 320, 240));

  frame.showNormal();
  frame.resize(360, 200);
  QApplication::processEvents();
  EXPECT_EQ(view->geometry(), QRect(0, 0, 360, 200));
}

TEST_F(DebugWindow, Screenshot) {
  frame.show();
  view->append_text("* OK [CAPABILITY IMAP4rev1] Dovecot ready.");
  view->append_text("\r\n");
  view->append_text("A00001 CAPABILITY");
  view->append_text("\r\n");
  view->append_text("A00002 LOGIN testuser <password not shown>");
  view->append_text("\r\n");
  view->append_text("Can't connect to localhost,143: Connection refused, a line long enough to "
                    "wrap at the right edge of the log instead of scrolling sideways");
  view->append_text("\r\n");
  EXPECT_FALSE(mivo_test::save_screenshot(&frame, "debug_window").empty());
}

}  // namespace
