// The attachment commands on real files and a pane without a server: where
// Save As writes (the ".Z" rule, files, directories, overwrite questions, names
// from the sender that try to leave the directory), Add, Delete and Undelete
// with their label, Rename and Description.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>

#include "msgwindows/attach/attach_commands.h"
#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/attach_save_logic.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;

// lstat makes a symlink or a FIFO count as existing without following it.
bool exists(const std::string& path) {
  struct stat s {};
  return ::lstat(path.c_str(), &s) == 0;
}

TEST(AttachSavePath, AppendsDotZOnlyWhenMissing) {
  // '.Z' is added unless the name already ends in uppercase '.Z' after some other text: lowercase
  // '.z' and a bare 'Z' still get it, and '.Z' on its own gets a second one.
  const std::pair<const char*, const char*> cases[] = {
      {"report", "report.Z"}, {"report.Z", "report.Z"}, {"report.z", "report.z.Z"},
      {".Z", ".Z.Z"},         {"Z", "Z.Z"},             {"a.Z", "a.Z"},
  };
  for (const auto& [path, saved] : cases) EXPECT_EQ(compressed_save_path(path), saved) << path;
}

TEST(AttachSaveName, KeepsNamesInsideTheDirectory) {
  // Only the last path part is kept, with both '/' and '\\' taken as separators; empty names,
  // names of only dots and names ending in a separator become 'attachment', control bytes are
  // removed, and UTF-8 letters stay.
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/sub/", "attachment"},
      {"..", "attachment"},
      {"...", "attachment"},
      {"", "attachment"},
      {"bad\x01name\x7f.txt", "badname.txt"},
      {"Bericht M\xc3\xa4rz.txt", "Bericht M\xc3\xa4rz.txt"},
  };
  for (const auto& [name, saved] : cases) EXPECT_EQ(safe_save_name(name), saved) << name;
}

TEST(AttachSaveDestination, DecidesByWhatIsAtThePath) {
  mivo_test::TempDir dir("mivo-save");
  const std::string file = dir.file("exists.bin");
  write_file(file, "old");
  ::mkdir(dir.file("into").c_str(), 0700);
  write_file(dir.file("into/taken.txt"), "x");
  ::mkdir(dir.file("into/sub.txt").c_str(), 0700);
  ::mkfifo(dir.file("fifo").c_str(), 0600);

  // Each case gives the chosen path and the attachment's name, then the expected verdict, final
  // path and message; when the path is a directory, the name is made safe and joined to it, so
  // '../../escape.txt' lands inside 'into' and '..' becomes 'attachment'.
  struct Case {
    std::string path, name;
    SaveVerdict verdict;
    std::string destination, message;
  } cases[] = {
      {dir.file("new.bin"), "x", SaveVerdict::write, dir.file("new.bin"), ""},
      {file, "x", SaveVerdict::question, file, "File " + file + " exists. Overwrite?"},
      {dir.file("into"), "fresh.txt", SaveVerdict::write, dir.file("into/fresh.txt"), ""},
      {dir.file("into") + "/", "fresh.txt", SaveVerdict::write, dir.file("into/fresh.txt"), ""},
      {dir.file("into"), "taken.txt", SaveVerdict::question, dir.file("into/taken.txt"),
       "File " + dir.file("into/taken.txt") + " exists. Overwrite?"},
      {dir.file("into"), "sub.txt", SaveVerdict::error, dir.file("into/sub.txt"), "Cannot create"},
      {dir.file("into"), "../../escape.txt", SaveVerdict::write, dir.file("into/escape.txt"), ""},
      {dir.file("into"), "..", SaveVerdict::write, dir.file("into/attachment"), ""},
      {dir.file("fifo"), "x", SaveVerdict::error, dir.file("fifo"), "Cannot create " + dir.file("fifo")},
  };
  // A directory found where the file would go gives the bare message 'Cannot create', while a FIFO
  // gives a message naming its path.
  for (const Case& c : cases) {
    const SaveDestination d = save_destination(c.path, c.name);
    EXPECT_EQ(d.verdict, c.verdict) << c.path << " " << c.name;
    EXPECT_EQ(d.path, c.destination) << c.path << " " << c.name;
    EXPECT_EQ(d.message, c.message) << c.path << " " << c.name;
  }
}

// A write that fails half way (here: the file size limit) leaves the file that
// was there whole, and no partial copy beside it.
TEST(AttachSaveWrite, AFailedWriteLeavesTheOldFileWhole) {
  mivo_test::TempDir dir("mivo-save");
  const std::string path = dir.file("kept");
  write_file(path, "old contents");
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  // SIGXFSZ is ignored so that going past the size limit fails the write instead of killing the
  // test process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // The limit of 4096 bytes is below the 100000 being written, so the write fails part way
  // through.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = write_attachment_file(path, std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(error.rfind("Unable to write " + path + ": ", 0), 0u) << error;
  EXPECT_EQ(read_file(path), "old contents");
  // dir.file("") names the directory itself; its listing must hold only 'kept', so no partial copy
  // is left behind.
  DIR* d = ::opendir(dir.file("").c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  ::closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST(AttachSaveWrite, ReplacesALinkWithoutWritingThroughIt) {
  mivo_test::TempDir dir("mivo-save");
  const std::string target = dir.file("target");
  write_file(target, "keep me");
  const std::string link = dir.file("link");
  // The link points at another file; saving over the link must replace the link itself with a
  // regular file and leave the target alone.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The data holds a NUL, so the length 9 is passed to keep all of it.
  EXPECT_EQ(write_attachment_file(link, std::string("new\0bytes", 9)), "");
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(read_file(link), std::string("new\0bytes", 9));
  struct stat s {};
  ASSERT_EQ(::lstat(link.c_str(), &s), 0);
  EXPECT_TRUE(S_ISREG(s.st_mode));
  // A missing parent directory fails at creation, with an error that starts with 'Cannot create'
  // and the path.
  const std::string error = write_attachment_file(dir.file("no/such/dir/file"), "x");
  EXPECT_EQ(error.rfind("Cannot create " + dir.file("no/such/dir/file") + ": ", 0), 0u) << error;
}

TEST(AttachSaveWrite, AReplacedFileKeepsItsModeAndANewOneGetsTheUsualMode) {
  mivo_test::TempDir dir("mivo-save");
  const auto mode_of = [](const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0xFFFFu;
  };
  // The modes include 0444, which the owner cannot write; the file is still replaced and keeps
  // that mode.
  for (const mode_t mode : {0644u, 0640u, 0755u, 0600u, 0444u}) {
    const std::string path = dir.file("old-" + std::to_string(mode));
    write_file(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(write_attachment_file(path, "new"), "");
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
  }
  // umask 022 is set so that a new file's mode comes out as 0644.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(write_attachment_file(dir.file("fresh"), "new"), "");
  ::umask(mask);
  EXPECT_EQ(mode_of(dir.file("fresh")), 0644u);

  // A second hard link keeps what it held: the save is whole or nothing, so
  // the name saved over gets a file of its own.
  const std::string linked = dir.file("linked"), other = dir.file("other-name");
  write_file(linked, "shared");
  // other-name becomes a second hard link to the same file as linked.
  ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
  EXPECT_EQ(write_attachment_file(linked, "new"), "");
  EXPECT_EQ(read_file(linked), "new");
  EXPECT_EQ(read_file(other), "shared");
}

// A pane without a server holding attachments whose contents are here.
class CommandPane : public mivo_test::SessionLibraryTest {
 protected:
  CommandPane() {
    pane = new ViewAttachArea(&host, nullptr, "AttachArea");
    pane->create();
  }
  // Builds an attachment whose contents are already present (ATTACH_HERE) and hands it to the
  // pane; the reference returned points into the pane's copy.
  Attachment& add(const char* name, const std::string& data, bool compressed = false,
                  uint16_t type = TYPE_APPLICATION) {
    auto a = std::make_unique<Attachment>(name, type, "OCTET-STREAM", true, static_cast<uint32_t>(data.size()), "2",
                                          false, compressed, nullptr, nullptr);
    a->contents = data;
    a->state = ATTACH_HERE;
    Attachment* raw = a.get();
    pane->add_attachment(std::move(a));
    pane->relayout();
    return *raw;
  }
  void select(Attachment& a) { attachment_icon(a)->select(); }

  // host is declared before pane, so the widget exists when the pane is built on it.
  QWidget host;
  ViewAttachArea* pane = nullptr;
  mivo_test::TempDir dir{"mivo-saveas"};
  mivo_test::DialogAnswers answers;
  // The pane's SaveAs command, cast so that tests can call save_to, which saves to a given path
  // without the file dialog.
  AttachSaveAsCmd* save_as() { return static_cast<AttachSaveAsCmd*>(pane->command("SaveAs")); }
};

TEST_F(CommandPane, SaveAsWritesTheFileAndAsksBeforeOverwriting) {
  Attachment& a = add("data.bin", std::string("\x00\x01\xff payload", 11));
  select(a);
  const std::string path = dir.file("out.bin");
  // There is no file at the path, so it is written directly with no question.
  save_as()->save_to(path);
  EXPECT_EQ(read_file(path), a.contents.value());
  EXPECT_TRUE(answers.asked().empty());

  write_file(path, "older");
  // The queued answer is used by the overwrite question.
  answers.answer(BoxAnswer::no);
  save_as()->save_to(path);
  EXPECT_EQ(read_file(path), "older") << "No keeps the file";
  answers.answer(BoxAnswer::yes);
  save_as()->save_to(path);
  EXPECT_EQ(read_file(path), a.contents.value());
  ASSERT_EQ(answers.asked().size(), 2u);
  EXPECT_EQ(answers.asked()[0].text, "File " + path + " exists. Overwrite?");
  EXPECT_EQ(answers.asked()[0].kind, BoxKind::question_yes_no);
}

TEST_F(CommandPane, SaveAsRunsTheFileDialogAndSavesIntoADirectory) {
  // The sender's name tries to leave the directory; the file must land in 'box' as escape.txt,
  // with nothing beside it.
  Attachment& a = add("../../escape.txt", "inside");
  select(a);
  ::mkdir(dir.file("box").c_str(), 0700);
  // The callback stands in for the user, and its return value becomes the dialog's result.
  answers.answer_dialog([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Save Attachment As");
    // The dialog answers the directory the user typed.
    auto* files = qobject_cast<QFileDialog*>(d);
    if (!files) return int(QDialog::Rejected);
    // the part's own safe name is offered, not a placeholder
    EXPECT_FALSE(files->selectedFiles().isEmpty());
    if (!files->selectedFiles().isEmpty()) EXPECT_TRUE(files->selectedFiles().first().endsWith("/escape.txt"))
        << files->selectedFiles().first().toStdString();
    // Selecting the 'box' directory as the file makes the save target a directory.
    files->selectFile(QString::fromStdString(dir.file("box")));
    return int(QDialog::Accepted);
  });
  pane->command("SaveAs")->run();
  // The pane records that its file dialog was last used in save-as mode.
  EXPECT_EQ(pane->file_dialog_kind, ViewAttachArea::file_dialog_save_as);
  EXPECT_EQ(read_file(dir.file("box/escape.txt")), "inside");
  EXPECT_FALSE(exists(dir.file("escape.txt")));
}

// The dialog itself confirms what was typed, as its Save button and Enter do.
TEST_F(CommandPane, ConfirmingADirectoryInTheSaveDialogSavesInsideItAndDotDotStillGoesUp) {
  // Each case accepts the dialog itself, so the dialog's own handling of the typed path runs
  // before the command sees the result.
  Attachment& a = add("../notes.txt", "saved text");
  select(a);
  ASSERT_EQ(::mkdir(dir.file("box").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("box/inner").c_str(), 0700), 0);
  struct Case {
    std::string typed;     // the path put into the dialog's name field
    bool accepted;         // the dialog closed with OK
    std::string written;   // where the file is afterwards ("" for nowhere)
  } cases[] = {
      {dir.file("box"), true, dir.file("box/notes.txt")},
      {dir.file("box/inner"), true, dir.file("box/inner/notes.txt")},
      {dir.file("named.txt"), true, dir.file("named.txt")},
      {"..", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    int result = -1;
    QString directory_after;
    answers.answer_dialog([&](QDialog* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      if (!files) return int(QDialog::Rejected);
      // Starting in 'box' each time makes '..' lead to dir.
      files->setDirectory(QString::fromStdString(dir.file("box")));
      if (c.typed == "..") {
        // '..' is typed into the name field, found by its object name, rather than selected as a
        // file.
        auto* name = files->findChild<QLineEdit*>("fileNameEdit");
        if (name) name->setText("..");
      } else {
        files->selectFile(QString::fromStdString(c.typed));
      }
      d->setResult(QDialog::Rejected);  // the kept dialog remembers its last answer
      d->accept();                      // as the Save button does
      result = files->result();
      directory_after = files->directory().absolutePath();
      return result;
    });
    pane->command("SaveAs")->run();
    // '..' must move to the parent rather than accept, so no file is written in that case.
    EXPECT_EQ(result == QDialog::Accepted, c.accepted);
    if (!c.written.empty()) {
      EXPECT_EQ(read_file(c.written), "saved text");
    } else {
      EXPECT_EQ(directory_after.toStdString(), dir.path()) << "\"..\" opens the parent";
    }
  }
  // No case writes into the parent that the attachment's '../' names.
  EXPECT_FALSE(exists(dir.file("notes.txt")));
}

TEST_F(CommandPane, CompressedAttachmentsGetTheirDotZ) {
  // compressed=true makes the save add '.Z' to the path.
  Attachment& a = add("report", std::string("\x1f\x9d\x90zz", 5), true);
  select(a);
  save_as()->save_to(dir.file("report"));
  EXPECT_EQ(read_file(dir.file("report.Z")), a.contents.value());
  EXPECT_FALSE(exists(dir.file("report"))) << "only the destination is touched";
  // A name that already ends in '.Z' is used as it is.
  save_as()->save_to(dir.file("second.Z"));
  EXPECT_TRUE(exists(dir.file("second.Z")));
  EXPECT_FALSE(exists(dir.file("second.Z.Z")));
  // a chosen directory gets the part inside, under its own name, not "<directory>.Z" beside it
  ASSERT_EQ(::mkdir(dir.file("into").c_str(), 0700), 0);
  save_as()->save_to(dir.file("into"));
  EXPECT_EQ(read_file(dir.file("into/report")), a.contents.value());
  EXPECT_FALSE(exists(dir.file("into.Z")));
}

TEST_F(CommandPane, SaveAsRefusesSeveralAttachmentsAndMultiparts) {
  Attachment& first = add("one.bin", "1");
  Attachment& second = add("two.bin", "2");
  select(first);
  // Selecting a second icon leaves the first one selected too, so two are selected.
  select(second);
  answers.answer_ok_boxes(true);
  save_as()->save_to(dir.file("both"));
  EXPECT_EQ(answers.box_texts(),
            (std::vector<std::string>{
                "Cannot save multiple attachments to one file. Select only one attachment and try again!"}));
  EXPECT_FALSE(exists(dir.file("both")));

  attachment_icon(first)->unselect();
  attachment_icon(second)->unselect();
  // A multipart attachment, selected on its own, is refused with a box of its own.
  Attachment& multi = add("Multipart", "", false, TYPE_MULTIPART);
  select(multi);
  save_as()->save_to(dir.file("multi"));
  EXPECT_EQ(answers.box_texts().back(), "Cannot save MULTIPART Attachments");
  EXPECT_FALSE(exists(dir.file("multi")));
}

TEST_F(CommandPane, NotHereAttachmentsAreNotSaved) {
  Attachment& a = add("far.bin", "x");
  select(a);
  // Marked as not here, with its contents dropped.
  a.state = ATTACH_NOT_HERE;
  a.contents.reset();
  answers.answer_ok_boxes(true);
  save_as()->save_to(dir.file("far.bin"));
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"File Contents Unavailable"}));
  EXPECT_EQ(answers.asked()[0].kind, BoxKind::information_ok);
  EXPECT_FALSE(exists(dir.file("far.bin")));
}

// The composer's commands on this pane.
class ComposerCommands : public CommandPane {
 protected:
  ComposerCommands() {
    // commands owns the command objects for the fixture's life; each pointer stored below points
    // at an element of that vector.
    auto own = [&](std::unique_ptr<Cmd> c) { commands.push_back(std::move(c)); return commands.back().get(); };
    add_cmd = static_cast<AttachAddCmd*>(own(std::make_unique<AttachAddCmd>(pane, "Add", true)));
    delete_cmd = own(std::make_unique<AttachDeleteCmd>(pane, "Delete", true));
    undelete_cmd = own(std::make_unique<AttachUndeleteCmd>(pane, "Undelete", true));
    rename_cmd = own(std::make_unique<AttachRenameCmd>(pane, "Rename", true));
    describe_cmd = own(std::make_unique<AttachDescriptionCmd>(pane, "Description", true));
  }
  std::vector<std::unique_ptr<Cmd>> commands;
  AttachAddCmd* add_cmd = nullptr;
  Cmd* delete_cmd = nullptr;
  Cmd* undelete_cmd = nullptr;
  Cmd* rename_cmd = nullptr;
  Cmd* describe_cmd = nullptr;
};

TEST_F(ComposerCommands, AddReadsTheFileOrSaysItCannot) {
  const std::string path = dir.file("letter.txt");
  write_file(path, "Dear all,\n");
  // add_file reads the file into a new attachment named after its last path part, and the pane
  // gives it an icon.
  EXPECT_TRUE(add_cmd->add_file(path));
  ASSERT_EQ(pane->attachment_count, 1);
  EXPECT_EQ(pane->attachments().at(0).display_name, "letter.txt");
  EXPECT_EQ(pane->attachments().at(0).contents.value(), "Dear all,\n");
  EXPECT_NE(attachment_icon(pane->attachments().at(0)), nullptr);
  answers.answer_ok_boxes(true);
  // A missing file returns false, shows one box and adds nothing.
  EXPECT_FALSE(add_cmd->add_file(dir.file("missing.txt")));
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Unable to open " + dir.file("missing.txt")}));
  EXPECT_EQ(pane->attachment_count, 1);
}

// A FIFO or a device is refused with a box; opening it to read would wait for ever.
TEST_F(ComposerCommands, AddRefusesAFifoOrADeviceWithoutWaiting) {
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  answers.answer_ok_boxes(true);
  // Both the FIFO and /dev/null are refused by add_file, and Attachment::from_file returns null
  // for each.
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    EXPECT_FALSE(add_cmd->add_file(path)) << path;
    EXPECT_EQ(Attachment::from_file(path), nullptr) << path;
  }
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Not a regular file: " + fifo, "Not a regular file: /dev/null"}));
  EXPECT_EQ(pane->attachment_count, 0);
}

TEST_F(ComposerCommands, DeleteAndUndeleteKeepTheLabelRight) {
  Attachment& a = add("a.bin", std::string(50, 'a'));
  Attachment& b = add("b.bin", std::string(100, 'b'));
  select(b);
  // Deleting b also unselects it, leaving only a counted in the label: 1 attachment of 50 bytes.
  delete_cmd->run();
  EXPECT_TRUE(b.deleted);
  EXPECT_FALSE(attachment_icon(b)->selected);
  EXPECT_EQ(pane->deleted_count, 1);
  EXPECT_EQ(pane->label(), "1 Attachment (50 bytes), 0 Selected (0 bytes)");
  select(a);
  delete_cmd->run();
  EXPECT_EQ(pane->label(), "") << "everything deleted: no label";
  // Select All skips deleted attachments; Undelete clears every mark.
  pane->command("SelectAll")->run();
  EXPECT_EQ(pane->selected_count, 0);
  undelete_cmd->run();
  EXPECT_FALSE(a.deleted);
  EXPECT_FALSE(b.deleted);
  EXPECT_EQ(pane->deleted_count, 0);
  // Both attachments are counted again, their 150 bytes shown in k.
  EXPECT_EQ(pane->label(), "2 Attachments ( .1k), 0 Selected (0 bytes)");
}

TEST_F(ComposerCommands, RenameAndDescribeOneSelectedAttachment) {
  Attachment& a = add("old.bin", "x");
  // Nothing selected: the dialog opens empty, and OK asks for one attachment.
  answers.accept_dialog([](QDialog* d) {
    auto* rename = dynamic_cast<AttachRenameDialog*>(d);
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->edit()->text(), "");
    EXPECT_EQ(rename->windowTitle(), "Rename Attachment");
  });
  answers.answer_ok_boxes(true);
  rename_cmd->run();
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Please select only one attachment to rename"}));
  EXPECT_EQ(a.display_name, "old.bin");

  select(a);
  answers.accept_dialog([](QDialog* d) {
    auto* rename = dynamic_cast<AttachRenameDialog*>(d);
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->edit()->text(), "old.bin");
    rename->edit()->setText("new name.bin");
  });
  rename_cmd->run();
  EXPECT_EQ(a.display_name, "new name.bin");
  // reject_dialog cancels, so the name stays as it was.
  answers.reject_dialog();
  rename_cmd->run();
  EXPECT_EQ(a.display_name, "new name.bin") << "Cancel changes nothing";

  answers.accept_dialog([](QDialog* d) {
    auto* describe = dynamic_cast<AttachDescriptionDialog*>(d);
    ASSERT_NE(describe, nullptr);
    describe->edit()->setText("the new description");
  });
  describe_cmd->run();
  EXPECT_EQ(a.description, "the new description");

  // A second selected attachment makes Description refuse with its box.
  select(add("other.bin", "y"));
  answers.accept_dialog();
  describe_cmd->run();
  EXPECT_EQ(answers.box_texts().back(), "Please select only one attachment to describe");
}

}  // namespace
