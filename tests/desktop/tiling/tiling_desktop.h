// What the tiling-desktop tests share: the display of the private X server
// that i3 manages, and the size the X server gives a top-level window.
#pragma once
#include <QSize>
#include <string>

#include <gtest/gtest.h>

class QWidget;

namespace mivo_test {

// Empty when this machine has no Xvfb or no i3.
extern std::string tiling_display;

#define SKIP_WITHOUT_TILER()                                                \
  if (::mivo_test::tiling_display.empty()) GTEST_SKIP() << "no Xvfb or i3 here"

// The size of window's own X window as the X server has it, in device pixels
// (what xwininfo reports); an empty size when it cannot be read.
QSize x_window_size(const QWidget* window);

// Waits until window's layout has the size the X server gives it, at the
// screen's scale; false when it never does.
bool wait_for_size_of_x_window(QWidget* window);

}  // namespace mivo_test
