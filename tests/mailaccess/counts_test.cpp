/*
 * Tests how mail_report_count, mail_report_expunged and mail_set_recent change a fake stream's
 * message count, cache and current message, and which callbacks they make. Observer extends
 * RecordingCallbacks and takes a snapshot of the stream at the moment each callback runs. The
 * tests then check both the recorded calls and those snapshots, which shows whether the stream was
 * updated before or after it was told.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "tests/support/fake_stream.h"

namespace {

using mivo_test::FakeStreamTest;
using mivo_test::RecordingCallbacks;

// Notes what the stream showed when each callback came.
class Observer : public RecordingCallbacks {
 public:
  // count_seen holds nmsgs as it was when the callback ran, not the new count. If counts of 7,
  // MAIL_MAX_MESSAGES and 7 are reported in turn, it ends as MAIL_MAX_MESSAGES, because the count
  // is told before it is stored.
  void msgcount(MAIL_STREAM* stream, uint32_t count) override {
    count_seen = stream->nmsgs;
    RecordingCallbacks::msgcount(stream, count);
  }
  // Records the uid and msgno of every slot from 1 to nmsgs, with 0 for an empty slot. This shows
  // the cache is already shifted and renumbered when msgremoved arrives.
  void msgremoved(MAIL_STREAM* stream, uint32_t msgno) override {
    for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
      CACHE_ELEMENT* elt = stream->cache[i - 1];
      uids_seen.push_back(elt ? elt->uid : 0);
      numbers_seen.push_back(elt ? elt->msgno : 0);
    }
    RecordingCallbacks::msgremoved(stream, msgno);
  }
  uint32_t count_seen = 0;
  std::vector<uint32_t> uids_seen, numbers_seen;
};

using Counts = FakeStreamTest;

// A count alone leaves the cache as it is (a peer may announce any count);
// the new messages get their slots when they are used.
TEST_F(Counts, ACountIsToldBeforeItIsStoredAndLeavesTheCacheAlone) {
  open(2);
  // The slot count is kept so the checks below can show that a count alone never grows the cache.
  uint32_t slots = stream->cache_size;
  Observer observer;
  EXPECT_EQ(mail_report_count(stream, 7), 1);
  EXPECT_EQ(stream->nmsgs, 7u);
  EXPECT_EQ(stream->cache_size, slots);
  EXPECT_EQ(mail_report_count(stream, MAIL_MAX_MESSAGES), 1);
  EXPECT_EQ(stream->cache_size, slots);
  EXPECT_EQ(mail_report_count(stream, 7), 1);
  // Fetching element 7 is what finally gives the new messages slots.
  EXPECT_EQ(mail_elt(stream, 7)->msgno, 7u);
  EXPECT_GE(stream->cache_size, 7u);
  ASSERT_EQ(observer.count("msgcount"), 3u);
  EXPECT_EQ(observer.of("msgcount")[0].value, 7);
  EXPECT_EQ(observer.count_seen, MAIL_MAX_MESSAGES);  // the last one told saw the count before it
  mail_set_recent(stream, 3);
  EXPECT_EQ(stream->recent, 3u);
}

TEST_F(Counts, ASilentStreamIsNotTold) {
  open(2, {}, OP_SILENT);
  EXPECT_EQ(mail_report_count(stream, 4), 1);
  EXPECT_EQ(stream->nmsgs, 4u);
  EXPECT_EQ(callbacks.count("msgcount"), 0u);
}

TEST_F(Counts, ACountOutOfRangeIsAProtocolError) {
  open(2);
  uint32_t slots = stream->cache_size;
  // Each value is either negative, just past MAIL_MAX_MESSAGES, or at a type's limit. Each must
  // return 0, leave the count and cache untouched, make no msgcount callback, and give exactly one
  // error report naming the value.
  for (int64_t bad :
       {int64_t(-1), int64_t(MAIL_MAX_MESSAGES) + 1, int64_t(UINT32_MAX), INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(bad);
    callbacks.clear();
    EXPECT_EQ(mail_report_count(stream, bad), 0);
    EXPECT_EQ(stream->nmsgs, 2u);
    EXPECT_EQ(stream->cache_size, slots);
    EXPECT_EQ(callbacks.count("msgcount"), 0u);
    EXPECT_EQ(callbacks.reports(MM_ERROR),
              std::vector<std::string>{"Message count " + std::to_string(bad) + " out of range"});
  }
}

TEST_F(Counts, AnExpungeRenumbersBeforeItIsTold) {
  open(4, {11, 12, 13, 14});
  // A current message and envelope are set so the test can show that an expunge clears them both.
  stream->msgno = 3;
  stream->env = mail_envelope_create();
  Observer observer;
  EXPECT_EQ(mail_report_expunged(stream, 2), 1);
  EXPECT_EQ(stream->nmsgs, 3u);
  EXPECT_EQ(stream->msgno, 0u);
  EXPECT_EQ(stream->env, nullptr);
  ASSERT_EQ(observer.count("msgremoved"), 1u);
  EXPECT_EQ(observer.of("msgremoved")[0].value, 2);
  EXPECT_EQ(observer.uids_seen, (std::vector<uint32_t>{11, 13, 14}));
  EXPECT_EQ(observer.numbers_seen, (std::vector<uint32_t>{1, 2, 3}));
  // After messages 3 and 4 move down one slot, the old last slot is left empty.
  EXPECT_EQ(stream->cache[3], nullptr);
}

TEST_F(Counts, ExpungingTheLastAndAnUncachedMessage) {
  open(3);
  EXPECT_EQ(mail_report_expunged(stream, 3), 1);
  EXPECT_EQ(stream->nmsgs, 2u);
  // Raising the count without touching the cache leaves messages 3 to 5 with no element, so the
  // next expunge removes an uncached message.
  mail_report_count(stream, 5);  // messages 3 to 5 have no element yet
  EXPECT_EQ(mail_report_expunged(stream, 4), 1);
  EXPECT_EQ(stream->nmsgs, 4u);
}

TEST_F(Counts, AnExpungeOutOfRangeChangesNothing) {
  open(3, {1, 2, 3});
  // Message number 0, one past nmsgs, and the largest uint32_t are all refused; message 3's uid
  // afterwards shows nothing was shifted.
  for (uint32_t bad : {0u, 4u, UINT32_MAX}) {
    callbacks.clear();
    EXPECT_EQ(mail_report_expunged(stream, bad), 0);
    EXPECT_EQ(stream->nmsgs, 3u);
    EXPECT_EQ(callbacks.count("msgremoved"), 0u);
    EXPECT_EQ(callbacks.reports(MM_ERROR).size(), 1u);
  }
  EXPECT_EQ(mail_elt(stream, 3)->uid, 3u);
}

TEST_F(Counts, ASilentExpungeIsNotTold) {
  open(2, {}, OP_SILENT);
  EXPECT_EQ(mail_report_expunged(stream, 1), 1);
  EXPECT_EQ(stream->nmsgs, 1u);
  EXPECT_EQ(callbacks.count("msgremoved"), 0u);
}

}  // namespace
