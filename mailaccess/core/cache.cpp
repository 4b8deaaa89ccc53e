// The message cache of a stream: an array of element pointers, slot i - 1
// holding the element of message i, grown 100 slots beyond the highest
// message asked for, or by half its size when that is more. A message count alone does not grow it: a server may
// announce any count, and the slots follow only the messages actually used.
// Closing a gap moves only the slots up to the highest one that was filled,
// so an expunge costs what the cache holds, not what the server claimed.
#include <algorithm>
#include <cstring>

#include "mailaccess/core/mail.h"
#include "mailaccess/core/record_alloc.h"
#include "mailaccess/core/spill.h"
#include "mailaccess/core/uid_map.h"

mailcache_t mail_cache_hook = mm_cache;

namespace {

constexpr uint32_t cache_headroom = 100;

CACHE_ELEMENT** slot_of(MAIL_STREAM* stream, uint32_t msgno) {
  if (msgno == 0 || msgno > stream->cache_size) return nullptr;
  return &stream->cache[msgno - 1];
}

void grow(MAIL_STREAM* stream, uint32_t msgno) {
  if (stream->cache_size >= msgno) return;
  if (msgno > MAIL_MAX_MESSAGES) os_fatal("Bad msgno in mail_elt");
  std::size_t old_size = stream->cache ? stream->cache_size : 0;
  // Growing a message at a time then copies the array a few dozen times, not once every hundred messages.
  std::size_t size = std::max(static_cast<std::size_t>(msgno) + cache_headroom, old_size + old_size / 2);
  size = std::min<std::size_t>(size, std::max<std::size_t>(MAIL_MAX_MESSAGES, msgno));
  stream->cache = static_cast<CACHE_ELEMENT**>(os_resize_block(stream->cache, size * sizeof(CACHE_ELEMENT*)));
  for (std::size_t i = old_size; i < size; ++i) stream->cache[i] = nullptr;
  stream->cache_size = static_cast<uint32_t>(size);
}

void start_element(CACHE_ELEMENT* elt, uint32_t msgno) {
  elt->msgno = msgno;
  elt_set(elt, ELT_LOCK_COUNT, 1);
}

void note_used(MAIL_STREAM* stream, uint32_t msgno) {
  if (msgno > stream->cache_used) stream->cache_used = msgno;
}

CACHE_ELEMENT* make_long(MAIL_STREAM* stream, CACHE_ELEMENT** slot, uint32_t msgno) {
  note_used(stream, msgno);
  if (!*slot) {
    LONG_CACHE_ELEMENT* lelt = mail_new_record<LONG_CACHE_ELEMENT>();
    start_element(&lelt->elt, msgno);
    lelt->elt.uid = mail_uid_map_get(stream, msgno);  // a new element knows what the map knows
    *slot = &lelt->elt;
  }
  return *slot;
}

CACHE_ELEMENT* make_short(MAIL_STREAM* stream, CACHE_ELEMENT** slot, uint32_t msgno) {
  note_used(stream, msgno);
  if (!*slot) {
    CACHE_ELEMENT* elt = mail_new_record<CACHE_ELEMENT>();
    start_element(elt, msgno);
    elt->uid = mail_uid_map_get(stream, msgno);
    *slot = elt;
  }
  return *slot;
}

void release_slot(MAIL_STREAM* stream, CACHE_ELEMENT** slot) {
  if (stream_flag(stream, STREAM_SHORT_CACHE)) {
    mail_element_release(slot);
  } else {
    mail_long_element_release(slot);
  }
}

void free_slot(MAIL_STREAM* stream, CACHE_ELEMENT** slot) {
  if (stream_flag(stream, STREAM_SHORT_CACHE)) {
    mail_element_free(slot);
  } else {
    mail_long_element_free(slot);
  }
}

// Empties the cache from the last slot down, each element released (or freed).
void empty_cache(MAIL_STREAM* stream, bool unconditionally) {
  if (!stream->cache_size) return;
  while (stream->cache_size) {
    CACHE_ELEMENT** slot = &stream->cache[--stream->cache_size];
    if (unconditionally) {
      free_slot(stream, slot);
    } else {
      release_slot(stream, slot);
    }
  }
  os_free(&stream->cache);
  stream->cache_used = 0;
  stream->nmsgs = 0;
  stream->first_changed = 0;
}

// Moves the elements after msgno down one slot, renumbering them, and clears
// the slot of the last message. The element in slot msgno must have been
// released by the caller already; the message count is the caller's to lower.
// Slots above the highest filled one are empty already and are left alone.
void close_gap(MAIL_STREAM* stream, uint32_t msgno) {
  uint32_t last = stream->nmsgs < stream->cache_size ? stream->nmsgs : stream->cache_size;
  if (stream->cache_used < last) last = stream->cache_used;
  if (msgno == 0 || msgno > last) return;
  for (uint32_t m = msgno; m < last; ++m) {
    CACHE_ELEMENT* moved = stream->cache[m];
    stream->cache[m - 1] = moved;
    if (moved) moved->msgno = m;
  }
  stream->cache[last - 1] = nullptr;
  if (stream->cache_used == last) stream->cache_used = last - 1;
}

void free_element_texts(CACHE_ELEMENT* elt) {
  os_free(&elt->header);
  os_free(&elt->body_text);
  os_free(&elt->filtered_header);
  mail_stringlist_release(&elt->filter_list);
}

// Lowers the lock count; answers whether it reached 0.
bool unlock(CACHE_ELEMENT* elt) {
  uint32_t locks = elt_get(elt, ELT_LOCK_COUNT);
  if (locks > 1) {
    elt_set(elt, ELT_LOCK_COUNT, locks - 1);
    return false;
  }
  elt_set(elt, ELT_LOCK_COUNT, 0);
  return true;
}

}  // namespace

void* mm_cache(MAIL_STREAM* stream, uint32_t msgno, long op) {
  switch (op) {
    case CH_FREE_ALL:
      empty_cache(stream, false);
      return nullptr;
    case CH_GROW:
      grow(stream, msgno);
      return nullptr;
    case CH_FREE_ALL_UNCOND:
      empty_cache(stream, true);
      return nullptr;
    case CH_CLOSE_GAP:
      close_gap(stream, msgno);
      return nullptr;
    default:
      break;
  }
  CACHE_ELEMENT** slot = slot_of(stream, msgno);
  switch (op) {
    case CH_MAKE_LONG:
      if (!slot) os_fatal("Bad msgno in mail_elt");
      return make_long(stream, slot, msgno);
    case CH_MAKE:
      if (!slot) os_fatal("Bad msgno in mail_elt");
      return stream_flag(stream, STREAM_SHORT_CACHE) ? make_short(stream, slot, msgno) : make_long(stream, slot, msgno);
    case CH_GET_LONG:
    case CH_GET:
      return slot ? *slot : nullptr;
    case CH_RELEASE:
      if (slot) release_slot(stream, slot);
      return nullptr;
    case CH_FREE:
      if (slot) free_slot(stream, slot);
      return nullptr;
    default:
      os_fatal("Bad mm_cache op");
  }
}

CACHE_ELEMENT* mail_elt(MAIL_STREAM* stream, uint32_t msgno) {
  if (msgno == 0 || msgno > MAIL_MAX_MESSAGES) os_fatal("Bad msgno in mail_elt");
  mail_cache_hook(stream, msgno, CH_GROW);
  return static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, msgno, CH_MAKE));
}

LONG_CACHE_ELEMENT* mail_lelt(MAIL_STREAM* stream, uint32_t msgno) {
  if (stream_flag(stream, STREAM_SHORT_CACHE)) os_fatal("Short cache in mail_lelt");
  if (msgno == 0 || msgno > MAIL_MAX_MESSAGES) os_fatal("Bad msgno in mail_elt");
  mail_cache_hook(stream, msgno, CH_GROW);
  return mail_long_of(static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, msgno, CH_MAKE_LONG)));
}

void (*mail_deferred_reader)(LONG_CACHE_ELEMENT* lelt) = nullptr;

void mail_read_deferred(LONG_CACHE_ELEMENT* lelt) {
  if (mail_deferred_reader) mail_deferred_reader(lelt);
  lelt->deferred = nullptr;
}

char* mail_cached_text(char** slot, uint32_t size) {
  // A spilled text is whole and ends in its NUL: it is read where it lies.
  if (*slot && os_range_owner(*slot) && !mail_text_spilled(*slot)) *slot = text_copy_n(*slot, size);
  return *slot;
}

int mail_cache_adopt(MAIL_STREAM* stream, uint32_t msgno, CACHE_ELEMENT* elt) {
  if (mail_cache_hook != mm_cache) return 0;
  CACHE_ELEMENT** slot = slot_of(stream, msgno);
  if (!slot || *slot) return 0;
  start_element(elt, msgno);
  note_used(stream, msgno);
  *slot = elt;
  return 1;
}

void mail_cache_release(MAIL_STREAM* stream) {
  mail_cache_hook(stream, 0, CH_FREE_ALL);
  mail_uid_map_release(stream);
  stream->msgno = 0;
  mail_envelope_release(&stream->env);
  mail_body_release(&stream->body);
  os_free(&stream->text);
  mail_short_info_release(&stream->short_info);
}

void mail_cache_release_all(MAIL_STREAM* stream) {
  mail_cache_hook(stream, 0, CH_FREE_ALL_UNCOND);
  mail_uid_map_release(stream);
  mail_envelope_release(&stream->env);
  mail_body_release(&stream->body);
  mail_short_info_release(&stream->short_info);
}

void mail_element_free(CACHE_ELEMENT** slot) {
  if (!*slot) return;
  free_element_texts(*slot);
  os_free(slot);
}

void mail_long_element_free(CACHE_ELEMENT** slot) {
  if (!*slot) return;
  // Parts not read yet have nothing to free.
  LONG_CACHE_ELEMENT* lelt = reinterpret_cast<LONG_CACHE_ELEMENT*>(*slot);
  lelt->deferred = nullptr;
  free_element_texts(&lelt->elt);
  mail_envelope_release(&lelt->env);
  mail_body_release(&lelt->body);
  mail_short_info_release(&lelt->short_info);
  os_free(&lelt);
  *slot = nullptr;
}

void mail_element_release(CACHE_ELEMENT** slot) {
  if (*slot && unlock(*slot)) mail_element_free(slot);
  *slot = nullptr;
}

void mail_long_element_release(CACHE_ELEMENT** slot) {
  if (*slot && unlock(*slot)) mail_long_element_free(slot);
  *slot = nullptr;
}
