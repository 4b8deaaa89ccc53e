// The small disk the model-checked test fills: once filled, a write that needs room
// fails with ENOSPC as on a real full disk; once freed, it lands again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes bytes into a new file there → the errno of the failed write, 0 when it landed.
int write_error(const std::string& path, size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::string data(bytes, 'y');
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int error = n == static_cast<ssize_t>(data.size()) ? 0 : n < 0 ? errno : ENOSPC;
  ::close(fd);
  return error;
}

TEST(SmallDisk, FilledRefusesWritesWithNoSpaceAndFreedTakesThemAgain) {
  mivo_test::TempDir dir{"mivo-small-disk"};
  const std::string folder = dir.file("data");
  mivo_test::SmallDisk disk(folder, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs here: " << disk.why();
  EXPECT_TRUE(mivo_test::SmallDisk::is_small_disk(folder));
  EXPECT_FALSE(mivo_test::SmallDisk::is_small_disk(dir.path()));
  EXPECT_EQ(write_error(folder + "/before", 10000), 0);
  ASSERT_TRUE(mivo_test::SmallDisk::fill(folder));
  EXPECT_EQ(write_error(folder + "/full", 10000), ENOSPC);
  EXPECT_EQ(write_error(folder + "/one", 1), ENOSPC);
  ASSERT_TRUE(mivo_test::SmallDisk::free(folder));
  EXPECT_EQ(write_error(folder + "/after", 10000), 0);
}

}  // namespace
