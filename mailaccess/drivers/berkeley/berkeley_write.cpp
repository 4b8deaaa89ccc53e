// Writing messages and whole mailboxes. A rewrite changes the mailbox file in
// place, from its first changed message on, with a backup of what it
// overwrites (berkeley_in_place.cpp): never a new file renamed over it, which
// would take the mail of a delivery program that has the file open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

namespace {

constexpr const char* kEmptyStatus = "Status: \nX-Status: \n\n";

// The header as written: without its empty line (the status lines end it).
std::size_t header_written_end(const BERKELEY_MESSAGE& m) {
  return m.header + m.header_size - m.empty_line_size;
}

// A line ahead of the status lines (Dovecot's UID state) goes where the file's
// status lines stood: Dovecot reads the keyword list there before the message's keywords.
std::size_t append_message(std::string& out, const BERKELEY_MESSAGE& m, const std::string& status,
                           const std::string& ahead = std::string()) {
  std::size_t before = out.size();
  const std::size_t end = header_written_end(m);
  const std::size_t at = std::max(m.header, std::min(m.status_position, end));
  out.append(m.text.data(), at);
  out += ahead;
  out.append(m.text.data() + at, end - at);
  out += status;
  if (m.has_body) out.append(m.text.data() + m.body, m.body_size);
  out += '\n';
  return out.size() - before;
}

int64_t write_gathered(int fd, const BERKELEY_MESSAGE& m, const char* status, std::size_t status_size) {
  struct iovec pieces[4];
  int n = 0;
  pieces[n++] = {const_cast<char*>(m.text.data()), header_written_end(m)};
  pieces[n++] = {const_cast<char*>(status), status_size};
  if (m.has_body && m.body_size) pieces[n++] = {const_cast<char*>(m.text.data() + m.body), m.body_size};
  pieces[n++] = {const_cast<char*>("\n"), 1};
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) total += pieces[i].iov_len;
  ssize_t written = ::writev(fd, pieces, n);
  if (written < 0) return -1;
  if (std::size_t(written) != total) {
    errno = ENOSPC;
    return -1;
  }
  return int64_t(written);
}

void drop_backup(BERKELEY_MAILBOX* local) {
  if (local->backup_fd < 0) return;
  ::close(local->backup_fd);
  local->backup_fd = -1;
  ::unlink(berkeley_backup_name(local->path).c_str());
}

void format_error(char* out, std::size_t size, const char* format, int error) {
  std::snprintf(out, size, format, std::strerror(error));
}

struct BusyClock {
  int64_t last = time_since_start_ms();
  void tick(const char* text) {
    int64_t now = time_since_start_ms();
    if (now - last > 4999) {
      mm_report(text, MM_PARSE);
      last = now;
    }
  }
};

// The first message carries Dovecot's UID state when the file keeps it there.
std::string base_line_of(MAIL_STREAM* stream, BERKELEY_MAILBOX* local, uint32_t i) {
  return i == 0 && local->imap_base ? berkeley_imap_base_line(stream) : std::string();
}

std::size_t written_size(const BERKELEY_MESSAGE& m, std::size_t added) {
  return header_written_end(m) + m.status_lines.size() + added + (m.has_body ? m.body_size : 0) + 1;
}

// What a rewrite from message index first puts in place: where it starts, how
// long it is, and where each message then begins.
struct RewritePlan {
  uint32_t first = 0;
  bool pseudo = false;  // the pseudo-header goes first
  std::string pseudo_text;
  uint64_t start = 0;
  uint64_t length = 0;
  std::vector<uint64_t> offsets;  // of messages first on
};

RewritePlan plan_rewrite(MAIL_STREAM* stream, BERKELEY_MAILBOX* local, uint32_t first, bool pseudo) {
  RewritePlan plan;
  uint32_t count = uint32_t(local->records.size());
  // With Dovecot's UID state in the first message, that message carries it;
  // when no message is left, the pseudo-header takes it over.
  if (local->imap_base && count == 0) local->imap_base = false;
  // The UID state goes in with the first message or the pseudo-header, whose
  // sizes may change: everything is written from the start then.
  if (pseudo) first = 0;
  if (first == 0 && !local->imap_base) pseudo = true;
  plan.first = first = std::min(first, count);
  plan.pseudo = pseudo && !local->imap_base;
  if (plan.pseudo) {
    berkeley_pseudo_message(stream, plan.pseudo_text);
    plan.pseudo_text += '\n';
  }
  // From the start, what stood before the first message goes (an expunged one among it).
  plan.start = first == 0 ? 0 : first < count ? local->records[first]->file_offset : local->file_size;
  uint64_t at = plan.start + plan.pseudo_text.size();
  for (uint32_t i = first; i < count; ++i) {
    plan.offsets.push_back(at);
    at += written_size(*local->records[i], base_line_of(stream, local, i).size());
  }
  plan.length = at - plan.start;
  return plan;
}

// The old bytes of the rewritten messages, read from the rewrite's backup
// (the file itself is being overwritten) a window at a time.
class BackupWindow {
 public:
  BackupWindow(const BERKELEY_BACKUP& old, uint64_t start) : old_(old), start_(start) {}
  // The short way for a message whose status lines end its header in the
  // file (as in every file this program wrote): header and body are copied
  // from the backup as they lie, the status lines between them replaced.
  // → 1 done; 0 not such a message, or its bytes not as the record says (the
  // long way then tells); -1 failed with errno.
  int append_direct(const BERKELEY_MESSAGE& record, const std::string& status, std::string& out) {
    const std::size_t header_end = header_written_end(record);
    // The file's status lines and the empty line after them.
    const int64_t old_status = int64_t(record.file_length) + record.empty_line_size - int64_t(record.text_length);
    if (record.status_flag != 0 || !record.has_body || record.status_position != header_end || old_status < 3 ||
        record.file_offset < start_ || record.file_offset - start_ + record.file_length > old_.size)
      return 0;
    uint64_t at = record.file_offset - start_;
    std::size_t size = record.file_length;
    if ((at < at_ || at - at_ + size > filled_) && !fill(at, size)) return -1;
    const char* b = block_.get() + std::size_t(at - at_);
    const std::size_t body = header_end + std::size_t(old_status);
    const char* first = b + header_end;
    const char* lf = static_cast<const char*>(std::memchr(first, '\n', std::size_t(old_status)));
    if (!berkeley_is_from_text(b, size) || b[header_end - 1] != '\n' || !lf ||
        !berkeley_is_status_line(first, std::size_t(lf - first)) || b[body - 1] != '\n' ||
        (b[body - 2] != '\n' && !(b[body - 2] == '\r' && b[body - 3] == '\n')) || b[size - 1] != '\n')
      return 0;
    out.append(b, header_end);
    out += status;
    out.append(b + body, record.body_size);
    out += '\n';
    return 1;
  }
  // The message as the record says the open read it, from its bytes in the
  // backup → null with errno (EIO when the bytes no longer have its layout).
  const BERKELEY_MESSAGE* message(const BERKELEY_MESSAGE& record) {
    if (record.file_offset < start_ || record.file_offset - start_ + record.file_length > old_.size) {
      errno = EIO;
      return nullptr;
    }
    uint64_t at = record.file_offset - start_;
    std::size_t size = record.file_length;
    if ((at < at_ || at - at_ + size > filled_) && !fill(at, size)) return nullptr;
    std::size_t from = std::size_t(at - at_);
    if (!berkeley_is_from_text(block_.get() + from, size)) {
      errno = EIO;
      return nullptr;
    }
    BERKELEY_HEADER_FACTS facts;
    // The status lines are cut out in the window itself: each message's bytes are read once.
    current_ = berkeley_message_place(block_, filled_, from, from + size, &facts, record.first_of_file);
    // The sizes and positions, not the hash: the rewrite writes what the file
    // holds, and the file has not changed size since it was read (only a
    // writer that ignores the lock changes it in place).
    if (!berkeley_layout_matches(record, *current_)) {
      errno = EIO;
      return nullptr;
    }
    return current_.get();
  }

 private:
  bool fill(uint64_t at, std::size_t size) {
    std::size_t want = std::size_t(std::min<uint64_t>(std::max(size, BERKELEY_REWRITE_WINDOW), old_.size - at));
    if (want > capacity_) {
      current_.reset();
      block_ = std::shared_ptr<char[]>(new (std::nothrow) char[want + 2]);
      capacity_ = block_ ? want : 0;
      filled_ = 0;
      if (!block_) {
        errno = ENOMEM;
        return false;
      }
    }
    at_ = at;
    filled_ = 0;
    while (filled_ < want) {
      ssize_t got = ::pread(old_.fd, block_.get() + filled_, want - filled_, off_t(old_.data + at + filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        filled_ = 0;
        return false;
      }
      filled_ += std::size_t(got);
    }
    return true;
  }

  BERKELEY_BACKUP old_;
  uint64_t start_;
  std::shared_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  uint64_t at_ = 0;
  std::size_t filled_ = 0;
  std::unique_ptr<BERKELEY_MESSAGE> current_;
};

// A rewritten message whose text, read back from the file, differs from the
// one read at the open: its status lines went elsewhere in its header, or
// ended a header that had no empty line. Its record takes the new layout
// once the rewrite is through.
struct Relayout {
  uint32_t index = 0;
  std::unique_ptr<BERKELEY_MESSAGE> read;
};

// Whether a message written with its status lines at the end of its header
// reads back as the same text: only then can the record stay as it is.
bool reads_back_the_same(const BERKELEY_MESSAGE& m, const std::string& ahead) {
  return ahead.empty() && m.has_body && m.status_position == header_written_end(m);
}

void take_layout(BERKELEY_MESSAGE& m, const BERKELEY_MESSAGE& read) {
  m.header = read.header;
  m.header_size = read.header_size;
  m.body = read.body;
  m.has_body = read.has_body;
  m.body_size = read.body_size;
  m.status_position = read.status_position;
  m.empty_line_size = read.empty_line_size;
  m.text_length = read.text_length;
  m.text_hash = read.text_hash;
}

// One attempt at the rewrite in place → true, or false with errno.
bool write_plan(MAIL_STREAM* stream, BERKELEY_MAILBOX* local, int fd, const RewritePlan& plan,
                std::vector<Relayout>* relayouts) {
  uint32_t next = plan.first;
  bool pseudo_sent = !plan.pseudo;
  BusyClock busy;
  std::unique_ptr<BackupWindow> window;
  BERKELEY_PIECES pieces = [&](std::string& out, const BERKELEY_BACKUP& old) {
    if (!pseudo_sent) {
      out += plan.pseudo_text;
      pseudo_sent = true;
    }
    if (!window) window = std::make_unique<BackupWindow>(old, plan.start);
    while (next < local->records.size() && out.size() < (1u << 20)) {
      const BERKELEY_MESSAGE& m = *local->records[next];
      std::string ahead = base_line_of(stream, local, next);
      if (m.in_file() && ahead.empty()) {
        int direct = window->append_direct(m, m.status_lines, out);
        if (direct < 0) return false;
        if (direct > 0) {
          ++next;
          busy.tick("131 Server busy... ");
          continue;
        }
      }
      const BERKELEY_MESSAGE* text = m.in_file() ? window->message(m) : &m;
      if (!text) {
        if (errno == EIO) berkeley_report_unreadable(next + 1, BERKELEY_CHANGED);
        return false;
      }
      std::size_t before = out.size();
      append_message(out, *text, m.status_lines, ahead);
      if (m.in_file() && !reads_back_the_same(m, ahead)) {
        BERKELEY_HEADER_FACTS facts;
        Relayout relayout{next, berkeley_message_build(out.data() + before, out.size() - before, &facts,
                                                       next == 0 && !plan.pseudo)};
        relayout.read->text_hash = berkeley_text_hash(relayout.read->text.data(), relayout.read->text.size());
        relayout.read->text = std::string();
        relayouts->push_back(std::move(relayout));
      }
      ++next;
      busy.tick("131 Server busy... ");
    }
    return true;
  };
  int backup = local->backup_fd;
  local->backup_fd = -1;
  return berkeley_write_in_place(fd, local->path, plan.start, plan.length, pieces, backup) == 1;
}

int rewrite_from(MAIL_STREAM* stream, int* fd, uint32_t first, bool whole) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  bool pseudo = whole || (local->flags & BERKELEY_REWRITE);
  // Only a writer that ignores the lock can have changed the file since it was read.
  uint64_t now_size = 0;
  int64_t modified = 0;
  if (berkeley_file_status(*fd, &now_size, &modified) && now_size != local->file_size) {
    mm_report("Mailbox changed by another program during rewrite; rewrite abandoned", MM_WARNING);
    drop_backup(local);
    mm_busyend(stream);
    return 0;
  }
  for (int attempt = 1;; ++attempt) {
    RewritePlan plan = plan_rewrite(stream, local, whole ? 0 : first, pseudo);
    std::vector<Relayout> relayouts;
    if (write_plan(stream, local, *fd, plan, &relayouts)) {
      for (const Relayout& r : relayouts) take_layout(*local->records[r.index], *r.read);
      uint64_t written = plan.start + plan.length;
      for (std::size_t i = 0; i < plan.offsets.size(); ++i) {
        BERKELEY_MESSAGE& m = *local->records[plan.first + i];
        m.file_offset = plan.offsets[i];
        m.file_length = uint32_t((i + 1 < plan.offsets.size() ? plan.offsets[i + 1] : written) - plan.offsets[i]);
        // As a read of the file from its start finds it: the first message
        // has its X-IMAPbase line cut when no pseudo-header comes before it.
        m.first_of_file = plan.first + i == 0 && !plan.pseudo;
      }
      int64_t changed = 0;
      berkeley_file_status(*fd, &written, &changed);
      local->file_size = written;
      local->modified = changed;
      local->reader.window_filled = 0;
      local->flags &= ~(BERKELEY_DIRTY | (pseudo ? BERKELEY_REWRITE : 0u));
      mm_busyend(stream);
      return 1;
    }
    int error = errno;
    char text[512];
    if (whole) {
      format_error(text, sizeof text, "122 Unable to rewrite mailbox: %s", error);
    } else {
      std::snprintf(text, sizeof text, "122 Unable to rewrite mbox: err  %s, nmsgs %d, msg0 %d", std::strerror(error),
                    int(local->records.size()), int(first));
    }
    mm_report(text, MM_WARNING);
    mm_writefailed(stream, error, 1);
    if (attempt >= BERKELEY_WRITE_TRIES) break;
  }
  local->write_failed = true;
  mm_busyend(stream);
  return 0;
}

}  // namespace

BERKELEY_MAILBOX::~BERKELEY_MAILBOX() {
  drop_backup(this);
  os_free(&text_buffer);
}

std::size_t berkeley_message_bytes(std::string& out, const BERKELEY_MESSAGE& message) {
  return append_message(out, message, message.status_lines);
}

std::size_t berkeley_message_bytes_status(std::string& out, const BERKELEY_MESSAGE& message, const std::string& status) {
  return append_message(out, message, status);
}

std::size_t berkeley_message_bytes_checked(std::string& out, const BERKELEY_MESSAGE& message) {
  return append_message(out, message, kEmptyStatus);
}

int64_t berkeley_write_message(int fd, const BERKELEY_MESSAGE& message) {
  return write_gathered(fd, message, message.status_lines.data(), message.status_lines.size());
}

int64_t berkeley_write_message_checked(int fd, const BERKELEY_MESSAGE& message) {
  return write_gathered(fd, message, kEmptyStatus, std::strlen(kEmptyStatus));
}

int berkeley_write_pseudo_header(MAIL_STREAM* stream, int fd, uint64_t* position) {
  std::string buffer;
  berkeley_pseudo_message(stream, buffer);
  buffer += '\n';
  for (int attempt = 1;; ++attempt) {
    ssize_t n = ::pwrite(fd, buffer.data(), buffer.size(), 0);
    if (n == ssize_t(buffer.size())) {
      *position = buffer.size();
      return 1;
    }
    int error = n < 0 ? errno : ENOSPC;
    char text[512];
    format_error(text, sizeof text, "Mailbox pseudo-header write error: %s", error);
    mm_report(text, MM_WARNING);
    bool last = attempt >= BERKELEY_WRITE_TRIES;
    mm_writefailed(stream, error, last ? 0 : 1);
    if (last) return 0;
  }
}

int berkeley_extend(MAIL_STREAM* stream, int fd, const char* text, uint64_t current_size) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  (void)fd;
  mm_busybegin(stream);
  // Room for the backup of all the file and its first line: a full disk shows
  // here, before anything is written.
  const off_t room = off_t(current_size + 128);
  for (int attempt = 1;; ++attempt) {
    drop_backup(local);
    int error = 0;
    local->backup_fd = berkeley_open_backup(local->path);
    if (local->backup_fd < 0) {
      error = errno;
    } else {
      int reserved = ::posix_fallocate(local->backup_fd, 0, room);
      if (reserved == 0 || reserved == EOPNOTSUPP || reserved == EINVAL) return 1;
      error = reserved;
      drop_backup(local);
    }
    if (mm_writefailed(stream, error, 0) || attempt >= BERKELEY_WRITE_TRIES) {
      local->write_failed = true;
      mm_busyend(stream);
      std::string notice = std::string(text) + ": " + std::strerror(error);
      mm_notice(stream, notice.c_str(), MM_WARNING);
      return 0;
    }
  }
}

bool berkeley_replace_bytes(int fd, const std::string& path, uint64_t offset, uint64_t length,
                            const std::string& bytes) {
  uint64_t size = 0;
  int64_t modified = 0;
  if (!berkeley_file_status(fd, &size, &modified) || offset > size || length > size - offset) return false;
  // The bytes after the replaced ones come from the backup, which holds them as they were.
  bool sent = false;
  uint64_t at = length;
  BERKELEY_PIECES pieces = [&](std::string& out, const BERKELEY_BACKUP& old) {
    if (!sent) {
      out = bytes;
      sent = true;
      if (!out.empty()) return true;
    }
    if (at >= old.size) return true;
    out.resize(std::size_t(std::min<uint64_t>(old.size - at, 1u << 20)));
    if (::pread(old.fd, out.data(), out.size(), off_t(old.data + at)) != ssize_t(out.size())) {
      if (errno == 0) errno = EIO;
      return false;
    }
    at += out.size();
    return true;
  };
  return berkeley_write_in_place(fd, path, offset, size - offset - length + bytes.size(), pieces) == 1;
}

int berkeley_rewrite(MAIL_STREAM* stream, int* fd, uint32_t first, uint32_t count) {
  (void)count;
  return rewrite_from(stream, fd, first, false);
}

int berkeley_rewrite_all(MAIL_STREAM* stream, int* fd) {
  return rewrite_from(stream, fd, 0, true);
}

std::string berkeley_imap_base_line(MAIL_STREAM* stream) {
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "X-IMAPbase: %u %010u", unsigned(stream->uid_validity),
                unsigned(stream->uid_last));
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  return numbers + (local ? local->imap_base_keywords : std::string()) + "\n";
}
