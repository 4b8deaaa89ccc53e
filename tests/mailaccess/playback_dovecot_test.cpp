// Disconnected work against Dovecot: open online, disconnect into recording, change things
// offline while a second, independent client (Python's imaplib) changes the mailbox, reconnect
// and play back; the server is then read by that other client.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/cutting_proxy.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/second_client.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::RecordingCallbacks;
using mivo_test::TempDir;

std::string mbox(const std::vector<std::string>& subjects, const std::set<std::string>& seen = {}) {
  std::string text;
  for (const std::string& s : subjects) {
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: " + s + "\n";
    if (seen.count(s)) text += "Status: RO\n";
    text += "\nbody of " + s + "\n\n";
  }
  return text;
}


class PlaybackDovecot : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    mail_register_driver(&record_driver);
    Imap4DovecotTest::SetUp();
  }
  void start(const std::vector<mivo_test::MailFile>& files) {
    DovecotOptions options;
    options.files = files;
    Imap4DovecotTest::start(options);
    cb_.record_path = dir_.file("mailbox.rec");
  }
  void TearDown() override {
    if (stream_) {
      stream_->checkpointed = 0;
      stream_->record_stream = stream_->driver == &record_driver ? 1 : 0;
    }
    Imap4DovecotTest::TearDown();
  }

  // Online with every message's UID and flags in the cache, then disconnected into recording.
  void go_offline(const std::string& mailbox) {
    login();
    stream_ = mail_open(nullptr, name(mailbox).c_str(), 0, nullptr);
    ASSERT_NE(stream_, nullptr);
    ASSERT_GT(stream_->nmsgs, 0u);
    std::string all = "1:" + std::to_string(stream_->nmsgs);
    mail_fetch_flag_data(stream_, all.c_str(), 0);
    for (uint32_t i = 1; i <= stream_->nmsgs; ++i) {
      ASSERT_NE(mail_uid(stream_, i), 0u);
      subjects_[mail_uid(stream_, i)] = mail_fetchenvelope_full(stream_, i, 0)->subject;
    }
    mail_disconnect(stream_);
    ASSERT_EQ(stream_->checkpointed, 1u);
    mail_enter_record_mode(stream_, nullptr);
    ASSERT_EQ(mail_open(stream_, name(mailbox).c_str(), OP_RECORD, nullptr), stream_);
    ASSERT_EQ(stream_->driver, &record_driver);
    ASSERT_EQ(stream_->record_stream, 1u);
  }

  long reconnect_and_play(const std::string& mailbox) {
    mail_leave_record_mode(stream_);
    login();
    EXPECT_EQ(mail_open(stream_, name(mailbox).c_str(), OP_RECONNECT | OP_DEBUG, nullptr), stream_);
    EXPECT_EQ(stream_->driver, &imap4_driver);
    cb_.clear();
    return mail_playback(stream_);
  }

  // Runs the other client's commands → what it printed.
  std::string other(const std::string& commands) {
    auto result = mivo_test::run_other_client(peer_->port(), peer_->user(), peer_->password(), commands, true);
    EXPECT_EQ(result.exit_code, 0) << result.err << result.error;
    return result.out;
  }

  // The server's mailboxes, through the relay when one stands in front of it.
  std::string name(const std::string& mailbox) const {
    return "{127.0.0.1:" + std::to_string(relay_port_ ? relay_port_ : peer_->port()) + "}" + mailbox;
  }

  bool numbered(const std::string& start) const {
    for (const auto& e : cb_.of("numbered"))
      if (e.text.rfind(start, 0) == 0) return true;
    return false;
  }

  TempDir dir_{"mivo-playback"};
  std::map<uint32_t, std::string> subjects_;  // UID -> subject at disconnection
  int relay_port_ = 0;
};

TEST_F(PlaybackDovecot, OfflineChangesLandExactly) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4"}, {"m2"})},
         {"", "Archive", ""},
         {"", "Gone", mbox({"g1"})}});
  go_offline("INBOX");
  MAIL_DRIVER* rec = stream_->driver;
  rec->setflag(stream_, "1", "\\Flagged", 0);
  rec->setflag(stream_, "3", "\\Flagged", 0);
  rec->clearflag(stream_, "2", "\\Seen", 0);
  ASSERT_EQ(rec->copy(stream_, "2", name("Archive").c_str(), 0), 1);
  ASSERT_EQ(rec->copy(stream_, "4", name("Archive").c_str(), CP_MOVE), 1);
  ASSERT_EQ(rec->create(stream_, name("New1").c_str()), 1);
  ASSERT_EQ(rec->remove(stream_, name("Gone").c_str()), 1);
  // Nothing reaches the server while offline.
  EXPECT_EQ(other("dump INBOX Archive\n"),
            "INBOX m1\nINBOX m2 \\Seen\nINBOX m3\nINBOX m4\nboxes Archive Gone INBOX\n");

  long result = reconnect_and_play("INBOX");
  EXPECT_TRUE(result == PLAYBACK_REPLAYED) << result;
  EXPECT_TRUE(numbered("139 IMAP4: Replay succeeded"));
  EXPECT_EQ(other("dump INBOX Archive\n"),
            "INBOX m1 \\Flagged\nINBOX m2\nINBOX m3 \\Flagged\nINBOX m4 \\Deleted\n"
            "Archive m2\nArchive m4\nboxes Archive INBOX New1\n");
  struct stat st {};
  EXPECT_NE(::stat(cb_.record_path.c_str(), &st), 0);  // played back and gone
  EXPECT_NE(::stat((cb_.record_path + ".unplayed").c_str(), &st), 0);
}

TEST_F(PlaybackDovecot, ChangesLandByUidAfterTheOtherClientExpungesAndAppends) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4", "m5"})}, {"", "Archive", ""}});
  go_offline("INBOX");
  MAIL_DRIVER* rec = stream_->driver;
  rec->setflag(stream_, "2", "\\Flagged", 0);
  rec->setflag(stream_, "4", "\\Flagged", 0);
  ASSERT_EQ(rec->copy(stream_, "5", name("Archive").c_str(), 0), 1);
  rec->clearflag(stream_, "1", "\\Flagged", 0);  // on a message the other client expunges
  other("select INBOX\nexpunge m1\nexpunge m3\nappend INBOX m6\n");

  long result = reconnect_and_play("INBOX");
  EXPECT_TRUE(result == PLAYBACK_REPLAYED) << result;
  EXPECT_TRUE(numbered("140 IMAP4: Synchronizing the cache"));
  EXPECT_EQ(other("dump INBOX Archive\n"),
            "INBOX m2 \\Flagged\nINBOX m4 \\Flagged\nINBOX m5\nINBOX m6\nArchive m5\nboxes Archive INBOX\n");
  // The cache now follows the server's numbering.
  ASSERT_EQ(stream_->nmsgs, 4u);
  const char* expected[] = {"m2", "m4", "m5"};
  for (uint32_t i = 1; i <= 3; ++i) {
    CACHE_ELEMENT* elt = mail_elt(stream_, i);
    EXPECT_EQ(elt->msgno, i);
    EXPECT_EQ(subjects_[elt->uid], expected[i - 1]) << "message " << i;
  }
  EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_FLAGGED), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream_, 3), ELT_FLAGGED), 0u);
}

TEST_F(PlaybackDovecot, RecreatedMailboxRefusesPlaybackAndKeepsTheRecording) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2"})}});
  go_offline("Work");
  stream_->driver->setflag(stream_, "1:2", "\\Flagged", 0);
  std::string recording = mivo_test::read_file(cb_.record_path);
  // A new mailbox of the same name with the same messages: only its UID validity tells.
  other("delete Work\nsleep 1.1\ncreate Work\nappend Work w1\nappend Work w2\n");

  EXPECT_EQ(reconnect_and_play("Work"), PLAYBACK_MAILBOX_CHANGED);
  EXPECT_TRUE(cb_.reported("Playback failed. Mailbox corrupted! Recorded changes kept in " + cb_.record_path +
                               ".unplayed",
                           MM_ERROR));
  EXPECT_TRUE(numbered("142 IMAP4: Playback failed (recorded changes kept in " + cb_.record_path + ".unplayed)"));
  EXPECT_EQ(other("dump Work\n"), "Work w1\nWork w2\nboxes INBOX Work\n");  // untouched
  EXPECT_EQ(mivo_test::read_file(cb_.record_path + ".unplayed"), recording);
  for (const auto& e : cb_.of("trace")) EXPECT_EQ(e.text.find("STORE"), std::string::npos) << e.text;
}

// Another client makes the mailbox anew while the cache records, and the reconnect's SELECT
// ends in a BYE after the new mailbox's UID validity came: the cache records on as the mailbox
// it was made on, so nothing later takes its UIDs for the new messages', and the next Connect
// still finds the mailbox changed.
TEST_F(PlaybackDovecot, AReconnectEndedInItsSelectLeavesTheCacheItsOwnUidValidity) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2", "w3"})}});
  mivo_test::ByteCutProxy proxy(peer_->port());
  ASSERT_NE(proxy.port(), 0);
  relay_port_ = proxy.port();
  go_offline("Work");
  stream_->driver->setflag(stream_, "2", "\\Deleted", 0);
  const uint32_t validity = stream_->uid_validity, last = stream_->uid_last;
  other("delete Work\nsleep 1.1\ncreate Work\nappend Work r1\nappend Work r2\nappend Work r3\n");

  mail_leave_record_mode(stream_);
  login();
  proxy.answer_next(" SELECT ", mivo_test::ByteCutProxy::Answer::bye);
  EXPECT_EQ(mail_open(stream_, name("Work").c_str(), OP_RECONNECT, nullptr), stream_);
  EXPECT_TRUE(proxy.cut());
  EXPECT_NE(stream_->driver, &imap4_driver);
  EXPECT_EQ(stream_->uid_validity, validity);
  EXPECT_EQ(stream_->uid_last, last);
  EXPECT_EQ(stream_->nmsgs, 3u);

  mail_enter_record_mode(stream_, nullptr);
  ASSERT_EQ(mail_open(stream_, name("Work").c_str(), OP_RECORD | OP_RESUME, nullptr), stream_);
  EXPECT_EQ(reconnect_and_play("Work"), PLAYBACK_MAILBOX_CHANGED);
  EXPECT_EQ(other("dump Work\n"), "Work r1\nWork r2\nWork r3\nboxes INBOX Work\n");  // untouched
  relay_port_ = 0;
}

TEST_F(PlaybackDovecot, ConnectionLostDuringPlaybackKeepsTheRecording) {
  start({{"", "inbox", mbox({"m1", "m2"})}, {"", "Archive", ""}});
  go_offline("INBOX");
  stream_->driver->setflag(stream_, "1", "\\Flagged", 0);
  ASSERT_EQ(stream_->driver->copy(stream_, "2", name("Archive").c_str(), 0), 1);
  std::string recording = mivo_test::read_file(cb_.record_path);
  mail_leave_record_mode(stream_);
  login();
  ASSERT_EQ(mail_open(stream_, name("INBOX").c_str(), OP_RECONNECT, nullptr), stream_);
  ASSERT_TRUE(peer_->kick());
  cb_.clear();
  // A dead link refuses nothing: the recording stays under its own name for the next Connect.
  EXPECT_EQ(mail_playback(stream_), PLAYBACK_LINK_LOST);
  EXPECT_FALSE(numbered("139"));
  EXPECT_FALSE(numbered("142"));
  EXPECT_TRUE(numbered("144 IMAP4: Playback interrupted"));
  EXPECT_FALSE(std::filesystem::exists(cb_.record_path + ".unplayed"));
  EXPECT_EQ(mivo_test::read_file(cb_.record_path).rfind(recording, 0), 0u);
  EXPECT_EQ(other("dump INBOX Archive\n"), "INBOX m1\nINBOX m2\nboxes Archive INBOX\n");
}

// The link drops inside the replay: nothing is refused or set aside, the cache and the saved
// UIDs stay for the next Connect, and that one lands every change once (a copy whose answer was
// lost is told by its message, which has no Message-ID here).
TEST_F(PlaybackDovecot, ALinkLostInTheReplayLeavesCacheAndRecordingForTheNextConnect) {
  struct Case {
    const char* what;
    const char* cut_after;  // the command whose answer never comes back
    bool matched;           // the cache was matched to the server before the cut
    const char* held;       // what the server holds after the cut
  };
  const Case cases[] = {
      {"before the cache is matched", " UID FETCH ", false, "INBOX m1\nINBOX m2\nINBOX m3\nboxes Archive INBOX\n"},
      {"a copy in flight", " UID COPY ", true,
       "INBOX m1 \\Flagged\nINBOX m2\nINBOX m3\nArchive m2\nboxes Archive INBOX\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start({{"", "inbox", mbox({"m1", "m2", "m3"})}, {"", "Archive", ""}});
    mivo_test::ByteCutProxy proxy(peer_->port());
    ASSERT_NE(proxy.port(), 0);
    relay_port_ = proxy.port();
    go_offline("INBOX");
    MAIL_DRIVER* rec = stream_->driver;
    rec->setflag(stream_, "1", "\\Flagged", 0);
    ASSERT_EQ(rec->copy(stream_, "2", name("Archive").c_str(), 0), 1);
    rec->setflag(stream_, "3", "\\Flagged", 0);
    const std::string recording = mivo_test::read_file(cb_.record_path);
    std::vector<uint32_t> uids;
    for (uint32_t i = 1; i <= stream_->nmsgs; ++i) uids.push_back(mail_uid(stream_, i));
    ASSERT_NE(stream_->saved_uid_set, nullptr);
    const std::string saved = stream_->saved_uid_set;

    mail_leave_record_mode(stream_);
    login();
    ASSERT_EQ(mail_open(stream_, name("INBOX").c_str(), OP_RECONNECT, nullptr), stream_);
    proxy.arm(c.cut_after, mivo_test::ByteCutProxy::Direction::to_client, 0, mivo_test::ByteCutProxy::Fault::close);
    cb_.clear();
    EXPECT_EQ(mail_playback(stream_), PLAYBACK_LINK_LOST);
    proxy.disarm();
    EXPECT_TRUE(proxy.cut());
    EXPECT_EQ(proxy.connections_after_cut(), 0);
    EXPECT_TRUE(numbered("144 IMAP4: Playback interrupted"));
    EXPECT_FALSE(numbered("142"));
    EXPECT_FALSE(std::filesystem::exists(cb_.record_path + ".unplayed"));
    EXPECT_EQ(mivo_test::read_file(cb_.record_path).rfind(recording, 0), 0u);
    EXPECT_EQ(other("dump INBOX Archive\n"), c.held);
    std::vector<uint32_t> after;
    for (uint32_t i = 1; i <= stream_->nmsgs && i <= uids.size(); ++i)
      after.push_back(mail_elt(stream_, i) ? mail_elt(stream_, i)->uid : 0);
    EXPECT_EQ(after, uids);
    if (!c.matched) {
      ASSERT_NE(stream_->saved_uid_set, nullptr);
      EXPECT_EQ(std::string(stream_->saved_uid_set), saved);
    }

    // The next Connect, as the session makes it: back to recording, then reconnected.
    mail_disconnect(stream_);
    mail_enter_record_mode(stream_, nullptr);
    ASSERT_EQ(mail_open(stream_, name("INBOX").c_str(), OP_RECORD | OP_RESUME, nullptr), stream_);
    login();  // the check of a copy in doubt opens Archive on a connection of its own
    EXPECT_EQ(reconnect_and_play("INBOX"), PLAYBACK_REPLAYED);
    EXPECT_EQ(other("dump INBOX Archive\n"),
              "INBOX m1 \\Flagged\nINBOX m2\nINBOX m3 \\Flagged\nArchive m2\nboxes Archive INBOX\n");
    EXPECT_FALSE(std::filesystem::exists(cb_.record_path));
    EXPECT_FALSE(std::filesystem::exists(cb_.record_path + ".unplayed"));
    TearDown();
    relay_port_ = 0;
    SetUp();
  }
}

// A replay cut off by a crash left its progress notes: what they say landed is not sent again,
// and a command that went out without its answer is checked with the server first.
TEST_F(PlaybackDovecot, AReplayCutOffResumesAfterWhatLandedAndChecksTheCommandInDoubt) {
  struct Case {
    const char* what;
    bool copy_landed;    // the copy in doubt reached Archive before the crash
    bool other_arrival;  // another message came to Archive meanwhile
    const char* archive;
    bool message_ids = true;  // without them the copy is told by sender, date and subject
  };
  const Case cases[] = {
      {"landed", true, false, "Archive m2\n"},
      {"not landed", false, false, "Archive m2\n"},
      {"not landed, another arrival", false, true, "Archive x1\nArchive m2\n"},
      {"landed, another arrival after", true, true, "Archive m2\nArchive x1\n"},
      {"landed, no Message-ID", true, false, "Archive m2\n", false},
      {"not landed, no Message-ID", false, false, "Archive m2\n", false},
      {"not landed, another arrival, no Message-ID", false, true, "Archive x1\nArchive m2\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (const char* s : {"m1", "m2", "m3"})
      text += std::string("From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: ") + s +
              "\nDate: Mon, 1 Jan 2024 10:00:00 +0000" +
              (c.message_ids ? std::string("\nMessage-ID: <") + s + "@doubt.example.org>" : std::string()) +
              "\n\nbody\n\n";
    start({{"", "inbox", text}, {"", "Archive", ""}, {"", "Old", ""}});
    go_offline("INBOX");
    MAIL_DRIVER* rec = stream_->driver;
    rec->setflag(stream_, "1", "\\Flagged", 0);
    const long copy_at = long(mivo_test::read_file(cb_.record_path).size());
    ASSERT_EQ(rec->copy(stream_, "2", name("Archive").c_str(), 0), 1);
    const long create_at = long(mivo_test::read_file(cb_.record_path).size());
    ASSERT_EQ(rec->create(stream_, name("New1").c_str()), 1);
    ASSERT_EQ(rec->remove(stream_, name("Old").c_str()), 1);
    rec->setflag(stream_, "3", "\\Flagged", 0);

    // What the cut-off replay did: the first flag change and the create landed and were noted;
    // the copy went out, noted with Archive's next UID, and its answer was lost.
    PLAYBACK_PROGRESS progress;
    ASSERT_TRUE(playback_progress_open(&progress, cb_.record_path));
    ASSERT_TRUE(playback_note_played(&progress, 0, copy_at));  // the header and the first record
    if (c.other_arrival && !c.copy_landed) other("append Archive x1\n");
    ASSERT_TRUE(playback_note_sent(&progress, copy_at, 1 + (c.other_arrival && !c.copy_landed ? 1 : 0)));
    if (c.copy_landed) {
      mail_leave_record_mode(stream_);
      login();
      MAIL_STREAM* first = mail_open(nullptr, name("INBOX").c_str(), 0, nullptr);
      ASSERT_NE(first, nullptr);
      ASSERT_EQ(first->driver->copy(first, "2", name("Archive").c_str(), 0), 1);
      mail_close_stream(first, 0);
    }
    if (c.other_arrival && c.copy_landed) other("append Archive x1\n");
    other("create New1\n");
    ASSERT_TRUE(playback_note_sent(&progress, create_at, 0));
    playback_progress_close(&progress);

    login();  // the check of the copy opens Archive on a connection of its own
    EXPECT_EQ(reconnect_and_play("INBOX"), PLAYBACK_REPLAYED);
    std::string dump = other("dump INBOX Archive\n");
    // The first flag change counts as landed (by the note alone here): it is not sent again.
    EXPECT_EQ(dump.substr(0, dump.find("Archive")), "INBOX m1\nINBOX m2\nINBOX m3 \\Flagged\n");
    std::string archive;
    std::istringstream lines(dump);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("Archive ", 0) == 0) archive += l.substr(0, l.find(' ', 8)) + "\n";
    EXPECT_EQ(archive, c.archive);
    EXPECT_EQ(dump.substr(dump.find("boxes")), "boxes Archive INBOX New1\n");
    for (const std::string& r : cb_.reports(MM_ERROR)) EXPECT_EQ(r.find("refused"), std::string::npos) << r;
    struct stat st {};
    EXPECT_NE(::stat(cb_.record_path.c_str(), &st), 0);
    EXPECT_NE(::stat((cb_.record_path + ".unplayed").c_str(), &st), 0);
    TearDown();
    SetUp();
  }
}

}  // namespace
