// Damaged checkpoint files are refused without a crash or a fatal allocation, and a write that
// fails or is killed half-way leaves the previous checkpoint as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "tests/mailaccess/checkpoint_samples.h"
#include "tests/support/cache_dump.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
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
  bool kept;  // a failure in the stream section keeps the file
};

TEST_F(CheckpointDamage, DamagedItemsAreRefused) {
  const Damage table[] = {
      {"empty string count", "S=21,{127", "S=0,{127", true},
      {"string count past the file", "S=21,{127", "S=99999999999,{127", true},
      {"message count past the file", "\nU=42\nU=3\n", "\nU=42\nU=9999999\n", true},
      {"message count past the limit", "\nU=42\nU=3\n", "\nU=42\nU=4294967295\n", true},
      {"too many user flags", "\nL=30\n", "\nL=31\n", true},
      {"missing stream end", "#ENDSTREAM#", "#ENDSTREAX#", true},
      {"wrong message number", "\nELT=1\n", "\nELT=2\n", false},
      {"missing envelope end", "#ENDENV#", "#ENDENX#", false},
      {"data count past the file", "\nD=29\n", "\nD=4294967295\n", false},
      {"data count with a sign", "\nD=29\n", "\nD=-1\n", false},
      {"address count past the file", "\nA=1\n", "\nA=4000000000\n", false},
      {"parameter count past the file", "\nPLIST=2\n", "\nPLIST=900000000\n", false},
      {"unknown body line", "\nBODYDESC\n", "\nBODYDESK\n", false},
      {"part list line", "\nPART=2\n", "\nPORT=2\n", false},
      {"null string misspelt", "S=#NULLSTRING#", "S=#NULLSTRONG#", false},
  };
  std::string good = write_good();
  for (const Damage& d : table) {
    SCOPED_TRACE(d.name);
    size_t at = good.find(d.from);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad.replace(at, strlen(d.from), d.to);
    write_file(path, reseal(bad));
    EXPECT_EQ(restore_code(), CHECKPOINT_DAMAGED);
    EXPECT_EQ(exists(path), d.kept);
  }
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
    std::string temp;
    bool* ok;
    void saveprogress(MAIL_STREAM* s, long value, int done) override {
      struct stat info {};
      if (done == 0) *ok = stat(temp.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
      RecordingCallbacks::saveprogress(s, value, done);
    }
  } watch;
  watch.cache_path = path;
  watch.temp = path + ".new";
  watch.ok = &temp_private;
  long code = 0;
  EXPECT_EQ(checkpoint_write(stream, &code), 1);
  umask(old);
  EXPECT_TRUE(temp_private);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(path + ".new"));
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
  pid_t child = fork();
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
  EXPECT_TRUE(exists(path + ".new"));
  expect_previous(this, path, before);
  // The next write takes the place of the half-written file.
  long code = 0;
  EXPECT_EQ(checkpoint_write(stream, &code), 1);
  EXPECT_FALSE(exists(path + ".new"));
}

TEST_F(CheckpointDamage, FailedWriteLeavesThePreviousCheckpoint) {
  std::string before = write_good();
  set_text(&mail_elt(stream, 3)->body_text, &mail_elt(stream, 3)->body_size, std::string(200000, 'y'));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A full disk, as far as this process can tell.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    long code = 0;
    long ok = checkpoint_write(stream, &code);
    _exit(ok == 0 && code == CHECKPOINT_WRITE_FAILED && !exists(path + ".new") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_previous(this, path, before);
}

}  // namespace
