// Rewriting the end of a mailbox file in place. Delivery programs open the file
// and then lock that same open file, so the file must stay the one they opened:
// a new file renamed over it would take their mail into the unlinked old one.
// A kill stays safe with a backup beside the mailbox: the bytes about to be
// overwritten go into it and are committed first, and the next lock puts them
// back when the rewrite did not finish.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/drivers/berkeley/berkeley_hash.h"
#include "mailaccess/os/commit.h"

namespace {

// Copies go a piece at a time; a multiple of 8 bytes, as the hash takes its parts.
constexpr std::size_t kPiece = std::size_t(1) << 20;
// Mail another program added after a kill is moved through memory up to this size.
constexpr uint64_t kTailLimit = uint64_t(64) << 20;
constexpr std::size_t kTrailerSize = 17;  // the hash in hex and a line end

// What the first line of a backup says: where the overwritten bytes were, how
// many there were and how many took their place.
struct BackupHead {
  uint64_t start = 0;
  uint64_t old_length = 0;
  uint64_t new_length = 0;
  std::size_t size = 0;  // of the line itself
};

bool read_at(int fd, char* data, std::size_t size, uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= std::size_t(n);
    at += uint64_t(n);
  }
  return true;
}

bool write_at(int fd, const char* data, std::size_t size, uint64_t at) {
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

// Copies length bytes at from in one file to at in another, hashing them when asked.
bool copy_bytes(int in, uint64_t from, int out, uint64_t at, uint64_t length, BERKELEY_HASH* hash) {
  std::string piece;
  while (length > 0) {
    piece.resize(std::size_t(std::min<uint64_t>(length, kPiece)));
    if (!read_at(in, piece.data(), piece.size(), from)) return false;
    if (hash) hash->add(piece.data(), piece.size());
    if (out >= 0 && !write_at(out, piece.data(), piece.size(), at)) return false;
    from += piece.size();
    at += piece.size();
    length -= piece.size();
  }
  return true;
}

std::string head_line(const BackupHead& head) {
  char line[96];
  std::snprintf(line, sizeof line, "mivo-backup %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", head.start, head.old_length,
                head.new_length);
  return line;
}

// The old bytes into the backup between its first line and the hash of them, committed.
bool write_backup(int fd, int backup, BackupHead& head) {
  std::string line = head_line(head);
  head.size = line.size();
  BERKELEY_HASH hash;
  if (!write_at(backup, line.data(), line.size(), 0) ||
      !copy_bytes(fd, head.start, backup, head.size, head.old_length, &hash))
    return false;
  char trailer[kTrailerSize + 1];
  std::snprintf(trailer, sizeof trailer, "%016" PRIx64 "\n", hash.value());
  uint64_t end = head.size + head.old_length;
  return write_at(backup, trailer, kTrailerSize, end) && ::ftruncate(backup, off_t(end + kTrailerSize)) == 0 &&
         os_commit_file(backup) == 0;
}

// The backup's first line, when the backup is whole: its size as the line
// gives it and the hash of its bytes right.
bool read_backup(int backup, BackupHead* head) {
  struct stat st {};
  char text[96] = {};
  ssize_t n = ::pread(backup, text, sizeof text - 1, 0);
  if (::fstat(backup, &st) != 0 || n <= 0) return false;
  const char* lf = static_cast<const char*>(std::memchr(text, '\n', std::size_t(n)));
  if (!lf || std::sscanf(text, "mivo-backup %" SCNu64 " %" SCNu64 " %" SCNu64, &head->start, &head->old_length,
                         &head->new_length) != 3)
    return false;
  head->size = std::size_t(lf - text) + 1;
  if (head_line(*head) != std::string(text, head->size)) return false;
  if (uint64_t(st.st_size) != head->size + head->old_length + kTrailerSize) return false;
  BERKELEY_HASH hash;
  char trailer[kTrailerSize + 1] = {};
  if (!copy_bytes(backup, head->size, -1, 0, head->old_length, &hash) ||
      !read_at(backup, trailer, kTrailerSize, head->size + head->old_length))
    return false;
  char expected[kTrailerSize + 1];
  std::snprintf(expected, sizeof expected, "%016" PRIx64 "\n", hash.value());
  return std::string(trailer, kTrailerSize) == expected;
}

// The old bytes back in their place. While the rewrite ran the file never went
// past the larger of its old and new ends: what lies beyond came from another
// program after a kill, and follows the old bytes again.
bool put_back(int fd, int backup, const BackupHead& head) {
  uint64_t size = 0;
  int64_t modified = 0;
  if (!berkeley_file_status(fd, &size, &modified) || size < head.start) return false;
  const uint64_t old_end = head.start + head.old_length;
  const uint64_t most = std::max(old_end, head.start + head.new_length);
  std::string tail;
  if (size > most && most > old_end) {
    if (size - most > kTailLimit) return false;
    tail.resize(std::size_t(size - most));
    if (!read_at(fd, tail.data(), tail.size(), most)) return false;
  }
  if (!copy_bytes(backup, head.size, fd, head.start, head.old_length, nullptr)) return false;
  if (!tail.empty()) {
    if (!write_at(fd, tail.data(), tail.size(), old_end) || ::ftruncate(fd, off_t(old_end + tail.size())) != 0)
      return false;
  } else if (size <= most && ::ftruncate(fd, off_t(old_end)) != 0) {
    return false;
  }
  return os_commit_file(fd) == 0;
}

// The new bytes in place from head.start on, the file cut to its new end and committed.
bool write_new(int fd, const BackupHead& head, uint64_t size, const BERKELEY_PIECES& pieces,
               const BERKELEY_BACKUP& old) {
  const uint64_t end = head.start + head.new_length;
  // The file takes its larger size first, so that a kill leaves it no other.
  if (end > size && ::ftruncate(fd, off_t(end)) != 0) return false;
  uint64_t at = head.start;
  std::string piece;
  for (;;) {
    piece.clear();
    if (!pieces(piece, old)) return false;
    if (piece.empty()) break;
    if (piece.size() > end - at) {
      errno = EIO;
      return false;
    }
    if (!write_at(fd, piece.data(), piece.size(), at)) return false;
    at += piece.size();
  }
  if (at != end) {
    errno = EIO;
    return false;
  }
  if (end < size && ::ftruncate(fd, off_t(end)) != 0) return false;
  return os_commit_file(fd) == 0;
}

}  // namespace

std::string berkeley_directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string berkeley_base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string berkeley_backup_name(const std::string& path) {
  return berkeley_directory_of(path) + "/." + berkeley_base_of(path) + ".mivo-backup";
}

void berkeley_commit_directory(const std::string& path) {
  int dir = ::open(berkeley_directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  os_commit_file(dir);
  ::close(dir);
}

int berkeley_open_backup(const std::string& path) {
  return ::open(berkeley_backup_name(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int berkeley_write_in_place(int fd, const std::string& path, uint64_t start, uint64_t new_length,
                            const BERKELEY_PIECES& pieces, int backup) {
  uint64_t size = 0;
  int64_t modified = 0;
  if (!berkeley_file_status(fd, &size, &modified)) {
    if (backup >= 0) ::close(backup);
    return 0;
  }
  const std::string name = berkeley_backup_name(path);
  int dotlock = berkeley_dotlock(path);
  int error = dotlock == 0 ? (errno ? errno : EIO) : 0;
  if (dotlock != 0 && backup < 0) {
    backup = berkeley_open_backup(path);
    if (backup < 0) error = errno;
  }
  int done = 0;
  BackupHead head;
  head.start = std::min(start, size);
  head.old_length = size - head.start;
  head.new_length = new_length;
  if (error) {
    if (backup >= 0) ::unlink(name.c_str());
  } else if (!write_backup(fd, backup, head)) {
    error = errno;
    ::unlink(name.c_str());
  } else {
    berkeley_commit_directory(path);
    const BERKELEY_BACKUP old{backup, head.size, head.old_length};
    if (write_new(fd, head, size, pieces, old)) {
      done = 1;
      ::unlink(name.c_str());
      berkeley_commit_directory(path);
    } else {
      error = errno;
      // Left for the next lock when even that fails.
      if (put_back(fd, backup, head)) ::unlink(name.c_str());
    }
  }
  if (backup >= 0) ::close(backup);
  berkeley_dotunlock(path, dotlock);
  if (!done) errno = error ? error : EIO;
  return done;
}

bool berkeley_restore_backup(int fd, const std::string& path) {
  const std::string name = berkeley_backup_name(path);
  int backup = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (backup < 0) return true;
  BackupHead head;
  bool whole = read_backup(backup, &head);
  bool restored = true;
  if (whole) {
    // The fcntl lock keeps every other writer of that lock out already: the
    // restore goes on even when another program's dot-lock stays.
    int dotlock = berkeley_dotlock(path);
    restored = put_back(fd, backup, head);
    berkeley_dotunlock(path, dotlock);
    if (!restored) mm_report("Unable to put back an unfinished rewrite of the mailbox; tried again at the next lock",
                             MM_ERROR);
  }
  ::close(backup);
  // A backup that is not whole was never followed by a write to the mailbox.
  if (restored) {
    ::unlink(name.c_str());
    berkeley_commit_directory(path);
  }
  return restored;
}
