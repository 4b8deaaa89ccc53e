#include "mailaccess/offline/checkpoint_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/record_alloc.h"
#include "mailaccess/offline/checkpoint_format.h"

namespace {

constexpr mode_t PRIVATE_FILE = 0600;

uint32_t size_estimate(MAIL_STREAM* s) {
  uint64_t n = 348;
  for (uint32_t i = 1; i <= s->nmsgs; ++i) {
    CACHE_ELEMENT* e = s->cache && i <= s->cache_size ? s->cache[i - 1] : nullptr;
    n += 56;
    if (e) n += uint64_t(e->header_size) + e->body_size + e->filtered_size;
  }
  return n > 0x7fffffff ? 0x7fffffff : uint32_t(n);
}

// Writes line 1 over the placeholder: the count and sum of everything after it.
bool write_first_line(FILE* f) {
  char line[32];
  if (fseek(f, 0, SEEK_SET) != 0 || !fgets(line, sizeof line, f)) return false;
  uint32_t count;
  uint16_t sum;
  checkpoint_sum(f, &count, &sum);
  if (fseek(f, 0, SEEK_SET) != 0) return false;
  return fprintf(f, "%010lu %05u", static_cast<unsigned long>(count), unsigned(sum)) == 16 && fflush(f) == 0;
}

bool check_first_line(FILE* f) {
  char line[1024];
  if (fseek(f, 0, SEEK_SET) != 0 || !fgets(line, sizeof line, f)) return false;
  char* end = nullptr;
  unsigned long count = strtoul(line, &end, 10);
  if (end == line || *end != ' ') return false;
  char* sum_end = nullptr;
  unsigned long sum = strtoul(end + 1, &sum_end, 10);
  if (sum_end == end + 1) return false;
  uint32_t real_count;
  uint16_t real_sum;
  checkpoint_sum(f, &real_count, &real_sum);
  if (count != real_count || uint16_t(sum) != real_sum) return false;
  return fseek(f, 0, SEEK_SET) == 0 && fgets(line, sizeof line, f) != nullptr;
}

void free_stream(MAIL_STREAM* s) {
  os_free(&s->mailbox);
  os_free(&s->flag_string);
  os_free(&s->checksum_type);
  os_free(&s->saved_uid_set);
  mail_cache_release(s);
  os_free(&s);
}

}  // namespace

long checkpoint_write(MAIL_STREAM* stream, long* code) {
  auto started = std::chrono::steady_clock::now();
  std::string path;
  mm_cachefile(stream, path);
  long failure = 0;
  // The new file is written beside the old one and renamed over it only once it is whole, so
  // a failed or killed write leaves the previous checkpoint in place.
  std::string temp = path + ".new";
  unlink(temp.c_str());
  int fd = path.empty() ? -1 : open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, PRIVATE_FILE);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "w+");
  if (!f) {
    if (fd >= 0) close(fd);
    if (code) *code = CHECKPOINT_NOT_CREATED;
    return 0;
  }
  mm_saveprogress(stream, long(size_estimate(stream)), 0);
  CHECKPOINT_WRITER w{f, stream};
  if (fputs("0123456789 12345\n", f) < 0 || !checkpoint_write_stream(&w, stream) ||
      !checkpoint_write_cache(&w, stream) || fflush(f) != 0 || !write_first_line(f))
    failure = CHECKPOINT_WRITE_FAILED;
  if (!failure && fsync(fileno(f)) != 0) failure = CHECKPOINT_FILE_SYSTEM;
  if (fclose(f) != 0 && !failure) failure = CHECKPOINT_FILE_SYSTEM;
  if (!failure && (chmod(temp.c_str(), PRIVATE_FILE) != 0 || rename(temp.c_str(), path.c_str()) != 0))
    failure = CHECKPOINT_FILE_SYSTEM;
  if (failure) {
    unlink(temp.c_str());
    if (code) *code = failure;
    return 0;
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  mm_saveprogress(stream, long(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()), 1);
  return 1;
}

MAIL_STREAM* checkpoint_restore(const char* mailbox, long* code) {
  std::string path;
  mm_restorefile(mailbox, path);
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
  if (!f) {
    if (code) *code = CHECKPOINT_NOT_CACHED;
    return nullptr;
  }
  struct stat info {};
  long size = fstat(fileno(f), &info) == 0 ? long(info.st_size) : 0;
  if (!check_first_line(f)) {
    fclose(f);
    unlink(path.c_str());
    if (code) *code = CHECKPOINT_DAMAGED;
    return nullptr;
  }
  CHECKPOINT_READER r{f, size};
  MAIL_STREAM* s = mail_new_record<MAIL_STREAM>();
  // Every message takes more than one byte of the file: a larger count is damage.
  if (!checkpoint_read_stream(&r, s) || long(s->nmsgs) > size) {
    for (char*& flag : s->user_flags) flag = nullptr;
    free_stream(s);
    fclose(f);
    if (code) *code = CHECKPOINT_DAMAGED;
    return nullptr;
  }
  mm_loadprogress(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), long(size), long(s->nmsgs));
  if (!checkpoint_read_cache(&r, s)) {
    for (char*& flag : s->user_flags) flag = nullptr;
    free_stream(s);
    fclose(f);
    unlink(path.c_str());
    if (code) *code = CHECKPOINT_DAMAGED;
    return nullptr;
  }
  if (fclose(f) == 0 && chmod(path.c_str(), PRIVATE_FILE) == 0) unlink(path.c_str());
  return s;
}
