// The library's one way out when it cannot go on.
#include <cstdlib>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/os/os.h"

void os_fatal(const char* text) {
  mm_fatalerror(text);
  std::abort();
}
