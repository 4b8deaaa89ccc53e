// The program's own files among the local names the Mailboxes window meets:
// never listed, opened or removed as mailboxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/app_directory.h"
#include "platform/files.h"
#include "shell/tools/mailboxes_dialog.h"
#include "shell/tools/program_files.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test gets a fresh home in a temporary directory, so app_directory() resolves inside it and
// the program's files can be made there without touching the real ones.
class ProgramFiles : public ::testing::Test {
 protected:
  ProgramFiles() { mivo_test::use_home(home.path()); }
  // Declared before home, so it is built first and destroyed last, around the temporary
  // directory's whole life.
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  mivo_test::TempDir home{"mivo-own-files"};
};

TEST_F(ProgramFiles, AreKnownByWhereTheyResolve) {
  const std::string dir = app_directory();
  // The subdirectories are made so that the paths in the cases below lead to places that exist.
  ASSERT_TRUE(fs_mkdir_all(dir + "/CACHE", 0700));
  ASSERT_TRUE(fs_mkdir_all(dir + "/sub", 0700));
  // home/link points at the program's directory itself, so a name through the link resolves back
  // into that directory.
  ASSERT_EQ(::symlink(dir.c_str(), (home.path() + "/link").c_str()), 0);
  struct Case {
    std::string name;
    bool own;
  };
  // A name is judged by the place it resolves to. A bare name counts against the program's
  // directory, so "sub/mivopend.usr" is in another directory and is not one of the program's
  // files. "mivopend.usr.old" differs by its suffix, and an empty name is never one of them.
  const Case cases[] = {
      {"mivopend.usr", true},
      {dir + "/mivopend.usr", true},
      {dir + "/sub/../mivopend.usr", true},
      {home.path() + "/link/mivopend.usr", true},  // a link to the directory leads there too
      {"MAILBOX.LST", true},
      {"mailrc", true},
      {"mailrc.bak", true},
      {"mivossf", true},
      {"CACHE", true},
      {"CACHE/", true},
      {"CACHE/REC1A.TMP", true},
      {dir + "/CACHE/CAC1A.TMP", true},
      {"saved", false},
      {"sub/mivopend.usr", false},
      {"/tmp/mivopend.usr", false},
      {dir + "/mivopend.usr.old", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_program_file(c.name), c.own) << c.name;
}

}  // namespace
