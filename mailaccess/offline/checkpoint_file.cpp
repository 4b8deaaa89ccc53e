#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/offline_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/record_alloc.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/offline/checkpoint_arena.h"
#include "mailaccess/offline/checkpoint_format.h"

namespace {

constexpr mode_t PRIVATE_FILE = 0600;
constexpr char PLACEHOLDER[] = "0123456789 12345\n";
// The restore's read buffer: large enough for few reads, small enough for few fresh pages.
constexpr size_t READ_WINDOW = 256 * 1024;

uint64_t text_bytes(const char* text) {
  return text ? strlen(text) : 0;
}

uint64_t envelope_bytes(const ENVELOPE* e) {
  if (!e) return 0;
  uint64_t n = text_bytes(e->remail) + text_bytes(e->date) + text_bytes(e->subject) + text_bytes(e->in_reply_to) +
               text_bytes(e->message_id) + text_bytes(e->newsgroups);
  for (const ADDRESS* list : {e->return_path, e->from, e->sender, e->reply_to, e->to, e->cc, e->bcc})
    for (const ADDRESS* a = list; a; a = a->next)
      n += text_bytes(a->personal) + text_bytes(a->adl) + text_bytes(a->mailbox) + text_bytes(a->host) +
           text_bytes(a->error);
  return n;
}

uint64_t body_bytes(const BODY* b, int depth = 0) {
  if (!b || depth > 64) return 0;
  uint64_t n = text_bytes(b->subtype) + text_bytes(b->id) + text_bytes(b->description);
  if (b->type == TYPE_MULTIPART) {
    for (const PART* p = b->contents.part; p; p = p->next) n += body_bytes(&p->body, depth + 1);
  } else if (b->type == TYPE_MESSAGE) {
    n += envelope_bytes(b->contents.msg.env) + text_bytes(b->contents.msg.text) +
         body_bytes(b->contents.msg.body, depth + 1);
  } else if (b->contents.text) {
    n += b->bytes;
  }
  return n;
}

// Only drives the progress display: grows with the cached texts.
long size_estimate(MAIL_STREAM* s) {
  uint64_t n = 348;
  bool long_cache = !stream_flag(s, STREAM_SHORT_CACHE);
  for (uint32_t i = 1; i <= s->nmsgs && i <= s->cache_size; ++i) {
    CACHE_ELEMENT* e = s->cache ? s->cache[i - 1] : nullptr;
    n += 56;
    if (!e) continue;
    n += uint64_t(e->header_size) + e->body_size + e->filtered_size;
    if (long_cache) n += envelope_bytes(mail_long_of(e)->env) + body_bytes(mail_long_of(e)->body);
  }
  return n > 0x7fffffff ? 0x7fffffff : long(n);
}

// A checkpoint that does not read back is kept for a look rather than deleted:
// it may hold the only copy of an offline cache.
void set_damaged_file_aside(const std::string& path) { offline_keep_aside(path, ".damaged"); }

void free_stream(MAIL_STREAM* s) {
  // The user-flag names point into the flag text.
  for (char*& flag : s->user_flags) flag = nullptr;
  os_free(&s->mailbox);
  os_free(&s->flag_string);
  os_free(&s->checksum_type);
  os_free(&s->saved_uid_set);
  mail_cache_release(s);
  os_free(&s);
}

}  // namespace

void checkpoint_file_name(MAIL_STREAM* stream, std::string& path) {
  path.clear();
  mm_cachefile(stream, path);
}

namespace {

// Removes the temporary files of writers that were killed: a writer holds a
// lock on its file until it is renamed, so a file nobody locks is left over.
void remove_stale_temporaries(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".new.";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = readdir(d)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    std::string stale = dir + "/" + entry->d_name;
    int fd = open(stale.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(stale.c_str());
    close(fd);
  }
  closedir(d);
}

}  // namespace

FILE* checkpoint_create_file(MAIL_STREAM* stream, const std::string& path, std::string& temp) {
  remove_stale_temporaries(path);
  // A name of its own for every writer: two processes checkpointing the same
  // mailbox never rename each other's half-written file into place.
  temp = path + ".new.XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    temp.clear();
    return nullptr;
  }
  flock(fd, LOCK_EX);  // held until the file is closed, after its rename
  FILE* f = fdopen(fd, "w+");
  if (!f) {
    close(fd);
    unlink(temp.c_str());
    temp.clear();
    return nullptr;
  }
  mm_saveprogress(stream, size_estimate(stream), 0);
  return f;
}

int checkpoint_write_first_line(FILE* f) {
  char line[32];
  if (fflush(f) != 0 || fseek(f, 0, SEEK_SET) != 0 || !fgets(line, sizeof line, f)) return 0;
  uint32_t count;
  uint16_t sum;
  checkpoint_sum(f, &count, &sum);
  if (ferror(f) || fseek(f, 0, SEEK_SET) != 0) return 0;
  return fprintf(f, "%010lu %05u", static_cast<unsigned long>(count), unsigned(sum)) == 16 && fflush(f) == 0;
}

int checkpoint_write_body_of_file(FILE* f, MAIL_STREAM* stream) {
  CHECKPOINT_WRITER w{f, stream};
  return fseek(f, 0, SEEK_SET) == 0 && fputs(PLACEHOLDER, f) >= 0 && checkpoint_write_stream(&w, stream) &&
         checkpoint_write_cache(&w, stream) && checkpoint_write_first_line(f);
}

int checkpoint_check_first_line(FILE* f, unsigned long* count) {
  char line[1024];
  if (fseek(f, 0, SEEK_SET) != 0 || !fgets(line, sizeof line, f)) return 0;
  char* end = nullptr;
  unsigned long written_count = strtoul(line, &end, 10);
  if (end == line || *end != ' ') return 0;
  char* sum_end = nullptr;
  unsigned long written_sum = strtoul(end + 1, &sum_end, 10);
  if (sum_end == end + 1) return 0;
  uint32_t real_count;
  uint16_t real_sum;
  checkpoint_sum(f, &real_count, &real_sum);
  if (ferror(f) || written_count != real_count || uint16_t(written_sum) != real_sum) return 0;
  if (count) *count = written_count;
  return fseek(f, 0, SEEK_SET) == 0 && fgets(line, sizeof line, f) != nullptr;
}

long checkpoint_write(MAIL_STREAM* stream, long* code) {
  auto started = std::chrono::steady_clock::now();
  std::string path;
  checkpoint_file_name(stream, path);
  std::string temp;
  FILE* f = path.empty() ? nullptr : checkpoint_create_file(stream, path, temp);
  if (!f) {
    if (code) *code = CHECKPOINT_NOT_CREATED;
    return 0;
  }
  long failure = 0;
  if (!checkpoint_write_body_of_file(f, stream)) failure = CHECKPOINT_WRITE_FAILED;
  if (!failure && (fflush(f) != 0 || os_commit_file(fileno(f)) != 0)) failure = CHECKPOINT_FILE_SYSTEM;
  if (fclose(f) != 0 && !failure) failure = CHECKPOINT_FILE_SYSTEM;
  // Only a whole, committed file replaces the previous checkpoint; a read-only old one is
  // replaced all the same.
  if (!failure && (chmod(temp.c_str(), PRIVATE_FILE) != 0 || rename(temp.c_str(), path.c_str()) != 0))
    failure = CHECKPOINT_FILE_SYSTEM;
  if (failure) {
    unlink(temp.c_str());
    if (code) *code = failure;
    return 0;
  }
  // The rename lasts only once the directory is on disk too.
  if (!offline_commit_directory(path)) {
    if (code) *code = CHECKPOINT_FILE_SYSTEM;
    return 0;
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  mm_saveprogress(stream, long(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()), 1);
  return 1;
}

namespace {

// Line 1 against the rest of the bytes → the offset just after it, 0 when they disagree;
// *count is the character count it names. Line 1 is read as a 1,024-byte line buffer would.
size_t check_first_line(const CheckpointArena& bytes, unsigned long* count) {
  size_t limit = std::min<size_t>(bytes.size(), 1023);
  const void* nl = limit ? memchr(bytes.data(), '\n', limit) : nullptr;
  size_t first = nl ? size_t(static_cast<const char*>(nl) - bytes.data()) + 1 : limit;
  if (first == 0) return 0;
  char line[1024];
  memcpy(line, bytes.data(), first);
  line[first] = '\0';
  char* end = nullptr;
  unsigned long written_count = strtoul(line, &end, 10);
  if (end == line || *end != ' ') return 0;
  char* sum_end = nullptr;
  unsigned long written_sum = strtoul(end + 1, &sum_end, 10);
  if (sum_end == end + 1) return 0;
  size_t rest = bytes.size() - first;
  if (written_count != rest || uint16_t(written_sum) != checkpoint_sum_bytes(bytes.data() + first, rest))
    return 0;
  *count = written_count;
  return first;
}

}  // namespace

MAIL_STREAM* checkpoint_restore(const char* mailbox, long* code) {
  std::string path;
  mm_restorefile(mailbox, path);
  CheckpointArena* bytes = path.empty() ? nullptr : CheckpointArena::load(path);
  if (!bytes) {
    if (code) *code = CHECKPOINT_NOT_CACHED;
    return nullptr;
  }
  long size = long(bytes->size());
  unsigned long count = 0;
  size_t start = check_first_line(*bytes, &count);
  CHECKPOINT_READER r{bytes->data(), start, bytes->size(), size, bytes};
  // A mapped file is read through a window: its pages are touched only by the texts used.
  std::unique_ptr<char[]> window;
  if (bytes->file() >= 0) {
    window.reset(new char[READ_WINDOW]);
    r.fd = bytes->file();
    r.window = window.get();
    r.window_size = READ_WINDOW;
  }
  MAIL_STREAM* s = start ? mail_new_record<MAIL_STREAM>() : nullptr;
  // The count may exceed what the file holds: only the messages the cache held are in it.
  bool damaged = !s || !checkpoint_read_stream(&r, s);
  if (!damaged) {
    // The users of the stream that was saved are gone with their process: a count
    // carried over would keep the restored stream from ever being freed.
    s->use = 0;
    mm_loadprogress(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), long(count), long(s->nmsgs));
    damaged = !checkpoint_read_cache(&r, s);
  }
  bytes->close_file();
  if (damaged && s) free_stream(s);
  // The elements hold the bytes their texts lie in; without them they go now.
  bytes->release();
  if (damaged) {
    set_damaged_file_aside(path);
    if (code) *code = CHECKPOINT_DAMAGED;
    return nullptr;
  }
  return s;
}

long checkpoint_discard(MAIL_STREAM* stream) {
  std::string path;
  checkpoint_file_name(stream, path);
  if (path.empty()) return 1;
  return offline_remove_file(path) ? 1 : 0;
}
