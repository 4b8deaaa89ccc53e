// Reusable text buffers and the remaining length of a text source.
#include <cstring>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"

// Keeps *buffer when *size is at least n; otherwise it allocates n + 1 bytes and sets *size to n.
// The copy is always NUL-terminated at n.
uint32_t os_copy_text(char** buffer, uint32_t* size, const char* source, uint32_t n) {
  if (*buffer && *size < n) os_free(buffer);
  if (!*buffer) {
    *buffer = static_cast<char*>(os_alloc(static_cast<std::size_t>(n) + 1));
    *size = n;
  }
  if (n) std::memcpy(*buffer, source, n);
  (*buffer)[n] = '\0';
  return n;
}

uint32_t os_text_source_length(const TEXT_SOURCE* source) {
  // Bytes left: the total size minus the chunk's offset and the read position inside that chunk.
  return source->size - (source->chunk_offset + static_cast<uint32_t>(source->curpos - source->chunk));
}
