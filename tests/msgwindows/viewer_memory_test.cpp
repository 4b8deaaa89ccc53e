// A big message in the viewer of a mailbox window on the private Dovecot: the
// heap in use, counted by the allocator, once the viewer moves to a small
// message, over ten views in a row, and once the viewer closes. The library's
// cache keeps the text it fetched (it is read from there offline); the viewer
// keeps no copy of it beside its view, and none of it once it shows another message; once
// the text is shown, the cache's copy of it is read from a spill file, not memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <optional>
#include <string>

#include "tests/msgwindows/viewer_mailbox_test.h"
#include "tests/support/process_memory.h"

namespace {

using mivo_test::heap_in_use;
using viewer_test::MailboxOnDovecot;
using viewer_test::mbox_message;

constexpr size_t big_size = 4u * 1000 * 1000;

// A plain text body of numbered lines, big_size bytes.
std::string big_body() {
  std::string body;
  body.reserve(big_size + 100);
  for (size_t n = 1; body.size() < big_size; ++n)
    body += "Line " + std::to_string(n) + " of the long message, words to fill out the line wwwwwwwww\n";
  return body;
}

class BigMessageViewer : public MailboxOnDovecot {};

TEST_F(BigMessageViewer, KeepsNoCopyOnceItShowsAnotherMessageOrCloses) {
  open_mailbox(mbox_message("small one", "", "Short.\n") +
               mbox_message("the long one", "Content-Type: text/plain; charset=us-ascii\n", big_body()) +
               mbox_message("small two", "", "Also short.\n"));
  ASSERT_EQ(list->count(), 3);
  ASSERT_NE(show(1), nullptr);
  // The library's cache takes the big text first, so what follows is the viewer's alone.
  const std::optional<std::string> text = session->message_text(2, nullptr);
  ASSERT_TRUE(text.has_value());
  const size_t before = heap_in_use();

  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  ASSERT_GT(viewer->body()->document()->characterCount(), int(big_size));
  // While shown the text is the view's alone (two bytes a character, and its
  // paragraphs): no copy of it is kept beside the view.
  const size_t shown_heap = heap_in_use();
  EXPECT_LT(shown_heap, before + big_size * 3) << "held while shown: " << (shown_heap - before);
  ASSERT_GT(viewer->text().size(), big_size);
  {
    // Every line end of the text comes back from the view and from a selection in it.
    const QString shown = viewer->body()->toPlainText();
    EXPECT_TRUE(shown == CViewMsgEdit::display_text(viewer->text()));  // whole: no diff of megabytes
    // The body whole, though it went into the view a piece at a time.
    EXPECT_GE(shown.indexOf(QString::fromStdString(big_body())), 0);
    const qsizetype from = shown.indexOf("Line 100 of"), to = shown.indexOf("Line 201 of");
    ASSERT_GT(from, 0);
    QTextCursor selection = viewer->body()->textCursor();
    selection.setPosition(int(from));
    selection.setPosition(int(to), QTextCursor::KeepAnchor);
    viewer->body()->setTextCursor(selection);
    EXPECT_EQ(viewer->selected_text(), shown.mid(from, to - from).toStdString());
    EXPECT_EQ(QString::fromStdString(viewer->selected_text()).count('\n'), 101);
    viewer->body()->setTextCursor(QTextCursor(viewer->body()->document()));
  }

  // The viewer's text, its view and their conversions go.
  ASSERT_EQ(show(1), viewer);
  const size_t moved = heap_in_use();
  EXPECT_LT(moved, before + big_size / 4) << "held after moving on: " << (moved - before);
  // Once shown, the cache's copy of the big text is read from a spill file, not memory.
  EXPECT_LT(moved + big_size / 2, before) << "the cache's copy is still in memory";

  // Ten views in a row cost what one cost.
  std::vector<size_t> after;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(show(2), viewer);
    ASSERT_GT(viewer->text().size(), big_size);
    ASSERT_EQ(show(3), viewer);
    after.push_back(heap_in_use());
  }
  EXPECT_LT(after.back(), after.front() + big_size / 4) << "grew by " << (after.back() - after.front());

  ASSERT_EQ(show(2), viewer);
  viewer->close();  // the viewer deletes itself
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const size_t closed = heap_in_use();
  EXPECT_LT(closed, before + big_size / 4) << "held after closing: " << (closed - before);
  EXPECT_LT(closed + big_size / 2, before) << "the cache's copy came back into memory";
  // The cache still gives the text whole.
  const std::optional<std::string> again = session->message_text(2, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *text);  // whole: no diff of megabytes
}

}  // namespace
