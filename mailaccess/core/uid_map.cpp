#include "mailaccess/core/uid_map.h"

#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"

struct MAIL_UID_MAP {
  // Messages 1 to contiguous have the UIDs 1 to contiguous, held as that one count;
  // uids[m - contiguous - 1] is the UID of a message m above them, 0 when not given.
  uint32_t contiguous = 0;
  std::vector<uint32_t> uids;
  uint32_t given = 0;  // UIDs noted in uids: the vector grows in proportion to them
  uint32_t expunges = 0;
  bool owed = false;
};

namespace {

// Numbers the map may skip beyond twice the UIDs it was given: a server's FETCH of
// a high number makes no room for every number below it.
constexpr uint32_t spare_numbers = 4096;

MAIL_UID_MAP* map_of(MAIL_STREAM* stream) {
  if (!stream->uid_map) stream->uid_map = new MAIL_UID_MAP;
  return stream->uid_map;
}

// The contiguous run written out, before a change that breaks it.
void write_out(MAIL_UID_MAP* map) {
  if (!map->contiguous) return;
  std::vector<uint32_t> all(map->contiguous + map->uids.size());
  for (uint32_t m = 1; m <= map->contiguous; ++m) all[m - 1] = m;
  std::copy(map->uids.begin(), map->uids.end(), all.begin() + map->contiguous);
  map->given += map->contiguous;
  map->contiguous = 0;
  map->uids = std::move(all);
}

}  // namespace

uint32_t mail_uid_map_get(const MAIL_STREAM* stream, uint32_t msgno) {
  const MAIL_UID_MAP* map = stream->uid_map;
  if (!map || msgno == 0 || msgno > stream->nmsgs) return 0;
  if (msgno <= map->contiguous) return msgno;
  const uint32_t at = msgno - map->contiguous;
  return at <= map->uids.size() ? map->uids[at - 1] : 0;
}

void mail_uid_map_note(MAIL_STREAM* stream, uint32_t msgno, uint32_t uid) {
  if (msgno == 0 || msgno > stream->nmsgs || uid == 0) return;
  MAIL_UID_MAP* map = map_of(stream);
  if (msgno <= map->contiguous) {
    if (uid == msgno) return;
    write_out(map);
  }
  const uint32_t at = msgno - map->contiguous;
  if (at > map->uids.size()) {
    if (uint64_t(at) > 2 * uint64_t(map->given) + spare_numbers) return;
    map->uids.resize(at, 0);
  }
  if (map->uids[at - 1] == 0) ++map->given;
  map->uids[at - 1] = uid;
}

void mail_uid_map_contiguous(MAIL_STREAM* stream, uint32_t count) {
  if (count > stream->nmsgs) count = stream->nmsgs;
  MAIL_UID_MAP* map = map_of(stream);
  map->uids.clear();
  map->given = 0;
  map->owed = false;
  map->contiguous = count;
}

void mail_uid_map_reserve(MAIL_STREAM* stream, uint32_t count) {
  if (count > stream->nmsgs) count = stream->nmsgs;
  if (count) map_of(stream)->uids.reserve(count);
}

void mail_uid_map_expunged(MAIL_STREAM* stream, uint32_t msgno) {
  MAIL_UID_MAP* map = map_of(stream);
  ++map->expunges;
  if (msgno == 0) return;
  if (msgno <= map->contiguous) write_out(map);
  const uint32_t at = msgno - map->contiguous;
  if (at > map->uids.size()) return;
  if (map->uids[at - 1] != 0) --map->given;
  map->uids.erase(map->uids.begin() + std::ptrdiff_t(at - 1));
}

void mail_uid_map_count(MAIL_STREAM* stream, uint32_t count) {
  MAIL_UID_MAP* map = stream->uid_map;
  if (!map) return;
  if (count < map->contiguous) {
    map->contiguous = count;
    map->uids.clear();
    map->given = 0;
    return;
  }
  const uint32_t keep = count - map->contiguous;
  if (keep >= map->uids.size()) return;
  for (size_t i = keep; i < map->uids.size(); ++i)
    if (map->uids[i] != 0) --map->given;
  map->uids.resize(keep);
}

void mail_uid_map_clear(MAIL_STREAM* stream) {
  if (!stream->uid_map) return;
  stream->uid_map->uids.clear();
  stream->uid_map->given = 0;
  stream->uid_map->contiguous = 0;
  stream->uid_map->owed = false;
}

void mail_uid_map_owe(MAIL_STREAM* stream) {
  mail_uid_map_clear(stream);
  map_of(stream)->owed = true;
}

bool mail_uid_map_complete(const MAIL_STREAM* stream) {
  const MAIL_UID_MAP* map = stream->uid_map;
  return map && stream->nmsgs && uint64_t(map->contiguous) + map->given == stream->nmsgs;
}

void mail_uid_map_settle(MAIL_STREAM* stream) {
  if (stream->uid_map) stream->uid_map->owed = false;
}

bool mail_uid_map_owed(const MAIL_STREAM* stream) { return stream->uid_map && stream->uid_map->owed; }

void mail_uid_map_take(MAIL_STREAM* stream) {
  // The driver takes an owed map at any UID question; message 0 asks nothing more.
  if (mail_uid_map_owed(stream) && stream->driver && stream->driver->uid) stream->driver->uid(stream, 0);
}

void mail_uid_map_release(MAIL_STREAM* stream) {
  delete stream->uid_map;
  stream->uid_map = nullptr;
}

uint32_t mail_uid_map_expunges(const MAIL_STREAM* stream) {
  return stream->uid_map ? stream->uid_map->expunges : 0;
}

uint32_t mail_uid_map_extent(const MAIL_STREAM* stream) {
  return stream->uid_map ? stream->uid_map->contiguous + uint32_t(stream->uid_map->uids.size()) : 0;
}

size_t mail_uid_map_bytes(const MAIL_STREAM* stream) {
  return stream->uid_map ? stream->uid_map->uids.capacity() * sizeof(uint32_t) : 0;
}
