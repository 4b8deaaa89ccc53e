/*
 * Exercises the file helpers on real files in a fresh temporary directory. It covers stat results,
 * sorted directory listings, nested directory creation, rename, chmod and remove, and private
 * files opened to write or to append. Failures are checked through the false or negative return
 * and the errno left behind. Tests that depend on permission bits set the umask around the call
 * and restore it right after.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using mivo_test::TempDir;
using mivo_test::write_file;

TEST(Files, StatTellsFilesFromDirectories) {
  TempDir dir;
  write_file(dir.file("box"), "12345");
  FileStatus file = fs_stat(dir.file("box"));
  EXPECT_TRUE(file.exists);
  EXPECT_TRUE(file.is_regular);
  EXPECT_FALSE(file.is_directory);
  // The size is the byte count written: "12345" gives 5.
  EXPECT_EQ(file.size, 5);
  EXPECT_GT(file.modified, 0);
  EXPECT_TRUE(fs_is_directory(dir.path()));
  EXPECT_FALSE(fs_exists(dir.file("none")));
}

TEST(Files, ListingSkipsDotEntriesAndMarksDirectories) {
  TempDir dir;
  write_file(dir.file("b"), "");
  write_file(dir.file("a"), "");
  ASSERT_TRUE(fs_mkdir(dir.file("sub"), 0700));
  // A relative link to "sub". The listing is expected to mark it a directory, so entries describe
  // what the link points to, not the link itself.
  ASSERT_EQ(symlink("sub", dir.file("link").c_str()), 0);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_list_directory(dir.path(), &entries));
  // Four entries: "." and ".." are left out, and the names come back sorted.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_EQ(entries[2].name, "link");
  EXPECT_TRUE(entries[2].is_directory);
  EXPECT_EQ(entries[3].name, "sub");
  EXPECT_TRUE(entries[3].is_directory);
  EXPECT_FALSE(entries[0].is_directory);
  // A failed listing returns false and leaves errno from the underlying call.
  EXPECT_FALSE(fs_list_directory(dir.file("none"), &entries));
  EXPECT_EQ(errno, ENOENT);
}

TEST(Files, MakeRenameChmodRemove) {
  TempDir dir;
  // With mask 022, the intermediate "x" must still come out 0700, so fs_mkdir_all applies the
  // requested mode to every level it creates.
  mode_t old_mask = umask(022);
  EXPECT_TRUE(fs_mkdir_all(dir.file("x/y/z"), 0700));
  umask(old_mask);
  EXPECT_EQ(fs_stat(dir.file("x/y/z")).mode, 0700u);
  EXPECT_EQ(fs_stat(dir.file("x")).mode, 0700u);
  // A second call on an existing path succeeds, unlike fs_mkdir on an existing "x" just below.
  EXPECT_TRUE(fs_mkdir_all(dir.file("x/y/z"), 0700));  // already there
  EXPECT_FALSE(fs_mkdir(dir.file("x"), 0700));
  EXPECT_EQ(errno, EEXIST);
  write_file(dir.file("f"), "data");
  EXPECT_TRUE(fs_rename(dir.file("f"), dir.file("x/g")));
  EXPECT_FALSE(fs_exists(dir.file("f")));
  EXPECT_TRUE(fs_chmod(dir.file("x/g"), 0640));
  EXPECT_EQ(fs_stat(dir.file("x/g")).mode, 0640u);
  EXPECT_TRUE(fs_remove(dir.file("x/g")));
  EXPECT_TRUE(fs_remove(dir.file("x/y/z")));
  // "x" still holds "y", so its removal fails, while the emptied "z" could go.
  EXPECT_FALSE(fs_remove(dir.file("x")));  // not empty
}

TEST(Files, PrivateFilesAreOwnerOnly) {
  TempDir dir;
  // Mask 0 would let any requested group or other bits through, so the final 0600 shows
  // fs_open_private asks for owner-only permissions.
  mode_t old_mask = umask(0);
  int fd = fs_open_private(dir.file("mail"), false);
  umask(old_mask);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  EXPECT_TRUE(fs_commit(fd));
  close(fd);
  // true opens to append: "d" lands after "abc" instead of truncating the file.
  fd = fs_open_private(dir.file("mail"), true);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "d", 1), 1);
  close(fd);
  EXPECT_EQ(fs_stat(dir.file("mail")).mode, 0600u);
  EXPECT_EQ(mivo_test::read_file(dir.file("mail")), "abcd");
  // fs_commit reports failure for an invalid descriptor.
  EXPECT_FALSE(fs_commit(-1));
}

}  // namespace
