// What this test process holds: heap bytes in use, and mappings of files in a folder.
#pragma once
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; declared here because not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace mivo_test {

// Bytes the process holds on the heap now.
inline size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Mappings of this process of files in directory (an unlinked file shows only there).
inline int mapped_in(const std::string& directory) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(directory + "/") != std::string::npos;
  return n;
}

}  // namespace mivo_test
