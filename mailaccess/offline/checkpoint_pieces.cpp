#include "mailaccess/offline/checkpoint_pieces.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"

namespace {

constexpr size_t MAX_PIECES = 4;
// Below these a piece saves less than its thread costs.
constexpr uint32_t PIECE_MESSAGES = 1000;
constexpr size_t PIECE_BYTES = size_t(1) << 20;
// How far past its share's start a piece's first element line is looked for.
constexpr size_t SEARCH = 16 * 1024;

struct Piece {
  size_t at = 0;       // the offset of its first group line
  uint32_t first = 0;  // its first message
  enum { UNREAD, DAMAGED, READ } state = UNREAD;
  size_t end = 0;  // where its reading ended, when read
};

LONG_CACHE_ELEMENT* record(MAIL_STREAM* s, uint32_t n) { return mail_long_as_held(s->cache[n - 1]); }

// Messages first to last from r's position → 1, 0 on damage; the application hears of every
// tenth when asked to.
int read_run(CHECKPOINT_READER* r, MAIL_STREAM* s, uint32_t first, uint32_t last, bool report) {
  void* context = report ? mail_setting(nullptr, GET_USER_CONTEXT, nullptr) : nullptr;
  for (uint32_t n = first; n <= last; ++n) {
    if (!checkpoint_read_long_element(r, record(s, n), n)) return 0;
    if (report && n % 10 == 0) mm_loadprogress(context, 0, n);
  }
  return 1;
}

// count bytes at offset at into out → how many the file had.
size_t read_bytes(const CHECKPOINT_READER& r, size_t at, size_t count, char* out) {
  count = std::min(count, r.end - at);
  if (r.fd < 0) {
    memcpy(out, r.data + at, count);
    return count;
  }
  size_t got = 0;
  while (got < count) {
    ssize_t n = pread(r.fd, out + got, count - got, off_t(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

// The first "ELT=" line after offset at (within SEARCH bytes) whose message lies after
// `after` and no later than `last` → into piece, false when there is none.
bool find_group_line(const CHECKPOINT_READER& r, size_t at, uint32_t after, uint32_t last, Piece* piece) {
  char bytes[SEARCH];
  const size_t from = at - 1;  // the line end before it
  const size_t got = read_bytes(r, from, sizeof bytes, bytes);
  const char* end = bytes + got;
  for (const char* p = bytes; (p = static_cast<const char*>(memchr(p, '\n', size_t(end - p)))) != nullptr;) {
    const char* q = ++p;
    if (end - q < 16 || memcmp(q, "ELT=", 4) != 0 || q[4] < '1' || q[4] > '9') continue;
    uint64_t n = 0;
    const char* d = q + 4;
    for (; d < q + 14 && *d >= '0' && *d <= '9'; ++d) n = n * 10 + uint64_t(*d - '0');
    if ((*d == '\n' || (*d == '\r' && d[1] == '\n')) && n > after && n <= last) {
      piece->at = from + size_t(q - bytes);
      piece->first = uint32_t(n);
      return true;
    }
  }
  return false;
}

// The processors this process may run on.
size_t processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return size_t(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// The pieces to read the messages in, the first at r's position → how many (1: one reading).
size_t plan(const CHECKPOINT_READER& r, const MAIL_STREAM* s, Piece* pieces) {
  pieces[0].at = r.pos;
  pieces[0].first = 1;
  const size_t bytes = r.end - r.pos;
  const size_t wanted = std::min({MAX_PIECES, processors(), size_t(s->nmsgs / PIECE_MESSAGES), bytes / PIECE_BYTES});
  size_t count = 1;
  for (size_t k = 1; k < wanted; ++k)
    if (find_group_line(r, r.pos + bytes / wanted * k, pieces[count - 1].first, s->nmsgs, &pieces[count])) ++count;
  return count;
}

// Piece k of count, read through a reader of its own (a copy made before any piece began)
// and its own window.
void read_piece(CHECKPOINT_READER r, char* window, MAIL_STREAM* s, Piece* pieces, size_t k, size_t count) {
  r.window = window;
  r.window_at = r.window_length = 0;
  r.pos = pieces[k].at;
  const uint32_t last = k + 1 < count ? pieces[k + 1].first - 1 : s->nmsgs;
  const bool read = read_run(&r, s, pieces[k].first, last, false);
  pieces[k].end = r.pos;
  pieces[k].state = read ? Piece::READ : Piece::DAMAGED;
}

// The record as the cache adopted it, before anything was read into it.
void forget(LONG_CACHE_ELEMENT* l) {
  const uint32_t msgno = l->elt.msgno;
  const uint32_t locks = elt_get(&l->elt, ELT_LOCK_COUNT);
  *l = LONG_CACHE_ELEMENT{};
  l->elt.msgno = msgno;
  elt_set(&l->elt, ELT_LOCK_COUNT, locks);
}

}  // namespace

int checkpoint_read_long_messages(CHECKPOINT_READER* r, MAIL_STREAM* s) {
  Piece pieces[MAX_PIECES];
  size_t count = plan(*r, s, pieces);
  if (count == 1) return read_run(r, s, 1, s->nmsgs, true);
  // The windows come from here: a thread's first allocation would make it an allocator arena.
  std::unique_ptr<char[]> windows(r->fd >= 0 ? new (std::nothrow) char[r->window_size * (count - 1)] : nullptr);
  if (r->fd >= 0 && !windows) return read_run(r, s, 1, s->nmsgs, true);
  std::thread threads[MAX_PIECES];
  size_t started = 1;
  try {
    for (; started < count; ++started) {
      char* window = windows ? windows.get() + r->window_size * (started - 1) : nullptr;
      threads[started] = std::thread(read_piece, *r, window, s, pieces, started, count);
    }
  } catch (...) {
    // The pieces without a thread stay unread and are read below.
  }
  r->pos = pieces[0].at;
  pieces[0].state = read_run(r, s, 1, pieces[1].first - 1, true) ? Piece::READ : Piece::DAMAGED;
  pieces[0].end = r->pos;
  for (size_t k = 1; k < started; ++k) threads[k].join();
  // Piece k starts where a single reading would have it; so does k + 1 when k ends there.
  size_t k = 0;
  while (k + 1 < count && pieces[k].state == Piece::READ && pieces[k].end == pieces[k + 1].at) ++k;
  if (pieces[k].state == Piece::DAMAGED) return 0;
  if (k + 1 == count && pieces[k].state == Piece::READ) {
    r->pos = pieces[k].end;
    if (s->nmsgs >= 10) mm_loadprogress(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), 0, s->nmsgs / 10 * 10);
    return 1;
  }
  // The rest read again, one message after the other, into records as they were adopted.
  uint32_t from = pieces[k].first;
  r->pos = pieces[k].at;
  if (pieces[k].state == Piece::READ) {
    from = pieces[k + 1].first;
    r->pos = pieces[k].end;
  }
  for (uint32_t n = from; n <= s->nmsgs; ++n) forget(record(s, n));
  return read_run(r, s, from, s->nmsgs, true);
}
