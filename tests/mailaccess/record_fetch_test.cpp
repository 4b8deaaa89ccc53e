// Reads of a disconnected stream: from the cache only, and \Seen recorded
// where a read without peek marks it.
#include <gtest/gtest.h>

#include <cstring>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "tests/mailaccess/record_test_fixture.h"

namespace mivo_test {
namespace {

// Marks the body as TEXT/PLAIN and stores its text. The claimed size in bytes is set on its own,
// so a structure can claim more or less than the text holds; message 1's first part claims 1000
// bytes for a 10-byte text. The body is returned so a call can fill a part and hand it on in one
// step.
BODY* text_part(BODY* body, const char* text, uint32_t bytes) {
  body->type = TYPE_TEXT;
  body->subtype = text_copy("PLAIN");
  body->contents.text = text_copy(text);
  body->bytes = bytes;
  return body;
}

// Walks the part list to its null tail and links a new part there. Parts are therefore numbered in
// the order they are added: the first call on a multipart gives section 1, the next section 2. The
// new part is returned so the caller can fill its body.
PART* add_part(BODY* multipart) {
  PART** tail = &multipart->contents.part;
  while (*tail) tail = &(*tail)->next;
  *tail = mail_part_create();
  return *tail;
}

// Fixture whose cached structures the section, text and structure fetches below read; it adds no
// recording behaviour of its own.
class RecordFetchTest : public RecordTest {
 protected:
  // Message 1: multipart of a text (its structure claims 1000 bytes), a
  // message holding one text, and a multipart of two texts. Message 2: one
  // text. Message 3: nothing but its header and text.
  void SetUp() override {
    // A recording stream of three messages. Only messages 1 and 2 get a structure below; message
    // 3's answers come from whatever the fixture itself caches.
    recording(3);
    LONG_CACHE_ELEMENT* one = mail_lelt(stream, 1);
    one->env = mail_envelope_create();
    one->env->subject = text_copy("multipart");
    one->body = mail_body_create();
    one->body->type = TYPE_MULTIPART;
    text_part(&add_part(one->body)->body, "first part", 1000);
    BODY* message = &add_part(one->body)->body;
    message->type = TYPE_MESSAGE;
    // The message part's own text is the whole inner message: 16 bytes of "Subject: inner\r\n", 2
    // of the blank line and 10 of "inner text" make the 28 set next, and section "2" answers
    // exactly these bytes.
    message->contents.msg.text = text_copy("Subject: inner\r\n\r\ninner text");
    message->bytes = 28;
    // The inner body is what section "2.1" reaches; there is no "2.2" because it holds one text.
    message->contents.msg.body = text_part(mail_body_create(), "inner text", 10);
    // Section 3 is a multipart itself, so "3" has no answer while "3.1" and "3.2" do.
    BODY* nested = &add_part(one->body)->body;
    nested->type = TYPE_MULTIPART;
    text_part(&add_part(nested)->body, "nested one", 10);
    text_part(&add_part(nested)->body, "nested two", 10);

    LONG_CACHE_ELEMENT* two = mail_lelt(stream, 2);
    two->env = mail_envelope_create();
    two->body = text_part(mail_body_create(), "single", 6);
  }
};

// One section to fetch and what must come back; length is the expected out-length, 0 wherever
// there is no answer.
struct SectionCase {
  uint32_t msgno;
  const char* section;
  const char* text;  // null: no answer
  uint32_t length;
};

// A part the server sent longer than its structure said is answered whole.
TEST_F(RecordFetchTest, APartLongerThanItsStructureIsAnsweredWhole) {
  // The structure now claims 3 bytes for the 6-byte text "single", yet all 6 are answered.
  mail_lelt(stream, 2)->body->bytes = 3;
  uint32_t length = 0;
  char* text = record_fetchbody(stream, 2, "1", &length, 0x2);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "single");
}

TEST_F(RecordFetchTest, SectionsOfTheCachedStructure) {
  // Empty, zero and out-of-range numbers, sections naming a multipart or nesting under a text,
  // trailing characters, empty components and a number too large for any counter all give no text
  // and a length of 0.
  const SectionCase cases[] = {
      {1, "", nullptr, 0},
      {1, "0", nullptr, 0},
      {1, "4", nullptr, 0},
      {1, "1", "first part", 10},  // never longer than the text kept
      {1, "2", "Subject: inner\r\n\r\ninner text", 28},
      {1, "2.1", "inner text", 10},
      {1, "2.2", nullptr, 0},
      {1, "1.1", nullptr, 0},
      {1, "3", nullptr, 0},
      {1, "3.2", "nested two", 10},
      {1, "3.3", nullptr, 0},
      {1, "3x", nullptr, 0},
      {1, "3.", nullptr, 0},
      {1, ".1", nullptr, 0},
      {1, "99999999999999999999", nullptr, 0},
      {2, "1", "single", 6},
      {2, "2", nullptr, 0},
      {3, "1", "text of message 3\r\n", 19},
      {3, "2", nullptr, 0},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.msgno) + " " + c.section);
    // Starting at 77 shows that a fetch with no answer sets the length to 0 rather than leaving it
    // alone.
    uint32_t length = 77;
    // 0x2 is passed as the peek option, so no case may record \Seen.
    char* text = record_fetchbody(stream, c.msgno, c.section, &length, 0x2);
    if (c.text) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    EXPECT_EQ(length, c.length);
  }
  EXPECT_EQ(records(), "");  // every fetch above peeked
}

TEST_F(RecordFetchTest, TextAndBodyWithoutPeekRecordSeenEveryTime) {
  uint32_t length = 0;
  // Message 3's text is 19 bytes, and a read without the peek option marks it \Seen in the cache
  // as well as recording it.
  EXPECT_STREQ(record_fetchtext(stream, 3, &length, 0), "text of message 3\r\n");
  EXPECT_EQ(length, 19u);
  EXPECT_TRUE(flag(3, ELT_SEEN));
  // A second read records \Seen again even though the flag is already set; the reads with 0x2 and
  // 0x10 record nothing.
  record_fetchtext(stream, 3, &length, 0);
  record_fetchtext(stream, 3, &length, 0x2);
  record_fetchtext(stream, 3, &length, 0x10);
  // UID 20 is message 2, so its record names sequence 2.
  record_fetchtext(stream, 20, &length, FT_UID);
  record_fetchbody(stream, 1, "3.1", &length, 0);
  record_fetchbody(stream, 1, "3.1", &length, 0x2);
  // Each record is its name, its argument count, then one argument per line, closed by a blank
  // line; the expected order follows the calls: message 3 twice, then 2, then 1.
  const std::string seen3 = "set1flag\n2\nsequence:3\nstring:\\Seen\n\n";
  EXPECT_EQ(records(), seen3 + seen3 + "set1flag\n2\nsequence:2\nstring:\\Seen\n\n" +
                           "set1flag\n2\nsequence:1\nstring:\\Seen\n\n");
  EXPECT_TRUE(flag(1, ELT_SEEN));
  EXPECT_TRUE(flag(2, ELT_SEEN));
}

TEST_F(RecordFetchTest, TextNotCachedIsEmptyAndRecordsNothing) {
  // With message 2's text gone from the cache, and for message 9 and UID 999 that do not exist,
  // the text is "", the length 0 and nothing is marked or recorded.
  os_free(&mail_elt(stream, 2)->body_text);
  uint32_t length = 5;
  EXPECT_STREQ(record_fetchtext(stream, 2, &length, 0), "");
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(record_fetchtext(stream, 9, &length, 0), "");
  EXPECT_STREQ(record_fetchtext(stream, 999, &length, FT_UID), "");
  EXPECT_FALSE(flag(2, ELT_SEEN));
  EXPECT_EQ(records(), "");
}

TEST_F(RecordFetchTest, StructureEnvelopeAndUidFromTheCache) {
  BODY* body = nullptr;
  ENVELOPE* env = record_fetchstructure(stream, 1, &body, 0);
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(env->subject, "multipart");
  EXPECT_EQ(body, mail_lelt(stream, 1)->body);
  // UID 20 resolves to message 2; UID 25 matches no message.
  EXPECT_EQ(record_fetchstructure(stream, 20, &body, FT_UID), mail_lelt(stream, 2)->env);
  EXPECT_EQ(record_fetchstructure(stream, 25, &body, FT_UID), nullptr);
  EXPECT_EQ(record_fetchstructure(stream, 3, &body, 0), nullptr);  // nothing cached
  mail_lelt(stream, 3)->env = mail_envelope_create();
  // An envelope alone is not enough while a body pointer is passed in and no body is cached.
  EXPECT_EQ(record_fetchstructure(stream, 3, &body, 0), nullptr);  // a body is asked for, none cached
  EXPECT_EQ(record_fetchenvelope(stream, 3, 0), mail_lelt(stream, 3)->env);
  // UID 30 is message 3, reached through the general fetch call.
  EXPECT_EQ(mail_fetchenvelope_full(stream, 30, FT_UID), mail_lelt(stream, 3)->env);
  EXPECT_EQ(record_uid(stream, 2), 20u);
  EXPECT_EQ(mail_uid(stream, 3), 30u);
  EXPECT_EQ(record_msgno_for_uid(stream, 30), 3u);
  EXPECT_EQ(record_msgno_for_uid(stream, 31), 0u);
  EXPECT_EQ(records(), "");
}

TEST_F(RecordFetchTest, ShortInfoIsCopiedAndAShortCacheIsRefused) {
  SHORT_INFO& cached = mail_lelt(stream, 2)->short_info;
  cached.date = text_copy("14-Dec-2026");
  cached.subject = text_copy("hello");
  SHORT_INFO info;
  // A non-null value that message 1's fetch must clear: message 1 has no short info, and size
  // comes back null.
  info.size = reinterpret_cast<char*>(1);  // cleared first, never read
  record_fetchinfo(stream, 2, &info, 0);
  // The pointers themselves are handed over, so info shares the cache's strings instead of owning
  // copies.
  EXPECT_EQ(info.date, cached.date);
  EXPECT_EQ(info.subject, cached.subject);
  record_fetchinfo(stream, 1, &info, 0);
  EXPECT_EQ(info.date, nullptr);
  EXPECT_EQ(info.size, nullptr);

  // With the short cache flag on, both calls refuse and each reports its own error; the flag is
  // turned off again at the end.
  stream_set_flag(stream, STREAM_SHORT_CACHE, true);
  callbacks.clear();
  record_fetchinfo(stream, 2, &info, 0);
  EXPECT_EQ(info.date, nullptr);
  BODY* body = nullptr;
  EXPECT_EQ(record_fetchstructure(stream, 2, &body, 0), nullptr);
  EXPECT_EQ(callbacks.reports(MM_ERROR),
            (std::vector<std::string>{"record_fetchinfo: \"scache\" call unsupported in recording mode",
                                      "record_fetchstructure: \"scache\" call unsupported"}));
  stream_set_flag(stream, STREAM_SHORT_CACHE, false);
}

// A one-name list whose size is the name's length in bytes.
STRING_LIST* names(const char* name) {
  STRING_LIST* list = mail_stringlist_create();
  list->text = text_copy(name);
  list->size = uint32_t(std::strlen(name));
  return list;
}

TEST_F(RecordFetchTest, HeadersWholeOrFilteredAndNoStaleFilter) {
  uint32_t length = 0;
  // Turns a header fetch into exactly length bytes, so the comparisons also check the length.
  auto header = [&](uint32_t msgno, STRING_LIST* lines, long options) {
    char* text = record_fetchheader(stream, msgno, lines, &length, options);
    return std::string(text, length);
  };
  // 20 bytes of "Subject: message 1\r\n", 11 of "From: a@b\r\n" and 2 of the closing blank line
  // make 33.
  EXPECT_STREQ(record_fetchheader(stream, 1, nullptr, &length, 0), "Subject: message 1\r\nFrom: a@b\r\n\r\n");
  EXPECT_EQ(length, 33u);
  STRING_LIST* from = names("From");
  STRING_LIST* subject = names("Subject");
  EXPECT_EQ(header(1, from, 0), "From: a@b\r\n\r\n");
  // FH_NOT turns the filter round: every line except From.
  EXPECT_EQ(header(1, from, FH_NOT), "Subject: message 1\r\n\r\n");
  // Once the whole header is gone, a filtered one answers only the names it was made for.
  record_fetchheader(stream, 2, from, &length, 0);
  // Message 2 now keeps only the header filtered for From.
  os_free(&mail_elt(stream, 2)->header);
  EXPECT_EQ(header(2, from, 0), "From: a@b\r\n\r\n");
  // Neither a Subject filter nor the whole header can be built from the From-only text, so both
  // answer "" of length 0; so does the unknown UID 40.
  EXPECT_STREQ(record_fetchheader(stream, 2, subject, &length, 0), "");
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(record_fetchheader(stream, 2, nullptr, &length, 0), "");
  EXPECT_STREQ(record_fetchheader(stream, 40, nullptr, &length, FT_UID), "");
  mail_stringlist_release(&from);
  mail_stringlist_release(&subject);
}

}  // namespace
}  // namespace mivo_test
