// Damaged checkpoint files are refused without a crash or a fatal allocation, and a write that
// fails or is killed half-way leaves the previous checkpoint as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "tests/mailaccess/checkpoint_samples.h"
#include "tests/support/cache_dump.h"
#include "tests/support/commit_watch.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/process.h"

using namespace mivo_test;

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The temporary files of checkpoint writers beside path (path ".new.*").
std::vector<std::string> temporaries(const std::string& path) {
  std::vector<std::string> found;
  std::string dir = path.substr(0, path.rfind('/'));
  std::string prefix = path.substr(path.rfind('/') + 1) + ".new.";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return found;
}

// Line 1 made right again for the text after it, so that a change reaches the item readers.
std::string reseal(const std::string& file) {
  std::string rest = file.substr(file.find('\n') + 1);
  FILE* f = fmemopen(const_cast<char*>(rest.data()), rest.size(), "r");
  uint32_t count = 0;
  uint16_t sum = 0;
  checkpoint_sum(f, &count, &sum);
  fclose(f);
  char first[32];
  snprintf(first, sizeof first, "%010u %05u\n", unsigned(count), unsigned(sum));
  return first + rest;
}

class CheckpointDamage : public LibraryTest {
 protected:
  TempDir dir{"mivo-checkpoint"};
  std::string path = dir.file("box.cache");
  MAIL_STREAM* stream = rich_long_stream();

  CheckpointDamage() { callbacks.cache_path = callbacks.restore_path = path; }
  ~CheckpointDamage() override { mail_close_stream(stream, 0); }

  std::string write_good() {
    long code = 0;
    EXPECT_EQ(checkpoint_write(stream, &code), 1);
    return read_file(path);
  }
  // A restore of the file as it is → the code, or 0 when a stream came back.
  long restore_code() {
    long code = 0;
    MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
    if (!s) return code;
    mail_clear_checkpointed(s);  // a checkpointed stream is kept open by a close
    mail_close_stream(s, 0);
    return 0;
  }
};

struct Damage {
  const char* name;
  const char* from;  // first occurrence replaced
  const char* to;
};

TEST_F(CheckpointDamage, DamagedItemsAreRefused) {
  const Damage table[] = {
      {"empty string count", "S=21,{127", "S=0,{127"},
      {"string count past the file", "S=21,{127", "S=99999999999,{127"},
      {"message count past the limit", "\nU=42\nU=3\n", "\nU=42\nU=4294967295\n"},
      {"too many user flags", "\nL=30\n", "\nL=31\n"},
      {"missing stream end", "#ENDSTREAM#", "#ENDSTREAX#"},
      {"wrong message number", "\nELT=1\n", "\nELT=2\n"},
      {"missing envelope end", "#ENDENV#", "#ENDENX#"},
      {"data count past the file", "\nD=29\n", "\nD=4294967295\n"},
      {"data count with a sign", "\nD=29\n", "\nD=-1\n"},
      {"address count past the file", "\nA=1\n", "\nA=4000000000\n"},
      {"parameter count past the file", "\nPLIST=2\n", "\nPLIST=900000000\n"},
      {"unknown body line", "\nBODYDESC\n", "\nBODYDESK\n"},
      {"part list line", "\nPART=2\n", "\nPORT=2\n"},
      {"null string misspelt", "S=#NULLSTRING#", "S=#NULLSTRONG#"},
      {"null string with more after it", "S=#NULLSTRING#\n", "S=#NULLSTRING#x\n"},
      {"envelope line with a blank after it", "\nENV\n", "\nENV \n"},
      {"body line with a blank after it", "\nBODY\n", "\nBODY \n"},
      {"address count with a sign", "\nA=1\n", "\nA=+1\n"},
      {"string count without its comma", "S=21,{127", "S=21;{127"},
  };
  std::string good = write_good();
  int set_aside = 0;
  for (const Damage& d : table) {
    SCOPED_TRACE(d.name);
    size_t at = good.find(d.from);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad.replace(at, strlen(d.from), d.to);
    write_file(path, reseal(bad));
    EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
    // Refused in any section, the file is kept aside as it was, under a name of its own.
    EXPECT_FALSE(exists(path));
    std::string aside = path + ".damaged" + (set_aside ? "." + std::to_string(set_aside) : "");
    EXPECT_EQ(read_file(aside), reseal(bad));
    set_aside++;
  }
}

// The file names only the elements the cache held: a count past them is what a server
// announced and never filled, not damage, and the numbers the file does not name get no element.
// A file of the older form, which names every number up to the count, reads as before.
TEST_F(CheckpointDamage, NumbersTheFileDoesNotNameGetNoElement) {
  const std::string good = write_good();
  const std::string absent = "NILENV\nNILBODY\n" + [] {
    std::string nulls;
    for (int i = 0; i < 8; ++i) nulls += "S=#NULLSTRING#\n";
    return nulls;
  }();
  struct Case {
    const char* name;
    uint32_t count;
    std::string groups_added;  // before the end of the cache section
    size_t elements;           // held after the restore
  };
  const Case cases[] = {
      {"a count past the file", 9999999, "", 3},
      {"every number named, the older form", 5, "NILELT=4\n" + absent + "NILELT=5\n" + absent, 5},
      {"a number left out", 9, "NILELT=7\n" + absent, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = good;
    const std::string count_lines = "\nU=42\nU=3\n";
    const size_t at = file.find(count_lines);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, count_lines.size(), "\nU=42\nU=" + std::to_string(c.count) + "\n");
    file.insert(file.rfind("#ENDCACHE#"), c.groups_added);
    write_file(path, reseal(file));
    long code = 0;
    MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
    ASSERT_NE(s, nullptr) << code;
    EXPECT_EQ(s->nmsgs, c.count);
    EXPECT_LT(s->cache_size, 1000u);
    size_t held = 0;
    for (uint32_t n = 1; n <= s->cache_size; ++n) held += mail_cache_hook(s, n, CH_GET) != nullptr;
    EXPECT_EQ(held, c.elements);
    EXPECT_EQ(mail_elt(s, 1)->uid, 7u);
    EXPECT_EQ(mail_elt(s, 3)->uid, 4000000000u);
    if (c.count > 5) {
      EXPECT_EQ(mail_cache_hook(s, 5, CH_GET), nullptr);
    }
    mail_clear_checkpointed(s);
    mail_close_stream(s, 0);
  }
  // Numbers out of order, or past the count, are damage.
  for (const std::string& groups : {"NILELT=2\n" + absent, "NILELT=10\n" + absent}) {
    std::string file = good;
    file.replace(file.find("\nU=42\nU=3\n"), std::string("\nU=42\nU=3\n").size(), "\nU=42\nU=9\n");
    file.insert(file.rfind("#ENDCACHE#"), groups);
    write_file(path, reseal(file));
    EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED) << groups;
  }
}

// Item lines that end in CR LF, as a file that passed through another system's text mode,
// read as those that end in LF: every kind, in the stream section, the element groups and the
// parts read on first use.
TEST_F(CheckpointDamage, ItemLinesEndingInCrLfAreReadAsTheSame) {
  std::string good = write_good();
  const std::string expected = [&] {
    MAIL_STREAM* s = checkpoint_restore("INBOX", nullptr);
    EXPECT_NE(s, nullptr);
    for (uint32_t n = 1; s && n <= s->nmsgs; ++n) mail_lelt(s, n);
    std::string dump = s ? dump_cache(s) : "";
    if (s) mail_clear_checkpointed(s);
    if (s) mail_close_stream(s, 0);
    return dump;
  }();
  std::string crlf = good;
  for (const char* line : {"\nSTREAM\n", "\nI=0\n", "\nU=3\n", "\nENV\n", "\nA=1\n", "\nBODYDESC\n", "\nBODY\n",
                           "\nUS=0\n", "\nPLIST=2\n", "\n#ENDENV#\n", "\nD=0\n", "S=#NULLSTRING#\n"}) {
    std::string from(line), to = from.substr(0, from.size() - 1) + "\r\n";
    for (size_t at = crlf.find(from); at != std::string::npos; at = crlf.find(from, at + to.size()))
      crlf.replace(at, from.size(), to);
  }
  ASSERT_NE(crlf, good);
  write_file(path, reseal(crlf));
  long code = 0;
  MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
  ASSERT_NE(s, nullptr) << code;
  for (uint32_t n = 1; n <= s->nmsgs; ++n) mail_lelt(s, n);
  EXPECT_EQ(dump_cache(s), expected);
  mail_clear_checkpointed(s);
  mail_close_stream(s, 0);
}

TEST_F(CheckpointDamage, ShortDataItemAtTheEnd) {
  std::string good = write_good();
  std::string bad = good.substr(0, good.rfind("#ENDCACHE#"));
  bad = bad.substr(0, bad.size() - 40);
  write_file(path, reseal(bad));
  EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
  EXPECT_FALSE(exists(path));
}

TEST_F(CheckpointDamage, CharacterAddedOrRemovedAnywhere) {
  std::string good = write_good();
  for (size_t at : {size_t(20), good.size() / 2, good.size() - 1}) {
    std::string added = good;
    added.insert(at, "x");
    write_file(path, added);
    EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED) << at;
    EXPECT_FALSE(exists(path));
    std::string removed = good;
    removed.erase(at, 1);
    write_file(path, removed);
    EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED) << at;
  }
  write_file(path, "garbage");
  EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
  write_file(path, "");
  EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
}

TEST_F(CheckpointDamage, FileIsPrivateFromTheStart) {
  mode_t old = umask(0);
  bool temp_private = false;
  struct Watch : RecordingCallbacks {
    std::string path;
    bool* ok;
    void saveprogress(MAIL_STREAM* s, long value, int done) override {
      struct stat info {};
      std::vector<std::string> temps = temporaries(path);
      if (done == 0) *ok = temps.size() == 1 && stat(temps[0].c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
      RecordingCallbacks::saveprogress(s, value, done);
    }
  } watch;
  watch.cache_path = path;
  watch.path = path;
  watch.ok = &temp_private;
  long code = 0;
  EXPECT_EQ(checkpoint_write(stream, &code), 1);
  umask(old);
  EXPECT_TRUE(temp_private);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(temporaries(path).empty());
}

TEST_F(CheckpointDamage, ReadOnlyOldCheckpointIsReplaced) {
  write_file(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  std::string good = write_good();
  EXPECT_EQ(good.find("old"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CheckpointDamage, MissingDirectoryIsNotCreated) {
  callbacks.cache_path = dir.file("none/box.cache");
  long code = 0;
  EXPECT_EQ(checkpoint_write(stream, &code), 0);
  EXPECT_EQ(code, CHECKPOINT_NOT_CREATED);
}

// The previous checkpoint restores to what it held: message 1's UID is 7.
void expect_previous(CheckpointDamage* t, const std::string& path, const std::string& before) {
  EXPECT_EQ(read_file(path), before);
  long code = 0;
  MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
  ASSERT_NE(s, nullptr) << code;
  EXPECT_EQ(mail_elt(s, 1)->uid, 7u);
  mail_close_stream(s, 0);
  (void)t;
}

TEST_F(CheckpointDamage, WriteKilledHalfWayLeavesThePreviousCheckpoint) {
  std::string before = write_good();
  mail_elt(stream, 1)->uid = 8;
  set_text(&mail_elt(stream, 3)->body_text, &mail_elt(stream, 3)->body_size, std::string(50000, 'y'));
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed at the first progress call inside a data block, with half a file written.
    struct Killer : MailCallbacks {
      std::string path;
      void cachefile(MAIL_STREAM*, std::string& destination) override { destination = path; }
      void netwait(MAIL_STREAM*, long, int) override { raise(SIGKILL); }
    } killer;
    killer.path = path;
    mm_install_callbacks(&killer);
    long code = 0;
    checkpoint_write(stream, &code);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(temporaries(path).size(), 1u);
  expect_previous(this, path, before);
  // The next write removes the killed writer's half-written file.
  long code = 0;
  EXPECT_EQ(checkpoint_write(stream, &code), 1);
  EXPECT_TRUE(temporaries(path).empty());
}

// Two writers of one mailbox's checkpoint each write a file of their own: the
// one still being written (locked by its writer) is neither renamed into place
// nor removed by the other.
TEST_F(CheckpointDamage, AnotherWritersFileIsLeftAlone) {
  std::string busy = path + ".new.Other1";
  write_file(busy, "half a checkpoint");
  int held = open(busy.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string good = write_good();
  EXPECT_EQ(read_file(busy), "half a checkpoint");
  EXPECT_NE(good, "half a checkpoint");
  long code = 0;
  MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
  ASSERT_NE(s, nullptr) << code;
  mail_close_stream(s, 0);
  // Once its writer is gone, the next checkpoint cleans it up.
  close(held);
  write_good();
  EXPECT_FALSE(exists(busy));
}

// The rename of a new checkpoint lasts only once its directory is on disk: a
// failed directory commit is a failed checkpoint.
TEST_F(CheckpointDamage, TheDirectoryIsCommittedAfterTheRenameOrTheWriteFails) {
  {
    CommitWatch watch(path);
    write_good();
    auto dirs = watch.directory_commits();
    ASSERT_FALSE(dirs.empty());
    EXPECT_TRUE(dirs.back().watched_exists);
  }
  CommitWatch failing(path);
  failing.fail_directories();
  long code = 0;
  EXPECT_EQ(checkpoint_write(stream, &code), 0);
  EXPECT_EQ(code, CHECKPOINT_FILE_SYSTEM);
}

// A checkpoint that does not read back is kept aside, never deleted: it may
// be all there is of an offline cache.
TEST_F(CheckpointDamage, ARejectedCheckpointIsSetAside) {
  std::string damaged = write_good();
  damaged[damaged.size() / 2] ^= 0x20;
  write_file(path, damaged);
  EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read_file(path + ".damaged"), damaged);
  // A second rejected one does not replace the first.
  write_file(path, "0000000001 00000\nx");
  EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
  EXPECT_EQ(read_file(path + ".damaged"), damaged);
  EXPECT_TRUE(exists(path + ".damaged.1"));
}

TEST_F(CheckpointDamage, FailedWriteLeavesThePreviousCheckpoint) {
  std::string before = write_good();
  set_text(&mail_elt(stream, 3)->body_text, &mail_elt(stream, 3)->body_size, std::string(200000, 'y'));
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A full disk, as far as this process can tell.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    long code = 0;
    long ok = checkpoint_write(stream, &code);
    _exit(ok == 0 && code == CHECKPOINT_WRITE_FAILED && temporaries(path).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_previous(this, path, before);
}

}  // namespace
