// The property sheet: every page's fields load from and store to the settings
// file, only opened pages are saved, a dotted IPv4 MailHost saves nothing, and
// the MIME page's Accept Change and New Type edit the application's table.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTest>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <string>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailaccess/os/utf8_text.h"
#include "mailsession/text_width.h"
#include "platform/ini_file.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/app/settings_mime.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/props/new_mime_entry_dialog.h"
#include "shell/props/prop_pages.h"
#include "shell/props/prop_sheet.h"
#include "shell/props/props_logic.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// A text counts as an address when it is dot-separated groups of digits, four or more, ending in a
// digit. So "10.0.0.1.5" and "1..2.3.4" count, while "1.2.3" with three groups, a final dot or a
// letter does not.
TEST(PropsLogic, MailHostAddressTest) {
  struct Case {
    const char* text;
    bool address;
  } cases[] = {{"1.2.3.4", true},        {"10.0.0.1.5", true},   {"1..2.3.4", true},     {"1.2.3", false},
               {"1.2.3.4.", false},      {"mail.1.2.3.4", false}, {"", false},            {"mail.example", false},
               {"1.2.3.x", false},       {".1.2.3.4", true}};
  for (const Case& c : cases) EXPECT_EQ(is_ip_address(c.text), c.address) << c.text;
  EXPECT_FALSE(is_ip_address(nullptr));
  // Only the first 255 characters are looked at, and a long text is safe.
  const std::string long_text = "1.2.3." + std::string(300, '9') + ".";
  // "1.2.3." is 6 bytes and the nines fill indices 6 to 305, so the final dot at 306 lies past the
  // first 255 bytes. The part read ends in digits and counts as an address.
  EXPECT_TRUE(is_ip_address(long_text.c_str()));
}

// open_method_tail keeps what follows the last '/' or '\'. A row is type/subtype, tail and
// extensions in columns of 29, 19 and 19, each followed by one space except the last.
TEST(PropsLogic, MimeRowsAndEdits) {
  MimeEntry entry{"application", "postscript", "ps eps", "/usr/bin/gv"};
  EXPECT_EQ(open_method_tail(entry.open_method), "gv");
  EXPECT_EQ(open_method_tail("C:\\bin\\viewer.exe"), "viewer.exe");
  EXPECT_EQ(open_method_tail("xdg-open"), "xdg-open");
  char expected[128];
  std::snprintf(expected, sizeof expected, "%-29.29s %-19.19s %-19.19s", "application/postscript", "gv", "ps eps");
  EXPECT_EQ(mime_row_text(entry, "gv"), expected);
  // An empty open method is stored as "unknown", and the 80 extension bytes are cut to 59.
  mime_accept_change(entry, std::string(80, 'e'), "");
  EXPECT_EQ(entry.open_method, "unknown");
  EXPECT_EQ(entry.extensions.size(), 59u);
  MimeEntry added = mime_new_entry("text", "X-Rich-TEXT");
  EXPECT_EQ(added.type, "text");
  EXPECT_EQ(added.subtype, "x-rich-text");
  EXPECT_EQ(added.open_method, "unknown");
  EXPECT_EQ(mime_new_entry("text", std::string(100, 'A')).subtype.size(), MimeEntry::field_max);
  EXPECT_TRUE(mime_method_unknown("UNKNOWN"));
  // Leading blanks are skipped and digits are read up to the first non-digit. No digits gives 0,
  // and a value past the int range is clamped to INT32_MAX.
  EXPECT_EQ(props_integer("  42x"), 42);
  EXPECT_EQ(props_integer("abc"), 0);
  EXPECT_EQ(props_integer("99999999999"), INT32_MAX);
}

// A path of 58 ASCII bytes and then "ö": cut at 59 bytes it would end in a
// lone lead byte; it is cut before the character instead.
TEST(PropsLogic, AcceptChangeAndRowsNeverCutACharacter) {
  // "/home/j" (7 bytes), "ü" (2), "rgen/" (5), 43 'p' and "/" make 58 bytes, so "ö" takes bytes 58
  // and 59.
  const std::string path = "/home/j\xC3\xBCrgen/" + std::string(43, 'p') + "/\xC3\xB6" "ffnen";
  ASSERT_EQ(path.find("\xC3\xB6"), 58u);
  MimeEntry entry{"application", "pdf", "pdf", "unknown"};
  // The extensions are 58 'x' followed by the two-byte "ä". A 59-byte cut would split "ä", so both
  // fields end at 58 bytes.
  mime_accept_change(entry, std::string(58, 'x') + "\xC3\xA4 pdf", path);
  EXPECT_EQ(entry.open_method, path.substr(0, 58));
  EXPECT_TRUE(utf8_is_valid(entry.extensions));
  EXPECT_EQ(entry.extensions.size(), 58u);
  // Columns of the fixed-pitch list: characters, cut between them, padded to line up.
  MimeEntry wide{"application", "x-gr\xC3\xB6\xC3\x9F" "e", "gr\xC3\xB6\xC3\x9F" "e \xC3\xA4\xC3\xB6\xC3\xBC",
                 "unknown"};
  // Widths are counted in characters. "application/x-größe" is 19 characters and gets 10 spaces of
  // padding to reach 29. The 24-character method is cut to its first 19, and the 9-character
  // "größe äöü" gets 10 spaces.
  const std::string row = mime_row_text(wide, "\xC3\xB6" "ffne-mit-dem-betrachter");
  EXPECT_TRUE(utf8_is_valid(row)) << row;
  EXPECT_EQ(row, "application/x-gr\xC3\xB6\xC3\x9F" "e" + std::string(10, ' ') + " \xC3\xB6" "ffne-mit-dem-betra " +
                     "gr\xC3\xB6\xC3\x9F" "e \xC3\xA4\xC3\xB6\xC3\xBC" + std::string(10, ' '));
  EXPECT_EQ(display_width(row), 29u + 1 + 19 + 1 + 19);
}

// Before each test, the settings file holds the mail server "imap.example" and a two-row MIME
// table. Its exact text is kept in before, so a test can show that nothing was written.
class PropsSheet : public ::testing::Test {
 protected:
  PropsSheet() {
    mivo_test::use_home(home.path());
    app.load_settings();
    app.apply_settings();
    app.settings().mail_server.working = "imap.example";
    app.mime_table() = {{"application", "postscript", "ps", "/usr/bin/gv"}, {"image", "gif", "gif", "unknown"}};
    app.save_settings();
    app.save_mime_table();
    before = mivo_test::read_file(path());
  }
  std::string path() { return app.settings_path(); }
  // Reads a key of the [init] section straight from the file; "(none)" means the key is missing.
  std::string value(const char* key) { return ini_read_profile_string(path(), "init", key, "(none)"); }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}};
  mivo_test::TempDir home{"mivo-props"};
  mivo_test::DialogAnswers boxes;
  MivoApp app;
  std::string before;
};

// The initial value of "50" shows the pages load from the settings.
TEST_F(PropsSheet, OnlyTheOpenedMiscPageIsStored) {
  CPropSheet sheet;
  EXPECT_EQ(sheet.windowTitle(), "Properties...");
  ASSERT_EQ(sheet.tabs()->count(), 4);
  EXPECT_EQ(sheet.tabs()->tabText(0), "MIME");
  EXPECT_EQ(sheet.tabs()->tabText(1), "MailBox");
  EXPECT_EQ(sheet.tabs()->tabText(2), "Send Option");
  EXPECT_EQ(sheet.tabs()->tabText(3), "Miscellaneous");
  // show_page is what marks a page as opened, so only the Miscellaneous page's fields are stored.
  sheet.show_page(sheet.misc_page());
  EXPECT_EQ(sheet.misc_page()->initial_headers->text(), "50");
  sheet.misc_page()->initial_headers->setText("40");
  // Typed into other pages' controls without opening them: never read back.
  sheet.mailbox_page()->log_file->setText("other.log");
  EXPECT_TRUE(sheet.on_ok());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  // The one Initial Headers field is stored under both the Fast and the Slow key.
  EXPECT_EQ(value("InitialFastHeaders"), "40");
  EXPECT_EQ(value("InitialSlowHeaders"), "40");
  EXPECT_EQ(value("LogFile"), "mivolog.log");
  // Everything but the two keys is as it was.
  std::string after = mivo_test::read_file(path());
  // Each key's line is cut from both texts up to its newline, and the newline is kept. If the rest
  // still differs, OK wrote more than the opened page.
  for (const char* key : {"InitialFastHeaders=", "InitialSlowHeaders="}) {
    for (std::string* text : {&before, &after}) {
      const size_t at = text->find(key);
      ASSERT_NE(at, std::string::npos);
      text->erase(at, text->find('\n', at) - at);
    }
  }
  EXPECT_EQ(after, before);
}

// The address is checked before any page is stored. The 7 typed into the Miscellaneous page
// reaches neither the file nor the in-memory settings, and the sheet stays open.
TEST_F(PropsSheet, ADottedAddressAsMailHostSavesNothing) {
  boxes.answer_ok_boxes(true);
  CPropSheet sheet;
  sheet.show_page(sheet.misc_page());
  sheet.misc_page()->initial_headers->setText("7");
  sheet.show_page(sheet.send_option_page());
  sheet.send_option_page()->mail_host->setText("192.168.1.20");
  EXPECT_FALSE(sheet.on_ok());
  ASSERT_EQ(boxes.asked().size(), 1u);
  EXPECT_EQ(boxes.asked()[0].text, "You are not allowed to use IP Address for the MailHost.");
  EXPECT_EQ(boxes.asked()[0].caption, "Brevanta Internet Mail Client");
  EXPECT_EQ(boxes.asked()[0].kind, BoxKind::stop_ok);
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(mivo_test::read_file(path()), before);
  EXPECT_EQ(app.settings().initial_fast_headers, 50);

  // With a final dot it is a name, and OK saves.
  sheet.send_option_page()->mail_host->setText("192.168.1.20.");
  // The same open sheet still holds the earlier 7, so one OK now stores both pages.
  EXPECT_TRUE(sheet.on_ok());
  EXPECT_EQ(value("MailHost"), "192.168.1.20.");
  EXPECT_EQ(value("InitialFastHeaders"), "7");
}

// The settings are changed in memory only and are not saved. Pages that show these values
// therefore load from the application's settings, not from the file.
TEST_F(PropsSheet, EveryPageLoadsAndStoresItsSettings) {
  MivoSettings& s = app.settings();
  s.mail_files.working = "/home/me/mail/";
  s.interval = 120;
  s.copy_same_mailbox = 0;
  s.smtp_server.working = "smtp.example";
  s.full_name = "Ann Example";
  s.user_name = "ann";
  s.mail_host.working = "example.org";
  s.deliver_on_connect_time = 60;
  s.return_receipt = 1;
  s.exit_confirm = 0;
  s.save_cache_inbox = 0;
  CPropSheet sheet;
  // Each page must be shown, so it loads its fields and is stored on Apply.
  for (PropPage* page : std::initializer_list<PropPage*>{sheet.mime_page(), sheet.mailbox_page(),
                                                         sheet.send_option_page(), sheet.misc_page()})
    sheet.show_page(page);
  MailBoxPage* mb = sheet.mailbox_page();
  SendOptionPage* so = sheet.send_option_page();
  MiscPage* misc = sheet.misc_page();
  EXPECT_EQ(mb->mail_server->text(), "imap.example");
  EXPECT_EQ(mb->mail_files->text(), "/home/me/mail/");
  EXPECT_EQ(mb->in_box->text(), "INBOX");
  EXPECT_EQ(mb->interval->text(), "120");
  EXPECT_TRUE(mb->delete_on_copy->isChecked());
  EXPECT_FALSE(mb->copy_same_mailbox->isChecked());
  EXPECT_EQ(so->smtp_server->text(), "smtp.example");
  EXPECT_EQ(so->full_name->text(), "Ann Example");
  EXPECT_EQ(so->user_name->text(), "ann");
  EXPECT_EQ(so->included_text->text(), "> ");
  EXPECT_TRUE(so->deliver_on_connect->isChecked());
  EXPECT_TRUE(so->return_receipt->isChecked());
  EXPECT_FALSE(so->log_message->isChecked());
  EXPECT_FALSE(misc->exit_confirm->isChecked());
  EXPECT_FALSE(misc->save_cache_inbox->isChecked());
  EXPECT_TRUE(misc->debug->isChecked());

  mb->mail_server->setText("imap2.example");
  mb->in_box->setText("/home/me/mail/in");
  mb->interval->setText("600");
  mb->show_outbox->setChecked(false);
  so->user_name->setText("bob");
  so->included_text->setText("| ");
  so->deliver_on_connect->setChecked(false);
  so->hide_attachments->setChecked(true);
  misc->save_cache_disc->setChecked(false);
  misc->debug->setChecked(false);
  // Apply writes every opened page. Reading the file into fresh settings then proves that the
  // values reached the disk.
  EXPECT_TRUE(sheet.on_apply());

  MivoSettings read;
  ASSERT_TRUE(settings_load(path(), &read));
  settings_apply(&read);
  EXPECT_EQ(read.mail_server.working, "imap2.example");
  EXPECT_EQ(read.in_box.working, "/home/me/mail/in");
  EXPECT_EQ(read.interval, 600);
  EXPECT_EQ(read.show_outbox, 0);
  EXPECT_EQ(read.copy_same_mailbox, 0);
  EXPECT_EQ(read.user_name, "bob");
  EXPECT_EQ(read.included_text.working, "| ");
  EXPECT_EQ(read.deliver_on_connect_time, 0);
  EXPECT_EQ(read.hide_attachments, 1);
  EXPECT_EQ(read.save_cache_disc, 0);
  EXPECT_EQ(read.debug, 0);
  EXPECT_EQ(read.full_name, "Ann Example");
}

// A server name with '{', '}' or a blank is refused by a stop box, and neither the file nor the
// in-memory settings change.
TEST_F(PropsSheet, AServerNameThatWouldBreakTheMailboxNameIsRefused) {
  boxes.answer_ok_boxes(true);
  CPropSheet sheet;
  sheet.show_page(sheet.mailbox_page());
  sheet.mailbox_page()->mail_server->setText("imap}.example");
  EXPECT_FALSE(sheet.on_apply());
  EXPECT_EQ(boxes.asked().back().text, "\"{}\" and blanks Illegal in server name.");
  EXPECT_EQ(mivo_test::read_file(path()), before);
  EXPECT_EQ(app.settings().mail_server.working, "imap.example");
}

TEST_F(PropsSheet, MimeAcceptChangeAndNewType) {
  CPropSheet sheet;
  MimePage* page = sheet.mime_page();
  sheet.show_page(page);
  ASSERT_EQ(page->list->count(), 2);
  // Apply stays disabled until an edit such as Accept Change enables it.
  EXPECT_FALSE(sheet.apply_button()->isEnabled());
  page->list->setCurrentRow(0);  // sorted: application/postscript first
  EXPECT_EQ(page->type->text(), "application");
  EXPECT_EQ(page->subtype->text(), "postscript");
  EXPECT_TRUE(page->known->isChecked());
  EXPECT_EQ(page->open_method->text(), "/usr/bin/gv");
  EXPECT_NE(page->list->item(0)->text().indexOf("gv"), -1);

  // Known with an empty open method stores "unknown".
  page->open_method->setText("");
  page->extensions->setText("ps eps");
  page->on_accept_change();
  EXPECT_EQ(app.mime_table()[0].open_method, "unknown");
  EXPECT_EQ(app.mime_table()[0].extensions, "ps eps");
  EXPECT_TRUE(sheet.apply_button()->isEnabled());

  // image/gif has no open method, so its method field and Browse are disabled.
  page->list->setCurrentRow(1);
  EXPECT_TRUE(page->unknown->isChecked());
  EXPECT_FALSE(page->open_method->isEnabled());
  EXPECT_FALSE(page->browse->isEnabled());

  // The New Type dialog opens with "application" and "X-". The entry it adds is lowercased and
  // appended as the table's third row.
  boxes.accept_dialog([](QDialog* d) {
    auto* dialog = dynamic_cast<NewMimeEntryDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->type_list()->currentText(), "application");
    EXPECT_EQ(dialog->subtype_edit()->text(), "X-");
    mivo_test::save_screenshot(dialog, "props_new_mime_entry");
    dialog->type_list()->setCurrentText("text");
    dialog->subtype_edit()->setText("X-Markdown");
  });
  page->on_new_type();
  ASSERT_EQ(app.mime_table().size(), 3u);
  EXPECT_EQ(app.mime_table()[2].type, "text");
  EXPECT_EQ(app.mime_table()[2].subtype, "x-markdown");
  EXPECT_EQ(page->list->count(), 3);

  // Cancel keeps the edits in memory; the next OK with the page opened writes them.
  sheet.reject();
  CPropSheet again;
  again.show_page(again.mime_page());
  EXPECT_TRUE(again.on_ok());
  MimeTable stored;
  ASSERT_TRUE(mime_table_load(path(), &stored));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].subtype, "x-markdown");
  EXPECT_EQ(stored[0].open_method, "unknown");

  // An open method beyond 59 bytes is stored whole up to the character that does not fit.
  CPropSheet third;
  MimePage* mime = third.mime_page();
  third.show_page(mime);
  mime->list->setCurrentRow(0);
  // Row 0 was stored as unknown by the earlier edit, so Known is clicked to let a method be typed.
  mime->known->click();
  // "/opt/" and 53 'b' make 58 bytes, so "ö" would straddle the 59-byte limit and the method is
  // cut before it.
  const std::string method = "/opt/" + std::string(53, 'b') + "\xC3\xB6" "ffner";
  mime->open_method->setText(QString::fromStdString(method));
  mime->on_accept_change();
  EXPECT_TRUE(third.on_ok());
  ASSERT_TRUE(mime_table_load(path(), &stored));
  EXPECT_EQ(stored[0].open_method, method.substr(0, 58));
  EXPECT_TRUE(utf8_is_valid(stored[0].open_method));
}

// A file the user cannot write, by its mode and, for root, by the immutable
// flag (root may write any file its mode forbids). Cleared again at the end.
class UnwritableFile {
 public:
  // Mode 0555 is enough for an ordinary user. When the file still tests writable, the immutable
  // flag is tried, and immutable_ records whether it was set.
  explicit UnwritableFile(const std::string& path) : path_(path) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0555);
    if (::access(path.c_str(), W_OK) != 0) return;
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  // An immutable file cannot be removed, even by root, so the flag is cleared again whenever it
  // was set.
  ~UnwritableFile() {
    if (!immutable_) return;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool unwritable() const { return ::access(path_.c_str(), W_OK) != 0; }

 private:
  std::string path_;
  bool immutable_ = false;
};

// Looks only in the dialog's own file-system model, and only at the rows loaded so far for
// directory. It returns false when there is no such model.
bool lists_file(QFileDialog* dialog, const QString& directory, const QString& name) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  if (!model) return false;
  const QModelIndex parent = model->index(directory);
  for (int row = 0; row < model->rowCount(parent); ++row)
    if (model->index(row, 0, parent).data().toString() == name) return true;
  return false;
}

TEST_F(PropsSheet, BrowseOffersProgramsTheUserCannotWrite) {
  const std::string directory = home.path() + "/programs";
  std::filesystem::create_directories(directory);
  std::ofstream(directory + "/writable-viewer") << "#!/bin/sh\n";
  // Where the file system has no immutable flag, root's "viewer" stays writable
  // and the test judges only that files are listed at all.
  UnwritableFile program(directory + "/viewer");
  if (!program.unwritable()) std::cerr << "note: viewer is writable here\n";

  CPropSheet sheet;
  MimePage* page = sheet.mime_page();
  sheet.show_page(page);
  page->list->setCurrentRow(0);
  ASSERT_TRUE(page->browse->isEnabled());
  const QString dir = QString::fromStdString(directory);
  bool listed_writable = false, listed_program = false;
  // The answer returns the dialog's result code. Any dialog other than the file chooser is
  // rejected.
  boxes.answer_dialog([&](QDialog* d) {
    auto* chooser = dynamic_cast<QFileDialog*>(d);
    if (!chooser) return int(QDialog::Rejected);
    EXPECT_EQ(chooser->windowTitle(), "MIME Open Method");
    auto* model = chooser->findChild<QFileSystemModel*>();
    if (!model) return int(QDialog::Rejected);
    // The directory is read in the background; the model says when it has been.
    bool loaded = false;
    // The connection uses chooser as its context, so it ends with the dialog.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, chooser,
                     [&](const QString& path) { loaded = loaded || path == dir; });
    chooser->setDirectory(dir);
    // Waits up to 1000 × 10 ms, that is 10 seconds, for the directory to load.
    for (int i = 0; i < 1000 && !loaded; ++i) QTest::qWait(10);
    EXPECT_TRUE(loaded);
    listed_writable = lists_file(chooser, dir, "writable-viewer");
    listed_program = lists_file(chooser, dir, "viewer");
    // Selecting the file and accepting makes Browse copy the full path into the open method field.
    chooser->selectFile(dir + "/viewer");
    d->accept();  // as OK does
    return d->result();
  });
  page->browse->click();
  // The queued answer was used, so the file chooser did open.
  EXPECT_EQ(boxes.pending(), 0u);
  EXPECT_TRUE(listed_writable);
  EXPECT_TRUE(listed_program);
  EXPECT_EQ(page->open_method->text().toStdString(), directory + "/viewer");
}

// The Properties command of the window is a PropsCmd. Running it shows the sheet, and the queued
// answer acts as the user and presses OK.
TEST_F(PropsSheet, ThePropertiesCommandRunsTheSheetModally) {
  auto* window = new MivoMenuWindow("Mail_View");
  window->initialize();
  Cmd* properties = window->command("Properties");
  ASSERT_NE(properties, nullptr);
  EXPECT_STREQ(properties->class_name(), "PropsCmd");
  boxes.answer_dialog([](QDialog* d) {
    auto* sheet = dynamic_cast<CPropSheet*>(d);
    if (!sheet) return int(QDialog::Rejected);
    sheet->show_page(sheet->misc_page());
    sheet->misc_page()->initial_headers->setText("33");
    // on_ok stores the opened Miscellaneous page and sets the sheet's result, which the answer
    // then returns.
    sheet->on_ok();
    return sheet->result();
  });
  properties->run();
  EXPECT_EQ(boxes.pending(), 0u);
  EXPECT_EQ(value("InitialFastHeaders"), "33");
  delete window;
}

// Switching tabs opens each page. Selecting tab 0 again does not open the MIME page a second time,
// so both opened counts stay at 1.
TEST_F(PropsSheet, ScreenshotsOfEveryPage) {
  CPropSheet sheet;
  sheet.show();
  const char* names[] = {"props_mime", "props_mailbox", "props_send_option", "props_misc"};
  for (int i = 0; i < 4; ++i) {
    sheet.tabs()->setCurrentIndex(i);
    EXPECT_NE(mivo_test::save_screenshot(&sheet, names[i]), "");
  }
  EXPECT_EQ(sheet.mime_page()->opened, 1);
  EXPECT_EQ(sheet.misc_page()->opened, 1);
  sheet.hide();
}

}  // namespace
