// The per-message checksum state of local mailboxes and the mailbox sums
// built from it. The arithmetic is fixed by the recording files that store
// the sums: every step below must stay bit for bit as it is.
#include "mailaccess/offline/local_checksum.h"

#include <algorithm>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

// The unit is added, and a nonzero lower half is rounded up to the next multiple of 0x10000. Then
// the word is shifted left by one and rounded the same way. Example: from 0, adding 0x41 gives
// 0x41, which rounds to 0x10000 and shifts to 0x20000, so value() is 2. A bit shifted out of the
// top is lost.
void CHECKSUM_ACCUMULATOR::add(uint32_t unit) {
  word += unit;
  if (word & 0xFFFFu) word = (word & 0xFFFF0000u) + 0x10000u;
  word <<= 1;
  if (word & 0xFFFFu) word = (word & 0xFFFF0000u) + 0x10000u;
}

// The second line is found after the first newline, or is the empty end of the string when there
// is none. Only that line, up to its own newline, is searched for A or a after its first colon.
// Example: "Status: RO\nX-Status: A\n" returns "X-Status: A\n" with *answered 1.
const char* checksum_skip_status_line(const char* status_lines, int* answered) {
  const char* second = std::strchr(status_lines, '\n');
  second = second ? second + 1 : status_lines + std::strlen(status_lines);
  *answered = 0;
  const char* colon = std::strchr(second, ':');
  const char* end = std::strchr(second, '\n');
  if (!end) end = second + std::strlen(second);
  if (colon && colon < end)
    for (const char* p = colon + 1; p < end; ++p)
      if (*p == 'A' || *p == 'a') *answered = 1;
  return second;
}

namespace {

struct StatusPart {
  uint16_t sum;
  uint32_t length;
};

// Every character from the second line on is summed, except an 'A' anywhere after the first colon
// seen. When answered, the length is strlen less one. With signed characters, byte 0xE9 enters as
// unit 0xFFFFFFE9; with unsigned ones, it enters as 0xE9.
StatusPart status_part(const std::string& lines, bool unsigned_chars) {
  int answered = 0;
  const char* second = checksum_skip_status_line(lines.c_str(), &answered);
  uint32_t length = uint32_t(std::strlen(second)) - (answered ? 1 : 0);
  CHECKSUM_ACCUMULATOR s2;
  bool colon = false;
  for (const char* p = second; *p; ++p) {
    if (colon && *p == 'A') continue;
    if (*p == ':') colon = true;
    uint32_t unit = unsigned_chars ? uint32_t(uint8_t(*p)) : uint32_t(int32_t(static_cast<signed char>(*p)));
    s2.add(unit);
  }
  return {s2.value(), length};
}

// Two bytes form one little-endian unit: "ab" gives 0x6261.
uint32_t unit_at(const char* p) {
  return uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8);
}

}  // namespace

// The first d bytes enter as d/2 units. When d is odd, the last of these units keeps only its high
// byte. Example: d=5 sums bytes 0-1, then byte 3 shifted up alone. The status sum then enters as
// one unit, and the rest of the text from c to its first NUL enters in pairs.
void checksum_message_state(BERKELEY_MESSAGE* message, bool full) {
  // The sums treat the text as a C string: it ends at its first NUL, or at
  // its size, since a text in a block has no NUL of its own after it.
  const char* text = message->text.data();
  std::size_t size = message->text.size();
  auto first_nul = [&](std::size_t from) {
    const void* nul = from < size ? std::memchr(text + from, 0, size - from) : nullptr;
    return nul ? std::size_t(static_cast<const char*>(nul) - text) : std::max(from, size);
  };
  std::size_t d = message->status_position;
  CHECKSUM_ACCUMULATOR s1;
  std::size_t units = d / 2;
  for (std::size_t i = 0; i < units; ++i) {
    uint32_t unit = unit_at(text + 2 * i);
    if (i + 1 == units && (d & 1)) unit &= 0xFF00u;
    s1.add(unit);
  }
  StatusPart status = status_part(message->status_lines, full);
  message->checksum.status_length = status.length;
  message->checksum.status_sum = status.sum;
  s1.add(status.sum);

  std::size_t c;
  // With no status flag, c lies just after the first blank line at or after d-1. When there is
  // none, c is the first NUL, so the tail adds nothing.
  if (message->status_flag == 0) {
    std::size_t from = d > 0 ? d - 1 : 0;
    std::size_t stop = first_nul(from);
    const void* pair = from < stop ? memmem(text + from, stop - from, "\n\n", 2) : nullptr;
    c = pair ? std::size_t(static_cast<const char*>(pair) - text) + 2 : first_nul(0);
  } else if (!full || message->has_body) {
    c = d + (d < size && text[d] ? 1 : 0);
  } else {
    c = d;
  }
  std::size_t end = first_nul(c);
  uint32_t added = 0;
  // An odd last byte enters alone as a low byte.
  for (std::size_t p = c; p < end; p += 2) {
    uint32_t high = p + 1 < end ? uint32_t(uint8_t(text[p + 1])) << 8 : 0;
    s1.add(uint32_t(uint8_t(text[p])) | high);
    ++added;
  }
  message->checksum.message_sum = s1.value();
  message->checksum.message_length = uint32_t(d) + status.length + uint32_t(end - c);
  // The first d bytes are not counted here: unit_count is the status unit plus the tail units.
  message->checksum.unit_count = 1 + added;
}

int checksum_message(MAIL_STREAM* stream, uint32_t msgno) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  if (!local || msgno == 0 || msgno > local->records.size()) return 0;
  checksum_message_state(local->records[msgno - 1].get(), false);
  return 1;
}

// message_length takes the change in status length through unsigned wrap: a status shrinking from
// 20 to 19 adds 0xFFFFFFFF, which is the same as subtracting 1. The change in the status sum is
// then shifted unit_count % 16 times with the same rounding as add, and folded into message_sum.
int checksum_quick_update(MAIL_STREAM* stream, uint32_t msgno) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  if (!local || msgno == 0 || msgno > stream->nmsgs || msgno > local->records.size()) return 0;
  BERKELEY_CHECKSUM_STATE& state = local->records[msgno - 1]->checksum;
  StatusPart status = status_part(local->records[msgno - 1]->status_lines, false);
  state.message_length += status.length - state.status_length;
  state.status_length = status.length;

  uint32_t d = uint32_t(status.sum) - uint32_t(state.status_sum);
  if (state.status_sum > status.sum) {
    d -= 1;
  } else if (d & 0xFFFFu) {
    d = (d & 0xFFFFu) | (uint32_t(uint16_t((d >> 16) + 1)) << 16);
  }
  state.status_sum = status.sum;

  uint32_t t = d >> 16;
  for (uint32_t i = 0; i < state.unit_count % 16; ++i) {
    t <<= 1;
    if (t & 0xFFFFu) t = (t & 0xFFFF0000u) + 0x10000u;
  }
  uint32_t u = uint32_t(state.message_sum) + (t >> 16);
  state.message_sum = uint16_t((u >> 16) + ((u & 0xFFFFu) ? 1 : 0));
  return 1;
}

