// Saves a picture of a window under the build directory's screenshots/, so a
// reviewer can look at every window the tests open without a display.
#pragma once
#include <string>

class QWidget;

namespace mivo_test {

// Lays the widget out and paints it first; answers the file written, or "" on failure.
std::string save_screenshot(QWidget* widget, const std::string& name);

}  // namespace mivo_test
