// The checkpoint cache file written and read back: a long cache with every kind of item byte for
// byte, the exact text of a small file, the sum's values, and the progress calls.
#include <gtest/gtest.h>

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

// The fixture shares one temporary file between the cache and restore callbacks and owns the
// stream under test, closing it at teardown if a test set one.
class CheckpointRoundTrip : public LibraryTest {
 protected:
  TempDir dir{"mivo-checkpoint"};
  MAIL_STREAM* stream = nullptr;

  CheckpointRoundTrip() { callbacks.cache_path = callbacks.restore_path = dir.file("box.cache"); }
  ~CheckpointRoundTrip() override {
    if (stream) mail_close_stream(stream, 0);
  }
  // Writes the stream, restores it and answers the restored one's dump ("" when it failed).
  std::string round_trip() {
    long code = 0;
    EXPECT_EQ(checkpoint_write(stream, &code), 1) << code;
    MAIL_STREAM* restored = checkpoint_restore("INBOX", &code);
    // A failed restore answers "", so it shows as a mismatch against the dump taken before the
    // write.
    if (!restored) return "";
    std::string dump = dump_cache(restored);
    mail_close_stream(restored, 0);
    return dump;
  }
};

TEST_F(CheckpointRoundTrip, LongCacheComesBackByteForByte) {
  stream = rich_long_stream();
  std::string before = dump_cache(stream);
  // This guard makes sure the sample really holds 0xFF followed by CR LF, so the comparison covers
  // bytes that are not plain text.
  ASSERT_NE(before.find("\\xFF\\x0D\\x0A"), std::string::npos);
  EXPECT_EQ(round_trip(), before);
}

TEST_F(CheckpointRoundTrip, RestoredTreeHasItsPartsAndNestedMessage) {
  stream = rich_long_stream();
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  std::string file = read_file(callbacks.cache_path);
  // Nested part numbers must appear, and message 2, which holds nothing, must be written as an
  // empty element with no envelope and no body.
  for (const char* line : {"\nPART=1\n", "\nPART=1.1\n", "\nPART=1.2\n", "\nPART=2\n", "\nPART=3\n",
                           "\nNILELT=2\nNILENV\nNILBODY\n"})
    EXPECT_NE(file.find(line), std::string::npos) << line;
  // The cut part is written with the text it has, not the size its structure claims.
  EXPECT_NE(file.find("U=900\nU=7\nD=5\nshort"), std::string::npos);
  MAIL_STREAM* restored = checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr);
  BODY* top = mail_lelt(restored, 1)->body;
  ASSERT_NE(top, nullptr);
  // The nested message is the second part of the top multipart body.
  PART* message = top->contents.part->next;
  ASSERT_EQ(message->body.type, TYPE_MESSAGE);
  const BODY_MESSAGE& m = message->body.contents.msg;
  // The restored nested message's header and text share one address, so its header is the first 18
  // bytes of its text rather than a separate copy.
  EXPECT_EQ(m.header, m.text);  // the header lies inside the text that owns it
  EXPECT_EQ(m.header_size, 18u);
  // User flag slot 29 must survive the round trip as well.
  EXPECT_STREQ(restored->user_flags[29], "$f29");
  mail_close_stream(restored, 0);
}

// A part whose text came longer than its structure claims keeps every byte it got.
TEST_F(CheckpointRoundTrip, APartLongerThanItsStructureComesBackWhole) {
  stream = rich_long_stream();
  // The third part of the first message is the image part; its text is made 16 characters while
  // its structure claims 4 bytes.
  BODY* cut = &mail_lelt(stream, 1)->body->contents.part->next->next->body;
  ASSERT_EQ(cut->type, TYPE_IMAGE);
  os_free(&cut->contents.text);
  cut->contents.text = text_copy("longer than four");
  cut->bytes = 4;
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1) << code;
  // The data block is written as D=16, the length of the text, while the U=4 line keeps the
  // claimed size.
  EXPECT_NE(read_file(callbacks.cache_path).find("\nU=4\nU=7\nD=16\nlonger than four"), std::string::npos);
  MAIL_STREAM* restored = checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr);
  const BODY& back = mail_lelt(restored, 1)->body->contents.part->next->next->body;
  EXPECT_STREQ(back.contents.text, "longer than four");
  // The restored part keeps both the whole text and the claimed size of 4, without trimming either
  // to match the other.
  EXPECT_EQ(back.bytes, 4u);
  mail_close_stream(restored, 0);
}

TEST_F(CheckpointRoundTrip, ShortCacheWritesNoLongParts) {
  stream = rich_long_stream();
  MAIL_STREAM* small = mail_blank_stream(nullptr);
  small->driver = nullptr;
  small->mailbox = text_copy("{h}INBOX");
  stream_set_flag(small, STREAM_SHORT_CACHE, true);
  small->nmsgs = 2;
  mail_elt(small, 1)->uid = 5;
  // Message 2's body holds every byte value, so a short cache must also carry arbitrary bytes.
  set_text(&mail_elt(small, 2)->body_text, &mail_elt(small, 2)->body_size, every_byte());
  mail_close_stream(stream, 0);
  stream = small;
  std::string before = dump_cache(stream);
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  std::string file = read_file(callbacks.cache_path);
  // A short cache writes no envelope or body sections.
  EXPECT_EQ(file.find("ENV"), std::string::npos);
  EXPECT_EQ(file.find("BODY"), std::string::npos);
  EXPECT_EQ(round_trip(), before);
}

// Enough messages that the restored records fill a block of more than 2 MB in the long
// cache and more than 1 MB in the short one.
TEST_F(CheckpointRoundTrip, ManyMessagesComeBackInBothCacheKinds) {
  for (bool short_cache : {false, true}) {
    SCOPED_TRACE(short_cache ? "short cache" : "long cache");
    MAIL_STREAM* many = mail_blank_stream(nullptr);
    many->driver = nullptr;
    many->mailbox = text_copy("{h}INBOX");
    stream_set_flag(many, STREAM_SHORT_CACHE, short_cache);
    many->nmsgs = 14000;
    // The step is 1 + n/7, which visits 1 through 7, then 9, 11, 13, 15, 18 and onward, so many
    // messages are left with no UID or text.
    for (uint32_t n = 1; n <= many->nmsgs; n += 1 + n / 7) {
      mail_elt(many, n)->uid = n * 3;
      set_text(&mail_elt(many, n)->body_text, &mail_elt(many, n)->body_size, "text " + std::to_string(n));
    }
    if (stream) mail_close_stream(stream, 0);
    stream = many;
    const std::string before = dump_cache(stream);
    // This guard confirms that message 13 is among those given text, so the dump has texts to
    // compare.
    ASSERT_NE(before.find("text 13"), std::string::npos);
    EXPECT_EQ(round_trip(), before);
  }
}

TEST_F(CheckpointRoundTrip, GoldenFileOfOneMessage) {
  stream = mail_blank_stream(nullptr);
  stream->driver = nullptr;
  stream->mailbox = text_copy("{h}A");
  stream_set_flag(stream, STREAM_SHORT_CACHE, true);
  stream_set_flag(stream, STREAM_PERM_SEEN, true);
  stream->nmsgs = 1;
  stream->uid_validity = 9;
  stream->uid_last = 3;
  stream->saved_uid_set = text_copy("3");
  CACHE_ELEMENT* e = mail_elt(stream, 1);
  e->uid = 3;
  elt_set(e, ELT_SEEN, 1);
  elt_set(e, ELT_DAY, 2);
  elt_set(e, ELT_MONTH, 3);
  elt_set(e, ELT_YEAR, 55);
  e->rfc822_size = 4;
  set_text(&e->header, &e->header_size, "H\r\n\r\n");
  const std::string rest =
      "STREAM\nU=1\nS=5,{h}A\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=1\nI=0\nI=1\nI=0\nI=0\nI=0\nI=0\nI=0\n"
      "U=0\nU=0\nU=1\nU=0\nU=0\nU=9\nU=3\nS=#NULLSTRING#\nL=0\nU=0\nI=0\nI=0\nU=0\nU=0\nS=#NULLSTRING#\n"
      "I=0\nI=0\nI=0\nS=2,3\n#ENDSTREAM#\n"
      "ELT=1\nU=0\nU=3\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=1\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\nI=0\n"
      "I=2\nI=3\nI=55\nU=0\nU=4\nD=5\nH\r\n\r\nD=0\nD=0\n#ENDCACHE#\n";
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  // The sum of a file whose last fifteen characters all lie between 1 and 127 is always 65534.
  char first[32];
  snprintf(first, sizeof first, "%010zu 65534\n", rest.size());
  EXPECT_EQ(read_file(callbacks.cache_path), first + rest);
}

TEST_F(CheckpointRoundTrip, EmptyStreamEndsRightAfterItsSection) {
  stream = mail_blank_stream(nullptr);
  stream->driver = nullptr;
  stream->mailbox = text_copy("{h}A");
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  std::string file = read_file(callbacks.cache_path);
  // With no messages, the last 23 characters are the end of the stream section followed directly
  // by the end marker.
  EXPECT_EQ(file.substr(file.size() - 23), "#ENDSTREAM#\n#ENDCACHE#\n");
  MAIL_STREAM* restored = checkpoint_restore("A", &code);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->nmsgs, 0u);
  mail_close_stream(restored, 0);
}

// Each case holds a text, the count checkpoint_sum must report for it, and the sum it must report.
struct SumCase {
  std::string text;
  uint32_t count;
  uint16_t sum;
};

TEST(CheckpointSum, CountsEveryByteAndSumsTheLastFifteen) {
  const SumCase cases[] = {
      {"", 0, 0},
      {"a", 1, 2},
      {"abc\xff", 4, 28},        // 0xFF is a character like any other, below 1 as a signed byte
      {"\xff" "abc", 4, 14},
      {"\x80\x01", 2, 2},
      {std::string("\0\0", 2), 2, 0},
      {std::string(15, 'a'), 15, 65534},
      {std::string(40, 'a'), 40, 65534},
      {std::string(40, 'a') + "\xff", 41, 65532},
  };
  for (const SumCase& c : cases) {
    FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
    // An empty text is read from /dev/null, since fmemopen may refuse a buffer of size zero.
    if (c.text.empty()) f = fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    // Both outputs start at 99, so a call that leaves them untouched fails the checks.
    uint32_t count = 99;
    uint16_t sum = 99;
    checkpoint_sum(f, &count, &sum);
    fclose(f);
    EXPECT_EQ(count, c.count) << ::testing::PrintToString(c.text);
    EXPECT_EQ(sum, c.sum) << ::testing::PrintToString(c.text);
  }
}

TEST_F(CheckpointRoundTrip, ProgressWhileWritingAndReading) {
  stream = mail_blank_stream(nullptr);
  stream->driver = nullptr;
  stream->mailbox = text_copy("{h}A");
  stream->nmsgs = 20;
  for (uint32_t n = 1; n <= 20; ++n) mail_lelt(stream, n)->elt.uid = n;
  // Three chunks of 8,192 characters: the first and third are reported.
  set_text(&mail_elt(stream, 1)->body_text, &mail_elt(stream, 1)->body_size, std::string(3 * 8192 + 5, 'x'));
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  auto saves = callbacks.of("saveprogress");
  // The write reports progress twice: first with extra 0 and a value above the body's 24,576
  // characters, then with extra 1.
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].extra, 0);
  EXPECT_GT(saves[0].value, 3 * 8192);
  EXPECT_EQ(saves[1].extra, 1);
  std::vector<long> waits;
  for (const auto& e : callbacks.of("netwait")) {
    EXPECT_EQ(e.extra, NETWAIT_CHECKPOINT);
    waits.push_back(e.value);
  }
  // The wait calls name 8,192 and 24,576 characters written, then 10 and 20, in the same steps of
  // ten as the stream's 20 messages.
  EXPECT_EQ(waits, (std::vector<long>{8192, 3 * 8192, 10, 20}));
  long size = long(read_file(callbacks.cache_path).size());
  MAIL_STREAM* restored = checkpoint_restore("A", &code);
  ASSERT_NE(restored, nullptr);
  mail_close_stream(restored, 0);
  auto loads = callbacks.of("loadprogress");
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].value, size - 17);  // the count line 1 names
  EXPECT_EQ(loads[0].extra, 20);
  EXPECT_EQ(loads[1].value, 0);
  EXPECT_EQ(loads[1].extra, 10);
  EXPECT_EQ(loads[2].extra, 20);
}

}  // namespace
