/*
 * Finds, and creates when absent, the program's data directory under the user's data home, read
 * from the environment at each call.
 */
#include "platform/app_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files.h"

namespace {

std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  // HOME wins when set and non-empty, then the password entry's directory, and /tmp last.
  return entry && entry->pw_dir ? entry->pw_dir : "/tmp";
}

std::string data_home() {
  // A relative value is to be ignored, as the base-directory rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  return home_directory() + "/.local/share";
}

}  // namespace

std::string app_directory() {
  std::string dir = data_home();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/mivo";
  if (!fs_is_directory(dir)) fs_mkdir_all(dir, 0700);
  return dir;
}
