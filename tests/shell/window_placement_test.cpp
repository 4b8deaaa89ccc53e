// Windows on the desktop: every frame comes onto the screen it belongs on, and
// the primary window's stored geometry restores to itself start after start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <functional>
#include <ostream>
#include <memory>
#include <vector>

#include "msgwindows/attach/attach_window.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/search/views_window.h"
#include "shell/tools/outbox_window.h"

#include "shell/app/mivo_app.h"
#include "shell/app/window_placement.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/tools/debug_window.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

// Rectangles in failure messages as x,y wxh.
void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

// place_frame is checked against two screens with 20 as its third argument; the expected rects are
// worked from the screen edges. For "below the bottom", the first screen ends at 30+770=800, so y
// becomes 800-400=400. For "beyond the right of the second", that screen ends at 1280+1024=2304,
// so x becomes 2304-600=1704. For "off every screen", the frame lands in the first screen's
// bottom-right corner at 1280-600=680, 400.
TEST(WindowPlacement, AFrameComesOntoTheScreenItBelongsOn) {
  // A panel takes the top 30 pixels of the first screen; the second is to its right.
  const std::vector<QRect> screens = {QRect(0, 30, 1280, 770), QRect(1280, 0, 1024, 768)};
  // One row: a label for the failure message, the frame as given, and where place_frame must put
  // it.
  struct Case {
    const char* what;
    QRect frame;
    QRect expected;
  } cases[] = {
      {"fits already", QRect(100, 100, 600, 400), QRect(100, 100, 600, 400)},
      {"title bar above the top", QRect(100, -300, 600, 400), QRect(100, 30, 600, 400)},
      {"under the panel", QRect(100, 0, 600, 400), QRect(100, 30, 600, 400)},
      {"left of every screen", QRect(-2000, 50, 600, 400), QRect(0, 50, 600, 400)},
      {"below the bottom", QRect(100, 700, 600, 400), QRect(100, 400, 600, 400)},
      {"taller than the screen", QRect(100, 100, 600, 1000), QRect(100, 30, 600, 770)},
      {"beyond the right of the second", QRect(2200, 100, 600, 400), QRect(1704, 100, 600, 400)},
      {"title bar mostly on the second", QRect(1200, 100, 600, 400), QRect(1280, 100, 600, 400)},
      {"off every screen, bottom right", QRect(5000, 5000, 600, 400), QRect(680, 400, 600, 400)},
  };
  for (const Case& c : cases) EXPECT_EQ(place_frame(c.frame, screens, 20), c.expected) << c.what;
  // With no screens at all, the frame comes back unchanged.
  EXPECT_EQ(place_frame(QRect(5, 5, 10, 10), {}, 20), QRect(5, 5, 10, 10));
}

// The available area of the screen the frame's title bar is on, or an empty rect.
QRect screen_under_title(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  // The probe point is halfway down the decoration above the client area. For example, a frame top
  // of 100 with a client top of 130 gives y=115. With no decoration, max(1, 0)/2 is 0, so the
  // point is the frame's top edge.
  const QPoint title(frame.center().x(), frame.top() + std::max(1, window.geometry().top() - frame.top()) / 2);
  // The first screen whose available area holds the probe point wins; if no screen holds it, the
  // result is an empty rect, which the tests treat as a title bar off every screen.
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().contains(title)) return screen->availableGeometry();
  return QRect();
}

// Primary-window starts run under a temporary HOME. desk is the primary screen's available area,
// read once when the fixture is built.
class PrimaryWindowGeometry : public ::testing::Test {
 protected:
  PrimaryWindowGeometry() { mivo_test::use_home(home.path()); }

  // One start of the primary window from the stored settings: where its frame
  // lands, leaving behind what it stores.
  QRect start() {
    MivoMenuWindow window("Mail_View");
    window.set_primary(true);
    window.initialize();
    // Pending show and move events are processed before the frame is read, so the rect is where
    // the window settled.
    QApplication::processEvents();
    return window.frameGeometry();
  }
  QRect stored() const {
    const MivoSettings& s = app.settings();
    // The stored width and height are cast to int to build the QRect.
    return QRect(s.mv_x, s.mv_y, static_cast<int>(s.mv_width), static_cast<int>(s.mv_height));
  }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  mivo_test::TempDir home{"mivo-geometry"};
  MivoApp app;
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
};

TEST_F(PrimaryWindowGeometry, StoreAndRestoreIsAFixedPoint) {
  MivoSettings& s = app.settings();
  // On a 1920x1080 desk at 0,0, these settings give 192,108 with a size of 1440x810.
  s.mv_x = static_cast<int16_t>(desk.x() + desk.width() / 10);
  s.mv_y = static_cast<int16_t>(desk.y() + desk.height() / 10);
  s.mv_width = desk.width() * 3 / 4;
  s.mv_height = desk.height() * 3 / 4;
  const QRect first_stored = stored();
  // Four starts in a row must each land on the first stored rect and store it again unchanged; any
  // drift between the frame and the client geometry would grow from one start to the next.
  for (int n = 0; n < 4; ++n) {
    const QRect frame = start();
    // The outer frame is what was stored, and what is stored again.
    EXPECT_EQ(frame, first_stored) << "start " << n;
    EXPECT_EQ(stored(), first_stored) << "start " << n;
  }
}

TEST_F(PrimaryWindowGeometry, AStoredPositionOffEveryScreenComesBack) {
  struct Case {
    const char* what;
    int x, y;
  } cases[] = {
      {"negative", -3000, -3000},
      {"above the top", desk.x() + 10, desk.y() - 200},
      {"beyond the right", desk.right() - 20, desk.y() + 10},
      {"beyond the bottom", desk.x() + 10, desk.bottom() - 10},
  };
  for (const Case& c : cases) {
    MivoSettings& s = app.settings();
    s.mv_x = static_cast<int16_t>(c.x);
    s.mv_y = static_cast<int16_t>(c.y);
    s.mv_width = desk.width() / 2;
    s.mv_height = desk.height() / 2;
    MivoMenuWindow window("Mail_View");
    window.set_primary(true);
    window.initialize();
    QApplication::processEvents();
    const QRect area = screen_under_title(window);
    // The title bar must be on some screen, and the whole frame must fit inside that screen's
    // area.
    EXPECT_FALSE(area.isEmpty()) << c.what << ": title bar off every screen at " << window.frameGeometry().x()
                                 << "," << window.frameGeometry().y();
    EXPECT_TRUE(area.contains(window.frameGeometry())) << c.what;
  }
}

TEST(DebugWindowPlacement, TheTitleBarIsOnTheScreen) {
  // The debug frame is shown with no position set.
  CDebugWnd frame;
  CDebugEdit::create_in(&frame);
  frame.show();
  QApplication::processEvents();
  const QRect area = screen_under_title(frame);
  ASSERT_FALSE(area.isEmpty()) << frame.frameGeometry().y();
  EXPECT_TRUE(area.contains(frame.frameGeometry()));
  // It opens at the primary screen's available top-left.
  EXPECT_EQ(frame.frameGeometry().topLeft(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
}

// Each window opened where a desktop's placement might put it, low on the
// screen: it comes up whole on the screen, title bar and bottom edge in view.
TEST_F(PrimaryWindowGeometry, EveryWindowOpensWholeOnTheScreen) {
  // A point a third across and three quarters down: a window of any real height opened there runs
  // past the bottom edge.
  const QPoint low(desk.x() + desk.width() / 3, desk.y() + desk.height() * 3 / 4);
  // The Outbox dialog is given a queue file inside the temporary home.
  const std::string queue = home.path() + "/mivopend.usr";
  // This window is the owner the Mailboxes dialog is opened for.
  MivoMenuWindow owner("Mail_View");
  struct Case {
    const char* what;
    std::function<QWidget*()> open;
  } cases[] = {
      {"new mailbox window",
       [&]() -> QWidget* {
         // The mailbox window and the composer are moved before they are set up; the dialogs are
         // moved after their setup and before they are shown.
         auto* w = new MivoMenuWindow("Mail_View");
         w->move(low);
         w->initialize();
         return w;
       }},
      {"composer",
       [&]() -> QWidget* {
         auto* w = new SendMsgWindow("Message_Send", nullptr, nullptr);
         w->move(low);
         w->create_window();
         return w;
       }},
      {"Outbox",
       [&]() -> QWidget* {
         auto* w = new OutBoxMsgDialog("OutBox", &app, queue);
         w->initialize();
         w->move(low);
         w->show();
         return w;
       }},
      {"Views",
       [&]() -> QWidget* {
         auto* w = new SavedSearchDialog("SavedSearchD");
         w->create();
         w->move(low);
         w->show();
         return w;
       }},
      {"attachment window",
       [&]() -> QWidget* {
         auto* w = new ViewAttachAreaDialog();
         w->create_window(nullptr);
         w->move(low);
         w->show();
         return w;
       }},
      {"Mailboxes",
       [&]() -> QWidget* {
         auto* w = new MailBoxesDialog("MailBoxes", &owner);
         w->initialize();
         w->move(low);
         w->show_for();
         return w;
       }},
  };
  for (const Case& c : cases) {
    // Each window is deleted once its check is done, before the next case opens.
    std::unique_ptr<QWidget> window(c.open());
    QApplication::processEvents();
    const QRect area = screen_under_title(*window);
    EXPECT_FALSE(area.isEmpty()) << c.what;
    // The failure message gives the frame's top and height against the screen's top and height,
    // which shows how far the bottom edge ran over.
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << c.what << ": frame " << window->frameGeometry().y() << "+" << window->frameGeometry().height()
        << " on a screen " << area.y() << "+" << area.height();
  }
}

}  // namespace
