// The wire layer against a real IMAP4rev1 server: every FETCH form the
// driver uses is parsed from Dovecot's own answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailaccess/drivers/imap4/imap_connection.h"
#include "tests/mailaccess/imap_wire_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::astring;
using mivo_test::atom;
using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::ImapWire;
using mivo_test::RecordingCallbacks;

// Two messages: a plain one with 8-bit bytes in header and body and no Cc,
// and a multipart one with a nested message that is itself multipart.
const char* const kInbox =
    "From jo@example.org Mon Jan  1 10:00:00 2024\n"
    "From: \"Jo \\\"Q\\\" Smith\" <jo@example.org>\n"
    "To: you@example.net\n"
    "Subject: caf\xc3\xa9 time\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "Message-ID: <one@example.org>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e.\n"
    "Second line.\n"
    "\n"
    "From ann@example.com Tue Feb 13 08:30:00 2024\n"
    "From: ann@example.com\n"
    "To: a@x.org, b@y.org\n"
    "Cc: c@z.org\n"
    "Subject: nested\n"
    "Date: Tue, 13 Feb 2024 08:30:00 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: text/plain\n"
    "\n"
    "Look at this.\n"
    "--outer\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: inner@example.com\n"
    "Subject: inner one\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain\n"
    "\n"
    "inner plain\n"
    "--alt\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>inner html</p>\n"
    "--alt--\n"
    "--outer\n"
    "Content-Type: application/octet-stream; name=\"r\xc3\xa9sum\xc3\xa9.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--outer--\n";

// Each test gets a fresh server whose inbox file holds kInbox, and a connection taken through the
// greeting, CAPABILITY, LOGIN and SELECT, so every test starts in the selected state with both
// messages counted.
class ImapDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    peer_ = std::make_unique<DovecotPeer>(options);
    // An ASSERT in SetUp stops the test before its body runs, and peer_->error() says why the
    // server did not start.
    ASSERT_TRUE(peer_->start()) << peer_->error();
    wire_ = std::make_unique<ImapWire>(peer_->port());
    ASSERT_TRUE(wire_->connected());
    // The untagged greeting is read on its own before the first command is written.
    IMAP_REPLY* greeting = imap_wait_reply(wire_->stream(), nullptr);
    ASSERT_STREQ(greeting->key, "OK");
    ASSERT_STREQ(wire_->send("CAPABILITY")->key, "OK");
    // The CAPABILITY answer is what sets IMAP_SPEAKS_IMAP4 in the local flags, so this check has
    // to come after that send.
    EXPECT_TRUE(wire_->local()->flags & IMAP_SPEAKS_IMAP4);
    ASSERT_STREQ(wire_->send("LOGIN", {astring(peer_->user().c_str()), astring(peer_->password().c_str())})->key,
                 "OK");
    ASSERT_STREQ(wire_->send("SELECT", {astring("INBOX")})->key, "OK");
    // Two messages, because kInbox holds two "From " separator lines.
    ASSERT_EQ(wire_->stream()->nmsgs, 2u);
  }

  // The set and the item list both go out as atoms, so a list such as "(FLAGS UID)" is written
  // unquoted.
  IMAP_REPLY* fetch(const char* set, const char* items) { return wire_->send("FETCH", {atom(set), atom(items)}); }
  MAIL_STREAM* stream() { return wire_->stream(); }
  // The long cache element is where the envelope and the body structure are stored.
  LONG_CACHE_ELEMENT* lelt(uint32_t n) { return mail_lelt(stream(), n); }

  // Declared before peer_ and wire_, so it is built first and destroyed last, and outlives both.
  RecordingCallbacks cb_;
  std::unique_ptr<DovecotPeer> peer_;
  std::unique_ptr<ImapWire> wire_;
};

// All the FETCH forms run in turn on one stream, and later steps use pointers (p1, alt, p3) taken
// from the tree that the BODYSTRUCTURE step built.
TEST_F(ImapDovecot, ParsesEveryFetchFormTheDriverUses) {
  ASSERT_STREQ(fetch("1:2", "(FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY UID)")->key, "OK");
  CACHE_ELEMENT* one = mail_elt(stream(), 1);
  EXPECT_EQ(elt_get(one, ELT_VALID), 1u);
  EXPECT_GT(one->uid, 0u);
  EXPECT_GT(mail_elt(stream(), 2)->uid, one->uid);
  EXPECT_GT(one->rfc822_size, 100u);
  // These day and month values come from the INTERNALDATE item in the same FETCH.
  EXPECT_EQ(elt_get(one, ELT_DAY), 1u);
  EXPECT_EQ(elt_get(one, ELT_MONTH), 1u);
  ENVELOPE* env = lelt(1)->env;
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(env->subject, "caf\xc3\xa9 time");
  // The backslash-escaped quotes in the display name come back unescaped.
  EXPECT_STREQ(env->from->personal, "Jo \"Q\" Smith");
  EXPECT_STREQ(env->from->mailbox, "jo");
  // Message one has no Cc header, so the envelope's NIL leaves cc null.
  EXPECT_EQ(env->cc, nullptr);
  EXPECT_STREQ(env->message_id, "<one@example.org>");
  ENVELOPE* env2 = lelt(2)->env;
  ASSERT_NE(env2, nullptr);
  ASSERT_NE(env2->to->next, nullptr);
  EXPECT_STREQ(env2->to->next->host, "y.org");
  EXPECT_STREQ(env2->cc->mailbox, "c");
  // Message two has no Message-ID header; its NIL gives null, not an empty string.
  EXPECT_EQ(env2->message_id, nullptr);

  ASSERT_STREQ(fetch("1:2", "BODYSTRUCTURE")->key, "OK");
  BODY* plain = lelt(1)->body;
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->type, TYPE_TEXT);
  EXPECT_STREQ(plain->subtype, "PLAIN");
  EXPECT_EQ(plain->encoding, ENC_8BIT);
  // The body of message one is two lines long.
  EXPECT_EQ(plain->lines, 2u);
  BODY* mixed = lelt(2)->body;
  ASSERT_EQ(mixed->type, TYPE_MULTIPART);
  EXPECT_STREQ(mixed->subtype, "MIXED");
  // The outer parts are sections 1, 2 and 3 in that order: the short text part, the embedded
  // message and the base64 attachment.
  PART* p1 = mixed->contents.part;
  ASSERT_NE(p1, nullptr);
  PART* p2 = p1->next;
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(p2->body.type, TYPE_MESSAGE);
  ASSERT_NE(p2->body.contents.msg.env, nullptr);
  EXPECT_STREQ(p2->body.contents.msg.env->subject, "inner one");
  // For a message part, the embedded message's own envelope and body sit in contents.msg; this
  // multipart body holds sections 2.1 and 2.2.
  BODY* alt = p2->body.contents.msg.body;
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->type, TYPE_MULTIPART);
  EXPECT_STREQ(alt->subtype, "ALTERNATIVE");
  PART* p3 = p2->next;
  ASSERT_NE(p3, nullptr);
  EXPECT_EQ(p3->body.type, TYPE_APPLICATION);
  EXPECT_EQ(p3->body.encoding, ENC_BASE64);
  ASSERT_NE(p3->body.parameter, nullptr);
  // The parameter value keeps its 8-bit bytes exactly as written in the header.
  EXPECT_STREQ(p3->body.parameter->value, "r\xc3\xa9sum\xc3\xa9.bin");

  ASSERT_STREQ(fetch("1", "RFC822.HEADER")->key, "OK");
  // The string is built from the pointer and header_size, so the exact byte count is what gets
  // compared.
  std::string header(mail_elt(stream(), 1)->header, mail_elt(stream(), 1)->header_size);
  // The lines reach the client ending in CRLF, even though the inbox file uses bare LF.
  EXPECT_NE(header.find("Subject: caf\xc3\xa9 time\r\n"), std::string::npos);
  // The header ends with its blank line, so its last four bytes are two CRLF pairs.
  EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");

  // The flag is raised for this one fetch only and cleared right after, so it does not carry into
  // the later fetches; the answer is read from filtered_header.
  wire_->local()->flags |= IMAP_HEADER_LINES;
  ASSERT_STREQ(fetch("1", "BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)]")->key, "OK");
  wire_->local()->flags &= ~IMAP_HEADER_LINES;
  std::string lines(mail_elt(stream(), 1)->filtered_header, mail_elt(stream(), 1)->filtered_size);
  EXPECT_NE(lines.find("Subject: caf\xc3\xa9 time"), std::string::npos);
  // Only the requested fields come back, so no To line appears.
  EXPECT_EQ(lines.find("To:"), std::string::npos);

  // Plain BODY[TEXT], not the .PEEK form, so the server also marks the message as read.
  ASSERT_STREQ(fetch("1", "BODY[TEXT]")->key, "OK");
  EXPECT_EQ(std::string(mail_elt(stream(), 1)->body_text),
            "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e.\r\nSecond line.\r\n");
  EXPECT_EQ(elt_get(mail_elt(stream(), 1), ELT_SEEN), 1u);  // the non-peek fetch set \Seen

  // One FETCH asks for four sections, and each answer is stored in the part of the tree cached
  // earlier, which is why the old pointers now see text.
  ASSERT_STREQ(fetch("2", "(BODY[1] BODY[2.1] BODY[2.2] BODY[3])")->key, "OK");
  EXPECT_STREQ(p1->body.contents.text, "Look at this.");
  EXPECT_STREQ(alt->contents.part->body.contents.text, "inner plain");
  EXPECT_STREQ(alt->contents.part->next->body.contents.text, "<p>inner html</p>");
  // The base64 part is kept exactly as sent, still encoded.
  EXPECT_STREQ(p3->body.contents.text, "AAEC");
  // Any warning raised anywhere in the exchange fails the test, and each one is reported on its
  // own.
  for (const std::string& r : cb_.reports(MM_WARNING)) ADD_FAILURE() << r;
}

// After the server drops the session, the next command fails on the client side with a [CLOSED]
// NO, and the message count and the cache are left as they were.
TEST_F(ImapDovecot, AKickDuringAnExchangeIsALostConnection) {
  // A value that only the test sets; finding it unchanged at the end shows the lost connection
  // neither cleared nor refetched the cache.
  mail_elt(stream(), 1)->uid = 1234;
  ASSERT_TRUE(peer_->kick());
  IMAP_REPLY* reply = fetch("1", "FLAGS");
  EXPECT_STREQ(reply->key, "NO");
  // rfind with position 0 tests whether the text starts with the prefix.
  EXPECT_EQ(std::string(reply->text).rfind("[CLOSED]", 0), 0u);
  EXPECT_FALSE(wire_->connected());
  bool lost = false;
  // Any netwait event whose extra is NETWAIT_LOST counts.
  for (const auto& e : cb_.of("netwait")) lost |= e.extra == NETWAIT_LOST;
  EXPECT_TRUE(lost);
  EXPECT_EQ(stream()->nmsgs, 2u);
  EXPECT_EQ(mail_elt(stream(), 1)->uid, 1234u);
  // Once the stream is dead, a further command gets an untagged answer without reaching the
  // server.
  EXPECT_EQ(ImapWire::line_of(wire_->send("NOOP")), "* NO [CLOSED] No-op dead stream");
}

}  // namespace
