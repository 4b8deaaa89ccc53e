// The mailrc rewrite: the user's lines stay in place, the program's block goes
// at the end, and a failure at any step leaves the old file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "msgwindows/aliases/mailrc_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::TempDir;
using mivo_test::write_file;

// The aliases every rewrite test writes; the alias lines of the expected block come in this same
// order, one per entry.
const std::vector<MailrcAlias> two_aliases = {{"friends", "ann@example.org, bob@example.org"},
                                              {"me", "Me Myself <me@example.org>"}};

// The program's block exactly as the rewrite writes it for two_aliases: the clear line, one "alias
// name value" line per alias, then the end line.
const std::string block =
    "#-clearaliases\n"
    "alias friends ann@example.org, bob@example.org\n"
    "alias me Me Myself <me@example.org>\n"
    "# end postrack defaults from prop sheet\n";
// The two marker lines the rewrite puts ahead of the block when the file lacks them; where they
// already stand they are left in place, as the fourth case below checks.
const std::string markers =
    "# postrack defaults from prop sheet\n"
    "# PLEASE MAKE ALL YOUR CHANGES ABOVE THESE 2 LINES\n";

// lstat rather than stat, so a symbolic link counts as present even when it points nowhere.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in dir other than the ones given: a failed rewrite leaves no temporary file.
std::vector<std::string> stray_files(const TempDir& dir, std::vector<std::string> expected) {
  std::vector<std::string> out;
  // A directory that cannot be opened gives an empty list, which the callers read as nothing
  // stray.
  DIR* d = opendir(dir.path().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool known = false;
    // A plain scan of the few expected names; a name matching any of them is known.
    for (const std::string& x : expected) known = known || x == name;
    if (!known) out.push_back(name);
  }
  closedir(d);
  return out;
}

// One rewrite case: when exists is false no file is written before the rewrite, and after is the
// whole file expected afterwards.
struct FileCase {
  const char* what;
  bool exists;
  std::string before;
  std::string after;
};

TEST(MailrcWriter, RewritesEachKindOfFile) {
  const std::vector<FileCase> cases = {
      {"no file: the block alone", false, "", block},
      {"an empty file: the markers, then the block", true, "", markers + block},
      {"user lines, an old block, no markers", true,
       "set ask\n#-clearaliases\nalias old old@example.org\n# end postrack defaults from prop sheet\nset hold\n",
       "set ask\nset hold\n" + markers + block},
      {"markers in place stay where they are", true,
       "set ask\n" + markers + "set later\n#-clearaliases\nalias x y\n# end postrack defaults from prop sheet\n",
       "set ask\n" + markers + "set later\n" + block},
      {"a user's own alias line anywhere is dropped", true, "alias mine a@b\nset ask\n",
       "set ask\n" + markers + block},
      {"a last line without its line end keeps its text", true, "set ask", "set ask\n" + markers + block},
      {"CR LF lines: the markers are known, the user's lines kept as they are", true,
       "set ask\r\n# postrack defaults from prop sheet\r\n# PLEASE MAKE ALL YOUR CHANGES ABOVE THESE 2 LINES\r\n"
       "#-clearaliases\r\nalias a b\r\n# end postrack defaults from prop sheet\r\n",
       "set ask\r\n# postrack defaults from prop sheet\r\n# PLEASE MAKE ALL YOUR CHANGES ABOVE THESE 2 LINES\r\n" +
           block},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, so a backup or leftover from one case cannot turn up in
    // the checks of the next.
    TempDir dir("mivo-mailrc");
    const std::string path = dir.file("mailrc");
    if (c.exists) write_file(path, c.before);
    const MailrcWriteResult result = write_mailrc_file(path, two_aliases);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(read_file(path), c.after);
    // The old contents are kept beside it, when there were any.
    if (c.exists && !c.before.empty()) {
      EXPECT_EQ(read_file(path + ".bak"), c.before);
    } else {
      EXPECT_FALSE(exists(path + ".bak"));
    }
    // Any third name in the directory would be a temporary file the rewrite left behind.
    EXPECT_TRUE(stray_files(dir, {"mailrc", "mailrc.bak"}).empty());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The rewritten file is open to its owner only, whatever mode write_file gave the old one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A second run over its own output must not add the markers again nor a second block, so the bytes
// of both runs match.
TEST(MailrcWriter, ApplyTwiceGivesTheSameBytes) {
  TempDir dir("mivo-mailrc");
  const std::string path = dir.file("mailrc");
  write_file(path, "set ask\nalias stale x@y\n");
  ASSERT_TRUE(write_mailrc_file(path, two_aliases).ok);
  const std::string once = read_file(path);
  ASSERT_TRUE(write_mailrc_file(path, two_aliases).ok);
  EXPECT_EQ(read_file(path), once);
  // The stale alias line from the first contents is gone, and set ask stays first.
  EXPECT_EQ(once, "set ask\n" + markers + block);
}

TEST(MailrcWriter, LongUserLinesSurviveWhole) {
  // A line far longer than any read buffer, with "alias " where a piece of it
  // would start if it were read in pieces of 2,047 characters.
  std::string long_line(2047, 'x');
  // The text after "# " is 2,047 x's, then "alias ...", then 3,000 y's, so the alias word starts a
  // second 2,047-character piece.
  long_line += "alias notme@example.org";
  long_line += std::string(3000, 'y');
  TempDir dir("mivo-mailrc");
  const std::string path = dir.file("mailrc");
  write_file(path, "# " + long_line + "\n");
  // An empty alias list still writes the markers and a block of just the clear and end lines.
  ASSERT_TRUE(write_mailrc_file(path, {}).ok);
  EXPECT_EQ(read_file(path), "# " + long_line + "\n" + markers +
                                 "#-clearaliases\n# end postrack defaults from prop sheet\n");
}

// Writes fail once a file would pass limit bytes (the process's file size limit).
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that passing the limit makes the write fail with an error instead of
  // ending the test process; only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  // Puts back the old limit and then the old signal handler, so later tests write without a cap.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  // The handler in force before, restored by the destructor.
  sighandler_t old_handler_;
};

TEST(MailrcWriter, AFailedWriteLeavesTheOldFile) {
  TempDir dir("mivo-mailrc");
  const std::string path = dir.file("mailrc");
  const std::string old = "set ask\n#-clearaliases\nalias keep me@example.org\n# end postrack defaults from prop sheet\n";
  write_file(path, old);
  MailrcWriteResult result;
  {
    // The new contents are longer than the old ones: their write fails part way.
    FileSizeLimit limit(old.size() + 10);
    result = write_mailrc_file(path, two_aliases);
  }
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Error writing temporary file");
  EXPECT_EQ(read_file(path), old);
  // Neither a temporary file nor a backup is left after the failed write.
  EXPECT_TRUE(stray_files(dir, {"mailrc"}).empty());
  // Nothing stuck: the next Apply works.
  EXPECT_TRUE(write_mailrc_file(path, two_aliases).ok);
  EXPECT_EQ(read_file(path), "set ask\n" + markers + block);
}

TEST(MailrcWriter, AFailedBackupLeavesTheOldFile) {
  TempDir dir("mivo-mailrc");
  const std::string path = dir.file("mailrc");
  write_file(path, "set ask\n");
  // A directory where the backup goes: it cannot be replaced by a file.
  ASSERT_EQ(::mkdir((path + ".bak").c_str(), 0700), 0);
  write_file(path + ".bak/inside", "x");
  const MailrcWriteResult result = write_mailrc_file(path, two_aliases);
  EXPECT_FALSE(result.ok);
  // The message carries the full path of the mailrc, not that of its backup.
  EXPECT_EQ(result.message, "Unable to backup " + path);
  EXPECT_EQ(read_file(path), "set ask\n");
  // The directory standing at mailrc.bak stays, and nothing else is added beside it.
  EXPECT_TRUE(stray_files(dir, {"mailrc", "mailrc.bak"}).empty());
}

TEST(MailrcWriter, MissingDirectoryCannotBeCreated) {
  TempDir dir("mivo-mailrc");
  // Three missing folder levels: the writer does not make them and reports the path it could not
  // create.
  const std::string path = dir.file("no/such/dir/mailrc");
  const MailrcWriteResult result = write_mailrc_file(path, two_aliases);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Unable to create " + path);
}

TEST(MailrcWriter, UnreadableMailrcSaysWhy) {
  TempDir dir("mivo-mailrc");
  const std::string path = dir.file("mailrc");
  // A directory where the mailrc should be: reading it fails with EISDIR, and the message is the
  // path, a colon and the system's text for that error.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  const MailrcWriteResult result = write_mailrc_file(path, two_aliases);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, path + ": " + std::strerror(EISDIR));
}

TEST(MailrcWriter, CopyFileChecksItsSteps) {
  TempDir dir("mivo-mailrc");
  std::string message;
  // A missing source gives -1 and a message naming the source.
  EXPECT_EQ(copy_file(dir.file("none").c_str(), dir.file("to").c_str(), &message), -1);
  EXPECT_EQ(message, "Cannot open " + dir.file("none"));
  // Five bytes with a NUL inside and no line end at the close: the copy must be byte for byte, not
  // line by line.
  write_file(dir.file("from"), std::string("a\0b\nc", 5));
  EXPECT_EQ(copy_file(dir.file("from").c_str(), dir.file("to").c_str(), &message), 0);
  EXPECT_EQ(read_file(dir.file("to")), std::string("a\0b\nc", 5));
  // A link at the destination is replaced, never written through.
  write_file(dir.file("target"), "untouched");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(copy_file(dir.file("from").c_str(), dir.file("link").c_str(), &message), 0);
  // The link's target keeps its text, so the copy went to a new file at the link's name.
  EXPECT_EQ(read_file(dir.file("target")), "untouched");
  EXPECT_EQ(read_file(dir.file("link")), std::string("a\0b\nc", 5));
}

TEST(MailrcWriter, AliasNamesWithWhiteSpaceOrControlsAreRefused) {
  // Dots, dashes, underscores and "@" are all accepted in a name.
  for (const char* good : {"friends", "a.b-c_d", "x@y"}) EXPECT_TRUE(alias_name_writable(good)) << good;
  // Refused: the empty name, blanks, tabs, either line end, DEL and other control bytes.
  for (const char* bad : {"", "a b", "a\tb", "a\nb", "a\rb", "a\x7f", "\x01x"})
    EXPECT_FALSE(alias_name_writable(bad)) << bad;
}

}  // namespace
