// A large restored long cache comes back whole: texts that hold element lines of their own
// change nothing, and damage anywhere in the file refuses it whole.
#include <gtest/gtest.h>

#include <string>

#include "tests/mailaccess/checkpoint_restore_check.h"
#include "tests/mailaccess/checkpoint_samples.h"

using namespace mivo_test;

namespace {

constexpr uint32_t COUNT = 4000;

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

class CheckpointLargeCache : public CheckpointRestoreTest {
 protected:
  CheckpointLargeCache() : CheckpointRestoreTest("mivo-checkpoint-large") {}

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
  std::string restored(const std::string& file, uint32_t* waiting = nullptr) {
    return restored_dump(path, file, false, waiting);
  }

};

TEST_F(CheckpointLargeCache, ALargeCacheComesBackWhole) {
  std::string file;
  const std::string original = write(false, &file);
  ASSERT_GT(file.size(), size_t(4) << 20);
  uint32_t waiting = 0;
  EXPECT_TRUE(restored(file, &waiting) == original);  // megabytes: compared without printing them
  EXPECT_EQ(waiting, COUNT);
}

TEST_F(CheckpointLargeCache, TextsThatHoldElementLinesChangeNothing) {
  std::string file;
  const std::string original = write(true, &file);
  ASSERT_NE(file.find("\nELT=3997\nU=0\nU=4242\n"), std::string::npos);
  const std::string back = restored(file);
  ASSERT_NE(back, "refused");
  EXPECT_TRUE(back == original);
  EXPECT_EQ(back.find("uid=4242"), std::string::npos);
}

TEST_F(CheckpointLargeCache, DamageNearAnyEighthRefusesTheFile) {
  std::string file;
  write(false, &file);
  // A group line's number changed near each eighth of the file.
  for (int eighth = 1; eighth < 8; ++eighth) {
    SCOPED_TRACE(eighth);
    const size_t at = file.find("\nELT=", file.size() / 8 * eighth);
    ASSERT_NE(at, std::string::npos);
    std::string bad = file;
    bad[at + 5] = bad[at + 5] == '9' ? '1' : char(bad[at + 5] + 1);
    EXPECT_EQ(restored(resealed(bad)), "refused");
  }
}

}  // namespace
