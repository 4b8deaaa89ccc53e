// Heap blocks whose exhaustion ends the program: no caller ever sees a null block.
#include <sys/prctl.h>

#include <cstdlib>

#include "mailaccess/os/adopted_range.h"
#include "mailaccess/os/os.h"

void* os_alloc(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) os_fatal("Out of free storage");
  return block;
}

void* os_resize_block(void* block, std::size_t n) {
  // A piece of an adopted range has no block of its own to grow.
  if (n == SIZE_MAX || (block && os_range_owner(block))) os_fatal("Can't resize free storage");
  void* grown = std::realloc(block, n + 1);
  if (!grown) os_fatal("Can't resize free storage");
  return grown;
}

void os_free_block(void* block) {
  if (block && os_free_in_range(block)) return;
  std::free(block);
}

void os_wipe_text(std::string& secret) {
  volatile char* at = secret.data();
  for (std::size_t i = 0; i < secret.capacity(); ++i) at[i] = 0;
  secret.clear();
}

void os_keep_secrets_out_of_dumps() {
  // Not dumpable: no core file, and no ptrace or /proc/<pid>/mem by others.
  if (prctl(PR_GET_DUMPABLE) != 0) prctl(PR_SET_DUMPABLE, 0);
}
