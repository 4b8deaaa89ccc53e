// A big message in the viewer of a mailbox window on the private Dovecot: the
// heap in use, counted by the allocator, once the viewer moves to a small
// message, over ten views in a row, and once the viewer closes. The viewer
// keeps no copy of the text beside its view, and none of it once it shows
// another message; the library's cache lets go of a big text the view fetched
// from the server (a text fetched ahead stays, to be read offline).
#include <gtest/gtest.h>
#include <malloc.h>

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/msgwindows/viewer_mailbox_test.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; declared here because not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using viewer_test::MailboxOnDovecot;
using viewer_test::mbox_message;

// Bytes the program holds on the heap now.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

constexpr size_t big_size = 4u * 1000 * 1000;

// A plain text body of numbered lines, big_size bytes.
std::string big_body() {
  std::string body;
  body.reserve(big_size + 100);
  for (size_t n = 1; body.size() < big_size; ++n)
    body += "Line " + std::to_string(n) + " of the long message, words to fill out the line wwwwwwwww\n";
  return body;
}

class BigMessageViewer : public MailboxOnDovecot {
 protected:
  void open_three() {
    open_mailbox(mbox_message("small one", "", "Short.\n") +
                 mbox_message("the long one", "Content-Type: text/plain; charset=us-ascii\n", big_body()) +
                 mbox_message("small two", "", "Also short.\n"));
    ASSERT_EQ(list->count(), 3);
  }
  // The text of message 2 as a second client reads it from the server.
  std::string served_text() {
    const std::string path = home.path() + "/served";
    client("typ, data = c.fetch('2', '(BODY.PEEK[1])')\nopen('" + path + "', 'wb').write(data[0][1])");
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The cache's copy of the big text, or null.
  const char* cached_text() {
    const BODY* part = session->find_part(2, "1");
    return part ? part->contents.text : nullptr;
  }
};

TEST_F(BigMessageViewer, KeepsNoCopyOnceItShowsAnotherMessageOrCloses) {
  open_mailbox(mbox_message("small one", "", "Short.\n") +
               mbox_message("the long one", "Content-Type: text/plain; charset=us-ascii\n", big_body()) +
               mbox_message("small two", "", "Also short.\n"));
  ASSERT_EQ(list->count(), 3);
  ASSERT_NE(show(1), nullptr);
  // The library's cache takes the big text first, so what follows is the viewer's alone.
  ASSERT_TRUE(session->message_text(2, nullptr).has_value());
  const size_t before = heap_in_use();

  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  ASSERT_GT(viewer->body()->document()->characterCount(), int(big_size));
  // While shown the text is the view's alone (two bytes a character, and its
  // paragraphs): no copy of it is kept beside the view.
  const size_t shown_heap = heap_in_use();
  EXPECT_LT(shown_heap, before + big_size * 5 / 2) << "held while shown: " << (shown_heap - before);
  ASSERT_GT(viewer->text().size(), big_size);
  {
    // Every line end of the text comes back from the view and from a selection in it.
    const QString shown = viewer->body()->toPlainText();
    EXPECT_EQ(shown, CViewMsgEdit::display_text(viewer->text()));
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
}

TEST_F(BigMessageViewer, LetsTheCacheGoOfTheBigTextItFetchedAndReadsItAgainWhenAsked) {
  open_three();
  ASSERT_NE(show(1), nullptr);
  const size_t before = heap_in_use();
  ViewMsgWindow* viewer = show(2);
  ASSERT_NE(viewer, nullptr);
  ASSERT_GT(viewer->body()->document()->characterCount(), int(big_size));
  // The view's text (two bytes a character) and no copy beside it in the cache.
  const size_t shown_heap = heap_in_use();
  EXPECT_LT(shown_heap, before + big_size * 5 / 2) << "held while shown: " << (shown_heap - before);
  EXPECT_EQ(cached_text(), nullptr);

  // What a reply, a forward or a print read is fetched again, byte for byte as served.
  const std::string served = served_text();
  ASSERT_GT(served.size(), big_size);
  const std::optional<std::string> again = session->message_text(2, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == served) << "sizes " << again->size() << " and " << served.size();
  // A save writes the view's text, which is the same.
  EXPECT_TRUE(viewer->text().substr(viewer->text().size() - served.size()) == served);
  // A search of the bodies finds it.
  session->run_view("BODY \"Line 43210 of the long\"", nullptr, false, false);
  EXPECT_EQ(bitvec_count(&session->found), 1);
  EXPECT_TRUE(bitvec_test(&session->found, 2));

  // Ten views in a row cost what one cost.
  std::vector<size_t> after;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(show(3), viewer);
    ASSERT_EQ(show(2), viewer);
    ASSERT_GT(viewer->text().size(), big_size);
    after.push_back(heap_in_use());
  }
  EXPECT_LT(after.back(), after.front() + big_size / 4) << "grew by " << (after.back() - after.front());
}

TEST_F(BigMessageViewer, KeepsInTheCacheABigTextFetchedBeforeTheView) {
  open_three();
  // Fetched ahead, as before going offline: the view leaves it where it was.
  ASSERT_TRUE(session->prefetch_text(2));
  const char* ahead = cached_text();
  ASSERT_NE(ahead, nullptr);
  ASSERT_NE(show(2), nullptr);
  EXPECT_EQ(cached_text(), ahead);
}

}  // namespace
