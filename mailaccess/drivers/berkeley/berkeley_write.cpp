// Writing messages and whole mailboxes. A rewrite never changes the mailbox
// file in place: the new contents go into a file beside it, which is committed
// to disk and then renamed over the mailbox, so that at every moment the
// mailbox is either the old file or the new one, each complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

namespace {

constexpr const char* kEmptyStatus = "Status: \nX-Status: \n\n";

// The header as written: without its empty line (the status lines end it).
std::size_t header_written_end(const BERKELEY_MESSAGE& m) {
  std::size_t end = m.header + m.header_size;
  const char* t = m.text.data();
  if (end >= m.header + 2 && t[end - 1] == '\n' && t[end - 2] == '\r' && (end - 2 == m.header || t[end - 3] == '\n'))
    return end - 2;
  if (end > m.header && t[end - 1] == '\n' && (end - 1 == m.header || t[end - 2] == '\n')) return end - 1;
  return end;
}

std::size_t append_message(std::string& out, const BERKELEY_MESSAGE& m, const std::string& status) {
  std::size_t before = out.size();
  out.append(m.text.data(), header_written_end(m));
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

bool write_all_at(int fd, const char* data, std::size_t size, uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= std::size_t(n);
    at += uint64_t(n);
  }
  return true;
}

// Copies length bytes at from in one file to at in another.
bool copy_range(int in, uint64_t from, int out, uint64_t at, uint64_t length) {
  std::string piece;
  while (length > 0) {
    loff_t src = loff_t(from), dst = loff_t(at);
    ssize_t n = ::copy_file_range(in, &src, out, &dst, std::size_t(length), 0);
    if (n <= 0) {
      if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      // No kernel copy here: through memory.
      piece.resize(std::size_t(length < (1u << 20) ? length : (1u << 20)));
      ssize_t got = ::pread(in, piece.data(), piece.size(), off_t(from));
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      if (!write_all_at(out, piece.data(), std::size_t(got), at)) return false;
      n = got;
    }
    from += uint64_t(n);
    at += uint64_t(n);
    length -= uint64_t(n);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory(const std::string& path) {
  int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void drop_temporary(BERKELEY_MAILBOX* local) {
  if (local->temporary_fd >= 0) ::close(local->temporary_fd);
  local->temporary_fd = -1;
  if (!local->temporary.empty()) {
    ::unlink(local->temporary.c_str());
    berkeley_temporary_in_use(local->temporary, false);
  }
  local->temporary.clear();
}

// A new empty file beside the mailbox at path with the mode and owner of the file open at fd,
// marked in use → its descriptor and *name; -1 when it cannot be made.
int new_temporary(const std::string& path, int fd, std::string* name) {
  std::size_t slash = path.rfind('/');
  *name =
      directory_of(path) + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".mivo-XXXXXX";
  int temp = ::mkstemp(name->data());
  if (temp < 0) return -1;
  ::fcntl(temp, F_SETFD, FD_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    ::fchmod(temp, st.st_mode & 07777);
    if (::fchown(temp, st.st_uid, st.st_gid) != 0) {
      // Not ours to give away: the new file stays with this user.
    }
  }
  berkeley_temporary_in_use(*name, true);
  return temp;
}

bool make_temporary(BERKELEY_MAILBOX* local, int fd) {
  drop_temporary(local);
  local->temporary_fd = new_temporary(local->path, fd, &local->temporary);
  if (local->temporary_fd < 0) local->temporary.clear();
  return local->temporary_fd >= 0;
}

// Takes the write lock of the new file, then puts it in the mailbox's place → false when the
// rename fails (the new file is the caller's to remove).
bool rename_over(int temp, const std::string& name, const std::string& path) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(temp, F_SETLK, &lock);
  if (::rename(name.c_str(), path.c_str()) != 0) return false;
  sync_directory(path);
  return true;
}

uint64_t needed_size(BERKELEY_MAILBOX* local) {
  uint64_t size = local->pseudo_size + 1;
  for (auto& m : local->records) size += m->header + m->header_size + m->body_size + 48;
  return size;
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

// One attempt at writing the new file: answers the new size, or 0 with errno.
uint64_t write_new_file(MAIL_STREAM* stream, BERKELEY_MAILBOX* local, int old_fd, uint32_t first, bool pseudo,
                        std::vector<uint64_t>& offsets) {
  int temp = local->temporary_fd;
  uint32_t count = uint32_t(local->records.size());
  offsets.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) offsets[i] = local->records[i]->file_offset;
  uint64_t position = 0;
  if (first > count) first = count;
  uint64_t keep_end = first < count ? local->records[first]->file_offset : local->file_size;
  if (first == 0) keep_end = count ? local->records[0]->file_offset : local->file_size;
  if (pseudo || first == 0) {
    std::string buffer;
    berkeley_pseudo_message(stream, buffer);
    buffer += '\n';
    if (!write_all_at(temp, buffer.data(), buffer.size(), 0)) return 0;
    position = buffer.size();
    // What lay between the old first message and the first changed one moves with it.
    uint64_t keep_start = count ? local->records[0]->file_offset : keep_end;
    if (first > 0 && keep_end > keep_start) {
      if (!copy_range(old_fd, keep_start, temp, position, keep_end - keep_start)) return 0;
      int64_t shift = int64_t(position) - int64_t(keep_start);
      for (uint32_t i = 0; i < first; ++i) offsets[i] = uint64_t(int64_t(offsets[i]) + shift);
      position += keep_end - keep_start;
    }
  } else {
    if (keep_end > 0 && !copy_range(old_fd, 0, temp, 0, keep_end)) return 0;
    position = keep_end;
  }
  BusyClock busy;
  std::string out;
  uint64_t out_start = position;
  for (uint32_t i = first; i < count; ++i) {
    offsets[i] = position;
    position += append_message(out, *local->records[i], local->records[i]->status_lines);
    if (out.size() >= (1u << 20)) {
      if (!write_all_at(temp, out.data(), out.size(), out_start)) return 0;
      out_start = position;
      out.clear();
    }
    busy.tick("131 Server busy... ");
  }
  if (!out.empty() && !write_all_at(temp, out.data(), out.size(), out_start)) return 0;
  if (::ftruncate(temp, off_t(position)) != 0 || ::fsync(temp) != 0) return 0;
  return position;
}

// Puts the new file in the mailbox's place → 1; 0 (nothing changed) when the
// mailbox grew meanwhile, which only a writer that ignores the lock can do.
int replace_mailbox(BERKELEY_MAILBOX* local, int* fd, uint64_t size) {
  uint64_t now_size = 0;
  int64_t modified = 0;
  if (berkeley_file_status(*fd, &now_size, &modified) && now_size != local->file_size) {
    mm_report("Mailbox changed by another program during rewrite; rewrite abandoned", MM_WARNING);
    drop_temporary(local);
    return 0;
  }
  if (!rename_over(local->temporary_fd, local->temporary, local->path)) {
    int error = errno;
    char text[512];
    format_error(text, sizeof text, "122 Unable to rewrite mailbox: %s", error);
    mm_report(text, MM_WARNING);
    drop_temporary(local);
    return 0;
  }
  berkeley_unlock_replaced(*fd);
  *fd = local->temporary_fd;
  local->temporary_fd = -1;
  berkeley_temporary_in_use(local->temporary, false);
  local->temporary.clear();
  int64_t changed = 0;
  uint64_t written = size;
  berkeley_file_status(*fd, &written, &changed);
  local->file_size = written;
  local->modified = changed;
  return 1;
}

int rewrite_from(MAIL_STREAM* stream, int* fd, uint32_t first, bool whole) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  if (local->temporary_fd < 0 && !make_temporary(local, *fd)) {
    char text[512];
    format_error(text, sizeof text, "122 Unable to rewrite mailbox: %s", errno);
    mm_report(text, MM_WARNING);
    mm_busyend(stream);
    return 0;
  }
  bool pseudo = whole || (local->flags & BERKELEY_REWRITE);
  std::vector<uint64_t> offsets;
  for (int attempt = 1;; ++attempt) {
    uint64_t size = write_new_file(stream, local, *fd, whole ? 0 : first, pseudo, offsets);
    if (size) {
      int done = replace_mailbox(local, fd, size);
      if (done) {
        for (std::size_t i = 0; i < offsets.size(); ++i) local->records[i]->file_offset = offsets[i];
        local->flags &= ~(BERKELEY_DIRTY | (pseudo ? BERKELEY_REWRITE : 0u));
      }
      mm_busyend(stream);
      return done;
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
  drop_temporary(local);
  local->write_failed = true;
  mm_busyend(stream);
  return 0;
}

}  // namespace

BERKELEY_MAILBOX::~BERKELEY_MAILBOX() {
  drop_temporary(this);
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
    if (write_all_at(fd, buffer.data(), buffer.size(), 0)) {
      *position = buffer.size();
      return 1;
    }
    int error = errno;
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
  (void)current_size;
  mm_busybegin(stream);
  uint64_t size = needed_size(local);
  for (int attempt = 1;; ++attempt) {
    int error = 0;
    if (!make_temporary(local, fd)) {
      error = errno;
    } else {
      // Reserving the room first: a full disk shows here, before anything is written.
      int reserved = ::posix_fallocate(local->temporary_fd, 0, off_t(size));
      if (reserved == 0 || reserved == EOPNOTSUPP || reserved == EINVAL) return 1;
      error = reserved;
      drop_temporary(local);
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

int berkeley_replace_bytes(int fd, const std::string& path, uint64_t offset, uint64_t length,
                           const std::string& bytes) {
  uint64_t size = 0;
  int64_t modified = 0;
  if (!berkeley_file_status(fd, &size, &modified) || offset > size || length > size - offset) return -1;
  std::string name;
  int temp = new_temporary(path, fd, &name);
  if (temp < 0) return -1;
  const uint64_t rest = offset + length;
  bool ok = copy_range(fd, 0, temp, 0, offset) && write_all_at(temp, bytes.data(), bytes.size(), offset) &&
            copy_range(fd, rest, temp, offset + bytes.size(), size - rest) && ::fsync(temp) == 0;
  // Appending descriptors stay appending.
  int status = ::fcntl(fd, F_GETFL);
  ok = ok && status >= 0 && ::fcntl(temp, F_SETFL, status & O_APPEND) == 0 && rename_over(temp, name, path);
  berkeley_temporary_in_use(name, false);
  if (!ok) {
    ::close(temp);
    ::unlink(name.c_str());
    return -1;
  }
  berkeley_unlock_replaced(fd);
  return temp;
}

int berkeley_rewrite(MAIL_STREAM* stream, int* fd, uint32_t first, uint32_t count) {
  (void)count;
  return rewrite_from(stream, fd, first, false);
}

int berkeley_rewrite_all(MAIL_STREAM* stream, int* fd) {
  return rewrite_from(stream, fd, 0, true);
}
