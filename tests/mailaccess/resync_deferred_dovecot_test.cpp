// A checkpoint written after the message list was fetched keeps each message's envelope,
// body and short info in its bytes until first asked for. Reconnecting to Dovecot and matching
// the cache to the mailbox another client changed reads none of them: the flag resync's
// UID and FLAGS items land in the short element alone. What is asked for afterwards is
// still the right message's.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_driver.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;

constexpr uint32_t kMessages = 8;

std::string mbox() {
  std::string text;
  for (uint32_t n = 1; n <= kMessages; ++n)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: Sender " + std::to_string(n) +
            " <a@example.org>\nSubject: m" + std::to_string(n) + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody " +
            std::to_string(n) + "\n\n";
  return text;
}

// Counts the reads of what a restore left for later, passing each on to the restore's reader.
int deferred_reads = 0;
void (*restore_reader)(LONG_CACHE_ELEMENT*) = nullptr;
void counting_reader(LONG_CACHE_ELEMENT* l) {
  ++deferred_reads;
  restore_reader(l);
}

// The element as the cache holds it, without reading what the restore left for later.
LONG_CACHE_ELEMENT* raw_long(MAIL_STREAM* s, uint32_t n) {
  return reinterpret_cast<LONG_CACHE_ELEMENT*>(s->cache[n - 1]);
}

class ResyncDeferredDovecot : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    mail_register_driver(&record_driver);
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", mbox()}};
    start(options);
    cb_.cache_path = cb_.restore_path = dir_.file("INBOX.cache");
    cb_.record_path = dir_.file("INBOX.rec");
  }
  void TearDown() override {
    if (restore_reader) mail_deferred_reader = restore_reader;
    if (stream_) {
      mail_clear_checkpointed(stream_);
      stream_->record_stream = 0;
    }
    Imap4DovecotTest::TearDown();
  }

  std::string other(const std::string& commands) {
    auto result = mivo_test::run_uid_flag_client(peer_->port(), peer_->user(), peer_->password(), commands);
    EXPECT_EQ(result.exit_code, 0) << result.err << result.error;
    return result.out;
  }

  // Online, the message list fetched as the window lists it, then checkpointed and closed.
  void checkpoint_listed_mailbox() {
    ASSERT_NE(open("INBOX", 0), nullptr);
    ASSERT_EQ(stream_->nmsgs, kMessages);
    for (uint32_t n = 1; n <= kMessages; ++n) {
      SHORT_INFO info{};
      ASSERT_TRUE(mail_fetchshort(stream_, n, &info, 0)) << n;
      BODY* body = nullptr;
      ASSERT_NE(mail_fetchstructure_full(stream_, n, &body, 0), nullptr);
      ASSERT_NE(body, nullptr);
    }
    ASSERT_EQ(mail_fetch_flag_data(stream_, "1:8", 0), 1);
    for (uint32_t n = 1; n <= kMessages; ++n) {
      ASSERT_EQ(mail_uid(stream_, n), n);
      subjects_[n] = mail_lelt(stream_, n)->env->subject;
    }
    mail_mark_checkpointed(stream_);
    long code = 0;
    ASSERT_EQ(mail_checkpoint_save(stream_, &code), 1) << code;
    mail_disconnect(stream_);
    mail_clear_checkpointed(stream_);
    mail_close_stream(stream_, 0);
    stream_ = nullptr;
  }

  // As a session starting offline meets it: restored into recording, reconnected, played back.
  void restore_and_reconnect() {
    long code = 0;
    stream_ = mail_checkpoint_restore("INBOX", &code);
    ASSERT_NE(stream_, nullptr) << code;
    for (uint32_t n = 1; n <= kMessages; ++n) ASSERT_NE(raw_long(stream_, n)->deferred, nullptr) << n;
    restore_reader = mail_deferred_reader;
    mail_deferred_reader = counting_reader;
    deferred_reads = 0;
    stream_->checkpointed = 1;
    stream_->record_stream = 0;
    mail_enter_record_mode(stream_, nullptr);
    ASSERT_EQ(mail_open(stream_, name("INBOX").c_str(), OP_RECORD, nullptr), stream_);
    mail_leave_record_mode(stream_);
    login();
    ASSERT_EQ(mail_open(stream_, name("INBOX").c_str(), OP_RECONNECT | OP_DEBUG, nullptr), stream_);
    ASSERT_EQ(stream_->driver, &imap4_driver);
    cb_.clear();
    EXPECT_GE(mail_playback(stream_), 1);
  }

  // "UID FLAGS" of every cached message, as the other client prints them.
  std::string cached_flags() {
    std::string out;
    for (uint32_t n = 1; n <= stream_->nmsgs; ++n) {
      CACHE_ELEMENT* e = mail_elt(stream_, n);
      std::string flags;
      for (auto [field, flag] : {std::pair{ELT_ANSWERED, "\\Answered"}, std::pair{ELT_DELETED, "\\Deleted"},
                                 std::pair{ELT_DRAFT, "\\Draft"}, std::pair{ELT_FLAGGED, "\\Flagged"},
                                 std::pair{ELT_SEEN, "\\Seen"}})
        if (elt_get(e, field)) flags += (flags.empty() ? "" : " ") + std::string(flag);
      out += std::to_string(e->uid) + " " + flags + "\n";
    }
    return out;
  }

  mivo_test::TempDir dir_{"mivo-resync-deferred"};
  std::map<uint32_t, std::string> subjects_;  // UID -> subject
};

TEST_F(ResyncDeferredDovecot, FlagResyncLeavesTheListedPartsUnread) {
  checkpoint_listed_mailbox();
  other("flag 2 \\Flagged\nflag 6 \\Seen\n");
  restore_and_reconnect();

  // The resync asked the server for every cached message's UID and flags.
  EXPECT_GE(traced_containing("UID FETCH 1:8 (UID FLAGS)"), 1u);
  ASSERT_EQ(stream_->nmsgs, kMessages);
  EXPECT_EQ(cached_flags(), other("dump\n"));
  for (uint32_t n = 1; n <= kMessages; ++n) {
    EXPECT_NE(raw_long(stream_, n)->deferred, nullptr) << n;
    EXPECT_EQ(raw_long(stream_, n)->env, nullptr) << n;
  }
  EXPECT_EQ(deferred_reads, 0);
  // Asked for, a message's parts are read then, and only its own.
  LONG_CACHE_ELEMENT* l = mail_lelt(stream_, 2);
  ASSERT_NE(l->env, nullptr);
  EXPECT_STREQ(l->env->subject, "m2");
  EXPECT_STREQ(l->short_info.subject, "m2");
  EXPECT_NE(raw_long(stream_, 1)->deferred, nullptr);
  EXPECT_NE(raw_long(stream_, 3)->deferred, nullptr);
}

TEST_F(ResyncDeferredDovecot, ExpungedMeanwhileTheUnreadPartsMoveWithTheirMessages) {
  checkpoint_listed_mailbox();
  other("expunge 3\nflag 5 \\Answered\n");
  restore_and_reconnect();

  ASSERT_EQ(stream_->nmsgs, kMessages - 1);
  EXPECT_EQ(cached_flags(), other("dump\n"));
  for (uint32_t n = 1; n <= stream_->nmsgs; ++n) EXPECT_NE(raw_long(stream_, n)->deferred, nullptr) << n;
  // Each message, read now, is the one its UID names.
  for (uint32_t n = 1; n <= stream_->nmsgs; ++n) {
    LONG_CACHE_ELEMENT* l = mail_lelt(stream_, n);
    ASSERT_NE(l->env, nullptr) << n;
    EXPECT_EQ(l->env->subject, subjects_[l->elt.uid]) << n;
  }
}

TEST_F(ResyncDeferredDovecot, ClosingTheStreamReadsNothingLeftForLater) {
  checkpoint_listed_mailbox();
  other("flag 4 \\Deleted\n");
  restore_and_reconnect();
  EXPECT_STREQ(mail_lelt(stream_, 4)->env->subject, "m4");
  EXPECT_EQ(deferred_reads, 1);
  // Freeing the cached texts at the close passes over the parts nobody read.
  mail_clear_checkpointed(stream_);
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  EXPECT_EQ(deferred_reads, 1);
}

}  // namespace
