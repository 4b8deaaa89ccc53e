// A connection to Dovecot lost in the middle of work: the stream goes into recording with its
// cache checkpointed, the next changes are recorded, and on reconnection they are played back
// onto the server, which a second, independent client then reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mivo_test;

std::string messages(int count) {
  std::string box;
  for (int n = 1; n <= count; ++n)
    box += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: message " +
           std::to_string(n) + "\n\nText " + std::to_string(n) + ".\n\n";
  return box;
}

// Each message's UID and flags as a second client sees them, one line each, then the mailboxes.
const char* const kServerState =
    "import imaplib, sys\n"
    "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
    "m.login(sys.argv[2], sys.argv[3])\n"
    "m.select('INBOX', readonly=True)\n"
    "typ, data = m.fetch('1:*', '(UID FLAGS)')\n"
    "for d in data: print(d.decode())\n"
    "typ, data = m.list()\n"
    "for d in data: print(d.decode())\n"
    "m.logout()\n";

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

class LostConnection : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    mail_register_driver(&record_driver);
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", messages(3)}};
    start(options);
    cb_.cache_path = cb_.restore_path = dir_.file("INBOX.cache");
    cb_.record_path = dir_.file("INBOX.rec");
  }
  void TearDown() override {
    if (stream_ && !stream_->record_stream) stream_->checkpointed = 0;
    Imap4DovecotTest::TearDown();
  }

  std::string name() { return Imap4DovecotTest::name("INBOX"); }
  std::string server_state() {
    ProcessResult r = run_python(kServerState, {std::to_string(peer_->port()), peer_->user(), peer_->password()});
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  std::string flags_line(const std::string& state, int msgno) {
    std::string start = std::to_string(msgno) + " (UID ";
    size_t at = state.find(start);
    return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
  }

  // Online with every message's structure and UID, \\Flagged set on message 1, then the server
  // drops the connection during the next change; the session's answer follows: disconnect
  // keeping the cache, re-open into recording, checkpoint.
  void go_offline_by_a_kick() {
    cb_.logins.push_back({peer_->user(), peer_->password()});
    stream_ = mail_open(nullptr, name().c_str(), 0, nullptr);
    ASSERT_NE(stream_, nullptr);
    ASSERT_EQ(stream_->nmsgs, 3u);
    ASSERT_EQ(mail_fetch_flag_data(stream_, "1:3", 0), 1);
    for (uint32_t n = 1; n <= 3; ++n) {
      ASSERT_NE(mail_fetchstructure_full(stream_, n, nullptr, 0), nullptr);
      ASSERT_EQ(mail_uid(stream_, n), n);
    }
    ASSERT_EQ(stream_->driver->setflag(stream_, "1", "\\Flagged", 0), 1);

    // The server goes away between two changes: the second one fails and the loss is reported.
    ASSERT_TRUE(peer_->kick());
    cb_.clear();
    EXPECT_EQ(stream_->driver->setflag(stream_, "2", "\\Seen", 0), 0);
    bool lost = false;
    for (const auto& e : cb_.of("netwait")) lost |= e.extra == NETWAIT_LOST;
    EXPECT_TRUE(lost);

    // What the session does on the loss: disconnect keeping the cache, re-open into recording,
    // checkpoint.
    mail_disconnect(stream_);
    ASSERT_EQ(stream_->checkpointed, 1u);
    mail_enter_record_mode(stream_, nullptr);
    ASSERT_EQ(mail_open(stream_, name().c_str(), OP_RECORD, nullptr), stream_);
    ASSERT_EQ(stream_->record_stream, 1u);
    mail_leave_record_mode(stream_);
    long code = 0;
    ASSERT_EQ(mail_checkpoint_save(stream_, &code), 1) << code;
  }
  void reconnect() {
    cb_.logins.push_back({peer_->user(), peer_->password()});
    ASSERT_EQ(mail_open(stream_, name().c_str(), OP_RECONNECT, nullptr), stream_);
    ASSERT_EQ(stream_->record_stream, 0u);
    ASSERT_EQ(stream_->driver, &imap4_driver);
  }
  std::string remote(const char* mailbox) { return Imap4DovecotTest::name(mailbox); }

  TempDir dir_{"mivo-lost-connection"};
};

TEST_F(LostConnection, ChangesAfterAKickAreRecordedThenPlayedBack) {
  go_offline_by_a_kick();
  if (HasFatalFailure()) return;

  // Offline: the interrupted change again and further ones, from the cache.
  ASSERT_EQ(stream_->driver->setflag(stream_, "2", "\\Seen", 0), 1);
  ASSERT_EQ(stream_->driver->setflag(stream_, "3", "\\Answered", 0), 1);
  ASSERT_EQ(stream_->driver->clearflag(stream_, "1", "\\Flagged", 0), 1);
  ASSERT_EQ(mail_create_mailbox(stream_, remote("Later").c_str()), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_SEEN), 1u);
  std::string offline = server_state();
  EXPECT_NE(flags_line(offline, 1).find("\\Flagged"), std::string::npos) << offline;
  EXPECT_EQ(flags_line(offline, 2).find("\\Seen"), std::string::npos) << offline;
  EXPECT_EQ(offline.find("Later"), std::string::npos) << offline;

  reconnect();
  if (HasFatalFailure()) return;
  // The recording is played back and removed, and so is the checkpoint.
  long result = mail_playback(stream_);
  EXPECT_GE(result, PLAYBACK_REPLAYED);
  EXPECT_LE(result, PLAYBACK_CACHE_SYNC);
  EXPECT_FALSE(exists(cb_.record_path));
  EXPECT_FALSE(exists(cb_.record_path + ".unplayed"));
  EXPECT_FALSE(exists(cb_.cache_path));

  std::string online = server_state();
  EXPECT_EQ(flags_line(online, 1).find("\\Flagged"), std::string::npos) << online;
  EXPECT_NE(flags_line(online, 2).find("\\Seen"), std::string::npos) << online;
  EXPECT_NE(flags_line(online, 3).find("\\Answered"), std::string::npos) << online;
  EXPECT_EQ(flags_line(online, 3).find("\\Seen"), std::string::npos) << online;
  EXPECT_NE(online.find("Later"), std::string::npos) << online;
}

TEST_F(LostConnection, AChangeTheServerRefusesKeepsRecordingAndCheckpoint) {
  go_offline_by_a_kick();
  if (HasFatalFailure()) return;
  ASSERT_EQ(stream_->driver->setflag(stream_, "2", "\\Seen", 0), 1);
  // The target does not exist on the server: the copy is refused there.
  ASSERT_EQ(stream_->driver->copy(stream_, "3", remote("Missing").c_str(), 0), 1);
  reconnect();
  if (HasFatalFailure()) return;
  EXPECT_EQ(mail_playback(stream_), PLAYBACK_REFUSED);
  EXPECT_TRUE(exists(cb_.record_path + ".unplayed"));
  EXPECT_TRUE(exists(cb_.cache_path));
  EXPECT_NE(flags_line(server_state(), 2).find("\\Seen"), std::string::npos);
}

}  // namespace

namespace {

// The switch into recording fails (no recording file can be made): the stream stays on the
// network driver without its connection record. Every operation is refused there without
// touching the server, and what the cache holds is still answered.
TEST_F(LostConnection, AStreamWhoseRecordingCouldNotStartRefusesTheServerAndAnswersFromItsCache) {
  cb_.logins.push_back({peer_->user(), peer_->password()});
  stream_ = mail_open(nullptr, name().c_str(), 0, nullptr);
  ASSERT_NE(stream_, nullptr);
  // Only message 1 comes into the cache.
  imap4_setting(SET_LOOKAHEAD, mail_setting_number(1));
  imap4_setting(SET_UID_LOOKAHEAD, mail_setting_number(0));
  BODY* body = nullptr;
  ASSERT_NE(mail_fetchstructure_full(stream_, 1, &body, 0), nullptr);
  uint32_t length = 0;
  ASSERT_NE(mail_fetchtext(stream_, 1, &length, 0), nullptr);
  ASSERT_NE(stream_->driver->fetchbody(stream_, 1, "1", &length, 0), nullptr);
  ASSERT_EQ(mail_uid(stream_, 1), 1u);
  mail_disconnect(stream_);
  cb_.record_path = dir_.file("missing/INBOX.rec");
  mail_enter_record_mode(stream_, nullptr);
  ASSERT_EQ(mail_open(stream_, name().c_str(), OP_RECORD, nullptr), stream_);
  mail_leave_record_mode(stream_);
  ASSERT_EQ(stream_->record_stream, 0u);
  ASSERT_EQ(stream_->driver, &imap4_driver);
  ASSERT_EQ(stream_->local, nullptr);
  const std::string before = server_state();

  cb_.clear();
  MAIL_DRIVER* d = stream_->driver;
  const struct {
    const char* what;
    long result;
  } refused[] = {
      {"setflag", d->setflag(stream_, "2", "\\Deleted", 0)},
      {"clearflag", d->clearflag(stream_, "2", "\\Seen", 0)},
      {"set1flag", d->set1flag(stream_, "2", "\\Deleted", 0)},
      {"clear1flag", d->clear1flag(stream_, "2", "\\Seen", 0)},
      {"copy", d->copy(stream_, "2", remote("INBOX").c_str(), 0)},
      {"fetchfast", d->fetchfast(stream_, "2", 0)},
      {"fetchflags", d->fetchflags(stream_, "2", 0)},
      {"version", d->version(stream_)},
      {"uidsync", d->uidsync(stream_, nullptr)},
      {"ping", d->ping(stream_)},
      {"structure of an uncached message", d->fetchstructure(stream_, 2, &body, 0) != nullptr},
      {"envelope of an uncached message", d->fetchenvelope(stream_, 3, 0) != nullptr},
  };
  for (const auto& r : refused) EXPECT_EQ(r.result, 0) << r.what;
  d->check(stream_);
  d->expunge(stream_);
  SEARCH_PROGRAM* all = mail_read_search_criteria("ALL");
  d->search(stream_, nullptr, all, 0);
  mail_search_program_release(&all);
  EXPECT_NE(d->fetchheader(stream_, 3, nullptr, &length, 0), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(d->fetchtext(stream_, 3, &length, 0), mail_missing_text());
  EXPECT_FALSE(cb_.of("report").empty());

  // The cache still answers message 1.
  EXPECT_NE(d->fetchstructure(stream_, 1, &body, 0), nullptr);
  EXPECT_NE(body, nullptr);
  char* text = d->fetchtext(stream_, 1, &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text, length).find("Text 1."), std::string::npos);
  EXPECT_EQ(d->uid(stream_, 3), 3u);  // every UID was learnt at the disconnection
  EXPECT_NE(d->fetchbody(stream_, 1, "1", &length, 0), nullptr);

  EXPECT_EQ(server_state(), before);
  EXPECT_EQ(stream_->local, nullptr);
}

}  // namespace
