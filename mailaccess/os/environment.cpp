// The process-wide values of this layer: directory-scan depth, random seed,
// and the small fixed services (mailbox paths, the log's host word).
#include <cstdint>

#include "mailaccess/os/os.h"
#include "platform/app_directory.h"
#include "platform/clock.h"
#include "platform/random.h"

void os_write_reset();

namespace {

constexpr int32_t initial_directory_depth = 5;
int32_t directory_depth = initial_directory_depth;
int64_t random_seed_time = 0;  // 0: not yet seeded

}  // namespace

void* os_env_setting(int32_t code, void* value) {
  switch (code) {
    case OS_SET_DIRECTORY_DEPTH:
      // The depth travels inside the pointer itself: value is cast to an integer, not read
      // through.
      directory_depth = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
      // Falls through, so a set answers the new depth just as a get would.
      [[fallthrough]];
    case OS_GET_DIRECTORY_DEPTH:
      return reinterpret_cast<void*>(static_cast<intptr_t>(directory_depth));
    default:
      return nullptr;
  }
}

int32_t os_directory_depth() {
  return directory_depth;
}

std::string os_mailbox_path(const char* name) {
  // Example: "INBOX" becomes the program directory followed by "/INBOX"; name must not be null.
  if (name[0] == '/') return name;
  return app_directory() + "/" + name;
}

int32_t os_random() {
  if (!random_seed_time) {
    random_seed_time = time_now();
    // A clock reading of 0 would look unseeded and cause a reseed on every call, so 1 stands in
    // for it.
    if (!random_seed_time) random_seed_time = 1;
    random_seed(static_cast<uint32_t>(random_seed_time));
  }
  return random_next();
}

char* os_placeholder_host() {
  return text_copy("stupid");
}

void os_reset() {
  directory_depth = initial_directory_depth;
  // Clearing the seed time makes the next os_random reseed from the clock.
  random_seed_time = 0;
  os_write_reset();
}
