// The viewer window on its own: filling its text, the selection, Save As and
// printing through the dialog layer, its look.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/commands/cmd_guard.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DialogAnswers;

// A viewer without a mailbox window, as the filling operations see it.
class LoneViewer : public ::testing::Test {
 protected:
  LoneViewer() {
    viewer = new ViewMsgWindow("Message_View", nullptr, nullptr, false);
    viewer->create();
  }
  ~LoneViewer() override { delete viewer; }
  QString shown() const { return viewer->body()->toPlainText(); }

  ViewMsgWindow* viewer;
  mivo_test::TempDir dir{"mivo-viewer"};
};

TEST_F(LoneViewer, FillingKeepsTheOrderAndClearEmpties) {
  // The name is for lookups: the frame shows the program's title until the list sets one.
  EXPECT_EQ(viewer->objectName(), "Message_View");
  EXPECT_EQ(viewer->windowTitle(), "Mivo - TWEX 2.0");
  viewer->set_text("Subject: one\r\n");
  viewer->append_text("From: a@example.org\r\n\r\n");
  viewer->append_body_text("body line\r\nsecond line\r\n");
  EXPECT_EQ(viewer->text(), "Subject: one\r\nFrom: a@example.org\r\n\r\nbody line\r\nsecond line\r\n");
  // The view shows LF line ends only.
  EXPECT_EQ(shown(), "Subject: one\nFrom: a@example.org\n\nbody line\nsecond line\n");

  viewer->set_text("replaced");
  EXPECT_EQ(viewer->text(), "replaced");
  viewer->clear_text();
  EXPECT_EQ(viewer->text(), "");
  EXPECT_EQ(shown(), "");

  // Latin-1 bytes that are not UTF-8 are shown as the characters they stand for.
  viewer->set_text("caf\xe9");
  EXPECT_EQ(shown(), QString::fromUtf8("caf\xc3\xa9"));
  viewer->set_title("[7] Hello");
  EXPECT_EQ(viewer->windowTitle(), "[7] Hello");
  viewer->set_status_text("Ready here");
  viewer->set_status_text(nullptr);  // a null text changes nothing
}

// Only a CR that ends a line with its LF goes; a lone one stays, wherever it stands.
TEST(ViewerText, OnlyCarriageReturnsBeforeALineFeedAreDropped) {
  EXPECT_EQ(CViewMsgEdit::display_text("a\r\nb\rc\r\r\n\r"), QString("a\nb\rc\r\n\r"));
  EXPECT_EQ(CViewMsgEdit::display_text("\r\n\r\n"), QString("\n\n"));
  EXPECT_EQ(CViewMsgEdit::display_text(""), QString());
  EXPECT_EQ(CViewMsgEdit::display_text("no line end"), QString("no line end"));
  const std::string big = std::string(100000, 'x') + "\r\n" + std::string(100000, 'y');
  EXPECT_EQ(CViewMsgEdit::display_text(big).size(), 200001);
}

TEST_F(LoneViewer, HidingAttachmentsClearsThePaneWithoutRunningTheHideStep) {
  viewer->add_attachment(new Attachment("notes.txt", TYPE_TEXT, "PLAIN", true, 12, "2", false, false, nullptr, nullptr));
  viewer->add_attachment(nullptr);  // ignored
  EXPECT_EQ(viewer->attachment_count(), 1u);
  EXPECT_FALSE(viewer->attachments_shown());
  viewer->show_attachments(false);
  EXPECT_EQ(viewer->attachment_count(), 0u);
  EXPECT_FALSE(viewer->attachments_shown());

  viewer->show_attachments(true);
  EXPECT_TRUE(viewer->attachments_shown());
  viewer->add_attachment(new Attachment("a.bin", TYPE_APPLICATION, "OCTET-STREAM", true, 3, "2", false, false, nullptr, nullptr));
  viewer->show_attachments(false);
  EXPECT_FALSE(viewer->attachments_shown());
  EXPECT_EQ(viewer->attachment_count(), 0u);
}

TEST_F(LoneViewer, SelectedTextIsTheSelectionOnly) {
  viewer->set_text("first line\nsecond line\n");
  EXPECT_EQ(viewer->selected_text(), "");
  QTextCursor c = viewer->body()->textCursor();
  c.setPosition(6);
  c.setPosition(17, QTextCursor::KeepAnchor);
  viewer->body()->setTextCursor(c);
  EXPECT_EQ(viewer->selected_text(), "line\nsecond");
}

TEST_F(LoneViewer, InsertAtCaretGoesBeforeTheSelectionAndKeepsIt) {
  viewer->set_text("Dear Bob,");
  QTextCursor c = viewer->body()->textCursor();
  c.setPosition(5);
  c.setPosition(8, QTextCursor::KeepAnchor);  // "Bob" selected
  viewer->body()->setTextCursor(c);
  viewer->body()->insert_at_caret("> ");
  EXPECT_EQ(viewer->body()->toPlainText(), "Dear > Bob,");
}

// Where the ink of each paragraph of the body falls: its leftmost and rightmost
// column in the viewport, -1 for a paragraph drawn without ink.
std::vector<std::pair<int, int>> paragraph_ink(CViewMsgEdit* body) {
  QApplication::processEvents();
  const QImage image = body->viewport()->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  const QColor base = body->palette().color(QPalette::Base);
  std::vector<std::pair<int, int>> spans;
  for (QTextBlock block = body->document()->begin(); block.isValid(); block = block.next()) {
    // The paragraph's first line, in the viewport: where a caret at its start stands.
    const QRect r = body->cursorRect(QTextCursor(block));
    int first = -1, last = -1;
    for (int y = int(r.top() * ratio); y <= int(r.bottom() * ratio) && y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) <
            150)
          continue;
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
    spans.emplace_back(first < 0 ? -1 : int(first / ratio), last < 0 ? -1 : int(last / ratio));
  }
  return spans;
}

// Each paragraph at the side its own direction starts from, whichever way the
// window itself runs: a Hebrew line to the right, a Latin one to the left.
TEST_F(LoneViewer, EachParagraphIsAlignedByItsOwnDirection) {
  viewer->resize(640, 360);
  viewer->set_text("Subject: meeting\r\n\r\n"
                   "\xD7\xA4\xD7\x92\xD7\x99\xD7\xA9\xD7\x94 \xD7\x91\xD7\xA9\xD7\xA2\xD7\x94 10:30\r\n"
                   "See you there.\r\n"
                   "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 2026\r\n");
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::LeftToRight ? "left-to-right window" : "right-to-left window");
    viewer->setLayoutDirection(direction);
    const std::vector<std::pair<int, int>> ink = paragraph_ink(viewer->body());
    ASSERT_EQ(ink.size(), 6u);
    const int half = viewer->body()->viewport()->width() / 2;
    for (size_t latin : {0u, 3u}) {
      EXPECT_GE(ink[latin].first, 0) << latin;
      EXPECT_LT(ink[latin].second, half) << latin;
    }
    for (size_t right_to_left : {2u, 4u}) {
      EXPECT_GT(ink[right_to_left].first, half) << right_to_left;
    }
    mivo_test::save_screenshot(viewer, direction == Qt::LeftToRight ? "viewer_paragraph_directions"
                                                                     : "viewer_paragraph_directions_rtl_window");
  }
}

// Answers the next file dialog with path, as if typed and confirmed.
void answer_save_as(DialogAnswers& answers, const std::string& path) {
  answers.answer_dialog([path](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    EXPECT_NE(fd, nullptr);
    if (!fd) return int(QDialog::Rejected);
    EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
    fd->selectFile(QString::fromStdString(path));
    return int(QDialog::Accepted);
  });
}

TEST_F(LoneViewer, SaveAsWritesTheShownTextAndReportsFailures) {
  DialogAnswers answers;
  const std::string saved = dir.file("saved.txt");
  viewer->set_text("Subject: s\r\n\r\nline one\r\nline two\r\n");
  answer_save_as(answers, saved);
  viewer->on_save_as();
  EXPECT_EQ(mivo_test::read_file(saved), "Subject: s\n\nline one\nline two\n");

  // An empty body writes an empty file, also over an older one.
  viewer->clear_text();
  answer_save_as(answers, saved);
  viewer->on_save_as();
  EXPECT_EQ(mivo_test::read_file(saved), "");

  // A directory that does not exist: a stop box names the path and the reason.
  const std::string missing = dir.file("no-such-dir/x.txt");
  answers.answer_ok_boxes(true);
  answer_save_as(answers, missing);
  viewer->on_save_as();
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_EQ(answers.box_texts()[0], "Cannot create " + missing + ": " + std::strerror(ENOENT));
  EXPECT_EQ(answers.asked().back().kind, BoxKind::stop_ok);

  // A full device: the write fails and says so.
  answer_save_as(answers, "/dev/full");
  viewer->set_text("something");
  viewer->on_save_as();
  ASSERT_EQ(answers.box_texts().size(), 2u);
  EXPECT_EQ(answers.box_texts()[1], std::string("Unable to write /dev/full: ") + std::strerror(ENOSPC));

  // Cancel writes nothing.
  answers.reject_dialog();
  viewer->on_save_as();
  EXPECT_EQ(answers.box_texts().size(), 2u);
}

// Writes past this many bytes fail (EFBIG), as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LoneViewer, SaveAsOverAFileReplacesItWholeOrNotAtAll) {
  DialogAnswers answers;
  answers.answer_ok_boxes(true);
  const std::string saved = dir.file("saved.txt");
  const std::string old_text = "the old file, whole\n";
  mivo_test::write_file(saved, old_text);
  viewer->set_text(std::string(4000, 'x').c_str());
  {
    FileSizeLimit limit(1024);
    answer_save_as(answers, saved);
    viewer->on_save_as();
  }
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_EQ(answers.box_texts()[0], "Unable to write " + saved + ": " + std::strerror(EFBIG));
  EXPECT_EQ(mivo_test::read_file(saved), old_text);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"saved.txt"}) << "no temporary is left";

  // A link at the path is replaced by the file, never written through.
  const std::string target = dir.file("target.txt");
  const std::string link = dir.file("link.txt");
  mivo_test::write_file(target, "kept");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  viewer->set_text("new text");
  answer_save_as(answers, link);
  viewer->on_save_as();
  EXPECT_EQ(mivo_test::read_file(target), "kept");
  EXPECT_EQ(mivo_test::read_file(link), "new text");
  struct stat status {};
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(answers.box_texts().size(), 1u);
}

// Counts the pages of a PDF file Qt wrote.
int pdf_pages(const std::string& pdf) {
  static const std::regex page("/Type\\s*/Page[^s]");
  return static_cast<int>(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

// Answers the print dialog by printing into a PDF file.
void answer_print_to(DialogAnswers& answers, const std::string& path) {
  answers.answer_dialog([path](QDialog* d) {
    auto* pd = qobject_cast<QPrintDialog*>(d);
    EXPECT_NE(pd, nullptr);
    if (!pd) return int(QDialog::Rejected);
    pd->printer()->setOutputFormat(QPrinter::PdfFormat);
    pd->printer()->setOutputFileName(QString::fromStdString(path));
    return int(QDialog::Accepted);
  });
}

TEST_F(LoneViewer, PrintsThroughTheDialogIntoPagesWithThePrintMargins) {
  DialogAnswers answers;
  EXPECT_EQ(viewer->body()->print_margin(), CViewMsgEdit::view_margin_twips);
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "Line " + std::to_string(i) + " of a long message\n";
  viewer->set_text(text.c_str());

  const std::string pdf = dir.file("printed.pdf");
  answer_print_to(answers, pdf);
  viewer->on_print();
  EXPECT_EQ(answers.pending(), 0u);
  const std::string out = mivo_test::read_file(pdf);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out.substr(0, 5), "%PDF-");
  EXPECT_GE(pdf_pages(out), 3);  // 200 lines do not fit on one or two pages
  EXPECT_EQ(viewer->body()->print_margin(), CViewMsgEdit::print_margin_twips);

  // A short text: one page.
  viewer->set_text("Just one line.\n");
  const std::string short_pdf = dir.file("short.pdf");
  answer_print_to(answers, short_pdf);
  viewer->on_print();
  EXPECT_EQ(pdf_pages(mivo_test::read_file(short_pdf)), 1);

  // Cancelled: nothing printed.
  const std::string none = dir.file("none.pdf");
  answers.reject_dialog();
  viewer->on_print();
  EXPECT_TRUE(mivo_test::read_file(none).empty());
}

TEST_F(LoneViewer, PrintWaitsForTheApplicationGuard) {
  DialogAnswers answers;
  viewer->set_text("text");
  {
    DoitGuard other("SomeOtherCmd::doit()");
    ASSERT_TRUE(other.holds());
    viewer->on_print();  // refused: no dialog is asked at all
    EXPECT_TRUE(answers.asked().empty());
  }
  const std::string pdf = dir.file("after.pdf");
  answer_print_to(answers, pdf);
  viewer->on_print();
  EXPECT_EQ(answers.asked().size(), 1u);
  EXPECT_FALSE(mivo_test::read_file(pdf).empty());
}

TEST_F(LoneViewer, ToolbarAndMenusOfTheViewer) {
  QToolBar* bar = viewer->tool_bar();
  ASSERT_NE(bar, nullptr);
  std::vector<int> ids;
  for (QAction* a : bar->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
  EXPECT_EQ(ids, (std::vector<int>{2006, 2007, 0, 2008, 2010, 0, 32025}));
  EXPECT_EQ(viewer->action(2006)->toolTip(), "Previous");
  EXPECT_EQ(viewer->action(2008)->statusTip(), "Delete Message");
  EXPECT_FALSE(viewer->action(2006)->icon().isNull());
  // Without a list and a message: no stepping, no deleting.
  EXPECT_FALSE(viewer->action(2006)->isEnabled());
  EXPECT_FALSE(viewer->action(2007)->isEnabled());
  EXPECT_FALSE(viewer->action(2008)->isEnabled());
  EXPECT_FALSE(viewer->action(2010)->isEnabled());
  EXPECT_FALSE(viewer->action(2009)->isEnabled());
  // Composing comes later: its items are there, grayed.
  EXPECT_FALSE(viewer->action(32025)->isEnabled());
  EXPECT_TRUE(viewer->action(57604)->isEnabled());
  EXPECT_TRUE(viewer->action(57607)->isEnabled());

  viewer->set_title("[1] A message to look at");
  viewer->set_text(
      "Date: Mon, 5 Jan 2026 10:00:00 +0000\r\nFrom: Sender Name <sender@example.org>\r\n"
      "Subject: A message to look at\r\nTo: testuser@example.org\r\n\r\n"
      "Hello,\r\n\r\nthis is the text of the message, long enough to show how the view wraps a "
      "line that goes on past the right edge of the window.\r\n\r\n-- \r\nSender\r\n");
  viewer->resize(640, 400);
  EXPECT_FALSE(mivo_test::save_screenshot(viewer, "viewer_alone").empty());
}

TEST(ViewerQueue, AViewerIsQueuedWhileItLivesAndTakesTheStoredWidth) {
  mivo_test::ScopedEnv env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir home{"mivo-viewer"};
  mivo_test::use_home(home.path());
  MivoApp app;
  // A width the screen has room for, frame included, whatever its scale.
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  const int stored = std::min(555, desk.width() - 40);
  app.settings().mv_width = stored;
  auto* first = new ViewMsgWindow("Message_View", nullptr, nullptr, false);
  first->create();
  EXPECT_EQ(app.view_count(), 1);
  EXPECT_EQ(first->width(), stored);  // a viewer that is not the reusable one
  auto* second = new ViewMsgWindow("Message_View", nullptr, nullptr, false);
  second->create();
  EXPECT_EQ(app.view_count(), 2);
  delete first;
  EXPECT_EQ(app.view_count(), 1);
  // Closed by the user: destroyed, and out of the queue.
  second->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(app.view_count(), 0);

  // A stored width wider than the screen gives a viewer that fits on it.
  app.settings().mv_width = desk.width() + 200;
  auto* wide = new ViewMsgWindow("Message_View", nullptr, nullptr, false);
  wide->create();
  // Once shown, the size is asked of the window system, which answers with its next events.
  QTest::qWaitFor([&] { return desk.contains(wide->frameGeometry()); });
  EXPECT_TRUE(desk.contains(wide->frameGeometry())) << wide->frameGeometry().width() << " in " << desk.width();
  delete wide;
  EXPECT_EQ(app.view_count(), 0);
}

}  // namespace
