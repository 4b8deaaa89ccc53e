// The program's own files (settings, views, aliases, saved attachments) commit
// through the one commit function, so that a test watching or failing commits
// sees them as it sees the library's mailboxes and offline files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "msgwindows/aliases/mailrc_writer.h"
#include "msgwindows/attach/attach_save_logic.h"
#include "msgwindows/search/language/views_file.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "tests/support/commit_watch.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::CommitWatch;
using mivo_test::TempDir;

struct Writer {
  const char* what;
  const char* file;  // the file written, in the test's directory
  std::function<bool(const std::string& path)> write;
};

const std::vector<Writer> writers = {
    {"the settings save", "MIVO4.INI",
     [](const std::string& path) {
       IniFile ini;
       ini.set_string("init", "Username", "testuser");
       return ini.save(path);
     }},
    {"the views file", "views",
     [](const std::string& path) {
       return views_file_rewrite(path, {views_file_separator_entry()}, nullptr);
     }},
    {"the aliases file", "mailrc",
     [](const std::string& path) {
       return write_mailrc_file(path, {{"me", "me@example.org"}}).ok;
     }},
    {"an attachment saved", "saved.txt",
     [](const std::string& path) { return write_attachment_file(path, "text\n").empty(); }},
};

TEST(DurableWrites, EachCommitsItsFileThroughTheCommitFunction) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    TempDir dir{"mivo-commits"};
    const std::string path = dir.file(w.file);
    CommitWatch watch;
    ASSERT_TRUE(w.write(path));
    // The file itself or the temporary it is renamed from, beside it.
    const bool committed =
        std::any_of(watch.commits.begin(), watch.commits.end(),
                    [&](const CommitWatch::Commit& c) { return !c.directory && c.path.rfind(path, 0) == 0; });
    EXPECT_TRUE(committed) << watch.commits.size() << " commits seen";
  }
}

// A refused commit is a failed write: the old file stays as it was.
TEST(DurableWrites, ARefusedCommitFailsTheWriteAndKeepsTheOldFile) {
  struct Refuse {
    static int commit(int) {
      errno = EIO;
      return -1;
    }
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    TempDir dir{"mivo-commits"};
    const std::string path = dir.file(w.file);
    mivo_test::write_file(path, "old\n");
    const fs_commit_hook previous = fs_set_commit_hook(&Refuse::commit);
    const bool written = w.write(path);
    fs_set_commit_hook(previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(mivo_test::read_file(path), "old\n");
  }
}

}  // namespace
