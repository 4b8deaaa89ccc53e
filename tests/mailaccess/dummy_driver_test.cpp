// The dummy driver on real directories: listing to the scan depth, creating,
// deleting and renaming mailbox files and directories, empty files as
// mailboxes without messages, appends, and the operations that cannot happen.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mailaccess/os/os.h"
#include "platform/files.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/support/fake_driver.h"

namespace {

using mivo_test::foreign_message;
using mivo_test::read_file;
using mivo_test::write_file;

using Listed = std::vector<std::pair<std::string, long>>;  // name, attributes

// Helpers over LocalMailboxTest. make_dir makes nested directories at path(name). list runs
// dummy_list and collects the folder callbacks. sorted lets tests compare listings without relying
// on the order of entries.
class DummyDriver : public mivo_test::LocalMailboxTest {
 protected:
  // fs_mkdir_all makes every missing level, so "mail/sub" also creates mail. On failure, the name
  // is added to the message.
  void make_dir(const std::string& name) { ASSERT_TRUE(fs_mkdir_all(path(name), 0700)) << name; }

  // What a listing reported through mm_folder, in order; INBOX keeps no delimiter.
  Listed list(const char* ref, const char* pattern) {
    // Keeps folder callbacks from earlier listings out of this result.
    callbacks.clear();
    dummy_list(nullptr, ref, pattern);
    Listed out;
    for (const auto& e : callbacks.of("folder")) {
      // INBOX comes with delimiter 0 and every other name with '/'.
      EXPECT_EQ(e.delimiter, e.text == "INBOX" ? 0 : '/') << e.text;
      // In these tests, files come with 1 and directories with 2.
      out.emplace_back(e.text, e.extra);
    }
    return out;
  }
  // Takes the listing by value and orders it by name, then by attribute.
  static Listed sorted(Listed l) {
    std::sort(l.begin(), l.end());
    return l;
  }
};

TEST_F(DummyDriver, PercentListsFilesAndDirectoriesWithOddNamesSkipsDotNamesAndEndsWithInbox) {
  // Names with spaces, wildcard characters, a quote, a tab, high bytes and a leading '#'.
  const char* odd[] = {"box", "two words", "50% off", "star*name", "quote\"d", "tab\there", "caf\xc3\xa9", "#hash"};
  for (const char* name : odd) write_file(path(name), "");
  write_file(path(".hidden"), "");
  make_dir("folder");
  write_file(path("folder/inner"), "");
  make_dir(".config");

  // INBOX is listed even though no INBOX file was made.
  Listed listed = list(nullptr, "%");
  ASSERT_FALSE(listed.empty());
  // INBOX always comes last, listed as a file.
  EXPECT_EQ(listed.back(), (std::pair<std::string, long>{"INBOX", 1}));
  // Removed so the rest can be compared without regard to order.
  listed.pop_back();
  Listed expected;
  for (const char* name : odd) expected.emplace_back(name, 1);
  // '%' does not descend, so folder/inner is not listed.
  expected.emplace_back("folder", 2);
  EXPECT_EQ(sorted(listed), sorted(expected));

  // Every listed file opens by the name it was listed under, here as an empty
  // mailbox; a name beginning with "#" stands for a namespace, not a file.
  for (const char* name : odd) {
    if (*name == '#') continue;
    // The name goes to the driver exactly as it was listed.
    MAIL_STREAM* stream = mail_open(nullptr, name, 0, nullptr);
    ASSERT_NE(stream, nullptr) << name;
    EXPECT_EQ(stream->nmsgs, 0u);
    close(stream);
  }
}

TEST_F(DummyDriver, ADirectoryListsItselfAndItsEntriesEvenWhenEmpty) {
  make_dir("mail/sub");
  write_file(path("mail/inbox2"), "");
  make_dir("empty");
  // The reference "mail/" with "%" lists the directory itself, with its slash, followed by its
  // entries.
  EXPECT_EQ(sorted(list("mail/", "%")), sorted({{"mail/", 2}, {"mail/inbox2", 1}, {"mail/sub", 2}}));
  // An empty directory still lists itself.
  EXPECT_EQ(list(nullptr, "empty/%"), (Listed{{"empty/", 2}}));
  // A missing directory lists nothing and is not an error.
  EXPECT_EQ(list(nullptr, "missing/%"), Listed{});
  // A pattern without wildcards names one entry; a name that is not there gives nothing.
  EXPECT_EQ(list(nullptr, "mail/inbox2"), (Listed{{"mail/inbox2", 1}}));
  EXPECT_EQ(list(nullptr, "mail/nothing"), Listed{});
}

TEST_F(DummyDriver, StarDescendsToTheDirectoryScanDepth) {
  // a/b/c/d/e/f/g with a mailbox file m at every level.
  std::string dir;
  write_file(path("m"), "");
  // Builds seven nested directories a to g, each holding a file m.
  for (char level = 'a'; level <= 'g'; ++level) {
    dir += std::string(1, level) + "/";
    make_dir(dir);
    write_file(path(dir + "m"), "");
  }
  // Down to depth d, directories at indexes 0 to d are listed, but the file m in the deepest
  // listed one is not. For d = 0 the result is m, a and INBOX.
  auto expected_to = [](int depth) {
    Listed out{{"m", 1}};
    std::string name;
    for (int i = 0; i <= depth; ++i) {
      name += std::string(1, char('a' + i));
      out.emplace_back(name, 2);
      if (i < depth) out.emplace_back(name + "/m", 1);
      name += "/";
    }
    out.emplace_back("INBOX", 1);
    return sorted(out);
  };
  // Five levels below the program directory at the initial setting.
  EXPECT_EQ(sorted(list(nullptr, "*")), expected_to(5));
  // The depth setting takes effect on the next listing.
  mail_setting(nullptr, OS_SET_DIRECTORY_DEPTH, mail_setting_number(2));
  EXPECT_EQ(sorted(list(nullptr, "*")), expected_to(2));
  mail_setting(nullptr, OS_SET_DIRECTORY_DEPTH, mail_setting_number(0));
  EXPECT_EQ(sorted(list(nullptr, "*")), expected_to(0));
}

TEST_F(DummyDriver, ReferencesMergeWithPatterns) {
  const struct {
    const char* ref;
    const char* pattern;
    bool ok;
    // The expected merged name, checked only when the merge succeeds.
    const char* merged;
  } cases[] = {
      {nullptr, "%", true, "%"},
      {"", "mail/%", true, "mail/%"},
      {"mail/", "%", true, "mail/%"},
      {"mail/old/", "/abs/%", true, "/abs/%"},
      {"mail/", "~/x", true, "~/x"},
      {"#ftp/pub/x", "/y", true, "#ftp/y"},
      {"#ftp/pub/", "z", true, "#ftp/pub/z"},
      {"#ftp/", "x", true, "#ftp/x"},
      {"#news.", "x", false, ""},
      {"{host}", "%", false, ""},
      {nullptr, "{host}INBOX", false, ""},
      {nullptr, "#ftp/pub", true, "#ftp/pub"},
      {nullptr, "#mh/x", false, ""},
  };
  for (const auto& c : cases) {
    std::string merged;
    // A null reference is printed as "-".
    EXPECT_EQ(dummy_canonical_name(c.ref, c.pattern, &merged), c.ok) << (c.ref ? c.ref : "-") << " " << c.pattern;
    if (c.ok) {
      EXPECT_EQ(merged, c.merged);
    }
  }
}

TEST_F(DummyDriver, CreateMakesMissingParentsAndRefusesAnExistingNode) {
  // Creating mail/old/box makes both parent directories first.
  ASSERT_EQ(dummy_create(nullptr, "mail/old/box"), 1);
  EXPECT_TRUE(fs_is_directory(path("mail")));
  EXPECT_TRUE(fs_is_directory(path("mail/old")));
  FileStatus box = fs_stat(path("mail/old/box"));
  EXPECT_TRUE(box.is_regular);
  EXPECT_EQ(box.size, 0);
  // The mask drops the file-type bits, leaving the permission bits.
  EXPECT_EQ(box.mode & 0777, 0600u);

  // The report carries the full path and the system's error text.
  EXPECT_EQ(dummy_create(nullptr, "mail/old/box"), 0);
  EXPECT_TRUE(callbacks.reported("Can't create mailbox node " + path("mail/old/box") + ": File exists", MM_ERROR));

  // A trailing slash makes a directory instead of a file.
  ASSERT_EQ(dummy_create(nullptr, "folders/deep/"), 1);
  EXPECT_TRUE(fs_is_directory(path("folders/deep")));
  // A parent that is a file cannot hold a mailbox.
  EXPECT_EQ(dummy_create(nullptr, "mail/old/box/inner"), 0);
  EXPECT_TRUE(callbacks.reported("Can't create mailbox node " + path("mail/old/box/inner") + ": Not a directory"));
}

TEST_F(DummyDriver, DeleteRemovesFilesAndEmptyDirectoriesAndReportsFailures) {
  write_file(path("gone"), foreign_message(1));
  make_dir("dir");
  make_dir("full/inner");
  EXPECT_EQ(dummy_delete(nullptr, "gone"), 1);
  EXPECT_FALSE(fs_exists(path("gone")));
  // A trailing slash names the directory to delete.
  EXPECT_EQ(dummy_delete(nullptr, "dir/"), 1);
  EXPECT_FALSE(fs_exists(path("dir")));
  EXPECT_EQ(dummy_delete(nullptr, "full"), 0);
  // Delete reports the name as given, where create reports the full path.
  EXPECT_TRUE(callbacks.reported("Can't delete mailbox full: Directory not empty", MM_ERROR));
  EXPECT_TRUE(fs_is_directory(path("full/inner")));
  // A missing name is an error, not a silent success.
  EXPECT_EQ(dummy_delete(nullptr, "never"), 0);
  EXPECT_TRUE(callbacks.reported("Can't delete mailbox never: No such file or directory", MM_ERROR));
}

TEST_F(DummyDriver, RenameMakesTheNewParentAndKeepsTheContents) {
  write_file(path("box"), foreign_message(1));
  // The missing archive/2026 directories are made first.
  ASSERT_EQ(dummy_rename(nullptr, "box", "archive/2026/box"), 1);
  EXPECT_FALSE(fs_exists(path("box")));
  EXPECT_EQ(read_file(path("archive/2026/box")), foreign_message(1));
  // Renaming a directory moves everything in it.
  ASSERT_EQ(dummy_rename(nullptr, "archive/2026/", "old"), 1);
  EXPECT_EQ(read_file(path("old/box")), foreign_message(1));
  // When the source is missing, the rename fails and nothing is made under the new name.
  EXPECT_EQ(dummy_rename(nullptr, "nothing", "other"), 0);
  EXPECT_TRUE(callbacks.reported("Can't rename mailbox nothing to other: No such file or directory", MM_ERROR));
  EXPECT_FALSE(fs_exists(path("other")));
}

TEST_F(DummyDriver, AcceptsOnlyLocalNamesThatExist) {
  write_file(path("box"), "");
  make_dir("dir");
  // An absolute path to an existing file.
  EXPECT_EQ(dummy_accepts(path("box").c_str()), &dummy_driver);
  EXPECT_EQ(dummy_accepts("dir"), &dummy_driver);
  EXPECT_EQ(dummy_accepts("box"), &dummy_driver);  // under the program directory
  EXPECT_EQ(dummy_accepts("missing"), nullptr);
  // An empty name, a name in braces and a name starting with '#' are all refused.
  EXPECT_EQ(dummy_accepts(""), nullptr);
  EXPECT_EQ(dummy_accepts("{host}box"), nullptr);
  EXPECT_EQ(dummy_accepts("#box"), nullptr);
}

// Without the Berkeley-format driver in the way (it takes empty files itself),
// the dummy driver's own streams.
class DummyStreams : public DummyDriver {
 protected:
  // The driver is switched off by name, for each DummyStreams test, and switched back on by the
  // destructor so later tests have it. mail_setting takes a non-const char*.
  DummyStreams() { mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("tavrino")); }
  ~DummyStreams() override { mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("tavrino")); }
};

TEST_F(DummyStreams, AnEmptyFileIsAnEmptyMailboxUntilItGainsAMessage) {
  write_file(path("new"), "");
  // Opens through the fixture with the Berkeley driver disabled.
  MAIL_STREAM* stream = open("new");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->driver, &dummy_driver);
  EXPECT_EQ(stream->nmsgs, 0u);
  // Exactly one message-count callback is made, with the value 0.
  ASSERT_EQ(callbacks.count("msgcount"), 1u);
  EXPECT_EQ(callbacks.of("msgcount")[0].value, 0);
  EXPECT_EQ(read_file(path("new")), "");  // opening writes nothing

  // While it stays empty a ping keeps the stream as it is.
  EXPECT_EQ(stream->driver->ping(stream), 1);
  EXPECT_EQ(stream->driver, &dummy_driver);

  // Once the file holds a message, the next ping re-opens it as a Berkeley mailbox.
  mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("tavrino"));
  write_file(path("new"), foreign_message(1));
  EXPECT_EQ(stream->driver->ping(stream), 1);
  // The same stream pointer now belongs to the Berkeley driver.
  EXPECT_EQ(stream->driver, &berkeley_driver);
  EXPECT_EQ(stream->nmsgs, 1u);
  close(stream);
}

// A ping whose re-open in the file's new format fails leaves the caller's
// stream as it was (a dummy stream), never freed under the caller.
TEST_F(DummyStreams, APingWhoseReopenFailsKeepsTheCallersStream) {
  write_file(path("grows"), "");
  MAIL_STREAM* stream = open("grows");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->driver, &dummy_driver);
  // A driver that takes the file from now on but cannot open it, ahead of the dummy driver.
  mivo_test::FakeDriver fake("fakelocal", DR_LOCAL);
  fake.accept_names = {path("grows")};
  fake.open_fails = true;
  // After the reset, the fake and then the dummy driver are the only ones registered, in that
  // order.
  mail_library_reset();
  mail_register_driver(&fake.table);
  mail_register_driver(&dummy_driver);
  // The failed reopen makes the ping return 0, and the stream keeps its driver and its mailbox
  // name.
  EXPECT_EQ(dummy_ping(stream), 0);
  EXPECT_EQ(stream->driver, &dummy_driver);
  EXPECT_EQ(std::string(stream->mailbox), path("grows"));
  EXPECT_EQ(fake.count("open"), 2u);  // the prototype, then the open that failed
  // And when it can be opened, the caller's stream is the opened one.
  fake.open_fails = false;
  fake.open_messages = 3;
  // Now the reopen succeeds, and the caller's stream takes the fake's driver and its three
  // messages.
  EXPECT_EQ(dummy_ping(stream), 1);
  EXPECT_EQ(stream->driver, &fake.table);
  EXPECT_EQ(stream->nmsgs, 3u);
  close(stream);
  // The fake is a local that is freed when the test ends, so it is taken out of the library first.
  mail_library_reset();
}

TEST_F(DummyStreams, AFileOfUnknownFormatDoesNotOpen) {
  write_file(path("notes"), "just some text\n");
  // Text in no known format does not open, and the report names the file.
  EXPECT_EQ(open("notes"), nullptr);
  EXPECT_TRUE(callbacks.reported(path("notes") + " (file " + path("notes") + ") is not in valid mailbox format",
                                 MM_ERROR));

  // Unless silent, and then nothing is reported.
  callbacks.clear();
  EXPECT_EQ(open("notes", OP_SILENT), nullptr);
  EXPECT_TRUE(callbacks.reports().empty());
}

TEST_F(DummyStreams, OpenOfAMissingInboxIsAnEmptyMailbox) {
  // A stream built by hand, already bound to the dummy driver.
  MAIL_STREAM s{};
  s.driver = &dummy_driver;
  s.mailbox = text_copy("INBOX");
  // INBOX opens as an empty mailbox even though no file exists, with no report and one message
  // count.
  EXPECT_EQ(dummy_open(&s), &s);
  EXPECT_TRUE(callbacks.reports().empty());
  EXPECT_EQ(callbacks.count("msgcount"), 1u);
  // Frees the old name before replacing it.
  os_free(&s.mailbox);
  s.mailbox = text_copy(path("missing").c_str());
  // Any other missing name fails, and the error names the path.
  EXPECT_EQ(dummy_open(&s), nullptr);
  EXPECT_TRUE(callbacks.reported("No such file or directory: " + path("missing"), MM_ERROR));
  os_free(&s.mailbox);
}

TEST_F(DummyDriver, AppendGoesToTheBerkeleyDriverOnlyForEmptyFilesAndInbox) {
  std::string message = "Subject: hello\r\n\r\nbody\r\n";
  TEXT_SOURCE source;
  // The source reads message's bytes, so message must last as long as the source is used.
  mail_text_source_init(&source, message.data(), uint32_t(message.size()));

  // Appending to a missing file makes a notice asking the caller to create the mailbox, and no
  // file is made.
  EXPECT_EQ(dummy_append(nullptr, path("missing").c_str(), nullptr, nullptr, &source), 0);
  EXPECT_EQ(callbacks.of("notice").at(0).text, "[TRYCREATE] Must create mailbox before append");
  EXPECT_FALSE(fs_exists(path("missing")));

  write_file(path("notes"), "just some text\n");
  // A file in an unknown format is refused and left as it was.
  EXPECT_EQ(dummy_append(nullptr, path("notes").c_str(), nullptr, nullptr, &source), 0);
  EXPECT_TRUE(callbacks.reported("Indeterminate mailbox format: " + path("notes"), MM_ERROR));
  EXPECT_EQ(read_file(path("notes")), "just some text\n");

  write_file(path("empty"), "");
  // An empty file takes the message together with its flags.
  ASSERT_EQ(dummy_append(nullptr, path("empty").c_str(), "(\\Seen)", nullptr, &source), 1);
  // Under DummyDriver the Berkeley driver is enabled, so this opens the appended mailbox in
  // Berkeley format.
  MAIL_STREAM* stream = open("empty");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, 1u);
  EXPECT_EQ(elt_get(mail_elt(stream, 1), ELT_SEEN), 1u);
  uint32_t length = 0;
  // Only the body after the blank line is returned.
  EXPECT_EQ(std::string(berkeley_fetchtext(stream, 1, &length, BERKELEY_FT_PEEK)), "body\r\n");
  close(stream);
}

TEST_F(DummyDriver, ExtensionDefaultsAnswerAsTheOtherTablesNeed) {
  // The defaults answer as success, or with null, without needing a stream.
  EXPECT_EQ(dummy_echo(nullptr), 1);
  EXPECT_EQ(dummy_version(nullptr), 1);
  EXPECT_EQ(dummy_validchecksum(nullptr, 1, 2), 1);
  EXPECT_EQ(dummy_uidsync(nullptr, "1:*"), 1);
  EXPECT_EQ(dummy_isimap4(nullptr), 1);
  EXPECT_EQ(dummy_fromsender(nullptr, 1), nullptr);
  SHORT_INFO info{};
  dummy_fetchinfo(nullptr, 1, &info, 0);
  EXPECT_EQ(info.date, nullptr);
  // These slots stay empty in the dummy driver's table.
  EXPECT_EQ(dummy_driver.isimap4, nullptr);
  EXPECT_EQ(dummy_driver.status, nullptr);
  EXPECT_EQ(dummy_driver.subscribe, nullptr);
  EXPECT_EQ(dummy_driver.unsubscribe, nullptr);
  EXPECT_EQ(dummy_driver.flags, 0x206u);
  // The Berkeley table uses the dummy driver's isimap4 and uidsync functions.
  EXPECT_EQ(berkeley_driver.isimap4, dummy_isimap4);
  EXPECT_EQ(berkeley_driver.uidsync, dummy_uidsync);
}

using DummyDriverDeathTest = DummyDriver;

TEST_F(DummyDriverDeathTest, MessageOperationsEndTheProgram) {
  // A zeroed stream is enough, since each call ends the program before it uses it.
  MAIL_STREAM s{};
  EXPECT_DEATH(dummy_driver.fetchfast(&s, "1", 0), "Impossible dummy_fetchfast");
  EXPECT_DEATH(dummy_driver.fetchflags(&s, "1", 0), "Impossible dummy_fetchflags");
  EXPECT_DEATH(dummy_driver.fetchstructure(&s, 1, nullptr, 0), "Impossible dummy_fetchstructure");
  EXPECT_DEATH(dummy_driver.fetchheader(&s, 1, nullptr, nullptr, 0), "Impossible dummy_fetchheader");
  EXPECT_DEATH(dummy_driver.fetchtext(&s, 1, nullptr, 0), "Impossible dummy_fetchtext");
  EXPECT_DEATH(dummy_driver.fetchbody(&s, 1, "1", nullptr, 0), "Impossible dummy_fetchbody");
  EXPECT_DEATH(dummy_driver.uid(&s, 1), "Impossible dummy_uid");
  EXPECT_DEATH(dummy_driver.setflag(&s, "1", "\\Seen", 0), "Impossible dummy_setflag");
  EXPECT_DEATH(dummy_driver.clearflag(&s, "1", "\\Seen", 0), "Impossible dummy_clearflag");
  EXPECT_DEATH(dummy_driver.copy(&s, "1", "x", 0), "Impossible dummy_copy");
  // The one-flag slots die with the setflag and clearflag messages.
  EXPECT_DEATH(dummy_driver.set1flag(&s, "1", "\\Seen", 0), "Impossible dummy_setflag");
  EXPECT_DEATH(dummy_driver.clear1flag(&s, "1", "\\Seen", 0), "Impossible dummy_clearflag");
}

}  // namespace
