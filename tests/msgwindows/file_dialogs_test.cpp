// The file dialogs of the viewer and the attachment panes as a user meets
// them: the folder a Save As opens in, and the file name completion list,
// which must go with its dialog and not stay over the composer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "msgwindows/attach/attach_commands.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/file_dialogs.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DialogAnswers;

class FileDialogs : public mivo_test::SessionLibraryTest {
 protected:
  FileDialogs() {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
    ::mkdir(home.file(".config").c_str(), 0700);
    forget_save_as_folder();
    viewer = new ViewMsgWindow("Message_View", nullptr, nullptr, false);
    viewer->create();
    viewer->set_text("Subject: kept\r\n\r\ntext\r\n");
    pane = new ViewAttachArea(&host, nullptr, "AttachArea");
    pane->create();
  }
  ~FileDialogs() override {
    delete viewer;
    forget_save_as_folder();
  }

  // The user's folders as the desktop names them (XDG user dirs).
  void set_download_folder(const std::string& path) {
    mivo_test::write_file(home.file(".config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + path + "\"\n");
  }

  // Runs a Save As (the viewer's, or the pane's for its selected attachment),
  // answering its dialog with chosen (nothing chosen: cancelled); answers the
  // folder the dialog opened in.
  std::string save_as(bool from_viewer, const std::string& chosen) {
    std::string opened;
    answers.answer_dialog([&](QDialog* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      if (!files) return int(QDialog::Rejected);
      opened = files->directory().absolutePath().toStdString();
      if (chosen.empty()) return int(QDialog::Rejected);
      files->selectFile(QString::fromStdString(chosen));
      return int(QDialog::Accepted);
    });
    if (from_viewer)
      viewer->on_save_as();
    else
      pane->command("SaveAs")->run();
    return opened;
  }

  void add_selected_attachment(const char* name) {
    auto a = std::make_unique<Attachment>(name, TYPE_APPLICATION, "OCTET-STREAM", true, 4, "2", false, false, nullptr,
                                          nullptr);
    a->contents = std::string("data");
    a->state = ATTACH_HERE;
    Attachment* raw = a.get();
    pane->add_attachment(std::move(a));
    pane->relayout();
    attachment_icon(*raw)->select();
  }

  mivo_test::ScopedEnv env{"HOME", "XDG_CONFIG_HOME"};
  mivo_test::TempDir home{"mivo-file-dialogs"};
  DialogAnswers answers;
  ViewMsgWindow* viewer = nullptr;
  QWidget host;
  ViewAttachArea* pane = nullptr;
};

TEST_F(FileDialogs, SaveAsOpensInTheLastFolderSavedIntoElseTheDownloadFolderElseHome) {
  const std::string downloads = home.file("Fetched");
  const std::string elsewhere = home.file("papers");
  ASSERT_EQ(::mkdir(downloads.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  set_download_folder(downloads);
  add_selected_attachment("report.bin");

  // The first Save As of the run: the download folder, not the program's working directory.
  ASSERT_NE(QDir::currentPath().toStdString(), downloads);
  EXPECT_EQ(save_as(true, ""), downloads) << "a cancelled Save As notes no folder";
  EXPECT_EQ(save_as(true, elsewhere + "/message.txt"), downloads);
  EXPECT_EQ(mivo_test::read_file(elsewhere + "/message.txt"), "Subject: kept\n\ntext\n");
  // Every Save As of the run starts where the last one saved, the attachment pane's too.
  EXPECT_EQ(save_as(false, downloads + "/report.bin"), elsewhere);
  EXPECT_EQ(mivo_test::read_file(downloads + "/report.bin"), "data");
  EXPECT_EQ(save_as(true, ""), downloads);
  // A folder that went is passed over: the download folder, then home.
  ASSERT_EQ(::rename(downloads.c_str(), home.file("gone").c_str()), 0);
  EXPECT_EQ(save_as(false, ""), home.path());
  forget_save_as_folder();
  ASSERT_EQ(::rename(home.file("gone").c_str(), downloads.c_str()), 0);
  EXPECT_EQ(save_as(false, ""), downloads);
  set_download_folder(home.file("no-such-folder"));
  EXPECT_EQ(save_as(true, ""), home.path());
}

bool popup_shown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowType() == Qt::Popup) return true;
  return false;
}

// The folder is still being read when the name is typed and Return pressed:
// the completion list the reading brings afterwards must not stand alone over
// the composer once the dialog has closed.
TEST_F(FileDialogs, TheAddDialogsCompletionListGoesWithTheDialog) {
  const std::string folder = home.file("attach");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const char* name : {"letter-2026.txt", "letter-2025.txt", "notes.txt"})
    mivo_test::write_file(folder + "/" + name, "text\n");
  AttachAddCmd add(pane, "Add", true);
  std::unique_ptr<QSignalSpy> loaded;
  answers.answer_dialog([&](QDialog* d) {
    auto* files = qobject_cast<QFileDialog*>(d);
    if (!files) return int(QDialog::Rejected);
    auto* model = files->findChild<QFileSystemModel*>();
    if (model) loaded = std::make_unique<QSignalSpy>(model, &QFileSystemModel::directoryLoaded);
    files->setDirectory(QString::fromStdString(folder));
    files->show();
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    if (!name) return int(QDialog::Rejected);
    name->setFocus();
    QTest::keyClicks(name, "letter-2026.txt");
    QTest::keyClick(name, Qt::Key_Return);
    return files->result();
  });
  add.run();
  ASSERT_EQ(pane->attachments().count(), 1u) << "Return took the typed file";
  ASSERT_TRUE(loaded);
  // The folder's reading ends: waited for as an event, in short steps.
  const QString wanted = QDir(QString::fromStdString(folder)).absolutePath();
  const auto read = [&] {
    for (const QList<QVariant>& arguments : *loaded)
      if (arguments.value(0).toString() == wanted) return true;
    return false;
  };
  for (int step = 0; step < 400 && !read(); ++step) loaded->wait(50);
  ASSERT_TRUE(read());
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_FALSE(popup_shown());
  mivo_test::save_screenshot(&host, "attach_add_after_completion");
}

}  // namespace
