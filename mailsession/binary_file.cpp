/*
 * Opens a file through a raw descriptor with close-on-exec and mode 0600, wraps it in a stdio
 * stream, and reads and writes fixed-width little-endian integers, byte blocks and NUL-terminated
 * strings on it. Every read and write shares a cached position_ and a direction_ (0 none, 1
 * reading, 2 writing): turn_to seeks stdio again only when the direction changes, moved advances
 * or clears the cache, and seek_to skips work when the cache already matches. An optional write
 * filter is asked before each write, and flush, commit, truncation and the advisory lock act on
 * the same descriptor.
 */
#include "mailsession/binary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "mailaccess/os/commit.h"

namespace {

// Open flags for a stdio mode; files are always created 0600 since they hold mail.
int open_flags(const char* mode) {
  // A plus anywhere in the mode, as in "rb+" or "r+b", gives read-write access; the first
  // character chooses plain open, create with truncate, or create with append.
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    // An unknown first character gives -1, and the constructor then leaves file_ null.
    default: return -1;
  }
}

FILE* open_stream(const std::string& name, int flags, const char* mode) {
  int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  // Without this close a failed fdopen would leak the descriptor.
  if (!file) ::close(fd);
  return file;
}

}  // namespace

BinaryFile::BinaryFile(const std::string& name, const char* mode) : name_(name) {
  if (mode) {
    int flags = open_flags(mode);
    if (flags != -1) file_ = open_stream(name, flags, mode);
    return;
  }
  // The existing file is tried first so that nothing is truncated; only when that fails is it
  // created, and O_TRUNC is never used here.
  file_ = open_stream(name, O_RDWR, "rb+");
  if (!file_) file_ = open_stream(name, O_RDWR | O_CREAT, "rb+");
}

BinaryFile::~BinaryFile() {
  if (file_) fclose(file_);
}

bool BinaryFile::exists() const { return access(name_.c_str(), F_OK) == 0; }

int64_t BinaryFile::size() {
  if (!file_ || fflush(file_) != 0) return -1;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) return -1;
  return st.st_size;
}

bool BinaryFile::is_empty() { return size() == 0; }

bool BinaryFile::turn_to(int direction) {
  if (!file_) return false;
  // Stdio needs a positioning call between reading and writing, and a seek to the cached position
  // supplies it; with the position unknown (-1) the switch fails instead.
  if (direction_ != 0 && direction_ != direction) {
    if (position_ < 0 || fseek(file_, position_, SEEK_SET) != 0) {
      position_ = -1;
      return false;
    }
  }
  direction_ = direction;
  return true;
}

void BinaryFile::moved(bool ok, size_t count) {
  // For example, position 2147483644 plus 8 bytes exceeds INT32_MAX, so the cache becomes -1 and
  // position() falls back to ftell.
  if (ok && position_ >= 0 && int64_t(position_) + int64_t(count) <= INT32_MAX)
    position_ += static_cast<int32_t>(count);
  else
    position_ = -1;
}

bool BinaryFile::read(void* buffer, size_t count) {
  if (!turn_to(1)) return false;
  if (count == 0) return true;
  bool ok = fread(buffer, 1, count, file_) == count;
  moved(ok, count);
  return ok;
}

bool BinaryFile::read(uint32_t& value) {
  unsigned char b[4];
  if (!read(b, sizeof b)) return false;
  // Bytes 01 02 03 04 become 0x04030201 whatever the host's byte order.
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool BinaryFile::read(int32_t& value) {
  uint32_t u;
  if (!read(u)) return false;
  value = static_cast<int32_t>(u);
  return true;
}

bool BinaryFile::read(uint16_t& value) {
  unsigned char b[2];
  if (!read(b, sizeof b)) return false;
  value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool BinaryFile::read(int16_t& value) {
  uint16_t u;
  if (!read(u)) return false;
  value = static_cast<int16_t>(u);
  return true;
}

bool BinaryFile::read_string(char* buffer, size_t capacity) {
  if (!turn_to(1)) return false;
  // When no NUL arrives within capacity, including capacity 0, the result is false and the stream
  // stays past the bytes consumed.
  for (size_t i = 0; i < capacity; ++i) {
    int c = getc(file_);
    if (c == EOF) {
      position_ = -1;
      return false;
    }
    moved(true, 1);
    buffer[i] = static_cast<char>(c);
    if (c == 0) return true;
  }
  return false;
}

bool BinaryFile::pass_filter(size_t count) {
  if (!file_) return false;
  // With no filter every write passes; a filter sees the position before the write.
  return !filter_ || filter_(position(), count);
}


bool BinaryFile::write(const void* data, size_t count) {
  // The filter is asked before turn_to, so a refused write leaves position and direction as they
  // were.
  if (!pass_filter(count) || !turn_to(2)) return false;
  if (count == 0) return true;
  bool ok = fwrite(data, 1, count, file_) == count;
  moved(ok, count);
  return ok;
}

bool BinaryFile::write(int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  // Low byte first, matching read(uint32_t): -2 goes out as FE FF FF FF.
  unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                        static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
  return write(b, sizeof b);
}

bool BinaryFile::write(uint16_t value) {
  unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  return write(b, sizeof b);
}

bool BinaryFile::write(int16_t value) { return write(static_cast<uint16_t>(value)); }

// Writes strlen + 1 bytes so that read_string finds the terminating NUL.
bool BinaryFile::write(const char* text) { return write(text, std::strlen(text) + 1); }

bool BinaryFile::seek_to(int32_t offset) {
  if (!file_ || offset < 0) return false;
  // No flush or seek here; direction_ is kept, so turn_to still seeks if the next access goes the
  // other way.
  if (offset == position_) return true;
  // Data still buffered goes out first, so that a failure to write it is told
  // as what it is.
  seek_failed_writing_ = direction_ == 2 && fflush(file_) != 0;
  if (seek_failed_writing_) {
    position_ = -1;
    return false;
  }
  // The fseek below satisfies stdio's positioning rule, so either direction may follow without
  // another seek.
  direction_ = 0;
  if (fseek(file_, offset, SEEK_SET) != 0) {
    position_ = -1;
    return false;
  }
  position_ = offset;
  return true;
}

int32_t BinaryFile::position() {
  if (!file_) return -1;
  if (position_ >= 0) return position_;
  long at = ftell(file_);
  return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

bool BinaryFile::flush() {
  if (!file_ || fflush(file_) != 0) return false;
  // After a flush of output, reading may follow without a seek, so the writing state is dropped.
  if (direction_ == 2) direction_ = 0;
  return true;
}

// When the flush fails, os_commit_file is not called.
bool BinaryFile::commit() { return flush() && os_commit_file(fileno(file_)) == 0; }

bool BinaryFile::is_file_of(int fd) const {
  struct stat mine, theirs;
  if (!file_ || ::fstat(fileno(file_), &mine) != 0 || ::fstat(fd, &theirs) != 0) return false;
  // The same device and inode mean the same file, even when it was reached through another path or
  // descriptor.
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool BinaryFile::truncate_to_empty() {
  if (!file_ || fflush(file_) != 0) return false;
  if (ftruncate(fileno(file_), 0) != 0) return false;
  // Clearing the cache stops seek_to(0) from taking its shortcut when position_ was already 0, so
  // the stream really seeks and the direction resets.
  position_ = -1;
  return seek_to(0);
}

bool BinaryFile::lock_exclusive() {
  // LOCK_NB makes the call fail at once instead of waiting for the other holder.
  return file_ && flock(fileno(file_), LOCK_EX | LOCK_NB) == 0;
}
