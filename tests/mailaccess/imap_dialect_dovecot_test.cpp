// A standard server refuses the dialect's handshake: every dialect operation
// then works through standard commands or not at all, and nothing else of the
// dialect reaches the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::RecordingCallbacks;

// Two messages in mbox form, a plain-text one and a two-part multipart/mixed one, whose subject,
// sender and body type the short info is checked against.
const char* const kInbox =
    "From jo@example.org Mon Jan  1 10:00:00 2024\n"
    "From: Jo <jo@example.org>\n"
    "Subject: first\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "\n"
    "Plain body.\n"
    "\n"
    "From ann@example.com Tue Feb 13 08:30:00 2024\n"
    "From: ann@example.com\n"
    "Subject: second\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "one\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "two\n"
    "--b--\n";

class DialectDovecot : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    // Every test starts against a Dovecot holding kInbox as the inbox.
    start(options);
  }
  // A disconnected stream is checkpointed, and a close would keep it.
  void TearDown() override {
    if (stream_) mail_clear_checkpointed(stream_);
    Imap4DovecotTest::TearDown();
  }
  MAIL_STREAM* open() {
    login();
    // Reuses stream_ as the stream handed to mail_open, with OP_DEBUG, as the trace checks below
    // rely on the session's lines coming back as trace callbacks.
    stream_ = mail_open(stream_, name("INBOX").c_str(), OP_DEBUG, nullptr);
    return stream_;
  }
};

TEST_F(DialectDovecot, RefusedHandshakeLeavesEverythingStandard) {
  ASSERT_NE(open(), nullptr);
  // Dovecot answers the handshake with BAD, so the extension stays off and the refusal is reported
  // as an error.
  EXPECT_FALSE(stream_->extension_active);
  EXPECT_TRUE(cb_.reported("\"Version du mirlak\" rejected!", MM_ERROR));
  ASSERT_EQ(stream_->nmsgs, 2u);

  EXPECT_EQ(mail_set_one_flag(stream_, "1", "\\Flagged", 0), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_FLAGGED), 1u);

  SHORT_INFO info{};
  // With no SHORTINFO the short info comes from standard fetches: the size equals the cached
  // RFC822 size, and a From with a personal name comes back quoted.
  EXPECT_EQ(mail_fetchshort(stream_, 1, &info, 0), 1);
  EXPECT_STREQ(info.subject, "first");
  EXPECT_STREQ(info.from, "\"Jo\" <jo@example.org>");
  EXPECT_STREQ(info.body_type, "TEXT");
  EXPECT_STREQ(info.size, std::to_string(mail_elt(stream_, 1)->rfc822_size).c_str());
  EXPECT_EQ(mail_fetchshort(stream_, 2, &info, 0), 1);
  EXPECT_STREQ(info.body_type, "MULTIPART");
  EXPECT_STREQ(info.from, "ann@example.com");

  stream_->driver->checksum(stream_);
  // Checksums have no standard form, so validchecksum reports 0.
  EXPECT_EQ(stream_->driver->validchecksum(stream_, 0, 0), 0);

  std::string name = stream_->mailbox;
  EXPECT_EQ(imap4_status(stream_, name.c_str(), SA_UIDNEXT | SA_UIDVALIDITY | SA_CHECKSUM, nullptr), 1);
  ASSERT_FALSE(cb_.of("folderstatus").empty());
  // uidnext 3 follows from the two messages holding UIDs 1 and 2.
  EXPECT_EQ(cb_.of("folderstatus").back().status.uidnext, 3u);

  // Counting both rows as checkpointed makes uidsync match both by a standard UID FETCH 1:2 (UID
  // FLAGS), each landing on its own number.
  stream_->checkpoint_nmsgs = stream_->nmsgs;
  EXPECT_EQ(stream_->driver->uidsync(stream_, nullptr), 1);
  EXPECT_EQ(mail_elt(stream_, 1)->synced_msgno, 1u);
  EXPECT_EQ(mail_elt(stream_, 2)->synced_msgno, 2u);

  mail_disconnect(stream_);
  EXPECT_EQ(stream_->checkpointed, 1u);
  // The UID set saved at disconnect covers UIDs 1 and 2, and LOGOUT goes out with no failure
  // reported.
  EXPECT_STREQ(stream_->saved_uid_set, "1:2");
  EXPECT_TRUE(cb_.reported("Stream successfully disconnected", MM_INFO));
  for (const std::string& r : cb_.reports()) EXPECT_EQ(r.find("logout failed"), std::string::npos) << r;

  // Only the handshake (tag A00001) and its refusal speak of the dialect.
  std::vector<std::string> sent;
  for (const auto& e : cb_.of("trace")) sent.push_back(e.text);
  for (const char* line : {"OXAVERSION MIME NO", "STORE 1 +Flags (\\Flagged)", "UID FETCH 1:2 (UID FLAGS)", "LOGOUT"}) {
    bool found = false;
    for (const std::string& t : sent) found = found || t.find(line) != std::string::npos;
    EXPECT_TRUE(found) << line;
  }
  for (const auto& e : cb_.of("trace")) {
    // Lines tagged A00001, the handshake and its BAD answer, are exempt; any other line naming a
    // dialect word or a BAD fails.
    if (e.text.rfind("A00001 ", 0) == 0) continue;
    for (const char* word : {"1Flag", "SHORTINFO", "CHECKSUM", "UID-NEXT", "UID-VALIDITY", "ZOVA4ROZERAREZI",
                             "OXAVERSION", " BAD "})
      EXPECT_EQ(e.text.find(word), std::string::npos) << e.text;
  }

  // The flag reached the server: a new connection sees it.
  mail_clear_checkpointed(stream_);
  // The stream is closed for good, then a fresh open reads the flags from the server: only message
  // 1 carries \Flagged.
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  mail_leave_record_mode(nullptr);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(imap4_fetchflags(stream_, "1:2", 0), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_FLAGGED), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_FLAGGED), 0u);
}

}  // namespace
