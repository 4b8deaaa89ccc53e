/*
 * Reads the current user's passwd entry with getpwuid_r, growing the buffer on ERANGE, and takes
 * the name part of its GECOS field.
 */
#include "platform/user_full_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::string gecos_full_name(const char* gecos) {
  if (!gecos) return {};
  const char* end = std::strchr(gecos, ',');
  std::string name(gecos, end ? static_cast<size_t>(end - gecos) : std::strlen(gecos));
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Keeps the text between the first and last non-blank, e.g. " Ann Lee ,room" gives "Ann Lee".
  return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

std::string user_full_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit, so 16 KiB is used.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A larger buffer is tried a few times, up to a bound, when the entry does not fit.
  for (int tries = 0; tries < 4; ++tries) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Only ERANGE retries; success, not-found and other errors stop, and found decides the result.
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  return found ? gecos_full_name(found->pw_gecos) : std::string();
}
