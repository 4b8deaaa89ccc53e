// A desktop unlike the developers': a private Xvfb on a free display, 1600 x
// 900 pixels, with panels at the top and the bottom announced as a window
// manager would (_NET_WORKAREA), and no window manager. The test program's
// main starts it before the QApplication and stops it at the end.
#pragma once
#include <sys/types.h>

#include <string>

namespace mivo_test {

class XvfbDesktop {
 public:
  static constexpr int width = 1600, height = 900;
  static constexpr int top_panel = 30, bottom_panel = 36;  // device pixels

  XvfbDesktop() = default;
  ~XvfbDesktop();  // stops the server
  XvfbDesktop(const XvfbDesktop&) = delete;
  XvfbDesktop& operator=(const XvfbDesktop&) = delete;

  // False when there is no Xvfb on this machine.
  static bool installed();
  // Starts the server and announces the panels; false with error() when it did not.
  bool start();
  // Starts a server of that size without panels, for a window manager to
  // run on; false with error() when it did not.
  bool start_bare(int screen_width, int screen_height);
  void stop();

  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }

 private:
  bool launch(int screen_width, int screen_height);
  bool announce_panels();

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace mivo_test
