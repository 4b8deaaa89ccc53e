// What the writer and the reader of the checkpoint cache file share: the sum over the file
// and the order of an element's fields.
#include "mailaccess/offline/checkpoint_format.h"

#include <sys/stat.h>

bool checkpoint_element_is_empty(const CACHE_ELEMENT* e) {
  uint32_t lock_bits = elt_field_max(ELT_LOCK_COUNT) << ELT_LOCK_COUNT.shift;
  return e->synced_msgno == 0 && e->uid == 0 && e->time_flags == 0 && elt_get(e, ELT_LOCK_COUNT) == 1 &&
         (e->state_date & ~lock_bits) == 0 && e->user_flags == 0 && e->rfc822_size == 0 && !e->header &&
         !e->body_text && !e->filtered_header && e->header_size == 0 && e->body_size == 0 &&
         e->filtered_size == 0 && !e->filter_list;
}

namespace {

// Each byte adds its bit and the whole is shifted once, in 16 bits: a byte further than 15
// from the end has been shifted out, so the sum of a file is the sum of its last 15 bytes.
constexpr size_t SUM_REACH = 15;

uint16_t sum_step(uint16_t h, int c) {
  signed char s = static_cast<signed char>(c);
  if (s >= 1) h = uint16_t(h + 1);
  return uint16_t(h << 1);
}

}  // namespace

uint16_t checkpoint_sum_bytes(const char* data, size_t count) {
  uint16_t h = 0;
  for (size_t i = count > SUM_REACH ? count - SUM_REACH : 0; i < count; ++i) h = sum_step(h, data[i]);
  return h;
}

void checkpoint_sum(FILE* file, uint32_t* count, uint16_t* sum) {
  // Files written before 0xFF was allowed in a data block hold no 0xFF, so reading on to the
  // real end gives them the same count and sum.
  // A regular file: the count from its size, the sum from its tail.
  struct stat info {};
  long at = ftell(file);
  int fd = fileno(file);
  if (fd >= 0 && at >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= at) {
    long n = long(info.st_size) - at;
    long skip = n > long(SUM_REACH) ? n - long(SUM_REACH) : 0;
    char tail[SUM_REACH];
    if (fseek(file, at + skip, SEEK_SET) == 0) {
      size_t got = fread(tail, 1, sizeof tail, file);
      if (long(got) == n - skip && fgetc(file) == EOF) {
        *count = uint32_t(n);
        *sum = checkpoint_sum_bytes(tail, got);
        return;
      }
    }
    clearerr(file);
    fseek(file, at, SEEK_SET);
  }
  uint32_t n = 0;
  uint16_t h = 0;
  // One lock for the whole pass: the file is read a character at a time.
  flockfile(file);
  for (int c; (c = getc_unlocked(file)) != EOF;) {
    ++n;
    h = sum_step(h, c);
  }
  funlockfile(file);
  *count = n;
  *sum = h;
}
