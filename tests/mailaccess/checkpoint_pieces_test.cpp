// A large restored long cache read in pieces at once comes back as one reading gives it: texts
// that hold element lines of their own, which a piece may take for its start, change nothing,
// and damage in any piece refuses the whole file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "mailaccess/os/commit.h"
#include "tests/mailaccess/checkpoint_samples.h"
#include "tests/support/cache_dump.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

constexpr uint32_t COUNT = 4000;

// Line 1 made right again for the text after it, so that a change reaches the item readers.
std::string reseal(const std::string& file) {
  const std::string rest = file.substr(file.find('\n') + 1);
  char first[32];
  snprintf(first, sizeof first, "%010zu %05u\n", rest.size(), unsigned(checkpoint_sum_bytes(rest.data(), rest.size())));
  return first + rest;
}

// COUNT messages of about 1.5 KB. Every seventh holds nothing (its group is "NILELT="). The
// header of the others, with decoy when asked, is full of lines that begin an element group
// of one of those empty messages and name a UID: as read from there, the empty ones would
// hold that UID.
MAIL_STREAM* large_stream(bool decoy) {
  MAIL_STREAM* s = mail_blank_stream(nullptr);
  s->driver = nullptr;
  s->mailbox = text_copy("{127.0.0.1:143}INBOX");
  s->nmsgs = COUNT;
  for (uint32_t n = 1; n <= COUNT; ++n) {
    LONG_CACHE_ELEMENT* l = mail_lelt(s, n);
    if (n % 7 == 0) continue;
    l->elt.uid = n;
    std::string header = "Subject: message " + std::to_string(n) + "\r\n";
    for (uint32_t k = 0; header.size() < 1200; ++k) {
      const uint32_t empty = (COUNT - 7 * ((n + k) % 500)) / 7 * 7;
      header += decoy ? "\nELT=" + std::to_string(empty) + "\nU=0\nU=4242\nI=1\n" : std::string(30, 'h') + "\r\n";
    }
    set_text(&l->elt.header, &l->elt.header_size, header);
    l->env = mail_envelope_create();
    l->env->subject = text_copy(("message " + std::to_string(n)).c_str());
    l->short_info.subject = text_copy(("message " + std::to_string(n)).c_str());
  }
  return s;
}

class CheckpointPieces : public LibraryTest {
 protected:
  TempDir dir{"mivo-checkpoint-pieces"};
  std::string path = dir.file("box.cache");
  os_commit_hook previous_commit = os_set_commit_hook([](int) { return 0; });

  CheckpointPieces() { callbacks.cache_path = callbacks.restore_path = path; }
  ~CheckpointPieces() override { os_set_commit_hook(previous_commit); }

  // The stream written, and its dump.
  std::string write(bool decoy, std::string* file) {
    MAIL_STREAM* s = large_stream(decoy);
    long code = 0;
    EXPECT_EQ(checkpoint_write(s, &code), 1) << code;
    const std::string dump = dump_cache(s);
    mail_close_stream(s, 0);
    *file = read_file(path);
    return dump;
  }

  // The file restored → "refused", or the whole cache with every deferred part read; *waiting
  // the messages whose parts were still left for later until then.
  std::string restored(const std::string& file, uint32_t* waiting = nullptr) {
    write_file(path, file);
    long code = 0;
    MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
    std::string result = "refused";
    if (s) {
      for (uint32_t n = 1; waiting && n <= s->nmsgs; ++n) {
        const auto* raw = reinterpret_cast<LONG_CACHE_ELEMENT*>(s->cache[n - 1]);
        *waiting += raw->deferred && !raw->env && !raw->body && !raw->short_info.subject ? 1 : 0;
      }
      for (uint32_t n = 1; n <= s->nmsgs; ++n) mail_lelt(s, n);
      result = dump_cache(s);
      mail_clear_checkpointed(s);
      mail_close_stream(s, 0);
    }
    unlink(path.c_str());
    unlink((path + ".damaged").c_str());
    return result;
  }
};

TEST_F(CheckpointPieces, ALargeCacheComesBackWhole) {
  std::string file;
  const std::string original = write(false, &file);
  ASSERT_GT(file.size(), size_t(4) << 20);
  uint32_t waiting = 0;
  EXPECT_TRUE(restored(file, &waiting) == original);  // megabytes: compared without printing them
  EXPECT_EQ(waiting, COUNT);
}

TEST_F(CheckpointPieces, TextsThatHoldElementLinesChangeNothing) {
  std::string file;
  const std::string original = write(true, &file);
  ASSERT_NE(file.find("\nELT=3997\nU=0\nU=4242\n"), std::string::npos);
  const std::string back = restored(file);
  ASSERT_NE(back, "refused");
  EXPECT_TRUE(back == original);
  EXPECT_EQ(back.find("uid=4242"), std::string::npos);
}

TEST_F(CheckpointPieces, DamageInAnyPieceRefusesTheFile) {
  std::string file;
  write(false, &file);
  // A group line's number changed near each eighth of the file.
  for (int eighth = 1; eighth < 8; ++eighth) {
    SCOPED_TRACE(eighth);
    const size_t at = file.find("\nELT=", file.size() / 8 * eighth);
    ASSERT_NE(at, std::string::npos);
    std::string bad = file;
    bad[at + 5] = bad[at + 5] == '9' ? '1' : char(bad[at + 5] + 1);
    EXPECT_EQ(restored(reseal(bad)), "refused");
  }
}

}  // namespace
