// Writes of whole buffers to file descriptors, in chunks no larger than the
// write-chunk limit, with short writes reported as "file too large".
#include <unistd.h>

#include <cerrno>

#include "mailaccess/os/os.h"

namespace {

// One limit for every write in the process; os_set_write_chunk changes it and os_write_reset
// restores it.
int32_t write_chunk_limit = OS_WRITE_CHUNK_DEFAULT;

long write_once(int fd, const char* data, std::size_t n) {
  for (;;) {
    // Retries only when interrupted; any other failure answers -1 with errno left set.
    ssize_t r = ::write(fd, data, n);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

}  // namespace

void os_set_write_chunk(int32_t limit) {
  // A zero or negative limit restores the default.
  write_chunk_limit = limit > 0 ? limit : OS_WRITE_CHUNK_DEFAULT;
}

int32_t os_write_chunked(int fd, const void* data, int32_t n) {
  if (n < 0) return -1;
  const char* at = static_cast<const char*>(data);
  int32_t remaining = n;
  // Writes full-limit chunks while more than one chunk remains; a short write advances by what was
  // written.
  while (remaining > write_chunk_limit) {
    long written = write_once(fd, at, static_cast<std::size_t>(write_chunk_limit));
    // In this loop an error or a zero-byte write answers 0, not -1.
    if (written <= 0) return 0;
    at += written;
    remaining -= static_cast<int32_t>(written);
  }
  long written = write_once(fd, at, static_cast<std::size_t>(remaining));
  if (written < 0) return -1;
  // A short final write is reported as EFBIG.
  if (written < remaining) {
    errno = EFBIG;
    return -1;
  }
  return n;
}

int32_t os_write_vector(int fd, const OS_WRITE_PIECE* pieces, int32_t count) {
  // An empty or negative piece count fails.
  if (count <= 0) return -1;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t written = os_write_chunked(fd, pieces[i].data, pieces[i].length);
    if (written < 0) return -1;
    total += written;
    // Keeps a 64-bit running total so that it cannot wrap past what the int32_t result can hold.
    if (total > INT32_MAX) {
      errno = EFBIG;
      return -1;
    }
  }
  return static_cast<int32_t>(total);
}

int32_t os_write_vector_checked(int fd, const OS_WRITE_PIECE* pieces, int32_t count) {
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += pieces[i].length;
  int32_t total = os_write_vector(fd, pieces, count);
  if (total < 0) return -1;
  // Fails with EFBIG when fewer bytes went out than the pieces' lengths add up to.
  if (total != sum) {
    errno = EFBIG;
    return -1;
  }
  return total;
}

void os_write_reset() {
  write_chunk_limit = OS_WRITE_CHUNK_DEFAULT;
}
