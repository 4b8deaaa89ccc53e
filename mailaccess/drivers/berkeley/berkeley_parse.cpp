// Reading a mailbox file: only what was appended since the last read, a
// window at a time, split into messages that get their flags, UIDs and dates; then, when changes
// must be written back, the rewrite. Reading alone writes nothing: UIDs, status lines
// and the pseudo-header the file lacks go in with the next change.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/dates.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_convert.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/offline/local_checksum.h"
#include "platform/clock.h"

namespace {

void report_error(const char* format, int error, long level) {
  char text[512];
  std::snprintf(text, sizeof text, format, std::strerror(error));
  mm_report(text, level);
}

int fail(MAIL_STREAM* stream, int fd, int result) {
  berkeley_unlock(fd);
  if (stream->extension_active) mm_parsefailed();
  berkeley_free_local(stream);
  stream_set_flag(stream, STREAM_LOCKED, false);
  return result;
}

void lower_first_changed(MAIL_STREAM* stream, uint32_t msgno) {
  if (stream->first_changed == 0 || msgno < stream->first_changed) stream->first_changed = msgno;
}

// A UID read from the file that cannot stand: the mailbox gets a new UID validity.
void uid_anomaly(MAIL_STREAM* stream, BERKELEY_MAILBOX* local, const char* format, uint32_t value, uint32_t uid,
                 uint32_t msgno) {
  char text[160];
  int n = std::snprintf(text, sizeof text, format, long(value));
  std::snprintf(text + n, sizeof text - std::size_t(n), ", UID = %ld, msg = %ld", long(uid), long(msgno));
  mm_report(text, MM_WARNING);
  stream->uid_validity = berkeley_new_uid_validity(stream->uid_validity);
  local->flags |= BERKELEY_REWRITE;
  lower_first_changed(stream, msgno);
}

// The message's length in the file up to the line end that separates the next one.
std::size_t span_without_separator(const char* data, std::size_t start, std::size_t end) {
  std::size_t n = end - start;
  if (n >= 2 && data[end - 1] == '\n' && data[end - 2] == '\n') return n - 1;
  return n;
}

// The bytes of the file from offset on, read a window at a time: the split
// sees from where it stands to the window's end, and the window moves on (or
// grows, for a message longer than itself) when a message goes on past it.
// Only the layout of each message is kept, so an open's memory does not grow
// with the file.
class AppendedBytes {
 public:
  AppendedBytes(int fd, uint64_t offset, std::size_t length) : fd_(fd), offset_(offset), length_(length) {}
  // Reads the first window → false with errno.
  bool start() { return fill(0, BERKELEY_OPEN_WINDOW); }
  // Reads on so that the message that begins at from (an index into the
  // window) and did not end in it gets more room, the bytes before it let go
  // → false with errno. Indices into the window move: from becomes 0.
  bool more(std::size_t from) {
    std::size_t kept = filled_ - from;
    std::size_t room = std::max(BERKELEY_OPEN_WINDOW, 2 * std::max(kept, BERKELEY_OPEN_WINDOW / 2));
    return fill(from, room);
  }
  // The window's bytes; the block shares them, with room for one more byte.
  const std::shared_ptr<char[]>& block() const { return block_; }
  char* data() const { return block_.get(); }
  std::size_t filled() const { return filled_; }
  // The offset of the window's start from the first byte read.
  std::size_t base() const { return base_; }
  bool all() const { return base_ + filled_ == length_; }
  // The block size that tells berkeley_message_place it may add a final line end.
  std::size_t block_size() const { return all() ? filled_ : filled_ + 2; }

 private:
  bool fill(std::size_t from, std::size_t room) {
    std::size_t kept = filled_ - from;
    // No more room than the rest of the file: a delivery's few bytes cost their own size.
    room = std::max(std::min(room, length_ - base_ - from), kept + 1);
    if (room > capacity_) {
      std::shared_ptr<char[]> bigger(new (std::nothrow) char[room + 2]);
      if (!bigger) {
        errno = ENOMEM;
        return false;
      }
      if (kept) std::memcpy(bigger.get(), block_.get() + from, kept);
      block_ = std::move(bigger);
      capacity_ = room;
    } else if (kept && from) {
      std::memmove(block_.get(), block_.get() + from, kept);
    }
    base_ += from;
    filled_ = kept;
    std::size_t want = std::min(capacity_, length_ - base_);
    while (filled_ < want) {
      ssize_t got = ::pread(fd_, block_.get() + filled_, want - filled_, off_t(offset_ + base_ + filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      filled_ += std::size_t(got);
    }
    block_[filled_] = block_[filled_ + 1] = '\0';
    return true;
  }

  int fd_;
  uint64_t offset_;
  std::size_t length_;
  std::size_t base_ = 0;
  std::size_t filled_ = 0;
  std::size_t capacity_ = 0;
  std::shared_ptr<char[]> block_;
};

}  // namespace

void berkeley_free_local(MAIL_STREAM* stream) {
  delete berkeley_local(stream);
  stream->local = nullptr;
  stream->driver = nullptr;
}

int berkeley_parse(MAIL_STREAM* stream, int check, int mode) {
  (void)mode;
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  mail_lock_stream(stream);
  local->write_failed = false;
  // Bytes read before may since have been rewritten.
  local->reader.window_filled = 0;
  stream_set_flag(stream, STREAM_READ_ONLY, local->requested_read_only);
  int fd = berkeley_lock(stream, local->path);
  if (fd < 0) {
    report_error("114 Mailbox open failed, aborted: %s", errno, MM_ERROR);
    return fail(stream, -1, -1);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) == 0) {
    if (local->file_known && (opened.st_dev != local->device || opened.st_ino != local->inode)) {
      mm_report("Mailbox replaced by another program, aborted", MM_ERROR);
      stream->reread_wanted = 1;  // only a new read can follow it
      return fail(stream, fd, -2);
    }
    local->device = opened.st_dev;
    local->inode = opened.st_ino;
    local->file_known = true;
  }
  uint64_t size = 0;
  int64_t modified = 0;
  berkeley_file_status(fd, &size, &modified);
  uint32_t before = uint32_t(local->records.size());
  bool from_start = local->file_size == 0;
  if (size < local->file_size) {
    char text[160];
    std::snprintf(text, sizeof text, "117 Mailbox shrank from %" PRIu64 " to %" PRIu64 " bytes, aborted", local->file_size,
                  size);
    mm_report(text, MM_ERROR);
    stream->reread_wanted = 1;  // another program took messages out: only a new read can follow
    return fail(stream, fd, -1);
  }
  uint32_t new_recent = 0;
  bool pseudo_found = false;
  if (size == local->file_size) {
    if (local->modified && modified != local->modified)
      mm_report("New mailbox modification time but apparently no changes", MM_WARNING);
  } else {
    // What was appended is read a window at a time. Read, not mapped: another
    // program may cut the file short meanwhile, and a read then ends early
    // where a mapping would fault.
    std::size_t length = std::size_t(size - local->file_size);
    AppendedBytes bytes(fd, local->file_size, length);
    // The first line after blanks and empty lines must be a From line.
    bool read_ok = bytes.start();
    std::size_t at = 0, line = 0;
    for (; read_ok; read_ok = bytes.more(0)) {
      const char* data = bytes.data();
      std::size_t filled = bytes.filled();
      at = 0;
      while (at < filled && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n')) ++at;
      const void* lf = at < filled ? std::memchr(data + at, '\n', filled - at) : nullptr;
      line = lf ? std::size_t(static_cast<const char*>(lf) - data) : filled;
      if (lf || bytes.all()) break;
    }
    if (!read_ok) {
      report_error("115 Error reading mail file: %s", errno, MM_ERROR);
      return fail(stream, fd, -2);
    }
    {
      const char* data = bytes.data();
      bool skipped_ok = at == 0 || (at < bytes.filled() && data[at - 1] == '\n');
      if (!skipped_ok || line == bytes.filled() || !berkeley_test_from_text(data + at, line + 1 - at)) {
        char text[160];
        std::size_t shown = at < bytes.filled() ? at : 0;
        std::snprintf(text, sizeof text, "116 Unexpected changes to mailbox (try restarting): %.*s",
                      int(std::min<std::size_t>(20, bytes.filled() - shown)), data + shown);
        mm_report(text, MM_ERROR);
        stream->reread_wanted = 1;  // another program wrote the file anew
        return fail(stream, fd, -2);
      }
    }
    int64_t busy = time_since_start_ms();
    uint32_t previous_uid = before ? mail_elt(stream, before)->uid : 0;
    BERKELEY_SCAN_STATE scan;
    berkeley_forget_zone_offsets();
    while (bytes.base() + at < length) {
      int32_t content_length = -1;
      bool length_wrong = false;
      char* data = bytes.data();
      std::size_t end = berkeley_scan_header(data, bytes.filled(), at, &content_length, &length_wrong, &scan);
      // The message may go on past the window: move the window on and split it again.
      if (scan.open_ended && !bytes.all()) {
        if (!bytes.more(at)) {
          report_error("115 Error reading mail file: %s", errno, MM_ERROR);
          return fail(stream, fd, -2);
        }
        at = 0;
        scan = BERKELEY_SCAN_STATE();
        continue;
      }
      // The message's own length, before its status lines are cut out in place.
      std::size_t span = span_without_separator(data, at, end);
      BERKELEY_HEADER_FACTS facts;
      bool first_of_file = from_start && local->records.empty() && !pseudo_found;
      std::unique_ptr<BERKELEY_MESSAGE> record =
          berkeley_message_place(bytes.block(), bytes.block_size(), at, end, &facts, first_of_file);
      record->content_length = content_length;
      record->file_offset = local->file_size + bytes.base() + at;
      record->file_length = uint32_t(end - at);
      record->first_of_file = first_of_file;
      // Only the first message of a file read from its start can be the
      // pseudo-header, and only when it says so in both its lines.
      if (first_of_file && facts.has_imap && stream->uid_validity == 0 && facts.imap_validity != 0 &&
          facts.pseudo_subject) {
        stream->uid_validity = facts.imap_validity;
        if (facts.imap_last_given) stream->uid_last = facts.imap_last;
        pseudo_found = true;
        local->first_message_size = uint32_t(span);
        if (local->first_message_size != BERKELEY_PSEUDO_SIZE) local->flags |= BERKELEY_REWRITE;
        at = end;
        continue;
      }
      if (first_of_file) local->first_message_size = uint32_t(span);
      // Dovecot's UID state: in the header of the first message, which stays a message.
      if (first_of_file && facts.has_imap_base && stream->uid_validity == 0) {
        stream->uid_validity = facts.base_validity;
        stream->uid_last = facts.base_last;
        local->imap_base = true;
        local->imap_base_keywords = facts.imap_base_keywords;
      }
      uint32_t msgno = uint32_t(local->records.size()) + 1;
      if (length_wrong) {
        char text[64];
        std::snprintf(text, sizeof text, "119 Bad content length for msg# %d", int(msgno));
        mm_report(text, MM_WARNING);
      }
      bool replaced = false;
      if (!stream_flag(stream, STREAM_READ_ONLY) && berkeley_convert_message(stream, record.get(), stream->mime)) {
        ++local->converted_count;
        // A converted text in place of the file's keeps its bytes: the file does not hold them.
        replaced = !record->converted;
      }
      // The size is the converted copy's where the stream shows that one.
      const bool sized_as_read = !(record->converted && !stream->mime);
      uint32_t rfc822_size = 0;
      if (!replaced && sized_as_read)
        rfc822_size = berkeley_hash_and_size(*record, &record->text_hash);
      else if (!replaced)
        record->text_hash = berkeley_text_hash(record->text.data(), record->text.size());

      mail_cache_hook(stream, msgno, CH_GROW);
      CACHE_ELEMENT* elt = mail_elt(stream, msgno);
      elt_set(elt, ELT_VALID, 1);
      elt_set(elt, ELT_RECENT, 1);
      std::string date;
      std::size_t from_end = record->header;
      if (!berkeley_from_line_date(record->text.data(), from_end, &date) || !mail_read_date(elt, date.c_str()))
        mm_report("Unparsable date", MM_WARNING);
      if (facts.has_uid && stream->uid_validity && local->imap_base && facts.uid > stream->uid_last &&
          facts.uid > previous_uid) {
        // Dovecot writes a message's UID before it brings the first message's line up to date.
        stream->uid_last = facts.uid;
        local->flags |= BERKELEY_REWRITE;
      }
      if (facts.has_uid && stream->uid_validity) {
        if (elt->uid)
          uid_anomaly(stream, local, "Message already has UID %ld", elt->uid, facts.uid, msgno);
        else if (facts.uid <= previous_uid)
          uid_anomaly(stream, local, "UID less than previous %ld", previous_uid, facts.uid, msgno);
        else if (facts.uid > stream->uid_last)
          uid_anomaly(stream, local, "UID greater than last %ld", stream->uid_last, facts.uid, msgno);
        else
          elt->uid = facts.uid;
      }
      berkeley_status_letters(elt, facts.status_values.data(), facts.status_values.size());
      if (!facts.has_status) local->flags |= BERKELEY_REWRITE;
      if (replaced || !sized_as_read)
        rfc822_size = berkeley_rfc822_size(sized_as_read ? *record : *record->converted);
      elt->rfc822_size = rfc822_size;
      if (!elt->uid) {
        elt->uid = ++stream->uid_last;
        local->flags |= BERKELEY_REWRITE;
        lower_first_changed(stream, msgno);
      }
      previous_uid = elt->uid;
      if (elt_get(elt, ELT_RECENT)) ++new_recent;
      berkeley_status_lines(record->status_lines, elt);
      local->records.push_back(std::move(record));
      if (before) checksum_message(stream, msgno);
      // The text stays in the file, where berkeley_load finds it again.
      if (!replaced) local->records.back()->text = std::string();
      at = end;
      int64_t now = time_since_start_ms();
      if (now - busy > 4999) {
        mm_report("131 Server busy", MM_PARSE);
        busy = now;
      }
    }
  }
  if (!pseudo_found && stream->uid_validity == 0) {
    stream->uid_validity = berkeley_new_uid_validity(0);
    local->flags |= BERKELEY_REWRITE;
  }
  local->file_size = size;
  local->modified = modified;
  uint32_t count = uint32_t(local->records.size());
  if (stream_flag(stream, STREAM_READ_ONLY)) {
    mm_report("108 Mailbox is readonly", MM_WARNING);
  } else if ((new_recent && before) || ((local->flags & BERKELEY_DIRTY) && check) || local->converted_count) {
    // Everything before the first changed message stays as it is in the file.
    uint32_t first;
    if (stream->first_changed && stream->first_changed <= count)
      first = stream->first_changed - 1;
    else if (before == 0)
      first = 0;
    else
      first = count > before ? before : (count ? count - 1 : 0);
    if (berkeley_extend(stream, fd, "Unable to update mailbox", size) && berkeley_rewrite(stream, &fd, first, count)) {
      local->converted_count = 0;
      stream->first_changed = count + 1;
      local->flags &= ~BERKELEY_DIRTY;
    }
  }
  mail_report_count(stream, count);
  mail_set_recent(stream, stream->recent + new_recent);
  return fd;
}
