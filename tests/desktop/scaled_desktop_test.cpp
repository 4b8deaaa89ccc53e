// The program at a scale of 1.5 on a desktop with panels and a proportional
// "monospace": from a fresh profile's first start ("IMAP Server?", the login,
// the debug window) through every other top-level window the program has,
// each read back from the X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <string>

#include "mailsession/login/login_dialog.h"
#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/search/view_name_dialog.h"
#include "msgwindows/viewer/view_msg_edit.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "resources/mailbox_window_ids.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/app/server_dialog.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/props/new_mime_entry_dialog.h"
#include "shell/tools/debug_window.h"
#include "shell/tools/outbox_window.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/desktop/scaled_desktop.h"
#include "tests/gui_support/font_widths.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "shell/app/desktop_fit.h"
#include "shell/props/prop_pages.h"
#include "tests/support/peers.h"
#include "tests/support/session_doubles.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// A one-message mailbox: a multipart mail with a plain-text attachment. The IMAP peer serves it,
// so the main list holds exactly one message for the viewer to open, print and save.
const char* kInbox =
    "From rene@example.org Mon Jan  5 10:00:00 2026\n"
    "From: =?ISO-8859-1?Q?Ren=E9_Lef=E8vre?= <rene@example.org>\n"
    "To: testuser@example.org\n"
    "Subject: Minutes with the figures\n"
    "Date: Mon, 5 Jan 2026 10:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain\n"
    "\n"
    "The figures are attached.\n"
    "--b1\n"
    "Content-Type: text/plain; name=\"figures.txt\"\n"
    "Content-Disposition: attachment; filename=\"figures.txt\"\n"
    "\n"
    "1 2 3\n"
    "--b1--\n"
    "\n";

// Answers the program's dialogs as a user on this desktop would, after the
// window check has looked at each one shown: the server and the login of the
// first start are filled in, every other dialog is cancelled.
class ShowingAnswerer : public ModalAnswerer {
 public:
  // Installs itself as the program's modal answerer for its whole life; the destructor uninstalls
  // it.
  ShowingAnswerer(WindowCheck& check, std::string server) : check_(check), server_(std::move(server)) {
    install_modal_answerer(this);
  }
  ~ShowingAnswerer() override { install_modal_answerer(nullptr); }

  BoxAnswer answer_box(const std::string&, const std::string& text, BoxKind kind) override {
    boxes.push_back(text);
    // The exit confirmation is answered yes so that on_exit really ends mivo_run. Every other
    // yes/no box gets no, and all other boxes get OK.
    if (text == "Do you really want to exit Mivo?") return BoxAnswer::yes;
    return kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no ? BoxAnswer::no : BoxAnswer::ok;
  }

  int answer_dialog(QDialog* dialog) override {
    // Shown here because check() waits for exposure, which a dialog not yet on screen would never
    // reach.
    dialog->show();
    check_.check(dialog);
    titles.push_back(dialog->windowTitle().toStdString());
    if (auto* server = dynamic_cast<ServerDialog*>(dialog)) {
      save_screenshot(dialog, "scaled_first_start_server");
      server->edit()->setText(QString::fromStdString(server_));
      server->accept();
    } else if (auto* login = dynamic_cast<LoginDialog*>(dialog)) {
      save_screenshot(dialog, "scaled_first_start_login");
      login->user_edit()->setText("testuser");
      login->password_edit()->setText("testpass");
      login->accept();
    } else {
      if (dialog->windowTitle() == "Print") save_screenshot(dialog, "scaled_print_dialog");
      dialog->reject();
    }
    // The result is read before hiding, and hiding keeps the finished dialog out of later
    // check_all_shown sweeps.
    const int result = dialog->result();
    dialog->hide();
    return result;
  }

  std::vector<std::string> boxes;
  std::vector<std::string> titles;

 private:
  WindowCheck& check_;
  std::string server_;
};

class ScaledDesktop : public ::testing::Test {
 protected:
  // The program's profile points at the fresh temp home; env restores the saved variables when the
  // test ends.
  ScaledDesktop() { use_home(home.path()); }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-scaled"};
};

// Shows a dialog the program runs modally elsewhere, as the check needs it.
template <typename Dialog, typename... Args>
void show_and_check(WindowCheck& check, Args&&... args) {
  // The dialog lives only in this call, so it is destroyed before any later sweep of shown
  // windows.
  Dialog dialog(std::forward<Args>(args)...);
  dialog.show();
  check.check(&dialog);
}

TEST_F(ScaledDesktop, EveryTopLevelWindowHasValidHintsATitleAndItsFrameInTheFreeArea) {
  SKIP_WITHOUT_XVFB();
  DovecotOptions options;
  options.files.push_back({"", "inbox", kInbox});
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  WindowCheck check;
  ShowingAnswerer answers(check, "127.0.0.1:" + std::to_string(imap.port()));
  bool checked = false;
  // Runs once the program has started; checked proves afterwards that it ran at all.
  when_started([&] {
    checked = true;
    // The program ends whatever the checks below find.
    const std::unique_ptr<void, void (*)(void*)> exit_at_end(&checked, [](void*) { mivo_app()->on_exit(); });
    MivoMenuWindow* window = mivo_app()->primary_window();
    ASSERT_NE(window, nullptr);
    check.check(window);
    ASSERT_NE(mivo_app()->debug_window(), nullptr);
    EXPECT_TRUE(mivo_app()->debug_window()->isVisible());  // "Debug" is on in a fresh profile
    check.check(mivo_app()->debug_window());
    save_screenshot(window, "scaled_main_window");

    // kInbox holds one message, so the list must show exactly one row.
    ASSERT_EQ(window->list()->count(), 1);
    window->list()->display_message(1, false, nullptr);
    ViewMsgWindow* viewer = window->reusable_viewer();
    check.check(viewer);
    save_screenshot(viewer, "scaled_viewer");
    // Print and Save As run their dialogs through the answerer, which checks and cancels each; the
    // answerer saves a screenshot of the Print one.
    viewer->on_print();
    viewer->on_save_as();

    for (int id : {mbw_id::outbox, mbw_id::mailboxes, mbw_id::search, mbw_id::show_views, mbw_id::aliases,
                   mbw_id::compose_new, mbw_id::properties, mbw_id::change_fonts, mbw_id::about}) {
      // Each command may open a window; processEvents lets it appear, and the sweep checks
      // whatever is new.
      window->on_command_id(id);
      QApplication::processEvents();
      check.check_all_shown();
    }
    // Dialogs the windows above run on a user's request.
    show_and_check<PromptDialog>(check);
    show_and_check<ViewNameDialog>(check);
    show_and_check<NewMimeEntryDialog>(check);
    show_and_check<OutBoxHeaderDialog>(check);
    show_and_check<AttachInfoDialog>(check);
    show_and_check<AttachTextDialog>(check, "Attachment", "Text:", 2000);
    // The box is built and shown directly rather than through the answerer, then destroyed before
    // the final sweep.
    auto box = build_message_box(message_box_caption, "Do you really want to exit Mivo?", BoxKind::question_yes_no,
                                 window);
    box->show();
    check.check(box.get());
    box.reset();
    check.check_all_shown();

    // checked_ is a set, so each count is 0 or 1; a 0 means that window was never reached.
    for (const char* name : {"MivoMenuWindow", "CDebugWnd", "ServerDialog", "LoginDialog", "ViewMsgWindow",
                             "QPrintDialog", "QFileDialog", "OutBoxMsgDialog", "MailBoxesDialog", "FindDialog",
                             "SavedSearchDialog", "AliasesDialog", "SendMsgWindow", "CPropSheet", "QFontDialog",
                             "AboutDialog", "PromptDialog", "ViewNameDialog", "NewMimeEntryDialog",
                             "OutBoxHeaderDialog", "AttachInfoDialog", "AttachTextDialog", "QMessageBox"})
      EXPECT_EQ(check.checked().count(name), 1u) << name << " was not checked";
  });
  // Faults are reported only after the run, so every window's problems are gathered even when one
  // fails early.
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
  for (const std::string& fault : check.faults()) ADD_FAILURE() << fault;
}

// Shows two windows, then has them resized to 4000 x 3000 device pixels from outside. Each must
// end with its frame inside the free area.
TEST_F(ScaledDesktop, AWindowTheDesktopMakesHugeComesBackWithinTheFreeArea) {
  SKIP_WITHOUT_XVFB();
  const DesktopFit desktop_fit;
  WindowCheck check;
  CDebugWnd debug;
  CDebugEdit::create_in(&debug);
  MivoMenuWindow mailbox("Mail_View");
  mailbox.initialize();
  for (QWidget* window : std::initializer_list<QWidget*>{&debug, &mailbox}) {
    SCOPED_TRACE(window->metaObject()->className());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // What fluxbox made of the debug window's hints, in a size that still fits in memory.
    const QRect frame = check.resize_from_outside(window, 4000, 3000);
    const QRect free_area = window->screen()->availableGeometry();
    EXPECT_TRUE(free_area.contains(frame)) << frame.width() << "x" << frame.height() << " in "
                                           << free_area.width() << "x" << free_area.height();
  }
}

TEST_F(ScaledDesktop, TextsInColumnsUseAFontMonospacedInFact) {
  SKIP_WITHOUT_XVFB();
  // This desktop's "monospace" is a proportional font (the program's main sets it up so).
  ASSERT_NE(columns_differ(QFontDatabase::systemFont(QFontDatabase::FixedFont)), "");
  CDebugWnd debug;
  const CDebugEdit* log = CDebugEdit::create_in(&debug);
  RecordingSessionApp app;
  // The queue file lies in the fresh home, so the list starts empty; only its font matters here.
  OutBoxMsgDialog outbox("OutBox", &app, home.file("mivopend.usr"));
  outbox.initialize();
  MimePage mime;
  MivoMenuWindow mailbox("Mail_View");  // a fresh profile's message list: the stock fixed font
  mailbox.initialize();
  EXPECT_EQ(columns_differ(log->font()), "") << "debug window";
  EXPECT_EQ(columns_differ(outbox.list()->font()), "") << "Outbox list";
  EXPECT_EQ(columns_differ(mime.list->font()), "") << "MIME table";
  EXPECT_EQ(columns_differ(mailbox.list()->font()), "") << "message list";
}

}  // namespace
