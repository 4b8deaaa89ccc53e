// Disconnected work against Dovecot: a disconnect ends the session and keeps
// the cache, the stream records on the record driver, and a reconnection
// opens the mailbox again on the imap4 driver with the same cache, which then
// follows what another client changed meanwhile.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/record_driver.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::TempDir;

const char* const kInbox =
    "From a@example.org Mon Jan  1 10:00:00 2024\n"
    "Subject: one\n\nfirst body\n\n"
    "From b@example.org Mon Jan  1 11:00:00 2024\n"
    "Subject: two\n\nsecond body\n\n"
    "From c@example.org Mon Jan  1 12:00:00 2024\n"
    "Subject: three\n\nthird body\n\n";

class Imap4Reconnect : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    record_reset();
    mivo_test::use_home(home_.path());
    mail_register_driver(&record_driver);  // first, as the application registers it
    Imap4DovecotTest::SetUp();
    cb_.record_path = home_.file("mivo.rec");
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    start(options);
    name_ = name("INBOX");
  }
  void TearDown() override {
    // A stream left disconnected but not recording would refuse to close.
    if (stream_ && stream_->checkpointed && !stream_->record_stream) mail_clear_checkpointed(stream_);
    Imap4DovecotTest::TearDown();
    record_reset();
  }
  // Another client appends a message.
  void append_elsewhere() {
    const char* code =
        "import imaplib, sys\n"
        "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "m.login(sys.argv[2], sys.argv[3])\n"
        "m.append('INBOX', None, None, b'Subject: four\\r\\n\\r\\nfourth body\\r\\n')\n"
        "m.logout()\n";
    auto result = mivo_test::run_python(code, {std::to_string(peer_->port()), peer_->user(), peer_->password()});
    ASSERT_EQ(result.exit_code, 0) << result.err << result.error;
  }

  TempDir home_;
  std::string name_;
};

TEST_F(Imap4Reconnect, DisconnectKeepsTheCacheAndAReconnectionUsesIt) {
  login();
  stream_ = mail_open(nullptr, name_.c_str(), OP_DEBUG, nullptr);
  ASSERT_NE(stream_, nullptr);
  ASSERT_EQ(stream_->nmsgs, 3u);
  BODY* body = nullptr;
  ENVELOPE* first = imap4_fetchstructure(stream_, 1, &body, 0);
  ASSERT_NE(first, nullptr);
  uint32_t length = 0;
  ASSERT_STREQ(imap4_fetchtext(stream_, 2, &length, 0), "second body\r\n");

  cb_.clear();
  mail_disconnect(stream_);
  EXPECT_EQ(stream_->local, nullptr);
  EXPECT_EQ(stream_->checkpointed, 1u);
  ASSERT_NE(stream_->saved_uid_set, nullptr);
  EXPECT_STREQ(stream_->saved_uid_set, "1:3");
  bool logged_out = false;
  for (const auto& e : cb_.of("trace")) logged_out |= e.text.find(" LOGOUT") != std::string::npos;
  EXPECT_TRUE(logged_out);
  EXPECT_EQ(stream_->nmsgs, 3u);
  EXPECT_EQ(mail_lelt(stream_, 1)->env, first);
  EXPECT_STREQ(mail_elt(stream_, 2)->body_text, "second body\r\n");

  // Recording, while another client adds a message on the server.
  mail_enter_record_mode(stream_, nullptr);
  ASSERT_EQ(mail_open(stream_, name_.c_str(), OP_RECORD, nullptr), stream_);
  ASSERT_EQ(stream_->driver, &record_driver);
  EXPECT_STREQ(mail_fetchtext(stream_, 2, &length, 0), "second body\r\n");
  append_elsewhere();

  mail_leave_record_mode(stream_);
  login();
  cb_.clear();
  ASSERT_EQ(mail_open(stream_, name_.c_str(), OP_RECONNECT, nullptr), stream_);
  ASSERT_EQ(stream_->driver, &imap4_driver);
  ASSERT_NE(imap_local(stream_), nullptr);
  EXPECT_EQ(stream_->record_stream, 0u);
  EXPECT_EQ(stream_->checkpointed, 0u);
  EXPECT_EQ(cb_.count("getlogin"), 1u);
  EXPECT_EQ(stream_->nmsgs, 4u);
  EXPECT_GE(cb_.count("msgcount"), 1u);
  // The cache from before the disconnect, answered without the server.
  EXPECT_EQ(mail_lelt(stream_, 1)->env, first);
  size_t traces = cb_.count("trace");
  EXPECT_EQ(imap4_fetchstructure(stream_, 1, &body, 0), first);
  EXPECT_STREQ(imap4_fetchtext(stream_, 2, &length, 0), "second body\r\n");
  EXPECT_EQ(cb_.count("trace"), traces);
  // And the new message from the server.
  ENVELOPE* fourth = imap4_fetchenvelope(stream_, 4, 0);
  ASSERT_NE(fourth, nullptr);
  EXPECT_STREQ(fourth->subject, "four");
  EXPECT_EQ(imap4_ping(stream_), 1);
}

// Records, for each command the driver sent, what the stream said of its waits:
// whether the user may end them.
class CutMarks : public mivo_test::RecordingCallbacks {
 public:
  std::map<std::string, std::set<uint32_t>> marks;  // command word → the marks seen while waiting for it
  void trace(MAIL_STREAM* stream, const char* text) override {
    RecordingCallbacks::trace(stream, text);
    const std::string line = text ? text : "";
    const size_t blank = line.find(' ');
    if (line.rfind("A0", 0) == 0 && blank != std::string::npos)
      command = line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1);
  }
  void netwait(MAIL_STREAM* stream, long value, int kind) override {
    RecordingCallbacks::netwait(stream, value, kind);
    if (stream && kind == NETWAIT_PROGRESS) marks[command].insert(stream->wait_may_be_cut);
  }

 private:
  std::string command = "(greeting)";
};

// Giving a connection up leaves nothing half-done until the login completes,
// and during the SELECT of a new stream; the SELECT of a recording stream's
// reconnect lands in the cache that stays, and nothing after the open may be cut.
TEST_F(Imap4Reconnect, OnlyTheWaitsBeforeTheLoginAndTheSelectOfANewStreamMayBeCut) {
  std::map<std::string, std::set<uint32_t>> fresh, reconnect;
  {
    CutMarks cb;
    cb.logins.push_back({peer_->user(), peer_->password()});
    cb.record_path = cb_.record_path;
    stream_ = mail_open(nullptr, name_.c_str(), OP_DEBUG, nullptr);
    ASSERT_NE(stream_, nullptr);
    ASSERT_NE(imap4_fetchenvelope(stream_, 3, 0), nullptr);
    fresh = cb.marks;
    mail_disconnect(stream_);
    mail_enter_record_mode(stream_, nullptr);
    ASSERT_EQ(mail_open(stream_, name_.c_str(), OP_RECORD, nullptr), stream_);
    mail_leave_record_mode(stream_);
    cb.marks.clear();
    cb.logins.push_back({peer_->user(), peer_->password()});
    ASSERT_EQ(mail_open(stream_, name_.c_str(), OP_RECONNECT | OP_DEBUG, nullptr), stream_);
    ASSERT_EQ(stream_->driver, &imap4_driver);
    reconnect = cb.marks;
  }
  using Marks = std::set<uint32_t>;
  EXPECT_EQ(fresh["(greeting)"], Marks{1});
  EXPECT_EQ(fresh["LOGIN"], Marks{1});
  EXPECT_EQ(fresh["SELECT"], Marks{1});
  EXPECT_EQ(fresh["FETCH"], Marks{0});
  EXPECT_EQ(reconnect["LOGIN"], Marks{1});
  EXPECT_EQ(reconnect["SELECT"], Marks{0});
  EXPECT_EQ(stream_->wait_may_be_cut, 0u);
}

TEST_F(Imap4Reconnect, AFailedReconnectionLeavesTheStreamDisconnectedWithItsCache) {
  login();
  stream_ = mail_open(nullptr, name_.c_str(), 0, nullptr);
  ASSERT_NE(stream_, nullptr);
  ASSERT_NE(imap4_fetchenvelope(stream_, 3, 0), nullptr);
  mail_disconnect(stream_);
  mail_enter_record_mode(stream_, nullptr);
  ASSERT_EQ(mail_open(stream_, name_.c_str(), OP_RECORD, nullptr), stream_);
  mail_leave_record_mode(stream_);
  cb_.logins.push_back({peer_->user(), "wrong"});
  cb_.logins.push_back({peer_->user(), "wrong"});
  cb_.logins.push_back({peer_->user(), "wrong"});
  ASSERT_EQ(mail_open(stream_, name_.c_str(), OP_RECONNECT, nullptr), stream_);
  EXPECT_TRUE(cb_.reported("Too many login failures", MM_ERROR));
  EXPECT_EQ(stream_->nmsgs, 3u);
  ASSERT_NE(mail_lelt(stream_, 3)->env, nullptr);
  EXPECT_STREQ(mail_lelt(stream_, 3)->env->subject, "three");
  EXPECT_NE(stream_->driver, &imap4_driver);  // back in recording
}

}  // namespace
