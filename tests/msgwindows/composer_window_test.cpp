// The compose window on its own: its fields and layout, the close question, the
// size kept in the "Send" section, the Bcc and attachment toggles, the field
// order of Tab, filling by the reply commands, and files dropped on its pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <string>

#include "mailsession/outgoing_message.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/record/attachment.h"
#include "shell/mainwin/drag_record.h"
#include "msgwindows/composer/send_attach_area.h"
#include "mailsession/outgoing_message.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shell/app/settings.h"
#include "shell/commands/cmd.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DialogAnswers;

// Each test gets a fresh home directory and has the four variables in env saved and later
// restored, so the window's settings writes stay out of the user's real files. Message boxes take
// their replies from answers, and the fixture deletes whatever window is still held in window.
class Composer : public ::testing::Test {
 protected:
  // The home is switched in the constructor body, after every member has been built, so any window
  // that open() creates later already sees the temporary home.
  Composer() { mivo_test::use_home(home.path()); }
  // Members are destroyed after this body runs, in reverse order: window first, then answers, then
  // the temporary home, then the saved variables. The window is therefore gone before its home
  // directory is removed.
  ~Composer() override {
    delete window;
    // Anything the window scheduled with deleteLater is destroyed here, while home and env still
    // exist, not in some later test's event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The window is created with the lookup name "Message_Send" and two null arguments. Pending
  // events are then processed so that geometry, focus and the size read from settings have settled
  // before a test measures them. The result is kept in window so the destructor can delete it.
  SendMsgWindow* open() {
    window = new SendMsgWindow("Message_Send", nullptr, nullptr);
    window->create_window();
    QApplication::processEvents();
    return window;
  }
  // The path is asked for on each call rather than stored.
  std::string settings() const { return settings_file_path(); }
  // These are the two keys that the window reads when it opens, as the stored-size test relies on.
  void write_send_size(int width, int height) {
    ini_write_profile_int(settings(), "Send", "SendWidth", width);
    ini_write_profile_int(settings(), "Send", "SendHeight", height);
  }
  // The plain text comes back with "\n" line ends, even when the body was set with "\r\n".
  std::string body_text() const { return window->body()->toPlainText().toStdString(); }

  // Declared before home, so the variables are saved before the temporary directory exists and
  // restored only after it is removed.
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  mivo_test::TempDir home{"mivo-composer"};
  // Each box the window raises is recorded in asked(), with its text, kind and caption, and is
  // given the next queued answer.
  DialogAnswers answers;
  SendMsgWindow* window = nullptr;
};

TEST_F(Composer, OpensWithFourLabelledFieldsABodyAndThePane) {
  open();
  EXPECT_STREQ(window->class_name(), "SendMsg");
  // The name is for lookups; the frame shows the composer's title.
  EXPECT_EQ(window->objectName(), "Message_Send");
  EXPECT_EQ(window->windowTitle(), "Send Message");
  EXPECT_EQ(window->to_edit()->objectName(), "2027");
  EXPECT_EQ(window->subject_edit()->objectName(), "2028");
  EXPECT_EQ(window->cc_edit()->objectName(), "2029");
  EXPECT_EQ(window->bcc_edit()->objectName(), "2030");
  // This is an assert rather than an expect, because the lines after it dereference the pane.
  ASSERT_NE(window->attach_area(), nullptr);
  EXPECT_EQ(window->attach_area()->objectName(), "AttachArea");
  EXPECT_STREQ(window->attach_area()->class_name(), "SendAttachArea");
  EXPECT_TRUE(window->attach_area()->isVisible());
  EXPECT_TRUE(window->bcc_shown());
  // The fields lie above the body, the pane below it.
  const QRect body = window->body()->geometry();
  EXPECT_GT(body.top(), window->bcc_edit()->geometry().bottom());
  EXPECT_LT(body.bottom(), window->attach_area()->geometry().top());
  // The Send and Include commands are there and enabled.
  for (const char* name : {"SendMessage", "SendMessageClearMessage", "SendMessageLeaveMessage", "SendMessageOutBox",
                           "Bracketed", "Indented", "Highlighted"}) {
    // The assert stops the loop before the next line dereferences a null command.
    ASSERT_NE(window->command(name), nullptr) << name;
    EXPECT_TRUE(window->command(name)->enabled()) << name;
  }
  ASSERT_NE(window->action(SendMsgWindow::id_send_button), nullptr);
  EXPECT_EQ(window->action(SendMsgWindow::id_send_button)->toolTip(), "Send");
  EXPECT_EQ(window->action(SendMsgWindow::id_return_receipt)->statusTip(), "Request Return Receiot");
  // The screenshot is only for looking at by hand; its result is not checked here.
  mivo_test::save_screenshot(window, "composer_empty");
}

TEST_F(Composer, ClosingWithTextAsksAndNoKeepsTheWindow) {
  open();
  window->body()->setPlainText("unsent words");
  // The answer is queued before close() is called, because the box is raised inside close().
  answers.answer(BoxAnswer::no);
  // With "No", close() returns false and the window stays open.
  EXPECT_FALSE(window->close());
  ASSERT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(answers.asked()[0].text, "Modified text exists. Really want to quit?");
  EXPECT_EQ(answers.asked()[0].kind, BoxKind::stop_yes_no);
  EXPECT_EQ(answers.asked()[0].caption, "Brevanta Internet Mail Client");
  EXPECT_TRUE(window->isVisible());

  answers.answer(BoxAnswer::yes);
  // The QPointer becomes null once the window is deleted, which shows that the "Yes" close also
  // scheduled the window for deletion.
  QPointer<SendMsgWindow> watch(window);
  EXPECT_TRUE(window->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
  // The window is already gone, so the pointer is cleared to stop the fixture from deleting it a
  // second time.
  window = nullptr;
}

TEST_F(Composer, AComposerHoldingOnlyAnAttachmentAsksBeforeClosing) {
  open();
  const std::string file = home.file("notes.txt");
  mivo_test::write_file(file, "attached words\n");
  // Only the pane is changed, never the text fields. An attachment on its own is enough to raise
  // the same question as typed text.
  ASSERT_TRUE(window->attach_area()->add_dropped_file(file));
  answers.answer(BoxAnswer::no);
  // Calling on_close() runs the close check without going through QWidget::close().
  EXPECT_FALSE(window->on_close());
  ASSERT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(answers.asked()[0].text, "Modified text exists. Really want to quit?");
}

TEST_F(Composer, TextOnlyInAHiddenBccClosesWithoutAsking) {
  open();
  window->bcc_edit()->setText("secret@example.org");
  // Hiding Bcc keeps its text, but the close check then ignores that text, so the first on_close()
  // returns true without asking.
  window->on_show_bcc();
  EXPECT_FALSE(window->bcc_shown());
  EXPECT_TRUE(window->on_close());
  EXPECT_TRUE(answers.asked().empty());
  // With Bcc shown again, the same text counts as a change, and the queued "No" refuses the close.
  window->on_show_bcc();
  answers.answer(BoxAnswer::no);
  EXPECT_FALSE(window->on_close());
}

TEST_F(Composer, InASmallWindowTheAttachmentStripGivesWayBeforeTheBody) {
  open();
  ASSERT_TRUE(window->attach_area()->isVisible());
  window->resize(500, 700);
  QApplication::processEvents();
  // The strip's height at 700 pixels is the full height that the last check compares against.
  const int full_strip = window->attach_area()->height();
  ASSERT_GT(full_strip, 0);
  // At each smaller height the body must stay taller than the strip and lie above it. The strip
  // must also stay inside its parent rather than being pushed past the bottom edge.
  for (int height : {420, 340, 300, 260}) {
    window->resize(500, height);
    QApplication::processEvents();
    const QRect body = window->body()->geometry();
    const QRect strip = window->attach_area()->geometry();
    EXPECT_GT(body.height(), strip.height()) << height;
    EXPECT_LT(body.bottom(), strip.top()) << height;
    EXPECT_LE(strip.bottom(), window->attach_area()->parentWidget()->height()) << height;
    // Only at 300 pixels is a screenshot taken, and here the returned path must be non-empty.
    if (height == 300) EXPECT_FALSE(mivo_test::save_screenshot(window, "composer_small").empty());
  }
  // Given the room again, the strip is whole.
  window->resize(500, 700);
  QApplication::processEvents();
  // After growing back, the strip height must equal exactly the full height measured at 700
  // pixels.
  EXPECT_EQ(window->attach_area()->height(), full_strip);
}

TEST_F(Composer, StoredSizesOutsideTheDesktopOrBelowTheMinimumGiveTheDefaults) {
  struct Case {
    int width, height;
    int expected_width, expected_height;
  };
  // A size that the screen has room for is kept, whatever the screen's scale.
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  // The 40-pixel margin leaves room for the frame. On a 1920x1040 desktop the kept size is
  // 640x300. On a 400x300 desktop it becomes 360x260.
  const int fits_width = std::min(640, desk.width() - 40), fits_height = std::min(300, desk.height() - 40);
  // The defaults, made to fit a screen smaller than they are.
  const int default_width = std::min(500, desk.width()), default_height = std::min(400, desk.height());
  // The cases cover a size larger than the desktop, a width of zero with a negative height, a size
  // that fits, and a width one pixel past the desktop. The last case falls back only in width and
  // keeps the stored height, so each dimension is checked on its own.
  const Case cases[] = {{5000, 5000, default_width, default_height},
                        {0, -20, default_width, default_height},
                        {fits_width, fits_height, fits_width, fits_height},
                        {desk.width() + 1, fits_height, default_width, fits_height}};
  for (const Case& c : cases) {
    write_send_size(c.width, c.height);
    open();
    // The kept size is the outer one, frame included.
    EXPECT_EQ(window->frameGeometry().width(), c.expected_width) << c.width;
    EXPECT_EQ(window->frameGeometry().height(), c.expected_height) << c.height;
    // Each window is deleted before the next size is written and opened. The pointer is reset so
    // that the next open() and the destructor never see a deleted window.
    delete window;
    window = nullptr;
  }
}

TEST_F(Composer, ResizingKeepsTheOuterSizeInTheSendSectionButMaximisingDoesNot) {
  open();
  window->resize(620, 450);
  QApplication::processEvents();
  // A plain resize writes the frame's outer width and height straight into the "Send" section.
  EXPECT_EQ(ini_read_profile_int(settings(), "Send", "SendWidth", 0), window->frameGeometry().width());
  EXPECT_EQ(ini_read_profile_int(settings(), "Send", "SendHeight", 0), window->frameGeometry().height());
  const int kept = ini_read_profile_int(settings(), "Send", "SendWidth", 0);
  window->showMaximized();
  QApplication::processEvents();
  // Some window managers ignore maximise requests, so the check runs only when the window really
  // is maximised. In that case the stored width must still be the one from before.
  if (window->isMaximized()) {
    EXPECT_EQ(ini_read_profile_int(settings(), "Send", "SendWidth", 0), kept);
  }
}

TEST_F(Composer, TabMovesThroughTheFieldsAndSkipsAHiddenBcc) {
  open();
  window->activateWindow();
  // The helper moves focus to a field, calls on_next_field(), and returns whichever widget then
  // holds focus.
  const auto tab_from = [&](QWidget* from) {
    from->setFocus();
    window->on_next_field();
    return QApplication::focusWidget();
  };
  window->to_edit()->setFocus();
  QApplication::processEvents();
  // Without an active window, setFocus has no effect, and every check below would fail for that
  // reason alone.
  if (QApplication::focusWidget() != window->to_edit()) GTEST_SKIP() << "no focus on this platform";
  // With Bcc shown, the cycle is To, Subject, Cc, Bcc, body, and then back to To.
  EXPECT_EQ(tab_from(window->to_edit()), window->subject_edit());
  EXPECT_EQ(tab_from(window->subject_edit()), window->cc_edit());
  EXPECT_EQ(tab_from(window->cc_edit()), window->bcc_edit());
  EXPECT_EQ(tab_from(window->bcc_edit()), window->body());
  EXPECT_EQ(tab_from(window->body()), window->to_edit());
  window->on_show_bcc();
  // Once Bcc is hidden, Tab from Cc goes straight to the body.
  EXPECT_EQ(tab_from(window->cc_edit()), window->body());
  // A Tab key in a field moves on too, rather than typing a tab.
  window->to_edit()->setFocus();
  // A real key event is sent to the field, so the Tab key is handled as a move to the next field
  // rather than inserted as text.
  QTest::keyClick(window->to_edit(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->subject_edit());
}

TEST_F(Composer, ShowBccAndShowAttachmentsMoveTheBodyEdges) {
  open();
  const QRect before = window->body()->geometry();
  window->on_show_bcc();
  EXPECT_FALSE(window->bcc_edit()->isVisible());
  // Hiding the Bcc row moves the body's top up by exactly 22 pixels, and the menu check mark
  // clears.
  EXPECT_EQ(window->body()->geometry().top(), before.top() - 22);
  EXPECT_FALSE(window->action(SendMsgWindow::id_show_bcc)->isChecked());
  window->on_show_attachments();
  EXPECT_FALSE(window->attach_area()->isVisible());
  // Hiding the pane moves the body's bottom down by exactly 85 pixels.
  EXPECT_EQ(window->body()->geometry().bottom(), before.bottom() + 85);
  window->on_show_attachments();
  window->on_show_bcc();
  // Showing both again must give back the very same rectangle, so the two toggles undo each other
  // exactly.
  EXPECT_EQ(window->body()->geometry(), before);
  // The menu item toggles the same way.
  window->action(SendMsgWindow::id_show_bcc)->trigger();
  EXPECT_FALSE(window->bcc_shown());
  window->action(SendMsgWindow::id_log_message)->trigger();
  EXPECT_TRUE(window->log_message_on());
  window->action(SendMsgWindow::id_log_message)->trigger();
  EXPECT_FALSE(window->log_message_on());
}

TEST_F(Composer, FillingOperationsAndTheBodyAsSent) {
  open();
  window->append_to("one@example.org");
  // append_to joins the text exactly as given, so the caller supplies the comma and the space.
  window->append_to(", two@example.org");
  EXPECT_EQ(window->get_to(), "one@example.org, two@example.org");
  window->set_subject("Re: hello");
  // A null subject leaves the earlier subject unchanged instead of clearing it.
  window->set_subject(nullptr);
  EXPECT_EQ(window->get_subject(), "Re: hello");
  window->set_cc("cc@example.org");
  EXPECT_EQ(window->get_cc(), "cc@example.org");

  // Each line gets the prefix, "\r\n" becomes "\n", and a blank line is added before and after.
  // That gives "\n> first line\n> second line\n\n".
  window->set_included_body("> ", "first line\r\nsecond line\r\n");
  EXPECT_EQ(body_text(), "\n> first line\n> second line\n\n");
  // set_body replaces the included text, and append_body adds to the end.
  window->set_body("Dear all,\r\n");
  window->append_body("regards\r\n");
  EXPECT_EQ(body_text(), "Dear all,\nregards\n");

  BodyCharset charset;
  bool got = false;
  // For an ASCII-only body, get_body returns the text with "\n" line ends, sets got, and gives
  // charset mode 1 without quoted-printable.
  EXPECT_EQ(window->get_body(charset, false, &got), "Dear all,\nregards\n");
  EXPECT_TRUE(got);
  EXPECT_EQ(charset.mode, 1);
  EXPECT_FALSE(charset.quoted_printable);

  window->set_body("caf\xc3\xa9\n");  // shown as "café", sent as the UTF-8 its label names
  EXPECT_EQ(window->get_body(charset, false, &got), "caf\xc3\xa9\n");
  // Any non-ASCII byte switches the charset to mode 2 and turns quoted-printable on.
  EXPECT_EQ(charset.mode, 2);
  EXPECT_TRUE(charset.quoted_printable);
  // Latin-1 bytes of "Ä°" would read as UTF-8 "İ"; a non-breaking space stays one
  window->set_body("\xc3\x84\xc2\xb0 a\xc2\xa0" "b\n");
  const std::string sent = window->get_body(charset, false, &got);
  EXPECT_EQ(sent, "\xc3\x84\xc2\xb0 a\xc2\xa0" "b\n");
  EXPECT_STREQ(eight_bit_charset(sent.data(), sent.size()), "utf-8");

  // A single call empties To, Cc, Subject and the body.
  window->clear_message();
  EXPECT_EQ(window->get_to(), "");
  EXPECT_EQ(window->get_cc(), "");
  EXPECT_EQ(window->get_subject(), "");
  EXPECT_EQ(body_text(), "");
}

TEST_F(Composer, DetachingGreysTheIncludeAndAliasesCommandsButKeepsSend) {
  open();
  // Detaching disables Bracketed, Indented and Aliases, both as commands and as the id_bracketed
  // menu action. Highlighted and both forms of Send stay enabled.
  window->detach_from_main_window();
  EXPECT_FALSE(window->command("Bracketed")->enabled());
  EXPECT_FALSE(window->command("Indented")->enabled());
  EXPECT_FALSE(window->command("Aliases")->enabled());
  EXPECT_FALSE(window->action(SendMsgWindow::id_bracketed)->isEnabled());
  EXPECT_TRUE(window->command("Highlighted")->enabled());
  EXPECT_TRUE(window->command("SendMessage")->enabled());
  EXPECT_TRUE(window->action(SendMsgWindow::id_send)->isEnabled());
}

TEST_F(Composer, FilesDroppedFromTheDesktopAreAddedInOrderAndAnUnreadableOneIsNamed) {
  open();
  const std::string a = home.file("first.bin");
  const std::string c = home.file("third.txt");
  // The explicit length of 10 keeps the leading zero byte, which would otherwise end the literal.
  mivo_test::write_file(a, std::string("\x00\x01\xff binary", 10));
  mivo_test::write_file(c, "plain text\n");
  const std::string missing = home.file("missing.dat");
  QMimeData data;
  // Three URLs are dropped, with a missing file placed between two real ones.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(missing)),
                QUrl::fromLocalFile(QString::fromStdString(c))});
  SendAttachArea* pane = window->attach_area();
  // The "Ok" answer is for the single box that names the missing file.
  answers.answer(BoxAnswer::ok);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane, &enter);
  // The pane has to accept the drag on enter, or the drop event that follows would not be
  // meaningful.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane, &drop);
  // The missing file is skipped, and the other two keep the order of the URL list.
  ASSERT_EQ(pane->attachments().count(), 2u);
  EXPECT_EQ(pane->attachments().at(0).display_name, "first.bin");
  EXPECT_EQ(pane->attachments().at(0).contents.value_or(""), std::string("\x00\x01\xff binary", 10));
  EXPECT_EQ(pane->attachments().at(1).display_name, "third.txt");
  ASSERT_EQ(answers.asked().size(), 1u);
  // The box names the missing file by its full path.
  EXPECT_EQ(answers.asked()[0].text, "Unable to open " + missing);
  // The window hands out the pane's own list, not a copy.
  EXPECT_EQ(window->attachment_list(), &pane->attachments());
  EXPECT_EQ(window->deleted_attachment_count(), 0u);
  QApplication::processEvents();
  mivo_test::save_screenshot(window, "composer_with_attachments");

  // The info text of the composer's pane: five lines.
  const std::string info = SendAttachArea::composer_info_text(pane->attachments().at(1));
  // rfind with position 0 tests whether the text starts with the given string. The size is 11
  // bytes because "plain text\n" is 10 characters plus the newline.
  EXPECT_EQ(info.rfind("       Name: third.txt\r\n       Size: 11 bytes\r\n", 0), 0u) << info;
  EXPECT_NE(info.find("\r\nOpen Method: "), std::string::npos) << info;

  window->clear_message();
  // Clearing the message also empties the pane.
  EXPECT_EQ(pane->attachments().count(), 0u);
}

TEST_F(Composer, DraggedAttachmentsAreCopiedWithTheirContentsAndOnesWithoutContentsAreLeftOut) {
  open();
  // A second composer serves as the drag source. The fixture does not own it, so the test deletes
  // it at the end.
  SendMsgWindow* other = new SendMsgWindow("Message_Send", nullptr, nullptr);
  other->create_window();
  ViewAttachArea* source = other->attach_area();
  auto with = std::make_unique<Attachment>("here.txt", TYPE_TEXT, "PLAIN", true, 5, "2", false, false, "here",
                                           nullptr);
  with->contents = std::string("bytes");
  auto without = std::make_unique<Attachment>("gone.bin", TYPE_APPLICATION, "OCTET-STREAM", true, 9, "3", true,
                                              false, "gone", nullptr);
  // This attachment is marked as not present, so it has no contents that could be copied.
  without->state = ATTACH_NOT_HERE;
  source->add_attachment(std::move(with));
  source->add_attachment(std::move(without));
  // Selecting through each attachment's icon raises the source's selected_count to 2.
  for (size_t i = 0; i < source->attachments().count(); ++i) attachment_icon(source->attachments().at(i))->select();
  ASSERT_EQ(source->selected_count, 2);

  // Of the two selected attachments, only the one with contents is copied. The status bar explains
  // why the other was left out.
  window->attach_area()->accept_drop(DragRecord(DragRecord::attachments, source));
  ASSERT_EQ(window->attach_area()->attachments().count(), 1u);
  EXPECT_EQ(window->attach_area()->attachments().at(0).display_name, "here.txt");
  EXPECT_EQ(window->attach_area()->attachments().at(0).contents.value_or(""), "bytes");
  EXPECT_EQ(window->status_text().toStdString(), "Attachment contents not available: not attached");
  // The source keeps its attachments and its selection.
  EXPECT_EQ(source->attachments().count(), 2u);
  EXPECT_EQ(source->selected_count, 2);
  // Deleting other here keeps it from outliving the test.
  delete other;
}

TEST_F(Composer, SendingWithoutAnyOpenMailboxSessionIsRefusedWithABox) {
  open();
  window->to_edit()->setText("someone@example.org");
  window->body()->setPlainText("kept");
  // No mail session is opened in this test, so sending stops at a stop_ok box.
  answers.answer(BoxAnswer::ok);
  QPointer<SendMsgWindow> watch(window);
  window->run_command("SendMessage");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // After a refused send, the window must not be scheduled for deletion.
  ASSERT_FALSE(watch.isNull());
  ASSERT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(answers.asked()[0].text, "Cannot send: no mail session is open.");
  EXPECT_EQ(answers.asked()[0].kind, BoxKind::stop_ok);
  // The To field and the body are left exactly as they were.
  EXPECT_EQ(window->get_to(), "someone@example.org");
  EXPECT_EQ(body_text(), "kept");
}

}  // namespace
