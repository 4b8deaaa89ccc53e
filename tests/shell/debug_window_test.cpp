/*
 * Tests the debug log window, where CDebugWnd is the frame and CDebugEdit the view that create_in
 * puts inside it. The view turns "\r\n" and a lone "\r" into "\n". The cases below show the cap
 * rule: an append to a log already longer than text_cap keeps only the first character before the
 * new text. queue_text holds texts until the event loop runs and then applies them as one document
 * change, with the same result as appending them one by one. Closing the frame hides it, and the
 * log can still be written afterwards.
 */
#include "shell/tools/debug_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextDocument>
#include <string>
#include <vector>

#include "tests/gui_support/font_widths.h"
#include "tests/gui_support/screenshot.h"

namespace {

// Reads the whole log as plain text; every check below compares against this.
std::string log_text(const CDebugEdit* view) { return view->toPlainText().toStdString(); }

struct DebugWindow : ::testing::Test {
  CDebugWnd frame;
  // Created after frame, because members are built in declaration order, so the view gets a frame
  // that already exists.
  CDebugEdit* view = CDebugEdit::create_in(&frame);
};

TEST_F(DebugWindow, IsTheFrameTheApplicationExpects) {
  EXPECT_EQ(frame.windowTitle().toStdString(), "Debug Window");
  EXPECT_EQ(frame.geometry().size(), QSize(400, 400));
  EXPECT_EQ(frame.view(), view);
  // The cases below show lines longer than the view wrapping instead of scrolling sideways.
  EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // The log lines protocol replies up in columns: the font must be monospaced in fact.
  EXPECT_EQ(mivo_test::columns_differ(view->font()), "");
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
    // This builds exactly before characters. For before = text_cap + 1 it gives "F" and text_cap
    // "x", and appending "abc" then leaves "Fabc", length 4.
    if (c.before > 0) view->append_text("F" + std::string(static_cast<size_t>(c.before - 1), 'x'));
    ASSERT_EQ(view->text_length(), c.before);
    view->append_text("abc");
    EXPECT_EQ(view->text_length(), c.length_after);
    const std::string text = log_text(view);
    // In every case the new text ends the log, whether it was appended or caused a reset.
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
  // One character past the cap, so the next append resets the log to "y" followed by "first".
  // Later appends grow the log again as normal.
  view->append_text(std::string(CDebugEdit::text_cap + 1, 'y'));
  view->append_text("first");
  view->append_text("\r\n");
  view->append_text("second");
  EXPECT_EQ(log_text(view), "yfirst\nsecond");
}

// Queued appends leave the log exactly as the same appends one by one would,
// across the cap, and reach the view as one change per batch.
TEST_F(DebugWindow, QueuedAppendsEndAsAppendsOneByOneInOneChange) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
  };
  // Five short of the cap, so two of these in a row, or one after a filled log, pass the cap in
  // the middle of a batch.
  const std::string big(CDebugEdit::text_cap - 5, 'b');
  const Case cases[] = {
      {"short lines", {"* OK ready.", "\r\n", "A00000 CAPABILITY", "\r\n"}},
      {"passing the cap in the batch", {"F", big, "\r\n", "0123456789", "after", "\r\n", "more"}},
      {"a single text beyond the cap", {std::string(CDebugEdit::text_cap + 3, 'z'), "x", "y"}},
      {"several resets", {big, big, "one", big, big, "two", "three"}},
  };
  for (const bool start_filled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (start_filled ? ", log not empty" : ""));
      // Each case uses a pair of fresh frames: one is fed by append_text and the other by
      // queue_text, then the two logs are compared.
      CDebugWnd one_frame, queued_frame;
      CDebugEdit* one = CDebugEdit::create_in(&one_frame);
      CDebugEdit* queued = CDebugEdit::create_in(&queued_frame);
      if (start_filled) {
        one->append_text("Start" + std::string(CDebugEdit::text_cap - 10, 's'));
        queued->append_text("Start" + std::string(CDebugEdit::text_cap - 10, 's'));
      }
      int changes = 0;
      // contentsChange counts document changes. Queued texts must cause none until events are
      // processed, and then exactly one.
      QObject::connect(queued->document(), &QTextDocument::contentsChange, [&changes] { ++changes; });
      for (const std::string& text : c.texts) {
        one->append_text(text);
        queued->queue_text(text);
      }
      EXPECT_EQ(changes, 0);  // nothing laid out yet
      QApplication::processEvents();
      EXPECT_EQ(changes, 1);
      EXPECT_EQ(log_text(queued), log_text(one));
      EXPECT_EQ(queued->text_length(), one->text_length());
      // Even a single text of text_cap + 3 characters keeps the log under this bound after the
      // resets.
      EXPECT_LE(queued->text_length(), 2 * CDebugEdit::text_cap + 10);
    }
  }
  // An immediate append keeps its place after what is queued.
  view->queue_text("first ");
  view->append_text("second");
  EXPECT_EQ(log_text(view), "first second");
}

TEST_F(DebugWindow, ClosingOnlyHidesAndTheLogStaysUsable) {
  frame.show();
  QApplication::processEvents();
  // close() returns false because the close is refused and the frame is only hidden. Text appended
  // afterwards still reaches the view.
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
  // Some platforms leave the size unchanged. In that case the maximised check says nothing, so the
  // test is skipped.
  if (frame.size() == QSize(320, 240)) GTEST_SKIP() << "platform does not maximise";
  // While maximised, the view keeps the geometry it had in the restored frame.
  EXPECT_EQ(view->geometry(), QRect(0, 0, 320, 240));

  frame.showNormal();
  frame.resize(360, 200);
  QApplication::processEvents();
  // After restoring and resizing, the view fills the new 360 by 200 frame again.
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
