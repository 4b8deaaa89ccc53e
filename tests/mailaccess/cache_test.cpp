/*
 * Tests for a stream's message cache. mail_elt and mail_lelt look up or make elements through
 * mm_cache, which grows, releases, closes gaps in and frees the slot array, while elt_get and
 * elt_set read and write the packed words of each element. Each test uses a zero-filled stream of
 * its own. The fixture resets the records before and after each test, and TearDown releases the
 * cache so that texts a test sets are freed.
 */
#include <gtest/gtest.h>

#include "mailaccess/core/mail.h"

namespace {

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { mail_records_reset(); }
  void TearDown() override {
    mail_cache_release(&stream);
    mail_records_reset();
  }

  // A long element with something in each of its owned fields.
  void fill(uint32_t msgno) {
    LONG_CACHE_ELEMENT* lelt = mail_lelt(&stream, msgno);
    lelt->elt.header = text_copy("Subject: x\r\n\r\n");
    lelt->elt.filter_list = mail_stringlist_create();
    lelt->elt.filter_list->text = text_copy("SUBJECT");
    lelt->env = mail_envelope_create();
    lelt->env->from = mail_address_create();
    lelt->env->from->mailbox = text_copy("a");
    lelt->body = mail_body_create();
    lelt->body->subtype = text_copy("PLAIN");
    lelt->short_info.date = text_copy("14-Dec-1997");
  }

  // Value-initialised, so the stream starts with no cache, a size of zero and no flags, which
  // gives it long elements.
  MAIL_STREAM stream{};
};

TEST_F(CacheTest, FirstElementGrowsCacheWithHeadroom) {
  CACHE_ELEMENT* elt = mail_elt(&stream, 5);
  ASSERT_NE(elt, nullptr);
  // Asking for message 5 on an empty cache sizes it to the number plus 100 of headroom: 5 + 100 =
  // 105 slots, all but slot 5 left empty.
  EXPECT_EQ(stream.cache_size, 105u);
  for (uint32_t i = 1; i <= 105; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(mm_cache(&stream, i, CH_GET), nullptr) << i;
  }
  EXPECT_EQ(elt->msgno, 5u);
  // A new element comes back holding one lock.
  EXPECT_EQ(elt_get(elt, ELT_LOCK_COUNT), 1u);
  EXPECT_EQ(mail_elt(&stream, 5), elt);
  EXPECT_EQ(mail_long_of(elt), mail_lelt(&stream, 5));  // not a short-cache stream: long elements
}

TEST_F(CacheTest, GrowsOnlyWhenAskedBeyondItsSize) {
  mail_elt(&stream, 5);
  mail_elt(&stream, 105);
  EXPECT_EQ(stream.cache_size, 105u);
  mail_elt(&stream, 106);
  // 105 was still inside the cache, so nothing grew; 106 is beyond it, and the size becomes 106 +
  // 100 = 206 with message 5's element kept.
  EXPECT_EQ(stream.cache_size, 206u);
  EXPECT_NE(mm_cache(&stream, 5, CH_GET), nullptr);
}

TEST_F(CacheTest, CloseGapMovesAndRenumbersLaterElements) {
  for (uint32_t i = 1; i <= 4; ++i) fill(i);
  stream.nmsgs = 4;
  CACHE_ELEMENT* third = mail_elt(&stream, 3);
  CACHE_ELEMENT* fourth = mail_elt(&stream, 4);
  // The slot is released first; closing the gap at 2 then moves elements 3 and 4 down one slot and
  // renumbers them, while nmsgs is left to the caller.
  mm_cache(&stream, 2, CH_RELEASE);
  mm_cache(&stream, 2, CH_CLOSE_GAP);
  EXPECT_EQ(mm_cache(&stream, 2, CH_GET), third);
  EXPECT_EQ(mm_cache(&stream, 3, CH_GET), fourth);
  EXPECT_EQ(mm_cache(&stream, 4, CH_GET), nullptr);
  EXPECT_EQ(third->msgno, 2u);
  EXPECT_EQ(fourth->msgno, 3u);
  EXPECT_EQ(stream.nmsgs, 4u);
}

TEST_F(CacheTest, FreeAllEmptiesEverything) {
  for (uint32_t i = 1; i <= 3; ++i) fill(i);
  stream.nmsgs = 3;
  stream.first_changed = 2;
  // With elements present, freeing all also zeroes nmsgs and first_changed; the next test shows
  // these left alone when there is no cache.
  mm_cache(&stream, 0, CH_FREE_ALL);
  EXPECT_EQ(stream.cache, nullptr);
  EXPECT_EQ(stream.cache_size, 0u);
  EXPECT_EQ(stream.nmsgs, 0u);
  EXPECT_EQ(stream.first_changed, 0u);
}

TEST_F(CacheTest, FreeAllOnEmptyCacheChangesNothing) {
  stream.nmsgs = 7;
  stream.first_changed = 3;
  mm_cache(&stream, 0, CH_FREE_ALL);
  EXPECT_EQ(stream.nmsgs, 7u);
  EXPECT_EQ(stream.first_changed, 3u);
}

TEST_F(CacheTest, ReleaseHonoursLockCountFreeDoesNot) {
  stream.flags = STREAM_SHORT_CACHE;
  CACHE_ELEMENT* elt = mail_elt(&stream, 1);
  elt->header = text_copy("x");
  elt_set(elt, ELT_LOCK_COUNT, 2);
  CACHE_ELEMENT* keep = elt;
  mm_cache(&stream, 1, CH_RELEASE);  // still locked once: slot cleared, element kept
  EXPECT_EQ(mm_cache(&stream, 1, CH_GET), nullptr);
  EXPECT_EQ(elt_get(keep, ELT_LOCK_COUNT), 1u);
  // The element still held is freed by hand, whatever its lock count, and the pointer is nulled.
  mail_element_free(&keep);
  EXPECT_EQ(keep, nullptr);
}

TEST_F(CacheTest, UnconditionalFreeAllFreesLockedElements) {
  fill(1);
  fill(2);
  elt_set(mail_elt(&stream, 2), ELT_LOCK_COUNT, 9);
  stream.nmsgs = 2;
  // Element 2 goes too, despite its nine locks.
  mail_cache_release_all(&stream);
  EXPECT_EQ(stream.cache, nullptr);
  EXPECT_EQ(stream.nmsgs, 0u);
}

TEST_F(CacheTest, CacheReleaseClearsCurrentMessage) {
  fill(1);
  stream.msgno = 1;
  stream.env = mail_envelope_create();
  stream.body = mail_body_create();
  stream.text = text_copy("body");
  stream.short_info.subject = text_copy("s");
  // Releasing the cache also drops the stream's current message: its number, envelope, body, text
  // and short info.
  mail_cache_release(&stream);
  EXPECT_EQ(stream.msgno, 0u);
  EXPECT_EQ(stream.env, nullptr);
  EXPECT_EQ(stream.body, nullptr);
  EXPECT_EQ(stream.text, nullptr);
  EXPECT_EQ(stream.short_info.subject, nullptr);
}

TEST_F(CacheTest, ShortCacheStreamMakesShortElements) {
  stream.flags = STREAM_SHORT_CACHE;
  CACHE_ELEMENT* elt = mail_elt(&stream, 2);
  elt->body_text = text_copy("text");
  EXPECT_EQ(elt->msgno, 2u);
}

TEST_F(CacheTest, ElementWordsKeepTheirBitLayout) {
  CACHE_ELEMENT* elt = mail_elt(&stream, 1);
  elt->time_flags = 0;
  elt->state_date = 0;
  elt_set(elt, ELT_HOURS, 23);
  elt_set(elt, ELT_MINUTES, 59);
  elt_set(elt, ELT_SECONDS, 58);
  elt_set(elt, ELT_ZONE_WEST, 1);
  elt_set(elt, ELT_ZONE_HOURS, 15);
  elt_set(elt, ELT_ZONE_MINUTES, 45);
  elt_set(elt, ELT_ANSWERED, 1);
  // time_flags packs hours from bit 0, minutes from 5, seconds from 11, zone sign at 17, zone
  // hours from 18, zone minutes from 22 and answered at 31.
  EXPECT_EQ(elt->time_flags, 23u | 59u << 5 | 58u << 11 | 1u << 17 | 15u << 18 | 45u << 22 | 1u << 31);
  elt_set(elt, ELT_DRAFT, 1);
  elt_set(elt, ELT_SEQUENCE, 1);
  elt_set(elt, ELT_DAY, 14);
  elt_set(elt, ELT_MONTH, 12);
  elt_set(elt, ELT_YEAR, 1997 - ELT_BASE_YEAR);
  // state_date holds draft at bit 0, sequence at 4, day from 16, month from 21 and the year less
  // ELT_BASE_YEAR from 25; 1997 gives the 28 shown.
  EXPECT_EQ(elt->state_date, 1u | 1u << 4 | 14u << 16 | 12u << 21 | 28u << 25);
  EXPECT_EQ(elt_date_key(elt), mail_date_key(14, 12, 28));
  // A value too wide for its field stays inside it.
  elt_set(elt, ELT_ZONE_HOURS, 16);
  EXPECT_EQ(elt_get(elt, ELT_ZONE_MINUTES), 45u);
  EXPECT_EQ(elt_get(elt, ELT_ZONE_WEST), 1u);
}

TEST_F(CacheTest, CacheHookReachesEveryElementLookup) {
  static int calls;
  calls = 0;
  // The hook takes mm_cache's place on each lookup; passing through keeps the behaviour, and
  // making one fresh element costs two calls.
  mail_cache_hook = [](MAIL_STREAM* s, uint32_t n, long op) {
    ++calls;
    return mm_cache(s, n, op);
  };
  mail_elt(&stream, 3);
  EXPECT_EQ(calls, 2);
}

}  // namespace

namespace {

using CacheDeathTest = ::testing::Test;

TEST_F(CacheDeathTest, MessageZeroIsFatal) {
  MAIL_STREAM stream{};
  EXPECT_DEATH(mail_elt(&stream, 0), "Bad msgno in mail_elt");
}

TEST_F(CacheDeathTest, LongElementOfAShortCacheIsFatalEvenWhenItExists) {
  MAIL_STREAM stream{};
  stream.flags = STREAM_SHORT_CACHE;
  mail_elt(&stream, 1);
  // A short-cache stream holds only short elements, so asking for a long one dies even though
  // message 1 exists.
  EXPECT_DEATH(mail_lelt(&stream, 1), "Short cache in mail_lelt");
  mail_cache_release(&stream);
}

TEST_F(CacheDeathTest, UnknownOperationIsFatal) {
  MAIL_STREAM stream{};
  EXPECT_DEATH(mm_cache(&stream, 1, 99), "Bad mm_cache op");
}

TEST_F(CacheDeathTest, ANumberBeyondAnyMailboxIsRefusedNotAllocated) {
  MAIL_STREAM stream{};
  EXPECT_DEATH(mail_elt(&stream, MAIL_MAX_MESSAGES + 1), "Bad msgno in mail_elt");
  EXPECT_DEATH(mail_elt(&stream, UINT32_MAX), "Bad msgno in mail_elt");
  // CH_MAKE at 7 on an empty cache dies with mail_elt's message instead of writing past the slots.
  EXPECT_DEATH(mm_cache(&stream, 7, CH_MAKE), "Bad msgno in mail_elt");  // beyond the cache: never written
}

}  // namespace
