/*
 * Mounts a size-limited tmpfs over a test folder so disk-full paths can be exercised, and fills or
 * frees it through a single filler file. The private mount namespace is entered once per thread,
 * before the first mount. The destructor lazily detaches only a mount that succeeded.
 */
#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mivo_test {

namespace {

constexpr const char* kFiller = "/.filler";

// The calling thread's own mount namespace, its mounts not shared with the machine's.
bool private_namespace(std::string& why) {
  static thread_local bool done = false;
  if (done) return true;
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  // Making every mount private keeps the tmpfs mounted later from propagating to the machine's
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("private mounts: ") + std::strerror(errno);
    return false;
  }
  done = true;
  return true;
}

}  // namespace

SmallDisk::SmallDisk(std::string folder, size_t bytes) : folder_(std::move(folder)) {
  if (!private_namespace(why_)) return;
  ::mkdir(folder_.c_str(), 0700);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("mivo-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::is_small_disk(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

bool SmallDisk::fill(const std::string& folder) {
  const std::string path = folder + kFiller;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A disk too full even to create the filler already counts as full.
  if (fd < 0) return errno == ENOSPC;
  std::vector<char> block(64 * 1024, 'x');
  bool full = false;
  // Down to single bytes, so no page that has room is left.
  for (size_t size = block.size(); size > 0 && !full;) {
    const ssize_t n = ::write(fd, block.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSPC) break;
    // A failed or empty write halves the size, while a successful one keeps it, so sizes go from
    // 64 KiB through 32 KiB down to 1 byte. Only a failed 1-byte write means full.
    if (n <= 0) {
      if (size == 1) full = true;
      size /= 2;
    }
  }
  ::close(fd);
  return full;
}

bool SmallDisk::free(const std::string& folder) {
  const std::string path = folder + kFiller;
  // A missing filler counts as freed, so free may run twice or before fill.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace mivo_test
