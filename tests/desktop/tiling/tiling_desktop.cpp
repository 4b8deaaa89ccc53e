#include "tests/desktop/tiling/tiling_desktop.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QtMath>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>

namespace mivo_test {

std::string tiling_display;

QSize x_window_size(const QWidget* window) {
  Display* x = XOpenDisplay(tiling_display.c_str());
  if (!x) return {};
  ::Window root = 0;
  int left = 0, top = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  const bool got = XGetGeometry(x, static_cast<::Window>(window->winId()), &root, &left, &top, &width, &height,
                                &border, &depth) != 0;
  XCloseDisplay(x);
  return got ? QSize(static_cast<int>(width), static_cast<int>(height)) : QSize();
}

namespace {

// The window's size in device pixels as Qt lays it out, rounded as the scale rounds.
bool matches(const QWidget* window, const QSize& device) {
  const qreal scale = window->devicePixelRatioF();
  const auto near = [scale](int logical, int pixels) { return std::abs(logical * scale - pixels) < scale; };
  return device.isValid() && near(window->width(), device.width()) && near(window->height(), device.height());
}

}  // namespace

bool wait_for_size_of_x_window(QWidget* window) {
  // The bound only guards against a window that never gets there.
  return QTest::qWaitFor([window] { return matches(window, x_window_size(window)); }, 5000);
}

}  // namespace mivo_test
