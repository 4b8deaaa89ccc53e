/*
 * Exercises mail_open and mail_close_stream against three fake drivers that SetUp registers: a
 * recording driver that starts disabled, a network driver and a local one. Most tests build a
 * stream through the helpers in a fixed order: open_network fills a cache with known UIDs,
 * go_offline disconnects it and enables recording, and mail_open with OP_RECORD or OP_RECONNECT
 * then moves the same stream between drivers. Each test checks which driver holds the stream,
 * which driver calls the fakes logged and whether the cache survived. Streams passed to keep()
 * share one list that TearDown closes, so a test that closes one itself must first take it off
 * that list.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "mailaccess/core/driver.h"
#include "mailaccess/os/os.h"
#include "tests/support/fake_driver.h"
#include "tests/support/library_fixture.h"

using mivo_test::FakeDriver;
using mivo_test::FakeLocal;

namespace {

// Starts with '{', so both the recording driver and the network driver accept it; while recording
// is disabled, the network driver opens it.
constexpr const char* remote = "{h}INBOX";

class StreamLifecycle : public mivo_test::LibraryTest {
 protected:
  // DR_DISABLED keeps it out of name lookup until the tests enable it with ENABLE_DRIVER.
  FakeDriver record{"record", DR_DISABLED | DR_KIND_A | DR_LIST_OWN};
  FakeDriver network{"imap4", DR_KIND_A | DR_KIND_B | DR_NAMESPACE | DR_LISTABLE};
  FakeDriver local{"tavrino", DR_LOCAL | DR_KIND_A | DR_LISTABLE};

  void SetUp() override {
    record.accept_prefix = "{";
    record.recording = true;
    // The network driver takes any name starting with '{' or '#'.
    network.accept_if = [](const char* n) { return n[0] == '{' || n[0] == '#'; };
    local.accept_prefix = "/mbox/";
    for (FakeDriver* d : {&record, &network, &local}) mail_register_driver(&d->table);
  }

  void TearDown() override {
    // Whatever a test left open goes, so the sanitizers see only real leaks.
    for (MAIL_STREAM*& s : streams) {
      if (!s) continue;
      // Closing a checkpointed stream that is not recording is refused (see
      // ACheckpointedStreamIsClosedOnlyOnceItRecords), so the flag is cleared first or the stream
      // would leak.
      s->checkpointed = 0;
      mail_close_stream(s, 0);
    }
  }

  // Hands the stream to TearDown for closing and returns it unchanged.
  MAIL_STREAM* keep(MAIL_STREAM* s) {
    streams.push_back(s);
    return s;
  }

  // A stream on the network driver with n cached messages, UIDs 10, 11, ...
  MAIL_STREAM* open_network(uint32_t n) {
    network.open_messages = n;
    MAIL_STREAM* s = keep(mail_open(nullptr, remote, 0, nullptr));
    // UID 9 + i, so message 1 gets UID 10; expect_cache_intact checks the same formula.
    for (uint32_t i = 1; i <= n; ++i) mail_elt(s, i)->uid = 9 + i;
    return s;
  }

  // The network driver ends the connection keeping the cache; recording is switched on.
  void go_offline(MAIL_STREAM* s) {
    // The tests expect checkpointed to be 1 after this and the cache to be kept.
    s->driver->disconnect(s);
    mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("record"));
  }

  MAIL_STREAM* recording_stream(uint32_t n) {
    MAIL_STREAM* s = open_network(n);
    go_offline(s);
    // Reopening the same stream with OP_RECORD returns that stream, now on the recording driver.
    EXPECT_EQ(mail_open(s, remote, OP_RECORD, nullptr), s);
    EXPECT_EQ(s->driver, &record.table);
    return s;
  }

  static void expect_cache_intact(MAIL_STREAM* s, uint32_t n) {
    for (uint32_t i = 1; i <= n; ++i) {
      // An ASSERT in this helper returns only from the helper; the calling test carries on.
      CACHE_ELEMENT* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(s, i, CH_GET));
      ASSERT_NE(elt, nullptr) << i;
      EXPECT_EQ(elt->uid, 9 + i);
    }
  }

  std::vector<MAIL_STREAM*> streams;
};

TEST_F(StreamLifecycle, FreshOpenSetsTheStreamUpFromTheOptions) {
  int context = 0;
  // Taken before the open, so a uid_validity at or above it shows the value came from the clock
  // during the open.
  uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  MAIL_STREAM* s = keep(mail_open(
      nullptr, remote,
      OP_DEBUG | OP_READONLY | OP_HALFOPEN | OP_MIME | OP_NO_HALFOPEN | OP_EXTENSION | OP_RESUME, &context));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->driver, &network.table);
  EXPECT_STREQ(s->mailbox, remote);
  // OP_RESUME adds no flag here, because it needs OP_RECORD.
  EXPECT_EQ(s->flags, STREAM_DEBUG | STREAM_READ_ONLY | STREAM_HALF_OPEN) << "resume only goes with record";
  EXPECT_EQ(s->mime, 1u);
  EXPECT_EQ(s->no_half_open, 1u);
  EXPECT_EQ(s->extension_active, 1u);
  EXPECT_GE(s->uid_validity, before);
  EXPECT_EQ(s->uid_last, 0u);
  EXPECT_EQ(s->user_context, &context);
  EXPECT_NE(s->local, nullptr);
  ASSERT_EQ(network.count("open"), 1u);
  EXPECT_EQ(network.of("open")[0].stream, s);
}

TEST_F(StreamLifecycle, SilentAndShortCacheOptionsSetTheirBits) {
  MAIL_STREAM* s = keep(mail_open(nullptr, "/mbox/a", OP_SILENT | OP_SHORTCACHE | OP_ANONYMOUS, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, STREAM_SILENT | STREAM_SHORT_CACHE | STREAM_ANONYMOUS);
  // OP_MIME was not passed, so mime stays 0.
  EXPECT_EQ(s->mime, 0u);
}

TEST_F(StreamLifecycle, UserContextComesFromTheDefaultAndIsKeptOnReopen) {
  int fallback = 0, own = 0;
  mail_setting(nullptr, SET_USER_CONTEXT, &fallback);
  MAIL_STREAM* s = keep(mail_open(nullptr, remote, 0, nullptr));
  // With a nullptr context, the open takes the default set through SET_USER_CONTEXT.
  EXPECT_EQ(s->user_context, &fallback);
  mail_setting(nullptr, SET_USER_CONTEXT, nullptr);
  s->user_context = &own;
  // Reopening with nullptr keeps the stream's own context even though the default is now cleared;
  // a non-null argument replaces it.
  EXPECT_EQ(mail_open(s, remote, 0, nullptr), s);
  EXPECT_EQ(s->user_context, &own);
  EXPECT_EQ(mail_open(s, remote, 0, &fallback), s);
  EXPECT_EQ(s->user_context, &fallback);
}

TEST_F(StreamLifecycle, PrototypeOptionAnswersTheDriversPrototype) {
  // The driver's prototype comes back and no driver data is made.
  EXPECT_EQ(mail_open(nullptr, "/mbox/a", OP_PROTOTYPE, nullptr), &local.prototype);
  EXPECT_EQ(local.live_locals(), 0);
}

TEST_F(StreamLifecycle, ANameNoDriverTakesIsReportedUnlessSilent) {
  // With OP_SILENT an unknown name fails without a report; without it, one MM_ERROR with the exact
  // text below.
  EXPECT_EQ(mail_open(nullptr, "elsewhere", OP_SILENT, nullptr), nullptr);
  EXPECT_TRUE(callbacks.reports().empty());
  EXPECT_EQ(mail_open(nullptr, "elsewhere", 0, nullptr), nullptr);
  EXPECT_EQ(callbacks.reports(MM_ERROR),
            std::vector<std::string>{"Can't open mailbox elsewhere: no such mailbox"});

  MAIL_STREAM* s = keep(mail_open(nullptr, "/mbox/a", 0, nullptr));
  void* local_data = s->local;
  // Reopening an open stream with a name no driver takes leaves its mailbox and driver data as
  // they were.
  EXPECT_EQ(mail_open(s, "elsewhere", OP_SILENT, nullptr), s) << "the stream comes back unchanged";
  EXPECT_STREQ(s->mailbox, "/mbox/a");
  EXPECT_EQ(s->local, local_data);
}

TEST_F(StreamLifecycle, AFailedFreshOpenFreesTheStream) {
  network.open_fails = true;
  EXPECT_EQ(mail_open(nullptr, remote, 0, nullptr), nullptr);
  // The fake open fails, yet its driver's close is called once, which frees what the open made.
  EXPECT_EQ(network.count("close"), 1u);
  // Nothing is left behind: the leak checker of the sanitizer build sees to the record.
}

TEST_F(StreamLifecycle, CloseFreesThroughTheDriver) {
  MAIL_STREAM* s = mail_open(nullptr, "/mbox/a", 0, nullptr);
  // Grows the cache to three elements, so the close has entries to free.
  mail_elt(s, 3);
  EXPECT_EQ(mail_close_stream(s, 1), nullptr);
  ASSERT_EQ(local.count("close"), 1u);
  // The close options reach the driver unchanged; closing nullptr is a no-op that returns nullptr.
  EXPECT_EQ(local.of("close")[0].options, 1);
  EXPECT_EQ(local.live_locals(), 0);
  EXPECT_EQ(mail_close_stream(nullptr, 0), nullptr);
}

TEST_F(StreamLifecycle, ReopenOnAnotherDriverClosesTheOldOneAndEmptiesTheCache) {
  MAIL_STREAM* s = keep(mail_open(nullptr, "/mbox/a", 0, nullptr));
  mail_elt(s, 2)->uid = 5;
  s->uid_last = 5;
  // The change of driver closes the local driver's data, empties the cache and resets uid_last
  // from 5 to 0.
  EXPECT_EQ(mail_open(s, remote, 0, nullptr), s);
  EXPECT_EQ(local.count("close"), 1u);
  EXPECT_EQ(local.live_locals(), 0);
  EXPECT_EQ(s->driver, &network.table);
  EXPECT_STREQ(s->mailbox, remote);
  EXPECT_EQ(s->cache_size, 0u);
  EXPECT_EQ(s->uid_last, 0u);
  EXPECT_EQ(network.live_locals(), 1);
}

TEST_F(StreamLifecycle, RecordSwitchKeepsTheCacheAndWhatTheRecordDriverSet) {
  MAIL_STREAM* s = open_network(3);
  go_offline(s);
  CACHE_ELEMENT* first = mail_elt(s, 1);
  EXPECT_EQ(mail_open(s, remote, OP_RECORD | OP_RESUME, nullptr), s);
  EXPECT_EQ(s->driver, &record.table);
  EXPECT_EQ(s->record_stream, 1u);
  EXPECT_EQ(s->checkpointed, 1u);
  EXPECT_TRUE(stream_flag(s, STREAM_RESUME_RECORD));
  // The same element pointer shows the cache was kept, not rebuilt.
  EXPECT_EQ(mail_elt(s, 1), first);
  expect_cache_intact(s, 3);
  EXPECT_EQ(network.count("close"), 0u) << "the old driver is not asked to close";
}

TEST_F(StreamLifecycle, RecordSwitchOfAStreamMarkedCheckpointedWhileConnectedFreesTheOldData) {
  // The checkpoint file was written while the connection still stood: the
  // network driver's data is still on the stream when it switches.
  MAIL_STREAM* s = open_network(2);
  ASSERT_NE(s->local, nullptr);
  // Marked by hand while s->local still holds the network driver's data.
  s->checkpointed = 1;
  mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("record"));
  EXPECT_EQ(mail_open(s, remote, OP_RECORD, nullptr), s);
  EXPECT_EQ(s->driver, &record.table);
  // The stream's data now belongs to the recording driver, and the network driver's close was
  // never called.
  EXPECT_EQ(FakeDriver::of_stream(s), &record);
  EXPECT_EQ(network.count("close"), 0u);
  expect_cache_intact(s, 2);
  // The old data was freed by the generic layer; the leak checker holds it to that.
}

TEST_F(StreamLifecycle, RecordSwitchOfAStreamThatIsNotCheckpointedIsRefused) {
  MAIL_STREAM* s = open_network(2);
  mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("record"));
  void* local_data = s->local;
  // The stream is not checkpointed, so the switch is refused with an error, and the driver, its
  // data and the cache are left as they were.
  EXPECT_EQ(mail_open(s, remote, OP_RECORD, nullptr), s);
  EXPECT_TRUE(callbacks.reported("mail_open: Attempt to record non-checkpointed stream", MM_ERROR));
  EXPECT_EQ(s->driver, &network.table);
  EXPECT_EQ(s->local, local_data);
  EXPECT_EQ(record.count("open"), 0u);
  expect_cache_intact(s, 2);
}

TEST_F(StreamLifecycle, ReconnectOfAStreamThatIsNotRecordingIsRefused) {
  MAIL_STREAM* s = keep(mail_open(nullptr, "/mbox/a", 0, nullptr));
  // Only a recording stream may reconnect; this one stays on the local driver and mailbox.
  EXPECT_EQ(mail_open(s, remote, OP_RECONNECT, nullptr), s);
  EXPECT_TRUE(callbacks.reported("mail_open: Illegal to reconnect a non-record stream", MM_ERROR));
  EXPECT_EQ(s->driver, &local.table);
  EXPECT_STREQ(s->mailbox, "/mbox/a");
  EXPECT_EQ(network.count("open"), 0u);
}

TEST_F(StreamLifecycle, ReconnectKeepsTheCacheAndClosesTheRecording) {
  MAIL_STREAM* s = recording_stream(3);
  ASSERT_EQ(record.live_locals(), 1);
  // With recording disabled, the network driver is the only enabled driver that accepts remote.
  mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("record"));
  EXPECT_EQ(mail_open(s, remote, OP_RECONNECT, nullptr), s);
  EXPECT_EQ(s->driver, &network.table);
  EXPECT_EQ(s->checkpointed, 0u);
  EXPECT_EQ(s->record_stream, 0u);
  expect_cache_intact(s, 3);
  // The recording driver's data (its open file) went through its own close, not the stream's.
  EXPECT_EQ(record.count("close"), 1u);
  EXPECT_EQ(record.live_locals(), 0);
  ASSERT_NE(s->local, nullptr);
  EXPECT_EQ(FakeDriver::of_stream(s), &network);
  EXPECT_EQ(network.live_locals(), 1);
}

TEST_F(StreamLifecycle, AFailedRecordSwitchLeavesTheStreamOnItsDriver) {
  MAIL_STREAM* s = open_network(3);
  go_offline(s);
  uint32_t flags = s->flags;
  record.open_fails = true;
  // The recording open fails, so the stream keeps its driver, its flags (without STREAM_DEBUG
  // despite OP_DEBUG) and its checkpoint mark.
  EXPECT_EQ(mail_open(s, remote, OP_RECORD | OP_RESUME | OP_DEBUG, nullptr), s);
  EXPECT_EQ(s->driver, &network.table);
  EXPECT_EQ(s->checkpointed, 1u);
  EXPECT_EQ(s->record_stream, 0u);
  EXPECT_EQ(s->flags, flags);
  expect_cache_intact(s, 3);
  // Once the recording can start, the same stream switches.
  record.open_fails = false;
  EXPECT_EQ(mail_open(s, remote, OP_RECORD, nullptr), s);
  EXPECT_EQ(s->driver, &record.table);
  expect_cache_intact(s, 3);
}

TEST_F(StreamLifecycle, AFailedReconnectLeavesTheStreamRecording) {
  MAIL_STREAM* s = recording_stream(3);
  void* recording = s->local;
  mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("record"));
  network.open_fails = true;
  // The network open fails; the stream stays on the recording driver, keeps its data and is not
  // closed.
  EXPECT_EQ(mail_open(s, remote, OP_RECONNECT, nullptr), s);
  EXPECT_EQ(s->driver, &record.table);
  EXPECT_EQ(s->local, recording);
  EXPECT_EQ(s->checkpointed, 1u);
  EXPECT_EQ(s->record_stream, 1u);
  EXPECT_STREQ(s->mailbox, remote);
  expect_cache_intact(s, 3);
  EXPECT_EQ(record.count("close"), 0u);

  // Going back to recording finds the stream still recording and leaves it so.
  mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("record"));
  std::size_t opens = record.count("open");
  EXPECT_EQ(mail_open(s, remote, OP_RECORD | OP_RESUME, nullptr), s);
  // An unchanged open count shows no new recording was started.
  EXPECT_EQ(record.count("open"), opens);
  EXPECT_EQ(s->local, recording);

  // And a later reconnect that works takes it online.
  mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("record"));
  network.open_fails = false;
  EXPECT_EQ(mail_open(s, remote, OP_RECONNECT, nullptr), s);
  EXPECT_EQ(s->driver, &network.table);
  EXPECT_EQ(record.live_locals(), 0);
  expect_cache_intact(s, 3);
}

TEST_F(StreamLifecycle, AFailedReconnectOnTheSameDriverDisconnectsTheStreamAgain) {
  MAIL_STREAM* s = open_network(2);
  // Set by hand, so a reconnect to the same network driver is allowed.
  s->record_stream = 1;
  network.open_fails = true;
  EXPECT_EQ(mail_open(s, remote, OP_RECONNECT, nullptr), s);
  EXPECT_EQ(s->driver, &network.table);
  // After the failed open, the driver disconnects the stream again and it is checkpointed once
  // more.
  EXPECT_EQ(network.count("disconnect"), 1u);
  EXPECT_EQ(s->checkpointed, 1u);
  expect_cache_intact(s, 2);
}

TEST_F(StreamLifecycle, ACheckpointedStreamIsClosedOnlyOnceItRecords) {
  MAIL_STREAM* s = open_network(2);
  go_offline(s);
  // The close is refused with an error and returns nullptr, yet the stream stays open with its
  // cache.
  EXPECT_EQ(mail_close_stream(s, 0), nullptr);
  EXPECT_TRUE(callbacks.reported("Checkpoint stream not opened for record!", MM_ERROR));
  EXPECT_EQ(network.count("close"), 0u);
  expect_cache_intact(s, 2);

  ASSERT_EQ(mail_open(s, remote, OP_RECORD, nullptr), s);
  // Dropped from the list because the close below frees s, and TearDown would close it a second
  // time.
  streams.clear();
  EXPECT_EQ(mail_close_stream(s, 0), nullptr);
  EXPECT_EQ(record.count("close"), 1u);
  EXPECT_EQ(record.live_locals(), 0);
}

TEST_F(StreamLifecycle, TheCheckpointGuardRefusesOnlyCheckpointedStreamsThatDoNotRecord) {
  // A zeroed stream on the stack, neither checkpointed nor recording.
  MAIL_STREAM s{};
  EXPECT_FALSE(mail_checkpoint_refused(nullptr));
  EXPECT_FALSE(mail_checkpoint_refused(&s));
  s.record_stream = 1;
  s.checkpointed = 1;
  // A checkpointed stream that records passes without a report; only checkpointed without
  // recording is refused.
  EXPECT_FALSE(mail_checkpoint_refused(&s));
  EXPECT_TRUE(callbacks.reports().empty());
  s.record_stream = 0;
  EXPECT_TRUE(mail_checkpoint_refused(&s));
  EXPECT_EQ(callbacks.reports(MM_ERROR),
            std::vector<std::string>{"Checkpoint stream not opened for record!"});
}

TEST_F(StreamLifecycle, BlankStreamIsZeroedOnTheGivenStreamsDriver) {
  MAIL_STREAM* s = keep(mail_open(nullptr, "/mbox/a", 0, nullptr));
  MAIL_STREAM* blank = mail_blank_stream(s);
  EXPECT_EQ(blank->driver, &local.table);
  EXPECT_EQ(blank->mailbox, nullptr);
  EXPECT_EQ(blank->local, nullptr);
  EXPECT_EQ(blank->nmsgs, 0u);
  os_free(&blank);

  // The default prototype is shared state, so its driver is restored before the test ends.
  MAIL_DRIVER* before = os_default_prototype()->driver;
  os_default_prototype()->driver = &local.table;
  blank = mail_blank_stream(nullptr);
  EXPECT_EQ(blank->driver, &local.table);
  os_default_prototype()->driver = before;
  os_free(&blank);
}

using StreamLockDeathTest = StreamLifecycle;

// GoogleTest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH runs in
// a child process, so the parent's stream is still locked after the first one and the unlock that
// follows works.
TEST_F(StreamLockDeathTest, LockingTwiceOrUnlockingUnlockedIsFatal) {
  MAIL_STREAM s{};
  mail_lock_stream(&s);
  EXPECT_TRUE(stream_flag(&s, STREAM_LOCKED));
  EXPECT_DEATH(mail_lock_stream(&s), "Lock when already locked");
  mail_unlock_stream(&s);
  EXPECT_FALSE(stream_flag(&s, STREAM_LOCKED));
  EXPECT_DEATH(mail_unlock_stream(&s), "Unlock when not locked");
}

}  // namespace
