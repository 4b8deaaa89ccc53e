// The quick forms, each a subset of what its item reader accepts, read to the same values and
// to the same place after it: a tag, one to nine plain digits and LF or CR LF; a string's
// count, its comma and its characters passed over by the count; a line of fixed text. Any
// other form, or the end of the file within a look, sends the message to the item readers.
#include "mailaccess/offline/checkpoint_scan.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "mailaccess/core/mail.h"
#include "mailaccess/offline/checkpoint_arena.h"

namespace {

// How far one quick item looks ahead of its start, a string's characters aside.
constexpr size_t LOOK = 32;

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The plain digits at q, at most LIMIT of them, and the character after them → how many (0
// when they are not so followed), and their value in *value. One or two digits, as most counts
// and fields have, take no loop.
template <size_t LIMIT>
[[gnu::always_inline]] inline size_t digits_before(const char* q, char after, uint64_t* value) {
  const unsigned c0 = static_cast<unsigned char>(q[0] - '0');
  const unsigned c1 = static_cast<unsigned char>(q[1] - '0');
  if (c0 > 9) return 0;
  if (q[1] == after) {
    *value = c0;
    return 1;
  }
  if (c1 <= 9 && q[2] == after) {
    *value = c0 * 10 + c1;
    return 2;
  }
  uint64_t n = 0;
  size_t d = 0;
  for (; d < LIMIT && is_digit(q[d]); ++d) n = n * 10 + uint64_t(q[d] - '0');
  if (d == 0 || q[d] != after) return 0;
  *value = n;
  return d;
}

// The file's bytes from the reader's position on, where they lie in memory: the whole file, or
// the reader's window, read anew as the scan passes its end.
class Ahead {
 public:
  explicit Ahead(CHECKPOINT_READER* r) : r_(r) {
    if (r->fd < 0) {
      base_ = r->data;
      base_at_ = 0;
      limit_ = r->data + r->end;
    } else if (r->pos >= r->window_at && r->pos <= r->window_at + r->window_length) {
      base_ = r->window;
      base_at_ = r->window_at;
      limit_ = r->window + r->window_length;
    } else {
      move_to(r->pos);
      return;
    }
    p_ = base_ + (r->pos - base_at_);
  }

  size_t offset() const { return base_at_ + size_t(p_ - base_); }

  // The group of message msgno; its texts stay in the file's bytes.
  bool element(CACHE_ELEMENT* e, uint32_t msgno) {
    if (!group_line(msgno) || !number("U=", &e->synced_msgno) || !number("U=", &e->uid) ||
        !fields(e, std::make_index_sequence<std::size(CHECKPOINT_ELEMENT_FIELDS)>()))
      return false;
    return number("U=", &e->user_flags) && number("U=", &e->rfc822_size) && text(&e->header, &e->header_size) &&
           text(&e->body_text, &e->body_size) && text(&e->filtered_header, &e->filtered_size);
  }

  bool long_parts() {
    return envelope() && body_desc(0) && string() && string() && string() && string() && string() && string() &&
           string() && string();
  }

 private:
  // At least count bytes (count <= LOOK) in memory at p_ → false near the file's end.
  bool need(size_t count) { return size_t(limit_ - p_) >= count || refill(count); }

  [[gnu::noinline]] bool refill(size_t count) {
    if (r_->fd < 0 || base_at_ + size_t(limit_ - base_) >= r_->end) return false;
    const size_t at = offset();
    if (!checkpoint_refill_window(r_, at, 0)) return false;
    base_ = p_ = r_->window;
    base_at_ = at;
    limit_ = base_ + r_->window_length;
    return r_->window_length >= count;
  }

  // Nothing in memory, the file's offset at next: the next look reads from there.
  void move_to(size_t at) {
    base_ = p_ = limit_ = r_->window;
    base_at_ = at;
  }

  // count bytes on (no more than the file has left).
  void pass(size_t count) {
    if (count <= size_t(limit_ - p_))
      p_ += count;
    else
      move_to(offset() + count);
  }

  size_t left_in_file() const { return r_->end - offset(); }

  // LF or CR LF at q: the next item starts after it.
  bool line_end(const char* q) {
    if (*q == '\r') ++q;
    if (*q != '\n') return false;
    p_ = q + 1;
    return true;
  }

  template <size_t N>
  bool line(const char (&text)[N]) {
    static_assert(N + 1 <= LOOK);
    return need(LOOK) && memcmp(p_, text, N - 1) == 0 && line_end(p_ + N - 1);
  }

  template <size_t N>
  [[gnu::always_inline]] bool number(const char (&tag)[N], uint32_t* value, size_t* digits = nullptr) {
    static_assert(N + 10 <= LOOK);
    if (!need(LOOK) || memcmp(p_, tag, N - 1) != 0) return false;
    const char* q = p_ + N - 1;
    uint64_t v = 0;
    size_t d = digits_before<9>(q, '\n', &v);
    if (d) {
      p_ = q + d + 1;
    } else {  // a CR LF line end
      d = digits_before<9>(q, '\r', &v);
      if (!d || !line_end(q + d)) return false;
    }
    *value = uint32_t(v);
    if (digits) *digits = d;
    return true;
  }

  // A count of items or characters: never more than the file holds.
  template <size_t N>
  bool count(const char (&tag)[N], uint32_t* value, size_t* digits = nullptr) {
    return number(tag, value, digits) && long(*value) <= r_->size;
  }

  // The element's packed fields, each stored with its own shift and mask.
  template <size_t... I>
  bool fields(CACHE_ELEMENT* e, std::index_sequence<I...>) {
    uint32_t v[sizeof...(I)];
    if (!(number("I=", &v[I]) && ...)) return false;
    (elt_set(e, CHECKPOINT_ELEMENT_FIELDS[I], v[I]), ...);
    return true;
  }

  // "ELT=" and msgno as the writer writes it, without a leading zero.
  bool group_line(uint32_t msgno) {
    if (!need(LOOK) || memcmp(p_, "ELT=", 4) != 0 || p_[4] == '0') return false;
    const char* q = p_ + 4;
    uint64_t v = 0;
    size_t d = 0;
    for (; d < 10 && is_digit(q[d]); ++d) v = v * 10 + uint64_t(q[d] - '0');
    return d > 0 && v == msgno && line_end(q + d);
  }

  // A data block passed over: *at its place in the file, *empty an empty text (a zero written
  // with more digits) rather than a missing one.
  bool data(uint32_t* size, size_t* at, bool* empty) {
    size_t digits = 0;
    if (!count("D=", size, &digits) || *size > left_in_file()) return false;
    *empty = *size == 0 && digits > 1;
    *at = offset();
    pass(*size);
    return true;
  }

  bool data() {
    uint32_t size;
    size_t at;
    bool empty;
    return data(&size, &at, &empty);
  }

  // An element's text where it lies in the arena's bytes (mail_cached_text copies it out).
  bool text(char** out, uint32_t* size) {
    size_t at = 0;
    bool empty = false;
    if (!data(size, &at, &empty)) return false;
    *out = *size ? const_cast<char*>(r_->data + at) : empty ? r_->arena->empty_text() : nullptr;
    return true;
  }

  // "S=#NULLSTRING#", or "S=", the count, a comma and that many characters, the last a line end.
  bool string() {
    if (!need(LOOK)) return false;
    if (memcmp(p_, "S=#NULLSTRING#\n", 15) == 0) {
      p_ += 15;
      return true;
    }
    if (memcmp(p_, "S=", 2) != 0) return false;
    const char* q = p_ + 2;
    if (*q == '#') return memcmp(q, "#NULLSTRING#", 12) == 0 && line_end(q + 12);
    uint64_t n = 0;
    const size_t d = digits_before<11>(q, ',', &n);
    if (d == 0 || n == 0) return false;
    q += d + 1;
    if (n <= uint64_t(limit_ - q)) {  // nearly always: the string ends in the bytes at hand
      if (q[n - 1] != '\n') return false;
      p_ = q + n;
      return true;
    }
    p_ = q;
    if (n > uint64_t(r_->size) || n > left_in_file()) return false;
    pass(size_t(n) - 1);
    if (!need(1) || *p_ != '\n') return false;
    ++p_;
    return true;
  }

  bool addresses() {
    uint32_t n;
    if (!count("A=", &n)) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!string() || !string() || !string() || !string() || !string()) return false;
    return true;
  }

  bool envelope() {
    if (line("NILENV")) return true;
    return line("ENV") && string() && addresses() && string() && addresses() && addresses() && addresses() &&
           string() && addresses() && addresses() && addresses() && string() && string() && string() &&
           line("#ENDENV#");
  }

  bool body_desc(int depth) {
    if (line("NILBODY")) return true;
    uint32_t type;
    return line("BODYDESC") && nested(depth, &type) && (type != TYPE_MULTIPART || parts(depth));
  }

  // A body up to its parts; *type its type.
  bool nested(int depth, uint32_t* type) {
    uint32_t v, n;
    if (depth > CHECKPOINT_MAX_DEPTH || !line("BODY") || !number("US=", &v)) return false;
    *type = uint16_t(v);
    if (!number("US=", &v) || !string() || !count("PLIST=", &n)) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!string() || !string()) return false;
    if (!string() || !string()) return false;
    if (*type == TYPE_MULTIPART) return true;
    if (*type == TYPE_MESSAGE && !(envelope() && data() && number("U=", &v) && data() && number("U=", &v) &&
                                   body_desc(depth + 1)))
      return false;
    if (!number("U=", &v) || !number("U=", &v) || !number("U=", &v)) return false;
    return *type == TYPE_MESSAGE || data();
  }

  // "PART=" and a dotted number.
  bool part_line() {
    if (!need(LOOK) || memcmp(p_, "PART=", 5) != 0) return false;
    const char* q = p_ + 5;
    for (const char* stop = p_ + LOOK - 2; q < stop && (is_digit(*q) || *q == '.');) ++q;
    return line_end(q);
  }

  bool parts(int depth) {
    for (;;) {
      if (line("NILPART")) return true;
      uint32_t type, offset;
      if (!part_line() || !nested(depth + 1, &type) || !number("U=", &offset)) return false;
      if (type == TYPE_MULTIPART && !parts(depth + 1)) return false;
    }
  }

  CHECKPOINT_READER* r_;
  const char* base_ = nullptr;  // in memory, the file's offset base_at_
  size_t base_at_ = 0;
  const char* p_ = nullptr;
  const char* limit_ = nullptr;
};

}  // namespace

int checkpoint_scan_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t msgno) {
  const size_t start = r->pos;
  Ahead ahead(r);
  if (ahead.element(e, msgno)) {
    r->pos = ahead.offset();
    return 1;
  }
  r->pos = start;
  return checkpoint_read_element(r, e, msgno);
}

int checkpoint_scan_long_parts(CHECKPOINT_READER* r) {
  const size_t start = r->pos;
  Ahead ahead(r);
  if (ahead.long_parts()) {
    r->pos = ahead.offset();
    return 1;
  }
  r->pos = start;
  LONG_CACHE_ELEMENT scratch{};
  r->skip = true;
  const int ok = checkpoint_read_long_parts(r, &scratch);
  r->skip = false;
  return ok;
}
