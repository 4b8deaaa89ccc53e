// The imap4 driver against Dovecot: open with login trials, reuse, SELECT
// and EXAMINE, half-open streams, mailbox commands and message operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::RecordingCallbacks;

// Two unseen messages: a plain one with subject "first", and a multipart one with subject "second"
// whose section 2 holds "part two".
const char* const kInbox =
    "From jo@example.org Mon Jan  1 10:00:00 2024\n"
    "From: Jo <jo@example.org>\n"
    "To: you@example.net\n"
    "Subject: first\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "\n"
    "Plain body.\n"
    "\n"
    "From ann@example.com Tue Feb 13 08:30:00 2024\n"
    "From: ann@example.com\n"
    "To: a@x.org\n"
    "Subject: second\n"
    "Date: Tue, 13 Feb 2024 08:30:00 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "part one\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "part two\n"
    "--b--\n";

// Each test starts a server whose INBOX holds kInbox and keeps its opened stream in stream_.
class Imap4Driver : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    start(options);
  }
  // Opens on the stream under test, so a second open may reuse its connection.
  MAIL_STREAM* open(const std::string& mailbox, long options = 0) {
    // login() comes first so the login callback has the right account to answer with.
    login();
    // Passing stream_ back in lets mail_open reuse the connection when the stream is already open.
    stream_ = mail_open(stream_, name(mailbox).c_str(), options, nullptr);
    return stream_;
  }
  std::vector<std::string> traced() {
    std::vector<std::string> out;
    // Only "trace" events are kept, which are the protocol lines logged when the stream is opened
    // with OP_DEBUG.
    for (const auto& e : cb_.of("trace")) out.push_back(e.text);
    return out;
  }
};

// Matches a substring anywhere in any line, so tags and arguments around the command don't matter.
bool has_line(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(Imap4Driver, OpensSelectsAndReusesTheConnection) {
  ASSERT_NE(open("INBOX", OP_DEBUG), nullptr);
  EXPECT_EQ(stream_->nmsgs, 2u);
  EXPECT_EQ(std::string(stream_->mailbox), name("INBOX"));
  EXPECT_FALSE(stream_flag(stream_, STREAM_READ_ONLY));
  EXPECT_EQ(imap4_isimap4(stream_), 1);
  EXPECT_EQ(cb_.count("getlogin"), 1u);
  // The handshake is refused by a standard server and the open goes on.
  EXPECT_TRUE(cb_.reported("\"Version du mirlak\" rejected!", MM_ERROR));
  // The mailbox has to exist, or the second open would fail its SELECT instead of showing reuse.
  ASSERT_TRUE(imap4_create(stream_, name("Other").c_str()));
  // Clearing here leaves only the second open's traffic for the checks below.
  cb_.clear();
  ASSERT_NE(mail_open(stream_, name("Other").c_str(), OP_DEBUG, nullptr), nullptr);
  auto lines = traced();
  // The reused connection is only checked with NOOP and then gets a new SELECT, with no new LOGIN
  // or CAPABILITY.
  EXPECT_TRUE(has_line(lines, "NOOP"));
  EXPECT_TRUE(has_line(lines, "SELECT Other"));
  EXPECT_FALSE(has_line(lines, "LOGIN"));
  EXPECT_FALSE(has_line(lines, "CAPABILITY"));
  EXPECT_TRUE(cb_.reported("Reusing connection to 127.0.0.1", MM_INFO));
  // The new mailbox is empty, so the count comes from the new SELECT and not from INBOX.
  EXPECT_EQ(stream_->nmsgs, 0u);
}

TEST_F(Imap4Driver, WrongPasswordThreeTrialsThenFailure) {
  // Three wrong answers are queued, one for each trial the driver allows.
  for (int i = 0; i < 3; ++i) cb_.logins.push_back({peer_->user(), "wrong"});
  stream_ = mail_open(nullptr, name("INBOX").c_str(), 0, nullptr);
  EXPECT_EQ(stream_, nullptr);
  auto logins = cb_.of("getlogin");
  // There are four calls for three trials, because the callback is called once more after the last
  // failure.
  ASSERT_EQ(logins.size(), 4u);
  // The value counts down the trials left, from 3 to 1, and the closing call gets -1.
  EXPECT_EQ(logins[0].value, 3);
  EXPECT_EQ(logins[2].value, 1);
  EXPECT_EQ(logins[3].value, -1);
  EXPECT_TRUE(cb_.reported("Too many login failures", MM_ERROR));
  bool numbered = false;
  for (const auto& e : cb_.of("numbered")) numbered |= e.text == "148 Too many login failures";
  EXPECT_TRUE(numbered);
}

TEST_F(Imap4Driver, WrongPasswordThenRightOne) {
  cb_.logins.push_back({peer_->user(), "wrong"});
  ASSERT_NE(open("INBOX"), nullptr);
  EXPECT_EQ(cb_.count("getlogin"), 2u);
}

TEST_F(Imap4Driver, CancelledLoginAborts) {
  stream_ = mail_open(nullptr, name("INBOX").c_str(), 0, nullptr);  // no answer: empty password
  EXPECT_EQ(stream_, nullptr);
  EXPECT_TRUE(cb_.reported("Login aborted", MM_ERROR));
}

TEST_F(Imap4Driver, ExamineOpensReadOnly) {
  // A read-only open must end up with the read-only flag and still see both messages.
  ASSERT_NE(open("INBOX", OP_READONLY), nullptr);
  EXPECT_TRUE(stream_flag(stream_, STREAM_READ_ONLY));
  EXPECT_EQ(stream_->nmsgs, 2u);
}

TEST_F(Imap4Driver, FailedSelectLeavesHalfOpenStream) {
  // The open doesn't return null: the connection stays open and the stream is marked half-open.
  ASSERT_NE(open("Missing"), nullptr);
  EXPECT_TRUE(stream_flag(stream_, STREAM_HALF_OPEN));
  // The mailbox name keeps the server part and replaces the mailbox with "<no_mailbox>".
  EXPECT_EQ(std::string(stream_->mailbox), "{127.0.0.1:" + std::to_string(peer_->port()) + "}<no_mailbox>");
  bool numbered = false;
  for (const auto& e : cb_.of("numbered")) numbered |= e.text.rfind("114 Can't select mailbox: ", 0) == 0;
  EXPECT_TRUE(numbered);
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  // With this setting on, the same failed SELECT makes the open return null.
  mail_setting(nullptr, SET_CLOSE_ON_SELECT_FAILURE, mail_setting_number(1));
  EXPECT_EQ(open("Missing"), nullptr);
  // The setting is turned off again, so the next null comes only from OP_NO_HALFOPEN on that one
  // open.
  mail_setting(nullptr, SET_CLOSE_ON_SELECT_FAILURE, mail_setting_number(0));
  EXPECT_EQ(open("Missing", OP_NO_HALFOPEN), nullptr);
}

TEST_F(Imap4Driver, MailboxCommandsOnTemporaryStreams) {
  // Each call below passes no stream, so each one opens its own connection and must have a login
  // answer ready.
  login();
  EXPECT_EQ(imap4_create(nullptr, name("Work").c_str()), 1);
  login();
  EXPECT_EQ(imap4_rename(nullptr, name("Work").c_str(), name("Done").c_str()), 1);
  login();
  EXPECT_EQ(imap4_subscribe(nullptr, name("Done").c_str()), 1);
  login();
  imap4_list(nullptr, "", name("%").c_str());
  bool listed = false;
  for (const auto& e : cb_.of("folder")) {
    // Every folder the "%" listing returns keeps the server prefix given in the reference.
    EXPECT_EQ(e.text.rfind(name(""), 0), 0u) << e.text;
    listed |= e.text == name("Done");
  }
  EXPECT_TRUE(listed);
  login();
  imap4_lsub(nullptr, "", name("*").c_str());
  // Only "Done" has been subscribed, so exactly one entry is expected.
  ASSERT_EQ(cb_.count("subscribed"), 1u);
  EXPECT_EQ(cb_.of("subscribed")[0].text, name("Done"));
  login();
  EXPECT_EQ(imap4_unsubscribe(nullptr, name("Done").c_str()), 1);
  login();
  EXPECT_EQ(imap4_status(nullptr, name("INBOX").c_str(), SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT | SA_UIDVALIDITY, nullptr), 1);
  ASSERT_EQ(cb_.count("folderstatus"), 1u);
  const MAILBOX_STATUS st = cb_.of("folderstatus")[0].status;
  EXPECT_EQ(st.messages, 2u);
  // Both messages of kInbox are unseen and have UIDs 1 and 2, so the next UID is 3.
  EXPECT_EQ(st.unseen, 2u);
  EXPECT_EQ(st.uidnext, 3u);
  EXPECT_NE(st.uidvalidity, 0u);
  login();
  EXPECT_EQ(imap4_delete(nullptr, name("Done").c_str()), 1);
  login();
  // The second delete of the same mailbox returns 0 because it is already gone.
  EXPECT_EQ(imap4_delete(nullptr, name("Done").c_str()), 0);
}

TEST_F(Imap4Driver, PingCheckExpungeAndClose) {
  ASSERT_NE(open("INBOX"), nullptr);
  EXPECT_EQ(imap4_ping(stream_), 1);
  imap4_check(stream_);
  ASSERT_EQ(imap4_setflag(stream_, "1", "\\Deleted", 0), 1);
  // Only message 1 carries \Deleted, so the expunge removes one message and leaves 2 - 1 = 1.
  imap4_expunge(stream_);
  EXPECT_EQ(stream_->nmsgs, 1u);
  EXPECT_EQ(cb_.count("msgremoved"), 1u);
  peer_->kick();
  // After the peer's kick, ping reports the lost connection as 0.
  EXPECT_EQ(imap4_ping(stream_), 0);
}

TEST_F(Imap4Driver, FetchesWithLookAhead) {
  ASSERT_NE(open("INBOX", OP_DEBUG), nullptr);
  cb_.clear();
  BODY* body = nullptr;
  // Asking for message 1 fetches message 2 as well, in one FETCH 1:2, as the next check shows.
  ENVELOPE* env = imap4_fetchstructure(stream_, 1, &body, 0);
  ASSERT_NE(env, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(env->subject, "first");
  EXPECT_TRUE(has_line(traced(), "FETCH 1:2 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)"));
  // The look-ahead brought message 2 along: nothing is sent for it, even after a failed command.
  EXPECT_EQ(imap4_copy(stream_, "1", name("Missing").c_str(), 0), 0);
  cb_.clear();
  ENVELOPE* env2 = imap4_fetchstructure(stream_, 2, &body, 0);
  ASSERT_NE(env2, nullptr);
  EXPECT_STREQ(env2->subject, "second");
  EXPECT_EQ(body->type, TYPE_MULTIPART);
  // No line is traced because message 2's envelope and body come from the cache.
  EXPECT_TRUE(traced().empty());

  uint32_t length = 0;
  std::string header = imap4_fetchheader(stream_, 1, nullptr, &length, 0);
  // The returned length matches the string's size, so the header holds no embedded NUL.
  EXPECT_EQ(length, header.size());
  EXPECT_NE(header.find("Subject: first"), std::string::npos);
  // The STRING_LIST holds one header name and its length, 7 for "Subject".
  STRING_LIST lines{const_cast<char*>("Subject"), 7, nullptr};
  std::string only = imap4_fetchheader(stream_, 2, &lines, &length, 0);
  EXPECT_EQ(only.rfind("Subject: second", 0), 0u) << only << ::testing::PrintToString(traced()) << ::testing::PrintToString(cb_.reports());
  EXPECT_EQ(only.find("From:"), std::string::npos);
  // The header-field fetch uses PEEK, so reading the header doesn't mark the message \Seen.
  EXPECT_TRUE(has_line(traced(), "BODY.PEEK[HEADER.FIELDS (Subject)]"));
  std::string text = imap4_fetchtext(stream_, 1, &length, 2);
  // The body text comes back with the server's CRLF line ends.
  EXPECT_EQ(text, "Plain body.\r\n");
  EXPECT_EQ(length, text.size());
  char* part = imap4_fetchbody(stream_, 2, "2", &length, 2);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::string(part, length), "part two");
  // Message 1 isn't multipart, so it has no section 2 and the result is null.
  EXPECT_EQ(imap4_fetchbody(stream_, 1, "2", &length, 0), nullptr);
  // Section "0" returns the message header.
  std::string zero = imap4_fetchbody(stream_, 1, "0", &length, 0);
  EXPECT_NE(zero.find("Subject: first"), std::string::npos);
  EXPECT_EQ(imap4_fetchfast(stream_, "1:2", 0), 1);
  EXPECT_EQ(imap4_fetchflags(stream_, "1:2", 0), 1);
  EXPECT_EQ(imap4_uid(stream_, 1), 1u);
  EXPECT_EQ(imap4_uid(stream_, 2), 2u);
  EXPECT_STREQ(imap4_fetchenvelope(stream_, 2, 0)->subject, "second");
  imap4_gc(stream_, 4);
  // After the collection call, message 1's cached header is gone.
  EXPECT_EQ(mail_elt(stream_, 1)->header, nullptr);
}

TEST_F(Imap4Driver, FlagsSearchCopyMoveAppend) {
  ASSERT_NE(open("INBOX"), nullptr);
  // One call sets a system flag and a user keyword on both messages.
  ASSERT_EQ(imap4_setflag(stream_, "1:2", "\\Flagged $Work", 0), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_FLAGGED), 1u);
  ASSERT_EQ(imap4_clearflag(stream_, "2", "\\Flagged", 0), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_FLAGGED), 0u);
  // Clearing \Flagged leaves the keyword set, so the user_flags bits stay non-zero.
  EXPECT_NE(mail_elt(stream_, 2)->user_flags, 0u);

  SEARCH_PROGRAM* pgm = mail_read_search_criteria("FROM ann");
  ASSERT_NE(pgm, nullptr);
  imap4_search(stream_, nullptr, pgm, 0);
  mail_search_program_release(&pgm);
  ASSERT_EQ(cb_.count("searchhit"), 1u);
  EXPECT_EQ(cb_.of("searchhit")[0].value, 2);
  // The search also fetched the hit's envelope, so it is cached without a separate fetch.
  EXPECT_NE(mail_lelt(stream_, 2)->env, nullptr);  // prefetched

  ASSERT_TRUE(imap4_create(stream_, name("Kept").c_str()));
  EXPECT_EQ(imap4_copy(stream_, "1", name("Kept").c_str(), 0), 1);
  // A plain copy leaves the source message without \Deleted.
  EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_DELETED), 0u);
  EXPECT_EQ(imap4_copy(stream_, "2", name("Kept").c_str(), 2), 1);
  // With option 2 the source gets \Deleted on the server, which only shows after the flags are
  // fetched again.
  imap4_fetchflags(stream_, "2", 0);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_DELETED), 1u);

  const char* message = "From: me@example.org\r\nSubject: appended\r\n\r\nHello\r\n";
  TEXT_SOURCE source;
  mail_text_source_init(&source, message, static_cast<uint32_t>(std::strlen(message)));
  EXPECT_EQ(imap4_append(stream_, name("Kept").c_str(), "\\Seen", "10-Mar-2024 12:00:00 +0000", &source), 1);
  login();
  EXPECT_EQ(imap4_status(nullptr, name("Kept").c_str(), SA_MESSAGES | SA_UNSEEN, nullptr), 1);
  const MAILBOX_STATUS st = cb_.of("folderstatus").back().status;
  // Two copies plus one append make 3; only the appended message carries \Seen, so 2 stay unseen.
  EXPECT_EQ(st.messages, 3u);
  EXPECT_EQ(st.unseen, 2u);
}

TEST_F(Imap4Driver, ChangesByAnotherClientRenumberTheCache) {
  ASSERT_NE(open("INBOX"), nullptr);
  // Message 1's envelope is cached before the other client's changes, so the shift of the cache
  // can be checked.
  ASSERT_NE(imap4_fetchstructure(stream_, 1, nullptr, 0), nullptr);
  ASSERT_EQ(imap4_uid(stream_, 1), 1u);
  ASSERT_EQ(imap4_uid(stream_, 2), 2u);
  const char* code =
      "import imaplib, sys\n"
      "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
      "m.login(sys.argv[2], sys.argv[3])\n"
      "m.append('INBOX', None, None, b'Subject: third\\r\\n\\r\\nnew\\r\\n')\n"
      "m.select('INBOX')\n"
      "m.store('1', '+FLAGS', '\\\\Deleted')\n"
      "m.expunge()\n"
      "m.logout()\n";
  // The other client appends "third" and expunges message 1, so the server then holds UIDs 2 and
  // 3.
  auto result = mivo_test::run_python(code, {std::to_string(peer_->port()), peer_->user(), peer_->password()});
  ASSERT_EQ(result.exit_code, 0) << result.err << result.error;
  cb_.clear();
  // The ping brings in the pending EXPUNGE and the new EXISTS.
  ASSERT_EQ(imap4_ping(stream_), 1);
  ASSERT_EQ(cb_.count("msgremoved"), 1u);
  EXPECT_EQ(cb_.of("msgremoved")[0].value, 1);
  ASSERT_GE(cb_.count("msgcount"), 1u);
  // Two messages, minus one expunged, plus one appended, leaves 2.
  EXPECT_EQ(stream_->nmsgs, 2u);
  EXPECT_EQ(mail_elt(stream_, 1)->uid, 2u);
  // The cached envelope of "second" moved down with its entry to message 1.
  EXPECT_STREQ(mail_lelt(stream_, 1)->env->subject, "second");
  // The appended message has no UID cached yet, and imap4_uid fetches it, 3.
  EXPECT_EQ(mail_elt(stream_, 2)->uid, 0u);
  EXPECT_EQ(imap4_uid(stream_, 2), 3u);
  EXPECT_STREQ(imap4_fetchenvelope(stream_, 2, 0)->subject, "third");
}

}  // namespace
