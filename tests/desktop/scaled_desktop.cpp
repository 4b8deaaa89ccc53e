/*
 * WindowCheck opens its own Xlib connection to the test display and installs itself as an
 * application-wide event filter. The filter judges titles as windows are shown and counts resizes
 * for resize_from_outside. check() waits until a window is exposed and reads its normal hints and
 * attributes back from the server. It adds Qt's frame-in-free-area test and records each problem
 * as a text line in faults_. done_ keeps each window from being checked twice, and checked_
 * collects class names for the tests' coverage list.
 */
#include "tests/desktop/scaled_desktop.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <algorithm>

#include "shell/app/desktop_fit.h"
#include "tests/desktop/xvfb_desktop.h"

// Xlib's macros (None, Status, ...) clash with Qt's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mivo_test {

// Set by the test main only when Xvfb started; SKIP_WITHOUT_XVFB keys off it being empty.
std::string scaled_desktop_display;

struct WindowCheck::XConnection {
  Display* display = nullptr;
};

namespace {

std::string text_of(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

std::string class_of(const QWidget* window) { return window->metaObject()->className(); }

}  // namespace

WindowCheck::WindowCheck() : x_(new XConnection) {
  // With no display name no connection is opened and x_->display stays null.
  if (!scaled_desktop_display.empty()) x_->display = XOpenDisplay(scaled_desktop_display.c_str());
  QCoreApplication::instance()->installEventFilter(this);
}

WindowCheck::~WindowCheck() {
  // The filter is removed before the display closes, so no event reaches a half-destroyed check.
  QCoreApplication::instance()->removeEventFilter(this);
  if (x_->display) XCloseDisplay(x_->display);
  delete x_;
}

void WindowCheck::fault(const QWidget* window, const std::string& what) {
  faults_.push_back(class_of(window) + " \"" + window->windowTitle().toStdString() + "\": " + what);
}

bool WindowCheck::eventFilter(QObject* watched, QEvent* event) {
  // Resizes are counted before the Show test, so every resize of the awaited window counts, not
  // only shown ones.
  if (event->type() == QEvent::Resize && watched == resized_) ++resizes_;
  if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
  const auto* window = static_cast<QWidget*>(watched);
  // Only windows that is_placed_window accepts are judged; other shown widgets pass untouched.
  if (!is_placed_window(window)) return false;
  const QString title = window->windowTitle();
  if (title.isEmpty()) fault(window, "shown without a title");
  // Names meant for lookups are written with underscores ("Mail_View").
  if (title == window->objectName() && title.contains(QLatin1Char('_')))
    fault(window, "shown with its lookup name as title");
  return false;
}

void WindowCheck::check(QWidget* window) {
  // done_ holds QPointers, so a deleted window's entry turns null and a new widget at the same
  // address is not taken for it.
  if (!window || std::find(done_.begin(), done_.end(), window) != done_.end()) return;
  done_.push_back(window);
  checked_.insert(class_of(window));
  // Up to 10 seconds; a window never exposed has no server-side state to read, so the rest is
  // skipped.
  if (!QTest::qWaitForWindowExposed(window, 10000)) {
    fault(window, "never reached the X server");
    return;
  }
  // Pending Qt events are handled first; XSync on this connection then waits for the server before
  // the hints are read.
  QApplication::processEvents();
  Display* x = x_->display;
  XSync(x, False);
  const auto native = static_cast<::Window>(window->winId());
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(x, native, &hints, &supplied)) {
    fault(window, "no size hints");
  } else {
    const int screen_w = XvfbDesktop::width;
    // The free height is the screen height less the top and bottom panels.
    const int free_h = XvfbDesktop::height - XvfbDesktop::top_panel - XvfbDesktop::bottom_panel;
    if ((hints.flags & PBaseSize) && (hints.base_width < 0 || hints.base_height < 0))
      fault(window, "base size " + std::to_string(hints.base_width) + " x " + std::to_string(hints.base_height));
    // Increments from 1 to 8 in each direction pass; 0 or anything larger is a fault.
    if ((hints.flags & PResizeInc) &&
        (hints.width_inc < 1 || hints.height_inc < 1 || hints.width_inc > 8 || hints.height_inc > 8))
      fault(window, "resize increment " + std::to_string(hints.width_inc) + " x " + std::to_string(hints.height_inc));
    // The minimum size must fit in the screen width and in the free height between the panels.
    if ((hints.flags & PMinSize) && (hints.min_width > screen_w || hints.min_height > free_h))
      fault(window, "minimum size " + std::to_string(hints.min_width) + " x " + std::to_string(hints.min_height) +
                        " beyond the free area");
    if ((hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
        (hints.max_width < hints.min_width || hints.max_height < hints.min_height))
      fault(window, "maximum size below the minimum");
  }
  XWindowAttributes attributes{};
  // The mapped size is compared with the whole screen, not the free area.
  if (XGetWindowAttributes(x, native, &attributes) &&
      (attributes.width > XvfbDesktop::width || attributes.height > XvfbDesktop::height))
    fault(window, "mapped at " + std::to_string(attributes.width) + " x " + std::to_string(attributes.height));
  // Qt's free area excludes the panels, and frameGeometry includes the decorations.
  const QRect free_area = window->screen()->availableGeometry();
  if (!free_area.contains(window->frameGeometry()))
    fault(window, "frame " + text_of(window->frameGeometry()) + " outside the free area " + text_of(free_area));
}

void WindowCheck::check_all_shown() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && is_placed_window(window)) check(window);
}

// Resets the counter before the request, so only resizes after this call count.
QRect WindowCheck::resize_from_outside(QWidget* window, int device_width, int device_height) {
  resized_ = window;
  resizes_ = 0;
  // The resize goes over this object's own connection, outside the program, as a window manager's
  // would.
  XResizeWindow(x_->display, static_cast<::Window>(window->winId()), static_cast<unsigned>(device_width),
                static_cast<unsigned>(device_height));
  XSync(x_->display, False);
  // Until the program has seen the size and had the time to answer it.
  QTest::qWaitFor([&] { return resizes_ > 0; }, 5000);
  QTest::qWaitFor([&] { return window->screen()->availableGeometry().contains(window->frameGeometry()); }, 3000);
  resized_ = nullptr;
  return window->frameGeometry();
}

}  // namespace mivo_test
