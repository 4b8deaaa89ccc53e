/*
 * Starts a private Xvfb server as a child process and learns its display number through a pipe
 * handed to Xvfb with -displayfd. start then writes root-window properties that describe a work
 * area between a top and a bottom panel, while start_bare leaves the root bare for a window
 * manager. announce_panels opens display_, so it only works after launch has succeeded. stop sends
 * SIGTERM and reaps the child; the destructor calls it, so the server ends with the object.
 */
#include "tests/desktop/xvfb_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mivo_test {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Reads the display number Xvfb writes to fd once it accepts clients. The
// wait only guards against a server that never comes up.
std::string read_display_number(int fd) {
  std::string number;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A 30-second wait per byte; a timeout or a poll error gives an empty string, which launch
    // treats as failure.
    const int ready = poll(&p, 1, 30000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return "";
    // Xvfb writes the number and a newline: "1\n" returns "1", which launch turns into ":1". End
    // of file before the newline gives "".
    if (c == '\n') return number;
    number.push_back(c);
  }
}

}  // namespace

bool XvfbDesktop::installed() { return access(kXvfb, X_OK) == 0; }

bool XvfbDesktop::start() { return launch(width, height) && announce_panels(); }

bool XvfbDesktop::start_bare(int screen_width, int screen_height) { return launch(screen_width, screen_height); }

bool XvfbDesktop::launch(int screen_width, int screen_height) {
  int ready[2];
  if (pipe(ready) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    ::close(ready[0]);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test program that crashes takes its server along
    // The child's write end is passed by its number and stays open across execl, since pipe sets
    // no close-on-exec.
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
    // -noreset: the root window's properties stay while no client is connected.
    execl(kXvfb, kXvfb, "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  // The parent closed its own write end first, so an Xvfb that exits without writing gives end of
  // file here rather than a 30-second wait.
  const std::string number = read_display_number(ready[0]);
  ::close(ready[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    stop();
    return false;
  }
  display_ = ":" + number;
  return true;
}

bool XvfbDesktop::announce_panels() {
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) {
    error_ = "cannot open display " + display_;
    return false;
  }
  const Window root = DefaultRootWindow(x);
  // With the constants this is {0, 30, 1600, 834}, since 900 - 30 - 36 = 834.
  const long area[4] = {0, top_panel, width, height - top_panel - bottom_panel};
  XChangeProperty(x, root, XInternAtom(x, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  // What the tests' stand-in for a window manager does: frame extents.
  const Atom supported[2] = {XInternAtom(x, "_NET_WORKAREA", False), XInternAtom(x, "_NET_FRAME_EXTENTS", False)};
  XChangeProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 2);
  // Waits until the server has applied both properties before the connection closes.
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

void XvfbDesktop::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Retried on EINTR. Resetting pid_ makes a second stop, or the destructor after stop, do
  // nothing.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

XvfbDesktop::~XvfbDesktop() { stop(); }

}  // namespace mivo_test
