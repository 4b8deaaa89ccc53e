// The program under i3 at a scale of 2, from a fresh profile's first start:
// every window lays itself out in the tile i3 gives it, read back from the X
// server as xwininfo reads it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <memory>
#include <string>

#include "mailsession/login/login_dialog.h"
#include "msgwindows/search/find_dialog.h"
#include "resources/mailbox_window_ids.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/app/server_dialog.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/debug_window.h"
#include "tests/desktop/tiling/tiling_desktop.h"
#include "tests/gui_support/program_start.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

const char* kInbox =
    "From ada@example.org Mon Jan  5 10:00:00 2026\n"
    "From: Ada <ada@example.org>\n"
    "To: testuser@example.org\n"
    "Subject: Tiles\n"
    "Date: Mon, 5 Jan 2026 10:00:00 +0000\n"
    "\n"
    "Hello.\n"
    "\n";

// Answers the first start as a user would, each dialog shown on the desktop
// first so i3 tiles it as it tiles the windows after it.
class TiledAnswerer : public ModalAnswerer {
 public:
  explicit TiledAnswerer(std::string server) : server_(std::move(server)) { install_modal_answerer(this); }
  ~TiledAnswerer() override { install_modal_answerer(nullptr); }

  BoxAnswer answer_box(const std::string&, const std::string& text, BoxKind kind) override {
    if (text == "Do you really want to exit Mivo?") return BoxAnswer::yes;
    return kind == BoxKind::question_yes_no || kind == BoxKind::stop_yes_no ? BoxAnswer::no : BoxAnswer::ok;
  }

  int answer_dialog(QDialog* dialog) override {
    dialog->show();
    QTest::qWaitForWindowExposed(dialog, 10000);
    if (auto* server = dynamic_cast<ServerDialog*>(dialog)) {
      server->edit()->setText(QString::fromStdString(server_));
      server->accept();
    } else if (auto* login = dynamic_cast<LoginDialog*>(dialog)) {
      login->user_edit()->setText("testuser");
      login->password_edit()->setText("testpass");
      login->accept();
    } else {
      dialog->reject();
    }
    const int result = dialog->result();
    dialog->hide();
    return result;
  }

 private:
  std::string server_;
};

std::string text_of(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// The window's layout fills the size the X server gives it: the window as Qt
// has it, the central widget as wide as the window, the status line at its bottom.
void expect_fills_its_tile(QMainWindow* window) {
  SCOPED_TRACE(window->metaObject()->className());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
  const bool fitted = wait_for_size_of_x_window(window);
  QSize device = x_window_size(window);
  const qreal scale = window->devicePixelRatioF();
  EXPECT_EQ(scale, 2.0);
  EXPECT_TRUE(fitted) << "the X window is " << text_of(device) << " pixels, the window lays itself out in "
                      << text_of(window->size()) << " at a scale of " << scale;
  QWidget* central = window->centralWidget();
  ASSERT_NE(central, nullptr);
  // Qt lays the window out again in a later pass once the X window has its size: wait for
  // that pass (a busy start-up may hold it back), then measure.
  QTest::qWaitFor(
      [&] { return std::abs(central->geometry().width() * scale - x_window_size(window).width()) < scale + 1; },
      10000);
  // The tiler may have given the window another tile meanwhile: the layout is held to the last.
  device = x_window_size(window);
  const QRect inside = central->geometry();
  EXPECT_EQ(inside.left(), 0);
  EXPECT_LT(std::abs(inside.width() * scale - device.width()), scale + 1)
      << "central widget " << inside.width() << " wide in an X window of " << device.width();
  const int bottom = window->statusBar() && window->statusBar()->isVisible() ? window->statusBar()->geometry().bottom()
                                                                             : inside.bottom();
  EXPECT_LT(std::abs((bottom + 1) * scale - device.height()), scale + 1)
      << "the layout ends at " << bottom + 1 << " in an X window of " << device.height();
}

class TilingDesktop : public ::testing::Test {
 protected:
  TilingDesktop() { use_home(home.path()); }

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-tiling"};
};

// What the desktop shows, as a screenshot of the X server.
void save_desktop(const char* name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QPixmap shot = screen->grabWindow(0);
  shot.save(QString::fromStdString(std::string(MIVO_SCREENSHOT_DIR) + "/" + name + ".png"));
}

TEST_F(TilingDesktop, TheFirstMainWindowAndTheSearchWindowFillTheirTiles) {
  SKIP_WITHOUT_TILER();
  DovecotOptions options;
  options.files.push_back({"", "inbox", kInbox});
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  TiledAnswerer answers("127.0.0.1:" + std::to_string(imap.port()));
  bool checked = false;
  when_started([&] {
    checked = true;
    const std::unique_ptr<void, void (*)(void*)> exit_at_end(&checked, [](void*) { mivo_app()->on_exit(); });
    MivoMenuWindow* window = mivo_app()->primary_window();
    ASSERT_NE(window, nullptr);
    expect_fills_its_tile(window);
    if (CDebugWnd* debug = mivo_app()->debug_window()) {
      EXPECT_TRUE(wait_for_size_of_x_window(debug)) << "debug window " << text_of(debug->size()) << " in "
                                                    << text_of(x_window_size(debug));
    }
    save_desktop("tiling_main_window");

    // A third column: narrower than the search window's old fixed layout.
    window->on_command_id(mbw_id::search);
    FindDialog* search = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = dynamic_cast<FindDialog*>(w); f && f->isVisible()) search = f;
    ASSERT_NE(search, nullptr);
    expect_fills_its_tile(window);
    expect_fills_its_tile(search);
    for (QPushButton* button : search->findChildren<QPushButton*>()) {
      if (!button->isVisibleTo(search)) continue;
      const QRect where(button->mapTo(search, QPoint(0, 0)), button->size());
      EXPECT_TRUE(search->rect().contains(where))
          << button->text().toStdString() << " at " << where.x() << "," << where.y() << " " << text_of(where.size())
          << " in a window of " << text_of(search->size());
    }
    save_desktop("tiling_search_window");
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(checked);
}

}  // namespace
