// Spill files: one unlinked file per spilled text, mapped read-only as an adopted
// range, so that the os_free of the text unmaps it.
#include "mailaccess/core/spill.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"

namespace {

struct Spill {
  char* map;
  std::size_t length;  // the text's size when spilled and its NUL: nothing beyond is mapped
};

std::mutex spills_lock;
std::set<const void*>& spills() {
  static auto* all = new std::set<const void*>;  // outlives every static destructor
  return *all;
}

Spill* spill_of(const void* text) {
  void* owner = os_range_owner(text);
  if (!owner) return nullptr;
  std::lock_guard<std::mutex> hold(spills_lock);
  return spills().count(owner) ? static_cast<Spill*>(owner) : nullptr;
}

// The os_free of a spilled text: only its own start frees it.
void drop(void* owner, void* pointer) {
  auto* spill = static_cast<Spill*>(owner);
  if (pointer != spill->map) return;
  os_forget_range(spill->map);
  {
    std::lock_guard<std::mutex> hold(spills_lock);
    spills().erase(spill);
  }
  munmap(spill->map, spill->length);
  delete spill;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t wrote = ::write(fd, data, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    n -= std::size_t(wrote);
  }
  return true;
}

// One text of the cache → 1 when it is out of memory now.
int spill_one(char** slot, uint32_t size, const char* directory) {
  if (!*slot || size < MAIL_SPILL_MIN_BYTES) return 0;
  if (Spill* spill = spill_of(*slot)) {
    // Read back by someone since: those pages go again (the file keeps them).
    madvise(spill->map, spill->length, MADV_DONTNEED);
    return 1;
  }
  return mail_spill_text(slot, size, directory) ? 1 : 0;
}

int spill_parts(BODY* body, const char* directory, int depth) {
  if (!body || depth > 64) return 0;
  int n = 0;
  switch (body->type) {
    case TYPE_MULTIPART:
      for (PART* p = body->contents.part; p; p = p->next) n += spill_parts(&p->body, directory, depth + 1);
      break;
    case TYPE_MESSAGE:
      // Its text holds its header, which points into it: only the parts below move.
      n += spill_parts(body->contents.msg.body, directory, depth + 1);
      break;
    default:
      if (body->contents.text)
        n += spill_one(&body->contents.text,
                       uint32_t(std::min<std::size_t>(std::strlen(body->contents.text), UINT32_MAX)),
                       directory);
  }
  return n;
}

}  // namespace

bool mail_spill_text(char** slot, uint32_t size, const char* directory) {
  // A text in an adopted range (a restored checkpoint's, a spilled one) is not on the heap.
  if (!*slot || !directory || !*directory || os_range_owner(*slot)) return false;
  const int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::size_t length = std::size_t(size) + 1;
  void* at = MAP_FAILED;
  if (write_all(fd, *slot, size) && write_all(fd, "", 1))
    at = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping holds the file; unmapped, it is gone
  if (at == MAP_FAILED) return false;
  auto* spill = new Spill{static_cast<char*>(at), length};
  {
    std::lock_guard<std::mutex> hold(spills_lock);
    spills().insert(spill);
  }
  os_adopt_range(spill->map, spill->length, &drop, spill);
  os_free(slot);
  *slot = spill->map;
  return true;
}

bool mail_text_spilled(const void* text) {
  const Spill* spill = spill_of(text);
  return spill && spill->map == text;
}

int mail_cache_spill_body(MAIL_STREAM* stream, uint32_t msgno, const char* directory) {
  if (!stream || msgno == 0 || msgno > stream->nmsgs) return 0;
  auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, msgno, CH_GET));
  int n = 0;
  if (elt) {
    n += spill_one(&elt->body_text, elt->body_size, directory);
    // A body a restored checkpoint left unread lies in the checkpoint's file already.
    if (!stream_flag(stream, STREAM_SHORT_CACHE))
      n += spill_parts(mail_long_as_held(elt)->body, directory, 0);
  }
  if (stream->msgno == msgno) n += spill_parts(stream->body, directory, 0);
  return n;
}
