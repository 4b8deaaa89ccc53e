/*
 * Tests IniFile, an in-memory settings document that keeps every original line so untouched text
 * round-trips exactly. It also tests the profile functions that load, change and save a file in a
 * single call. Section and key lookups ignore case unless IniKeyMatch::exact is given. A change
 * rewrites only its own line, a new key goes after the last key of its section, and a new section
 * goes at the end of the file. Saving writes a temporary beside the target and renames it, through
 * a replaceable write function that lets tests fake a full disk or count write calls.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::TempDir;
using mivo_test::write_file;

// A file as users and other programs leave it: comments, blank lines, keys
// before any section, sections the program never reads, odd spacing.
const char* const kSample =
    "; settings of the mail client\n"
    "stray=before any section\n"
    "[init]\n"
    "MailServer=imap.example.org\n"
    "  Interval = 120\n"
    "# hand-made note\n"
    "IncludedText=> \n"
    "\n"
    "[Recent File List]\n"
    "File1=c:\\mail\\a.mbx\n"
    "[CACHE]\n"
    "{imap.example.org}INBOX=CACHE/inbox.chk\n"
    "=no key\n"
    "junk line without equals\n";

// Parsing and printing back with no change must give kSample exactly: comments, the stray key
// before any section, odd spacing, an empty key and a line without "=" all survive.
TEST(IniFile, UnchangedDocumentRoundTripsByteForByte) {
  IniFile ini;
  ini.parse(kSample);
  EXPECT_EQ(ini.text(), kSample);
  // And through the disk.
  TempDir dir;
  // The file does not exist yet, and the saved bytes equal text().
  ASSERT_TRUE(ini.save(dir.file("MIVO4.INI")));
  EXPECT_EQ(read_file(dir.file("MIVO4.INI")), kSample);
}

TEST(IniFile, LooksUpSectionsAndKeysWithoutCase) {
  IniFile ini;
  ini.parse(kSample);
  EXPECT_EQ(ini.get_string("INIT", "mailserver", "x"), "imap.example.org");
  EXPECT_EQ(ini.get_int("init", "INTERVAL", 0), 120);
  // The match ignores case even inside braces: "{IMAP.example.org}inbox" finds
  // "{imap.example.org}INBOX".
  EXPECT_EQ(ini.get_string("cache", "{IMAP.example.org}inbox", ""), "CACHE/inbox.chk");
  // Keys outside any section are not found under any section.
  EXPECT_EQ(ini.get_string("init", "stray", "none"), "none");
  EXPECT_EQ(ini.get_string("nosuch", "MailServer", "dflt"), "dflt");
}

TEST(IniFile, ValuesAreTrimmedAndBlanksAtTheEndsAreQuoted) {
  IniFile ini;
  ini.parse(kSample);
  // The blanks around a value are not part of it.
  EXPECT_EQ(ini.get_string("init", "IncludedText", ""), ">");
  // The key is trimmed as well, so "  Interval = 120" answers to "Interval" with value "120".
  EXPECT_EQ(ini.get_string("init", "Interval", ""), "120");
  // Values that need their blanks (or look quoted) are written quoted and read back whole.
  const char* const values[] = {"  | ", "> ", " lead", "\"quoted\"", "\"", "in side", "", "a\"b"};
  // Each value is set, then the text is parsed into a fresh document, so only the written form
  // carries the value back; on mismatch the text is printed.
  for (const char* value : values) {
    ini.set_string("init", "IncludedText", value);
    IniFile again;
    again.parse(ini.text());
    EXPECT_EQ(again.get_string("init", "IncludedText", "?"), value) << ini.text();
  }
  ini.set_string("init", "IncludedText", "> ");
  // A trailing blank is protected by double quotes, since a bare value loses its end blanks on
  // reading.
  EXPECT_NE(ini.text().find("IncludedText=\"> \"\n"), std::string::npos);
  ini.set_string("init", "IncludedText", "plain");
  // A value that needs no protection is written bare, and the quotes of the previous value go.
  EXPECT_NE(ini.text().find("IncludedText=plain\n"), std::string::npos);
}

// The settings example of the README, with padding before the line end and
// its notes on lines of their own.
TEST(IniFile, PaddedValuesAndCommentLinesReadAsTheValue) {
  IniFile ini;
  // The ";" line holds text and an "=" only inside quotes, yet keys() lists just the three real
  // keys, so comment lines never count as keys. Tabs around "300" are trimmed like spaces.
  ini.parse("[init]\n; IMAP server; \"host:port\" for another port than 143\n"
            "MailServer=imap.example.org     \n  Interval =\t300\t\nInBox=  /home/me/mbox\n");
  EXPECT_EQ(ini.get_string("init", "MailServer", ""), "imap.example.org");
  EXPECT_EQ(ini.get_int("init", "Interval", 0), 300);
  EXPECT_EQ(ini.get_string("init", "InBox", ""), "/home/me/mbox");
  EXPECT_EQ(ini.keys("init"), (std::vector<std::string>{"MailServer", "Interval", "InBox"}));
}

TEST(IniFile, ReadsCrLfLinesAndWritesLf) {
  IniFile ini;
  // The CR before each LF is dropped on reading, so text() gives LF line ends even though nothing
  // was changed.
  ini.parse("[init]\r\nMailServer=host\r\nInterval=60\r\n");
  EXPECT_EQ(ini.get_string("init", "MailServer", ""), "host");
  EXPECT_EQ(ini.get_int("init", "Interval", 0), 60);
  EXPECT_EQ(ini.text(), "[init]\nMailServer=host\nInterval=60\n");
}

TEST(IniFile, IntegerParsing) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"42", 42},          {"-1", -1},           {"+7", 7},
      {"  300", 300},      {"12abc", 12},        {"abc", 0},
      {"", 99},            {"   ", 99},          {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  // The default 99 comes back only for an empty or blank value. Other text yields its leading
  // signed digits, or 0 when there are none, and values beyond 32 bits clamp: "99999999999" gives
  // INT32_MAX.
  for (const Case& c : cases) {
    IniFile ini;
    ini.parse(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.get_int("s", "k", 99), c.expected) << "value \"" << c.value << "\"";
  }
  // A document never parsed has no sections, so the default comes back.
  IniFile none;
  EXPECT_EQ(none.get_int("s", "k", -5), -5);
}

TEST(IniFile, ChangesTouchOnlyTheirLines) {
  IniFile ini;
  ini.parse(kSample);
  ini.set_string("INIT", "mailserver", "other.example.org");  // existing: in place, spelling kept
  ini.set_int("init", "DeleteOnCopy", 0);                     // new key: end of its section
  ini.set_string("Send", "SendWidth", "500");                 // new section: end of file
  // DeleteOnCopy lands after IncludedText but before the blank line, so "end of its section" means
  // after its last key line, not after blank lines that trail it.
  const std::string expected =
      "; settings of the mail client\n"
      "stray=before any section\n"
      "[init]\n"
      "MailServer=other.example.org\n"
      "  Interval = 120\n"
      "# hand-made note\n"
      "IncludedText=> \n"
      "DeleteOnCopy=0\n"
      "\n"
      "[Recent File List]\n"
      "File1=c:\\mail\\a.mbx\n"
      "[CACHE]\n"
      "{imap.example.org}INBOX=CACHE/inbox.chk\n"
      "=no key\n"
      "junk line without equals\n"
      "[Send]\n"
      "SendWidth=500\n";
  EXPECT_EQ(ini.text(), expected);
  EXPECT_EQ(ini.get_int("init", "deleteoncopy", 1), 0);
  EXPECT_EQ(ini.get_string("send", "sendwidth", ""), "500");
}

TEST(IniFile, AValueNeverAddsLines) {
  IniFile ini;
  // Everything from the first newline on is dropped from the value, so "host" alone is written and
  // no "[evil]" section appears.
  ini.set_string("init", "MailServer", "host\n[evil]\nDebug=1");
  EXPECT_EQ(ini.text(), "[init]\nMailServer=host\n");
  EXPECT_FALSE(ini.has_section("evil"));
}

TEST(IniFile, RemoveKeyLeavesTheRest) {
  IniFile ini;
  ini.parse("[CACHE]\na=1\nb=2\nA=3\n[RECORD]\na=4\n");
  EXPECT_TRUE(ini.remove_key("cache", "a"));  // both spellings go
  EXPECT_FALSE(ini.remove_key("cache", "a"));
  // "A=3" went too, because the match ignores case, while "a" in [RECORD] stays.
  EXPECT_EQ(ini.text(), "[CACHE]\nb=2\n[RECORD]\na=4\n");
  // A key added after a removal lands in the right section.
  ini.set_string("CACHE", "c", "5");
  // The new key follows "b", now the last line of CACHE, and still comes before [RECORD].
  EXPECT_EQ(ini.text(), "[CACHE]\nb=2\nc=5\n[RECORD]\na=4\n");
}

TEST(IniFile, KeepsAMissingFinalNewlineUntilItAppends) {
  IniFile ini;
  ini.parse("[init]\nA=1");
  EXPECT_EQ(ini.text(), "[init]\nA=1");
  ini.set_string("init", "A", "2");
  // An in-place change keeps the missing final newline.
  EXPECT_EQ(ini.text(), "[init]\nA=2");
  ini.set_string("init", "B", "3");
  // Appending first ends the old last line, and the new line gets its own newline.
  EXPECT_EQ(ini.text(), "[init]\nA=2\nB=3\n");
}

TEST(IniFile, KeysListsASectionInFileOrder) {
  IniFile ini;
  ini.parse("[CACHE]\n; note\nbox1=f1\nBox2=f2\nBOX1=dup\n[other]\nx=1\n");
  // The comment line is skipped, and "BOX1" is left out as a repeat of "box1" without case; the
  // first spelling is the one listed.
  EXPECT_EQ(ini.keys("cache"), (std::vector<std::string>{"box1", "Box2"}));
  EXPECT_TRUE(ini.keys("none").empty());
}

// Keys that differ in case only are kept apart where the match is exact.
TEST(IniFile, ExactKeysKeepSpellingsApart) {
  IniFile ini;
  ini.parse("[CACHE]\nWork=upper\nwork=lower\nwork=again\n");
  // The exact match skips "Work" and takes the first line spelled "work".
  EXPECT_EQ(ini.get_string("cache", "work", "none", IniKeyMatch::exact), "lower");
  EXPECT_EQ(ini.get_string("CACHE", "WORK", "none", IniKeyMatch::exact), "none");
  // Without exact, the first line that matches in any case wins, which is "Work".
  EXPECT_EQ(ini.get_string("CACHE", "WORK", "none"), "upper");
  EXPECT_TRUE(ini.has_key("CACHE", "Work", IniKeyMatch::exact));
  EXPECT_FALSE(ini.has_key("CACHE", "WORK", IniKeyMatch::exact));
  // Each exact spelling is listed once, even though "work" occurs twice.
  EXPECT_EQ(ini.keys("CACHE", IniKeyMatch::exact), (std::vector<std::string>{"Work", "work"}));
  // Only the first exact "work" line changes; "WORK" has no exact match, so it is appended at the
  // end of the section.
  ini.set_string("CACHE", "work", "changed", IniKeyMatch::exact);
  ini.set_string("CACHE", "WORK", "new", IniKeyMatch::exact);
  EXPECT_EQ(ini.text(), "[CACHE]\nWork=upper\nwork=changed\nwork=again\nWORK=new\n");
  // Both "work" lines go, while "Work" and "WORK" stay.
  EXPECT_TRUE(ini.remove_key("CACHE", "work", IniKeyMatch::exact));
  EXPECT_EQ(ini.text(), "[CACHE]\nWork=upper\nWORK=new\n");
  EXPECT_FALSE(ini.remove_key("CACHE", "work", IniKeyMatch::exact));
}

TEST(IniFile, MissingFileLoadsEmptyAndSaveMakesPrivateFile) {
  TempDir dir;
  const std::string path = dir.file("config/mivo/MIVO4.INI");
  IniFile ini;
  // A missing file loads as an empty document and returns true, unlike the unreadable paths in the
  // next tests.
  EXPECT_TRUE(ini.load(path));
  EXPECT_EQ(ini.text(), "");
  ini.set_string("init", "Username", "me");
  // Save creates the missing "config/mivo" directories with mode 0700 and the file with 0600.
  ASSERT_TRUE(ini.save(path));
  EXPECT_EQ(fs_stat(path).mode & 0777, 0600u);
  EXPECT_EQ(fs_stat(dir.file("config/mivo")).mode & 0777, 0700u);
  EXPECT_EQ(read_file(path), "[init]\nUsername=me\n");
}

TEST(IniFile, UnreadablePathIsNotTakenForEmpty) {
  TempDir dir;
  // Something that is not a readable file where the settings file belongs.
  const std::string path = dir.file("MIVO4.INI");
  // A directory stands where the file belongs.
  ASSERT_TRUE(fs_mkdir(path, 0700));
  IniFile ini;
  EXPECT_FALSE(ini.load(path));
  // The profile write refuses too, instead of taking the path for empty and writing one key, and
  // the directory survives.
  EXPECT_FALSE(ini_write_profile_string(path, "init", "Debug", "0"));
  EXPECT_TRUE(fs_is_directory(path));

  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ini.load(fifo));  // and does not wait for a writer
}

TEST(IniFile, UnreadableFileIsNotReplacedByOneKey) {
  // Root bypasses permission bits, so the mode-0 file would load and the test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  write_file(path, "[init]\nMailServer=keep\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  IniFile ini;
  EXPECT_FALSE(ini.load(path));
  // Since the old content cannot be read, the write refuses instead of replacing the file with one
  // holding only Debug; the original bytes are checked after access returns.
  EXPECT_FALSE(ini_write_profile_string(path, "init", "Debug", "0"));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(read_file(path), "[init]\nMailServer=keep\n");
}

TEST(IniFile, OversizedFileIsRefused) {
  TempDir dir;
  const std::string path = dir.file("big.ini");
  // One byte over IniFile::file_max.
  write_file(path, std::string(IniFile::file_max + 1, 'x'));
  IniFile ini;
  EXPECT_FALSE(ini.load(path));
}

// Writes half of what it is given, then fails as a full disk would.
ssize_t write_half_then_fail(int fd, const void* data, size_t size) {
  // The static flag makes calls alternate: the first call with more than one byte writes half of
  // it, and the next one fails with ENOSPC and resets the flag, so a later save starts the pattern
  // over.
  static bool failed_once = false;
  if (!failed_once && size > 1) {
    failed_once = true;
    return ::write(fd, data, size / 2);
  }
  failed_once = false;
  errno = ENOSPC;
  return -1;
}

TEST(IniFile, FailedSaveLeavesTheOldFileWholeAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  write_file(path, kSample);
  IniFile ini;
  ASSERT_TRUE(ini.load(path));
  // The document is changed, so the save has new content to write instead of being skipped as
  // unchanged.
  ini.set_string("init", "MailServer", std::string(5000, 'n'));
  ini_set_write_function(write_half_then_fail);
  const bool saved = ini.save(path);
  // The normal writer is restored before any ASSERT can return early, so the fake never leaks into
  // later tests.
  ini_set_write_function(nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(read_file(path), kSample);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_list_directory(dir.path(), &entries));
  // Only MIVO4.INI remains: the half-written temporary was removed. The failure message names the
  // extra entry.
  ASSERT_EQ(entries.size(), 1u) << "left behind: " << entries.back().name;
  // The next save succeeds and gives the new file whole.
  ASSERT_TRUE(ini.save(path));
  EXPECT_EQ(read_file(path), ini.text());
}

TEST(IniFile, ProfileFunctionsWriteThroughAndKeepOtherWriters) {
  TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  // The file does not exist yet, so the default 300 comes back.
  EXPECT_EQ(ini_read_profile_int(path, "init", "Interval", 300), 300);
  ASSERT_TRUE(ini_write_profile_int(path, "init", "Interval", 60));
  ASSERT_TRUE(ini_write_profile_string(path, "CACHE", "INBOX", "CACHE/1.chk"));
  // Each write starts from the file, so the first value is still there.
  EXPECT_EQ(ini_read_profile_int(path, "INIT", "interval", 0), 60);
  EXPECT_EQ(ini_read_profile_string(path, "cache", "inbox", ""), "CACHE/1.chk");
  ASSERT_TRUE(ini_delete_profile_key(path, "CACHE", "INBOX"));
  EXPECT_EQ(ini_read_profile_string(path, "CACHE", "INBOX", "gone"), "gone");
  // The CACHE header stays in the file after its only key is deleted.
  EXPECT_EQ(read_file(path), "[init]\nInterval=60\n[CACHE]\n");
}

// Counts the writes of the saver.
int g_writes = 0;
// Passes every call through to ::write and only counts them.
ssize_t counting_write(int fd, const void* data, size_t size) {
  ++g_writes;
  return ::write(fd, data, size);
}

TEST(IniFile, AnUnchangedDocumentIsNotWrittenAgain) {
  TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  write_file(path, kSample);
  IniFile ini;
  ASSERT_TRUE(ini.load(path));
  g_writes = 0;
  ini_set_write_function(counting_write);
  // Saving an unchanged document to the path it came from performs no write call.
  EXPECT_TRUE(ini.save(path));
  // Writing the value already stored also writes nothing.
  EXPECT_TRUE(ini_write_profile_string(path, "init", "MailServer", "imap.example.org"));
  EXPECT_EQ(g_writes, 0);
  EXPECT_TRUE(ini_write_profile_string(path, "init", "MailServer", "other.example.org"));
  ini_set_write_function(nullptr);
  // The one real change costs a single write call for this small document.
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(ini_read_profile_string(path, "init", "MailServer", ""), "other.example.org");
  // Another path is written even when nothing changed.
  EXPECT_TRUE(ini.save(dir.file("copy.INI")));
  EXPECT_EQ(read_file(dir.file("copy.INI")), kSample);
}

TEST(IniFile, ASymlinkedFileIsWrittenAtItsTarget) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("dotfiles").c_str(), 0700), 0);
  const std::string target = dir.file("dotfiles/mivo.ini");
  write_file(target, kSample);
  ASSERT_EQ(::mkdir(dir.file("config").c_str(), 0700), 0);
  const std::string path = dir.file("config/MIVO4.INI");
  // A relative link, as a dotfiles manager makes it.
  ASSERT_EQ(::symlink("../dotfiles/mivo.ini", path.c_str()), 0);
  // The write goes through the relative link.
  ASSERT_TRUE(ini_write_profile_int(path, "init", "Interval", 60));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // The link is still a link afterwards, and the new value sits in the target file.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ini_read_profile_int(target, "init", "Interval", 0), 60);
  // No temporary left beside the link or beside the target.
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_list_directory(dir.file("config"), &entries));
  EXPECT_EQ(entries.size(), 1u);
  ASSERT_TRUE(fs_list_directory(dir.file("dotfiles"), &entries));
  EXPECT_EQ(entries.size(), 1u);
}

TEST(IniFile, TemporariesOfKilledWritersGoAtTheNextSave) {
  TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  write_file(path, kSample);
  // Left by writers killed before their rename; files of other names stay.
  for (const char* name : {"MIVO4.INI.new.a1B2c3", "MIVO4.INI.new.ZZZZZZ", "MIVO4.INI.bak", "MIVO4.INI.new.keep-me"})
    write_file(dir.file(name), "half");
  // One that a live writer still holds is not touched.
  const std::string live = dir.file("MIVO4.INI.new.live00");
  write_file(live, "being written");
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // An exclusive flock marks this temporary as held by a live writer.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_TRUE(ini_write_profile_int(path, "init", "Interval", 60));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_list_directory(dir.path(), &entries));
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // Only the unlocked ".new." files with six letters or digits went; the locked temporary, ".bak"
  // and ".new.keep-me" stay.
  EXPECT_EQ(names, (std::vector<std::string>{"MIVO4.INI", "MIVO4.INI.bak", "MIVO4.INI.new.keep-me",
                                             "MIVO4.INI.new.live00"}));
  ::close(held);
}

}  // namespace
