#include "mailaccess/core/uid_map.h"

#include <vector>

#include "mailaccess/core/mail.h"

struct MAIL_UID_MAP {
  std::vector<uint32_t> uids;  // uids[m - 1]: the UID of message m, 0 when not given
  uint32_t given = 0;          // UIDs noted: the map grows in proportion to them
  uint32_t expunges = 0;
};

namespace {

// Numbers the map may skip beyond twice the UIDs it was given: a server's FETCH of
// a high number makes no room for every number below it.
constexpr uint32_t spare_numbers = 4096;

MAIL_UID_MAP* map_of(MAIL_STREAM* stream) {
  if (!stream->uid_map) stream->uid_map = new MAIL_UID_MAP;
  return stream->uid_map;
}

}  // namespace

uint32_t mail_uid_map_get(const MAIL_STREAM* stream, uint32_t msgno) {
  const MAIL_UID_MAP* map = stream->uid_map;
  if (!map || msgno == 0 || msgno > map->uids.size() || msgno > stream->nmsgs) return 0;
  return map->uids[msgno - 1];
}

void mail_uid_map_note(MAIL_STREAM* stream, uint32_t msgno, uint32_t uid) {
  if (msgno == 0 || msgno > stream->nmsgs || uid == 0) return;
  MAIL_UID_MAP* map = map_of(stream);
  if (msgno > map->uids.size()) {
    if (uint64_t(msgno) > 2 * uint64_t(map->given) + spare_numbers) return;
    map->uids.resize(msgno, 0);
  }
  if (map->uids[msgno - 1] == 0) ++map->given;
  map->uids[msgno - 1] = uid;
}

void mail_uid_map_reserve(MAIL_STREAM* stream, uint32_t count) {
  if (count > stream->nmsgs) count = stream->nmsgs;
  if (count) map_of(stream)->uids.reserve(count);
}

void mail_uid_map_expunged(MAIL_STREAM* stream, uint32_t msgno) {
  MAIL_UID_MAP* map = map_of(stream);
  ++map->expunges;
  if (msgno == 0 || msgno > map->uids.size()) return;
  if (map->uids[msgno - 1] != 0) --map->given;
  map->uids.erase(map->uids.begin() + std::ptrdiff_t(msgno - 1));
}

void mail_uid_map_count(MAIL_STREAM* stream, uint32_t count) {
  MAIL_UID_MAP* map = stream->uid_map;
  if (!map || count >= map->uids.size()) return;
  for (size_t i = count; i < map->uids.size(); ++i)
    if (map->uids[i] != 0) --map->given;
  map->uids.resize(count);
}

void mail_uid_map_clear(MAIL_STREAM* stream) {
  if (!stream->uid_map) return;
  stream->uid_map->uids.clear();
  stream->uid_map->given = 0;
}

void mail_uid_map_release(MAIL_STREAM* stream) {
  delete stream->uid_map;
  stream->uid_map = nullptr;
}

uint32_t mail_uid_map_expunges(const MAIL_STREAM* stream) {
  return stream->uid_map ? stream->uid_map->expunges : 0;
}

uint32_t mail_uid_map_extent(const MAIL_STREAM* stream) {
  return stream->uid_map ? uint32_t(stream->uid_map->uids.size()) : 0;
}

size_t mail_uid_map_bytes(const MAIL_STREAM* stream) {
  return stream->uid_map ? stream->uid_map->uids.capacity() * sizeof(uint32_t) : 0;
}
