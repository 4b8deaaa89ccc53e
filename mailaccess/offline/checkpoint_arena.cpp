#include "mailaccess/offline/checkpoint_arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "mailaccess/os/os.h"

namespace {

bool read_all(int fd, char* into, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t n = read(fd, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

CheckpointArena* CheckpointArena::load(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  CheckpointArena* a = new CheckpointArena;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
  if (ok) {
    // A checkpoint is only ever replaced by a rename, never changed in place, so the
    // mapped bytes stay as they were read for as long as the arena lives. The restore reads
    // the file through a buffer of its own and leaves the mapping alone: on some machines
    // every page mapped in costs microseconds, so a page is mapped only when a text on it
    // is used.
    a->size_ = std::size_t(info.st_size);
    void* mapped = a->size_ ? mmap(nullptr, a->size_, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (mapped != MAP_FAILED) {
      a->data_ = static_cast<const char*>(mapped);
      a->mapped_ = true;
      a->fd_ = fd;
    } else {
      a->copy_.reset(new char[a->size_ + 1]);  // left unfilled: every byte is read over
      ok = read_all(fd, a->copy_.get(), a->size_);
      a->data_ = a->copy_.get();
    }
  }
  if (a->fd_ < 0) close(fd);
  if (!ok) {
    delete a;
    return nullptr;
  }
  os_adopt_range(a->data_, a->size_, nullptr, a);
  return a;
}

void CheckpointArena::close_file() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

CheckpointArena::~CheckpointArena() {
  close_file();
  if (data_) os_forget_range(data_);
  if (records_) os_forget_range(records_);
  if (mapped_) munmap(const_cast<char*>(data_), size_);
  if (records_mapped_)
    munmap(records_, records_mapped_);
  else
    std::free(records_);
}

bool CheckpointArena::reserve(uint32_t count, std::size_t size) {
  if (records_ || !count) return false;
  record_size_ = size;
  record_bytes_ = std::size_t(count) * size;
  // One byte more for the shared empty text.
  const std::size_t room = record_bytes_ + 1;
  constexpr std::size_t huge = std::size_t(2) << 20;
  if (room >= huge / 2) {
    // In pages of 2 MB where the system has them: a program starting offline touches every
    // record once in fresh memory, and a fault per 4 KB page costs it more than the reading.
    const std::size_t mapped = (room + huge - 1) / huge * huge;
    void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) {
      madvise(at, mapped, MADV_HUGEPAGE);
      records_ = static_cast<char*>(at);
      records_mapped_ = mapped;
    }
  }
  if (!records_) records_ = static_cast<char*>(std::calloc(room, 1));
  if (!records_) return false;
  os_adopt_range(records_, room, &CheckpointArena::drop, this);
  return true;
}

void* CheckpointArena::hand_out(uint32_t i) {
  ++holds_;
  return records_ + std::size_t(i) * record_size_;
}

void CheckpointArena::release() { unhold(); }

void CheckpointArena::unhold() {
  if (--holds_ == 0) delete this;
}

void CheckpointArena::drop(void* owner, void* pointer) {
  auto* a = static_cast<CheckpointArena*>(owner);
  char* at = static_cast<char*>(pointer);
  // Only a record's own start is a record freed; the empty text and the texts are never.
  if (at >= a->records_ + a->record_bytes_ || (at - a->records_) % std::ptrdiff_t(a->record_size_) != 0) return;
  a->unhold();
}

CheckpointArena* CheckpointArena::of(const void* p) { return static_cast<CheckpointArena*>(os_range_owner(p)); }
