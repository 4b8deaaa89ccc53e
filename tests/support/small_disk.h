// A real full disk for a test: a small tmpfs mounted on a folder, in a mount
// namespace private to the calling thread (and the processes it starts after),
// so nothing outside the test sees it.  Filling it writes one file until the
// file system says ENOSPC; freeing it removes that file.
//
//   SmallDisk disk(home + "/.local/share/mivo", 8 << 20);
//   if (!disk.mounted()) ... disk.why() says why, and the test falls back ...
//   disk.fill(); ... every write that needs room fails ... disk.free();
#pragma once
#include <cstddef>
#include <string>

namespace mivo_test {

class SmallDisk {
 public:
  SmallDisk(std::string folder, size_t bytes);
  ~SmallDisk();  // unmounts (lazily: a process may still hold a file there)
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Whether folder is such a disk, as a process started after the mount finds it.
  static bool is_small_disk(const std::string& folder);
  // → false when the disk could not be filled (or freed).
  static bool fill(const std::string& folder);
  static bool free(const std::string& folder);

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace mivo_test
