// The attachment pane of a viewer on the private Dovecot: icons for each part,
// Fetch of every encoding giving back exactly the bytes attached, Save As,
// renaming, the Info text, and the icons' states offline and online, also when
// only part of a message is cached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QAction>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_commands.h"
#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/gui_support/screenshot.h"
#include "tests/msgwindows/attach_peer.h"

namespace {

using attach_test::attached;
using attach_test::fingerprint;

// Each test starts with the attachment mailbox open.
class AttachPaneDovecot : public attach_test::AttachmentMailbox {
 protected:
  // ASSERT_NO_FATAL_FAILURE turns a failure in opening into a fatal one in SetUp, so the test body
  // is skipped.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_attachment_mailbox()); }

  void select_only(ViewAttachArea* pane, Attachment* a) {
    // Clears every selection, then selects only a. A fatal ASSERT here ends this helper, not the
    // calling test.
    pane->command("UnselectAll")->run();
    ASSERT_NE(a, nullptr);
    attachment_icon(*a)->select();
  }
  // The cast relies on the pane's "SaveAs" command being an AttachSaveAsCmd.
  AttachSaveAsCmd* save_as(ViewAttachArea* pane) { return static_cast<AttachSaveAsCmd*>(pane->command("SaveAs")); }

  // Files saved by the tests go here.
  mivo_test::TempDir out{"mivo-attach-out"};
};

TEST_F(AttachPaneDovecot, AViewerShowsOneIconPerAttachment) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->isVisible());
  // The encodings message has three attachments, all still on the server before any fetch.
  ASSERT_EQ(pane->attachment_count, 3);
  std::vector<std::string> names;
  for (size_t i = 0; i < 3; ++i) {
    Attachment& a = pane->attachments().at(i);
    names.push_back(a.display_name);
    EXPECT_EQ(a.state, ATTACH_ON_SERVER) << a.display_name;
    EXPECT_NE(attachment_icon(a), nullptr);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "notes.txt", "readme.txt"}));
  EXPECT_EQ(pane->label().rfind("3 Attachments (", 0), 0u) << pane->label();
  ViewMsgWindow* viewer = window->current_reusable_viewer();
  viewer->resize(640, 420);
  // save_screenshot must return a non-empty path for this shot.
  EXPECT_FALSE(mivo_test::save_screenshot(viewer, "viewer_with_attachments").empty());

  // The next message without attachments of its own empties the pane.
  ViewAttachArea* again = show_pane("forwarded");
  // The same pane object is reused for the next message, which leaves one part of message type.
  EXPECT_EQ(again, pane);
  EXPECT_EQ(pane->attachment_count, 1);
  EXPECT_EQ(pane->attachments().at(0).body_type, TYPE_MESSAGE);
}

TEST_F(AttachPaneDovecot, FetchGivesBackTheBytesOfEveryEncoding) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  // After SelectAll, a single Fetch fetches all three parts.
  pane->command("SelectAll")->run();
  ASSERT_EQ(pane->selected_count, 3);
  ASSERT_TRUE(pane->command("Fetch")->enabled());
  pane->command("Fetch")->run();
  for (const char* section : {"2", "3", "4"}) {
    Attachment* a = by_section(pane, section);
    ASSERT_NE(a, nullptr) << section;
    // fetched() gives the bytes after decoding. Contents are compared by fingerprint, and size
    // must equal their count rather than the encoded length.
    const std::string expected = attached("encodings", section).fetched();
    EXPECT_EQ(a->state, ATTACH_HERE) << section;
    ASSERT_TRUE(a->contents.has_value()) << section;
    EXPECT_EQ(fingerprint(*a->contents), fingerprint(expected))
        << attached("encodings", section).encoding << ": " << a->contents->size() << " bytes, " << expected.size()
        << " attached";
    EXPECT_EQ(a->size, expected.size());
  }
  EXPECT_TRUE(by_section(pane, "2")->base64_decoded);
  uint32_t decoded = 0;
  for (const char* section : {"2", "3", "4"}) decoded += by_section(pane, section)->size;
  // All three are fetched and selected, so both figures are the same decoded total passed through
  // format_size.
  EXPECT_EQ(pane->label(), "3 Attachments (" + format_size(decoded) + "), 3 Selected (" + format_size(decoded) + ")");
  mivo_test::save_screenshot(window->current_reusable_viewer(), "viewer_attachments_fetched");
}

TEST_F(AttachPaneDovecot, NestedMultipartsFetchTheirLeavesThroughTheirParentsMessage) {
  ViewAttachArea* pane = show_pane("nested");
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->attachment_count, 2);
  // Section 3 is a multipart. Fetching it makes it here, with its size the sum of its leaves'
  // sizes as the session counts them.
  Attachment* mixed = by_section(pane, "3");
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->body_type, TYPE_MULTIPART);
  select_only(pane, mixed);
  pane->command("Fetch")->run();
  EXPECT_EQ(mixed->state, ATTACH_HERE);
  const uint32_t leaves = static_cast<uint32_t>(MailSession::leaf_size_sum(session->find_part(msgno_of("nested"), "3")));
  EXPECT_EQ(mixed->size, leaves);

  // The children shown in a pane of their own, opened from the viewer's pane:
  // it fetches through the viewer's message.
  BODY* part = session->find_part(msgno_of("nested"), "3");
  ASSERT_NE(part, nullptr);
  // The children are built from the multipart's own parts under the section prefix "3".
  AttachmentList children = session->attachment_list_of_part(part->contents.part, "3");
  ViewAttachArea inner(pane, session, "inner");
  inner.create();
  // add_children takes the children over and leaves the list empty. The inner pane reports the
  // outer message's number, so its fetches go through that message.
  inner.add_children(children);
  inner.relayout();
  EXPECT_EQ(children.count(), 0u);
  ASSERT_EQ(inner.attachment_count, 2);
  EXPECT_EQ(inner.message_number(), msgno_of("nested"));
  inner.command("SelectAll")->run();
  inner.command("Fetch")->run();
  for (const char* section : {"3.1", "3.2"}) {
    Attachment* a = by_section(&inner, section);
    ASSERT_NE(a, nullptr) << section;
    ASSERT_TRUE(a->contents.has_value()) << section;
    EXPECT_EQ(fingerprint(*a->contents), fingerprint(attached("nested", section).fetched())) << section;
  }
}

TEST_F(AttachPaneDovecot, SaveAsWritesTheOriginalBytesToAFileAndIntoADirectory) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  mivo_test::DialogAnswers answers;
  // On the server still: Save As fetches first.
  Attachment* data = by_section(pane, "2");
  select_only(pane, data);
  const std::string file = out.file("saved.bin");
  // Section 2 is still on the server, so save_to must fetch it, leaving it here, and write the
  // attached bytes.
  save_as(pane)->save_to(file);
  EXPECT_EQ(data->state, ATTACH_HERE);
  EXPECT_EQ(fingerprint(mivo_test::read_file(file)), fingerprint(attached("encodings", "2").data));

  // Into a directory under the attachment's name, with the question once it exists.
  Attachment* notes = by_section(pane, "3");
  select_only(pane, notes);
  // A directory target saves under the display name. A second save finds the file and asks, and
  // "no" keeps the file as the test wrote it.
  save_as(pane)->save_to(out.path());
  EXPECT_EQ(mivo_test::read_file(out.file("notes.txt")), attached("encodings", "3").data);
  mivo_test::write_file(out.file("notes.txt"), "mine");
  answers.answer(BoxAnswer::no);
  save_as(pane)->save_to(out.path());
  EXPECT_EQ(mivo_test::read_file(out.file("notes.txt")), "mine");
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_EQ(answers.box_texts()[0], "File " + out.file("notes.txt") + " exists. Overwrite?");
}

TEST_F(AttachPaneDovecot, NamesFromTheSenderStayInsideTheDirectory) {
  ViewAttachArea* pane = show_pane("oddnames");
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->attachment_count, 2);
  Attachment* dotted = by_section(pane, "2");
  Attachment* dots = by_section(pane, "3");
  ASSERT_NE(dotted, nullptr);
  ASSERT_NE(dots, nullptr);
  // The leading dot is kept in the display name, and the other name must contain no '/'.
  EXPECT_EQ(dotted->display_name, ".bashrc");
  EXPECT_FALSE(dots->display_name.empty());
  EXPECT_EQ(dots->display_name.find('/'), std::string::npos);

  ::mkdir(out.file("inbox").c_str(), 0700);
  select_only(pane, dotted);
  save_as(pane)->save_to(out.file("inbox"));
  EXPECT_EQ(mivo_test::read_file(out.file("inbox/.bashrc")), attached("oddnames", "2").data);
  select_only(pane, dots);
  // The second file is expected inside inbox under safe_save_name of its display name, and out
  // itself must not gain a .bashrc.
  save_as(pane)->save_to(out.file("inbox"));
  const std::string inside = out.file("inbox/" + safe_save_name(dots->display_name));
  EXPECT_EQ(mivo_test::read_file(inside), attached("oddnames", "3").data) << inside;
  struct stat s {};
  EXPECT_NE(::stat(out.file(".bashrc").c_str(), &s), 0) << "nothing lands beside the directory";
}

TEST_F(AttachPaneDovecot, CompressedContentsAreSavedUnderADotZName) {
  ViewAttachArea* pane = show_pane("compressed");
  ASSERT_NE(pane, nullptr);
  Attachment* z = by_section(pane, "2");
  ASSERT_NE(z, nullptr);
  // The display name drops ".Z". Saving to "report" writes the compressed bytes to "report.Z" and
  // nothing to "report", while a target already ending in ".Z" is used as given.
  EXPECT_TRUE(z->compressed);
  EXPECT_EQ(z->display_name, "report");
  select_only(pane, z);
  save_as(pane)->save_to(out.file("report"));
  EXPECT_EQ(mivo_test::read_file(out.file("report.Z")), attached("compressed", "2").data);
  struct stat s {};
  EXPECT_NE(::stat(out.file("report").c_str(), &s), 0);
  save_as(pane)->save_to(out.file("again.Z"));
  EXPECT_EQ(mivo_test::read_file(out.file("again.Z")), attached("compressed", "2").data);
}

TEST_F(AttachPaneDovecot, RenamedAttachmentsAreSavedUnderTheirNewName) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  // A pane with the composer's Rename and Description, as a composer makes them.
  AttachRenameCmd rename(pane, "Rename", true);
  // Built on the viewer's pane in the way a composer builds them.
  AttachDescriptionCmd describe(pane, "Description", true);
  Attachment* data = by_section(pane, "2");
  select_only(pane, data);
  mivo_test::DialogAnswers answers;
  // Each callback is queued before the run that opens its dialog; it fills the text field, and the
  // dialog is then accepted.
  answers.accept_dialog([](QDialog* d) { static_cast<AttachTextDialog*>(d)->edit()->setText("renamed.bin"); });
  rename.run();
  answers.accept_dialog([](QDialog* d) { static_cast<AttachTextDialog*>(d)->edit()->setText("random bytes"); });
  describe.run();
  EXPECT_EQ(data->display_name, "renamed.bin");
  EXPECT_EQ(data->description, "random bytes");
  // Saved into the directory, the file takes the new name and still holds the original bytes.
  save_as(pane)->save_to(out.path());
  EXPECT_EQ(fingerprint(mivo_test::read_file(out.file("renamed.bin"))), fingerprint(attached("encodings", "2").data));
}

TEST_F(AttachPaneDovecot, InfoShowsThePartAndStillWorksWhenThePartIsGone) {
  ViewAttachArea* pane = show_pane("compressed");
  ASSERT_NE(pane, nullptr);
  Attachment* z = by_section(pane, "2");
  ASSERT_NE(z, nullptr);
  mivo_test::DialogAnswers answers;
  std::string shown;
  // The callback runs when the right click opens the Info dialog, and it copies the dialog's text
  // into shown.
  answers.accept_dialog([&](QDialog* d) {
    auto* info = dynamic_cast<AttachInfoDialog*>(d);
    ASSERT_NE(info, nullptr);
    shown = info->edit()->toPlainText().toStdString();
    mivo_test::save_screenshot(info, "attach_info_dialog");
  });
  const Icon* icon = attachment_icon(*z);
  // A point inside the icon's drawn area.
  pane->on_rbutton_down(QPoint(icon->draw_x + 40, icon->draw_y + 20));
  EXPECT_NE(shown.find("    Encoding: BASE64"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" CONVERSIONS = x-compress"), std::string::npos) << shown;
  EXPECT_NE(shown.find("        Name = report.Z"), std::string::npos) << shown;

  // The message goes from the server; the viewer still shows its icons.
  client("c.store('6', '+FLAGS', '\\\\Deleted')\nc.expunge()");
  // The store script's "\\\\" is two backslashes in the Python source, which Python reads as one,
  // so the server gets the \Deleted flag. check then lets the session see that the message is
  // gone.
  session->check();
  answers.answer_ok_boxes(true);
  // With the part gone, info_text builds its text from the attachment alone: the name without
  // ".Z", the type, lines ending "\r\n", and no encoding line.
  const std::string fallback = pane->info_text(*z);
  EXPECT_NE(fallback.find("        Name: report\r\n"), std::string::npos) << fallback;
  EXPECT_NE(fallback.find("        Type: APPLICATION\r\n"), std::string::npos) << fallback;
  EXPECT_EQ(fallback.find("Encoding"), std::string::npos) << fallback;
  // Fetch and Save As of the vanished part write nothing and do not crash.
  select_only(pane, z);
  pane->command("Fetch")->run();
  save_as(pane)->save_to(out.file("gone"));
  struct stat s {};
  EXPECT_NE(::stat(out.file("gone").c_str(), &s), 0);
}

TEST_F(AttachPaneDovecot, IconsShowNotHereOfflineAndOnServerOnlineAgain) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  Attachment* data = by_section(pane, "2");
  Attachment* notes = by_section(pane, "3");
  Attachment* readme = by_section(pane, "4");
  // Only section 2 is fetched; notes is then selected without being fetched.
  select_only(pane, data);
  pane->command("Fetch")->run();
  ASSERT_EQ(data->state, ATTACH_HERE);
  attachment_icon(*notes)->select();

  ASSERT_NO_FATAL_FAILURE(take_session_offline());
  // Going offline keeps fetched contents and their selection, and marks unfetched parts not here
  // with their selection dropped.
  pane->session_went_offline();
  EXPECT_EQ(data->state, ATTACH_HERE);
  EXPECT_EQ(notes->state, ATTACH_NOT_HERE);
  EXPECT_EQ(readme->state, ATTACH_NOT_HERE);
  EXPECT_TRUE(attachment_icon(*data)->selected);
  EXPECT_FALSE(attachment_icon(*notes)->selected);
  mivo_test::save_screenshot(window->current_reusable_viewer(), "viewer_attachments_offline");

  session->offline_state.assume_offline(false);
  // Back online, unfetched parts return to the server state, while fetched contents stay here.
  pane->session_came_online();
  EXPECT_EQ(notes->state, ATTACH_ON_SERVER);
  EXPECT_EQ(readme->state, ATTACH_ON_SERVER);
  EXPECT_EQ(data->state, ATTACH_HERE);
  // The test leaves the session assumed offline.
  session->offline_state.assume_offline(true);
}

TEST_F(AttachPaneDovecot, APartlyCachedMessageOfflineSavesWhatIsCachedOnly) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  select_only(pane, by_section(pane, "2"));
  pane->command("Fetch")->run();
  ASSERT_NO_FATAL_FAILURE(take_session_offline());
  // Shown again offline: the fetched part is held by the session, the others are not here.
  pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->attachment_count, 3);
  Attachment* data = by_section(pane, "2");
  Attachment* notes = by_section(pane, "3");
  // The fetched part is held through the session (ATTACH_AT_SESSION), and the others are not here.
  EXPECT_EQ(data->state, ATTACH_AT_SESSION);
  EXPECT_EQ(notes->state, ATTACH_NOT_HERE);
  mivo_test::save_screenshot(window->current_reusable_viewer(), "viewer_attachments_partly_cached");

  mivo_test::DialogAnswers answers;
  answers.answer_ok_boxes(true);
  select_only(pane, data);
  // The cached part is saved with no box at all. The uncached one yields a single "File Contents
  // Unavailable" box.
  save_as(pane)->save_to(out.file("cached.bin"));
  EXPECT_EQ(fingerprint(mivo_test::read_file(out.file("cached.bin"))), fingerprint(attached("encodings", "2").data));
  EXPECT_TRUE(answers.asked().empty());
  select_only(pane, notes);
  save_as(pane)->save_to(out.file("notes.txt"));
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"File Contents Unavailable"}));
}

}  // namespace

namespace {

TEST_F(AttachPaneDovecot, AnExternalBodyIsShownButNeverFetched) {
  ViewAttachArea* pane = show_pane("external");
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->attachment_count, 1);
  Attachment& ext = pane->attachments().at(0);
  // An external body with anon-ftp access. Fetch must leave it without contents and not here.
  EXPECT_EQ(ext.external, 1);
  EXPECT_EQ(ext.access_code, ACCESS_ANON_FTP);
  EXPECT_EQ(ext.display_name, "EXTERNAL/anon-ftp");
  attachment_icon(ext)->select();
  pane->command("Fetch")->run();
  EXPECT_FALSE(ext.contents.has_value());
  EXPECT_NE(ext.state, ATTACH_HERE);
  const std::string info = pane->info_text(ext);
  EXPECT_NE(info.find(" Access-type = anon-ftp\r\n"), std::string::npos) << info;
  EXPECT_NE(info.find("        Site = ftp.example.org\r\n"), std::string::npos) << info;
  // Saved into a directory, the name's slash cannot make a subdirectory; with no
  // contents nothing is written at all.
  save_as(pane)->save_to(out.path());
  struct stat s {};
  EXPECT_NE(::stat(out.file("anon-ftp").c_str(), &s), 0);
  EXPECT_NE(::stat(out.file("EXTERNAL").c_str(), &s), 0);
}

}  // namespace

namespace {

TEST_F(AttachPaneDovecot, ThePaneWaitsWhileItsMailboxWindowIsBusy) {
  ViewAttachArea* pane = show_pane("encodings");
  ASSERT_NE(pane, nullptr);
  // The pane reports the fixture's mailbox window, so that window's busy state governs the pane.
  EXPECT_EQ(pane->mailbox_window(), window);
  Attachment* data = by_section(pane, "2");
  const Icon* icon = attachment_icon(*data);
  const QPoint centre(icon->draw_x + 46, icon->draw_y + 20);
  // While busy, a click on the icon selects nothing, and Fetch does not fetch even with the icon
  // selected.
  window->begin_busy();
  QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_EQ(pane->selected_count, 0) << "clicks wait like the window's own";
  attachment_icon(*data)->select();
  pane->command("Fetch")->run();
  EXPECT_EQ(data->state, ATTACH_ON_SERVER) << "no fetch inside another operation";
  window->end_busy();
  // After end_busy, the same Fetch succeeds.
  pane->command("Fetch")->run();
  EXPECT_EQ(data->state, ATTACH_HERE);
  // The Info item shows the selected attachment's information.
  mivo_test::DialogAnswers answers;
  answers.accept_dialog([](QDialog* d) { EXPECT_NE(dynamic_cast<AttachInfoDialog*>(d), nullptr); });
  // Triggering the Info action opens exactly one dialog, of the Info kind.
  pane->action(ViewAttachArea::id_info)->trigger();
  EXPECT_EQ(answers.asked().size(), 1u);
}

}  // namespace
