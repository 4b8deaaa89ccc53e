// Keeping a recording whose changes did not all reach the server, instead of deleting it.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mailaccess/offline/playback.h"

namespace {

// How many numbered names are tried before giving up.
constexpr int kMaxAsideNames = 1000;

}  // namespace

std::string playback_keep_aside(const std::string& path) {
  if (path.empty()) return std::string();
  // link fails when the name exists, so an older kept recording is never replaced.
  for (int n = 0; n <= kMaxAsideNames; ++n) {
    std::string aside = path + ".unplayed" + (n ? "." + std::to_string(n) : std::string());
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return aside;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}
