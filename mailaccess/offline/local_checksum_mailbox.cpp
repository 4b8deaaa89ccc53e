// The mailbox sums of a local mailbox: the full checksum that reads the file
// again, the quick one from the stored message sums, and the driver's two
// checksum operations on them.
#include "mailaccess/offline/local_checksum.h"

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

namespace {

// Reads the mailbox again under its lock; false after reporting.
bool reread(MAIL_STREAM* stream, int* fd) {
  *fd = berkeley_parse(stream, 0, 2);
  // A negative descriptor means the mailbox could not be read again. The failure is reported here,
  // so callers only return 0.
  if (*fd < 0) {
    mm_report("110 Could not checksum mailbox", MM_ERROR);
    return false;
  }
  return true;
}

// Every path that follows a successful reread calls this, so the lock and the STREAM_LOCKED flag
// are dropped together.
void release(MAIL_STREAM* stream, int fd) {
  berkeley_unlock(fd);
  stream_set_flag(stream, STREAM_LOCKED, false);
}

}  // namespace

// The outputs are zeroed first, so a failure leaves 0 and 0. Each message is loaded, and its state
// is computed with unsigned characters and copied into its record. Later quick sums therefore
// reflect this pass. The mailbox sum feeds each message sum into one accumulator; the size is the
// plain total of the lengths.
int checksum_mailbox(MAIL_STREAM* stream, uint16_t* sum, uint32_t* size) {
  int64_t last = time_since_start_ms();
  *sum = 0;
  *size = 0;
  int fd = -1;
  if (!reread(stream, &fd)) return 0;
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  CHECKSUM_ACCUMULATOR m;
  uint32_t total = 0;
  for (uint32_t n = 1; n <= local->records.size(); ++n) {
    BERKELEY_MESSAGE* record = local->records[n - 1].get();
    // A text left in the file is read for its sum; the record keeps the sum.
    BERKELEY_MESSAGE* text = berkeley_load(stream, n);
    // The lock is released before the failure is reported, just as on success.
    if (!text) {
      release(stream, fd);
      mm_report("110 Could not checksum mailbox", MM_ERROR);
      return 0;
    }
    checksum_message_state(text, true);
    record->checksum = text->checksum;
    m.add(record->checksum.message_sum);
    total += record->checksum.message_length;
    int64_t now = time_since_start_ms();
    // The busy notice comes at most once every 5000 ms, however many messages pass.
    if (now - last >= 5000) {
      mm_report("131 Server busy", MM_PARSE);
      last = now;
    }
  }
  *sum = m.value();
  *size = total;
  release(stream, fd);
  return 1;
}

// Only the stored message sums are used, though the mailbox is still parsed under its lock. With a
// limit, the loop stops at the first total at or above it, and 1 comes back only on an exact
// match. Example: lengths 100, 200, 300 with limit 300 stop after the second message and return 1.
// With limit 250, they stop at 300 and return 0.
int checksum_quick_mailbox(MAIL_STREAM* stream, uint16_t* sum, uint32_t* size, uint32_t limit) {
  *sum = 0;
  *size = 0;
  int fd = -1;
  if (!reread(stream, &fd)) return 0;
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  CHECKSUM_ACCUMULATOR m;
  uint32_t total = 0;
  for (auto& record : local->records) {
    m.add(record->checksum.message_sum);
    total += record->checksum.message_length;
    if (limit && total >= limit) break;
  }
  *sum = m.value();
  *size = total;
  release(stream, fd);
  return !limit || total == limit ? 1 : 0;
}

void berkeley_checksum(MAIL_STREAM* stream) {
  uint16_t sum = 0;
  uint32_t size = 0;
  // Only the kind bits decide: when they equal CHECKSUM_MODE_QUICK, the stored sums are used with
  // no limit; any other value runs the full pass.
  int ok = (stream->checksum_mode & CHECKSUM_MODE_KIND) == CHECKSUM_MODE_QUICK
               ? checksum_quick_mailbox(stream, &sum, &size, 0)
               : checksum_mailbox(stream, &sum, &size);
  stream->checksum_valid = ok ? 1 : 0;
  if (stream->checksum_mode & CHECKSUM_MODE_STORE) {
    stream->checksum_sum = sum;
    stream->checksum_size = size;
  } else {
    mm_checksumdone(stream, sum, size, "tavrino");
  }
}

// When the stored sums are not marked valid, a full pass refreshes them first, and its own result
// is dropped. The caller's size then serves as the quick sum's limit, so a length mismatch is
// caught before the sums are compared.
long berkeley_validchecksum(MAIL_STREAM* stream, uint32_t sum, uint32_t size) {
  if (!stream->checksum_valid) {
    uint16_t own_sum = 0;
    uint32_t own_size = 0;
    checksum_mailbox(stream, &own_sum, &own_size);
    stream->checksum_valid = 1;
  }
  uint16_t quick = 0;
  uint32_t total = 0;
  if (!checksum_quick_mailbox(stream, &quick, &total, size)) {
    stream->checksum_valid = 0;
    mm_report("Invalid Checksum length", MM_WARNING);
    return 0;
  }
  // Only the low 16 bits of the caller's sum are compared.
  if (quick != uint16_t(sum)) {
    mm_report("Invalid Checksum", MM_WARNING);
    return 0;
  }
  return 1;
}
