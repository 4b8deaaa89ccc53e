// Big cached texts moved out of memory into spill files: read back the same through
// every path (online, offline through the record driver, the checkpoint file, a body
// search), left in memory when they cannot be written, and gone with their message.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/core/spill.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/cache_dump.h"
#include "tests/support/process_memory.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mivo_test;

constexpr size_t big_size = 2u * 1000 * 1000;

// Numbered lines, a word found nowhere else near the end, and every byte a text may hold.
std::string big_body() {
  std::string body;
  body.reserve(big_size + 200);
  for (size_t n = 1; body.size() < big_size; ++n) body += "Line " + std::to_string(n) + " of the big one\n";
  body += "the spillneedle line\n";
  for (int c = 1; c < 256; ++c)
    if (c != '\n' && c != '\r') body += char(c);
  return body + "\n";
}

std::string mbox() {
  return "From big@example.org Mon Jan  1 10:00:00 2024\nFrom: big@example.org\nSubject: big\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
         "Content-Transfer-Encoding: 8bit\n\n" +
         big_body() +
         "\nFrom small@example.org Mon Jan  1 11:00:00 2024\nFrom: small@example.org\nSubject: small\n\n"
         "small text\n\n";
}

// A cache dump without its stream line: what the messages hold.
std::string messages_of(const std::string& dump) { return dump.substr(dump.find('\n') + 1); }

class CacheSpill : public Imap4DovecotTest {
 protected:
  void SetUp() override {
    mail_register_driver(&record_driver);
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", mbox()}};
    start(options);
    cb_.cache_path = cb_.restore_path = dir_.file("INBOX.cache");
    cb_.record_path = dir_.file("INBOX.rec");
    ASSERT_EQ(::mkdir(spills_.c_str(), 0700), 0);
  }
  void TearDown() override {
    if (stream_ && !stream_->record_stream) stream_->checkpointed = 0;
    Imap4DovecotTest::TearDown();
  }

  // Online, message 1's structure, text and viewer's part fetched.
  void open_and_fetch() {
    ASSERT_NE(open("INBOX"), nullptr);
    ASSERT_EQ(stream_->nmsgs, 2u);
    for (uint32_t n = 1; n <= 2; ++n) {
      ASSERT_NE(mail_fetchstructure_full(stream_, n, nullptr, 0), nullptr);
      ASSERT_EQ(mail_uid(stream_, n), n);
      uint32_t length = 0;
      ASSERT_NE(mail_fetchtext(stream_, n, &length, 2), nullptr);
    }
    text_ = fetched_text();
    part_ = fetched_part();
    ASSERT_GT(text_.size(), big_size);
    ASSERT_NE(part_.find("spillneedle"), std::string::npos);
  }
  std::string fetched_text() {
    uint32_t length = 0;
    const char* t = mail_fetchtext(stream_, 1, &length, 2);
    return t ? std::string(t, length) : "(none)";
  }
  std::string fetched_part() {
    uint32_t length = 0;
    const char* t = mail_fetchbody(stream_, 1, "1", &length, 2);
    return t ? std::string(t, length) : "(none)";
  }
  BODY* part() { return mail_lelt(stream_, 1)->body; }

  TempDir dir_{"mivo-cache-spill"};
  std::string spills_ = dir_.file("CACHE");
  std::string text_, part_;
};

TEST_F(CacheSpill, SpilledBodyReadsBackTheSameOnlineFromTheCheckpointAndOffline) {
  open_and_fetch();
  const std::string dump = dump_cache(stream_);
  const size_t heap = heap_in_use();
  ASSERT_EQ(mail_cache_spill_body(stream_, 1, spills_.c_str()), 2);
  EXPECT_LT(heap_in_use() + big_size * 3 / 2, heap) << "both copies leave the heap";
  EXPECT_TRUE(mail_text_spilled(mail_elt(stream_, 1)->body_text));
  EXPECT_TRUE(mail_text_spilled(part()->contents.text));
  EXPECT_EQ(mapped_in(spills_), 2);
  EXPECT_EQ(mail_cache_spill_body(stream_, 2, spills_.c_str()), 0) << "a small body stays";

  // Online: from the cache, not the server, the same bytes.
  const size_t fetches = traced_containing("FETCH");
  EXPECT_TRUE(fetched_text() == text_);  // whole: a diff of megabytes would not end
  EXPECT_EQ(fetched_part(), part_);
  EXPECT_EQ(traced_containing("FETCH"), fetches);
  EXPECT_TRUE(dump_cache(stream_) == dump);  // whole: a diff of megabytes would not end
  // Read back and spilled again, still the same.
  EXPECT_EQ(mail_cache_spill_body(stream_, 1, spills_.c_str()), 2);
  EXPECT_TRUE(fetched_text() == text_);  // whole: a diff of megabytes would not end
  EXPECT_EQ(mapped_in(spills_), 2);

  // The checkpoint file holds the texts; a restore gives them back.
  mail_mark_checkpointed(stream_);
  long code = 0;
  ASSERT_EQ(mail_checkpoint_save(stream_, &code), 1) << code;
  mail_clear_checkpointed(stream_);  // an online stream does not stay marked
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr) << code;
  EXPECT_TRUE(messages_of(dump_cache(restored)) == messages_of(dump));  // whole: a diff of megabytes would not end
  mail_close_stream(restored, 0);

  // Disconnected: the record driver serves and searches the spilled texts.
  mail_disconnect(stream_);
  ASSERT_EQ(stream_->local, nullptr);
  ASSERT_TRUE(peer_->stop());
  mail_enter_record_mode(stream_, nullptr);
  ASSERT_EQ(mail_open(stream_, name("INBOX").c_str(), OP_RECORD, nullptr), stream_);
  ASSERT_EQ(stream_->record_stream, 1u);
  EXPECT_TRUE(fetched_text() == text_);  // whole: a diff of megabytes would not end
  EXPECT_EQ(fetched_part(), part_);
  for (const char* criteria : {"BODY spillneedle", "TEXT spillneedle"}) {
    mail_search_by_criteria(stream_, criteria, nullptr, 0);
    EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_SEARCHED), 1u) << criteria;
    EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_SEARCHED), 0u) << criteria;
  }
}

TEST_F(CacheSpill, ExpungeDropsTheSpill) {
  open_and_fetch();
  ASSERT_EQ(mail_cache_spill_body(stream_, 1, spills_.c_str()), 2);
  ASSERT_EQ(mapped_in(spills_), 2);
  ASSERT_EQ(stream_->driver->setflag(stream_, "1", "\\Deleted", 0), 1);
  mail_expunge_deleted(stream_);
  ASSERT_EQ(stream_->nmsgs, 1u);
  EXPECT_EQ(mapped_in(spills_), 0);

  // The message that took its place is not the spilled one.
  uint32_t length = 0;
  const char* t = mail_fetchtext(stream_, 1, &length, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t, length), "small text\r\n");
}

TEST_F(CacheSpill, CloseDropsTheSpill) {
  open_and_fetch();
  ASSERT_EQ(mail_cache_spill_body(stream_, 1, spills_.c_str()), 2);
  ASSERT_EQ(mapped_in(spills_), 2);
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  EXPECT_EQ(mapped_in(spills_), 0);
}

// A text that cannot be written to a spill file stays in memory, where it was.
struct FailedSpill {
  const char* why;
  std::string (*directory)(const TempDir& dir);
  bool size_limit;  // writes beyond a few pages fail, as on a disk that fills up midway
};

const FailedSpill failed_spills[] = {
    {"no such directory", [](const TempDir& d) { return d.file("missing"); }, false},
    {"a file, not a directory",
     [](const TempDir& d) {
       write_file(d.file("plain"), "x");
       return d.file("plain");
     },
     false},
    {"no directory named", [](const TempDir&) { return std::string(); }, false},
    {"the file cannot grow", [](const TempDir& d) { return d.path(); }, true},
};

void PrintTo(const FailedSpill& c, std::ostream* os) { *os << c.why; }

class FailedSpillTest : public ::testing::TestWithParam<FailedSpill> {};

TEST_P(FailedSpillTest, LeavesTheTextInMemory) {
  TempDir dir{"mivo-spill-fails"};
  const std::string body = big_body();
  char* text = text_copy_n(body.data(), uint32_t(body.size()));
  char* const held = text;
  const std::string directory = GetParam().directory(dir);
  bool spilled = false;
  if (GetParam().size_limit) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    spilled = mail_spill_text(&text, uint32_t(body.size()), directory.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
  } else {
    spilled = mail_spill_text(&text, uint32_t(body.size()), directory.c_str());
  }
  EXPECT_FALSE(spilled);
  EXPECT_TRUE(text == held);  // whole: a diff of megabytes would not end
  EXPECT_FALSE(mail_text_spilled(text));
  EXPECT_TRUE(std::string(text, body.size()) == body);  // whole: a diff of megabytes would not end
  EXPECT_EQ(mapped_in(dir.path()), 0);
  os_free(&text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSpillTest, ::testing::ValuesIn(failed_spills),
                         [](const ::testing::TestParamInfo<FailedSpill>& info) {
                           std::string name;
                           for (const char* c = info.param.why; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// On a disk that is full, the cache's texts stay in memory and read the same.
TEST_F(CacheSpill, FullDiskLeavesTheBodyInMemory) {
  SmallDisk disk(spills_, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk here: " << disk.why();
  ASSERT_TRUE(SmallDisk::fill(spills_));
  open_and_fetch();
  char* held = mail_elt(stream_, 1)->body_text;
  EXPECT_EQ(mail_cache_spill_body(stream_, 1, spills_.c_str()), 0);
  EXPECT_EQ(mail_elt(stream_, 1)->body_text, held);
  EXPECT_TRUE(fetched_text() == text_);  // whole: a diff of megabytes would not end
  EXPECT_EQ(fetched_part(), part_);
  EXPECT_EQ(mapped_in(spills_), 0);
}

}  // namespace
