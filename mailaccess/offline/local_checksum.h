// Checksums of local mailboxes: a (16-bit sum, size) pair that stands for the
// state of a mailbox, kept per message in the Berkeley driver's records so
// that a mailbox sum can be had without reading every message again.
#pragma once
#include <cstdint>

struct MAIL_STREAM;
struct BERKELEY_MESSAGE;

// The 16-bit accumulator every sum is built with.
struct CHECKSUM_ACCUMULATOR {
  uint32_t word = 0;  // the value in the upper half, a spill part in the lower
  void add(uint32_t unit);
  uint16_t value() const { return uint16_t(word >> 16); }
};

// Bits of MAIL_STREAM::checksum_mode.
enum : uint32_t {
  CHECKSUM_MODE_KIND = 0x3,   // 2: the quick sum
  CHECKSUM_MODE_QUICK = 0x2,
  CHECKSUM_MODE_STORE = 0x4,  // keep the result in the stream instead of reporting it
};

// The second line of the status lines; *answered tells whether it holds an
// "A" or "a" after its first colon.
const char* checksum_skip_status_line(const char* status_lines, int* answered);

// One message's checksum state, as the reader computes it (signed status
// characters) or as the full checksum does (unsigned ones).
void checksum_message_state(BERKELEY_MESSAGE* message, bool full);
// The stream's message n → 1.
int checksum_message(MAIL_STREAM* stream, uint32_t msgno);
// Full checksum: reads the mailbox again and refreshes every message → 1 / 0.
int checksum_mailbox(MAIL_STREAM* stream, uint16_t* sum, uint32_t* size);
// From the stored message sums, stopping where the size reaches limit (0:
// none) → 1, or 0 when a limit was given and not met exactly.
int checksum_quick_mailbox(MAIL_STREAM* stream, uint16_t* sum, uint32_t* size, uint32_t limit);
// After message n's status lines changed → 1; 0 for a number outside 1..count.
int checksum_quick_update(MAIL_STREAM* stream, uint32_t msgno);

// The driver's checksum and validchecksum operations.
void berkeley_checksum(MAIL_STREAM* stream);
long berkeley_validchecksum(MAIL_STREAM* stream, uint32_t sum, uint32_t size);
