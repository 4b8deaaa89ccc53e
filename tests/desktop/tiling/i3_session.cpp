#include "tests/desktop/tiling/i3_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace mivo_test {

namespace {

constexpr const char* kI3 = "/usr/bin/i3";

// The least i3 needs: its control socket in the test's own directory, no
// bar (a bar block would start i3bar and a status program), no key bindings.
std::string config_text(const std::string& directory) {
  return "# i3 config file (v4)\n"
         "font pango:DejaVu Sans 8\n"
         "ipc-socket " + directory + "/i3-ipc.sock\n"
         "focus_follows_mouse no\n"
         "default_border normal 2\n";
}

// True once a window manager holds the screen's selection.
bool managed(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const bool owned = XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != 0;
  XCloseDisplay(x);
  return owned;
}

}  // namespace

bool I3Session::installed() { return access(kI3, X_OK) == 0; }

bool I3Session::start(const std::string& display, const std::string& directory) {
  const std::string config = directory + "/i3.config";
  {
    std::ofstream out(config);
    out << config_text(directory);
    if (!out) {
      error_ = "cannot write " + config;
      return false;
    }
  }
  const std::string log = directory + "/i3.log";
  pid_ = fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setenv("DISPLAY", display.c_str(), 1);
    execl(kI3, kI3, "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polled until i3 holds the screen; the bound only guards against one that never does.
  for (int i = 0; i < 300; ++i) {
    if (managed(display)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "i3 ended at once (see " + log + ")";
      return false;
    }
    usleep(100 * 1000);
  }
  error_ = "i3 did not take the screen (see " + log + ")";
  stop();
  return false;
}

void I3Session::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

I3Session::~I3Session() { stop(); }

}  // namespace mivo_test
