// A tiling window manager on a private X server: i3 with a configuration of
// its own (no bar, no status programs), so the program meets a desktop that
// decides every window's size itself.
#pragma once
#include <sys/types.h>

#include <string>

namespace mivo_test {

class I3Session {
 public:
  I3Session() = default;
  ~I3Session();  // stops i3
  I3Session(const I3Session&) = delete;
  I3Session& operator=(const I3Session&) = delete;

  // False when i3 is not installed on this machine.
  static bool installed();
  // Writes the configuration into directory, starts i3 on display and waits
  // until it manages the screen; false with error() when it did not.
  bool start(const std::string& display, const std::string& directory);
  void stop();

  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace mivo_test
