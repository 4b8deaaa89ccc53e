/*
 * Checks where app_directory() places the program's data directory and how it creates it. By
 * default the directory goes under HOME's .local/share. An absolute XDG_DATA_HOME takes over from
 * HOME, and a relative one is ignored. A newly made directory is owner-only, and an existing one
 * keeps its mode. Each test overwrites HOME and XDG_DATA_HOME, which the fixture's ScopedEnv
 * names, and points them into its own temporary directory.
 */
#include "platform/app_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

class AppDirectory : public ::testing::Test {
 protected:
  mivo_test::ScopedEnv env{"HOME", "XDG_DATA_HOME"};
  mivo_test::TempDir dir;
};

TEST_F(AppDirectory, DefaultsUnderHomeAndIsCreatedPrivate) {
  setenv("HOME", dir.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  // Under mask 022 a directory made with mode 0777 would end up 0755, so the later 0700 shows
  // app_directory asks for owner-only bits itself.
  mode_t old_mask = umask(022);
  std::string app = app_directory();
  umask(old_mask);
  EXPECT_EQ(app, dir.path() + "/.local/share/mivo");
  FileStatus status = fs_stat(app);
  EXPECT_TRUE(status.is_directory);
  EXPECT_EQ(status.mode, 0700u);
}

TEST_F(AppDirectory, FollowsXdgDataHome) {
  // The trailing slash checks that joining does not double the separator: ".../data/" gives
  // ".../data/mivo".
  setenv("XDG_DATA_HOME", (dir.path() + "/data/").c_str(), 1);
  EXPECT_EQ(app_directory(), dir.path() + "/data/mivo");
  EXPECT_TRUE(fs_is_directory(dir.path() + "/data/mivo"));
}

TEST_F(AppDirectory, IgnoresARelativeXdgDataHome) {
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(app_directory(), dir.path() + "/.local/share/mivo");
}

TEST_F(AppDirectory, LeavesAnExistingDirectoryAlone) {
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The mode 0750 is made beforehand so a later chmod by app_directory would show up as a changed
  // mode.
  ASSERT_TRUE(fs_mkdir(dir.path() + "/mivo", 0750));
  EXPECT_EQ(app_directory(), dir.path() + "/mivo");
  EXPECT_EQ(fs_stat(dir.path() + "/mivo").mode, 0750u);
}

}  // namespace
