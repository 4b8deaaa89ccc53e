/*
 * Records, for each named variable, whether it was set and what its value was; the destructor sets
 * back or unsets each one, then refreshes the C library's time-zone state.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>
#include <ctime>

namespace mivo_test {

ScopedEnv::ScopedEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved_.push_back({name, value ? value : "", value != nullptr});
  }
}

ScopedEnv::~ScopedEnv() {
  for (const Saved& s : saved_) {
    if (s.set) {
      setenv(s.name.c_str(), s.value.c_str(), 1);
    } else {
      unsetenv(s.name.c_str());
    }
  }
  tzset();  // in case TZ was among them
}

}  // namespace mivo_test
