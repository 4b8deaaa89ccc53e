// The response parser: untagged data into the cache and the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/drivers/imap4/imap_parse.h"
#include "tests/mailaccess/imap_wire_fixture.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::ImapWire;
using mivo_test::RecordingCallbacks;
using mivo_test::ScriptedServer;

// EXISTS sets the count. EXPUNGE 2 drops element 2 and shifts element 3 down: uid 33 is then at
// position 2 with msgno 2.
TEST(ImapParse, ExistsThenExpungeRenumbersTheCache) {
  RecordingCallbacks cb;
  // Built without a port: untagged() passes lines straight to the parser, with no server involved.
  ImapWire wire;
  wire.untagged("* 3 EXISTS");
  EXPECT_EQ(wire.stream()->nmsgs, 3u);
  mail_elt(wire.stream(), 3)->uid = 33;
  wire.untagged("* 2 EXPUNGE");
  EXPECT_EQ(wire.stream()->nmsgs, 2u);
  EXPECT_EQ(mail_elt(wire.stream(), 2)->uid, 33u);
  EXPECT_EQ(mail_elt(wire.stream(), 2)->msgno, 2u);
}

// Each line names message 0, a number above the count of 2, or one too large for 32 bits; all are
// dropped, never fatal, and none may grow the cache or change the count.
TEST(ImapParse, MessageNumbersOutsideTheMailboxAreDroppedNotFatal) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(2);
  mail_elt(wire.stream(), 1)->uid = 11;
  for (const char* line : {"* 0 FETCH (FLAGS (\\Seen))", "* 3 FETCH (UID 9)", "* 4294967295 FETCH (UID 9)",
                           "* 99999999999999 FETCH (UID 9)", "* 0 EXPUNGE", "* 3 EXPUNGE",
                           "* 0 STORE (FLAGS ())", "* SEARCH 0 3 1", "* 4000000000 EXISTS"})
    wire.untagged(line);
  // Even "* 4000000000 EXISTS" is refused, so the count stays 2.
  EXPECT_EQ(wire.stream()->nmsgs, 2u);
  EXPECT_LT(wire.stream()->cache_size, 1000u);  // nothing grew the cache
  EXPECT_EQ(mail_elt(wire.stream(), 1)->uid, 11u);
  // From "SEARCH 0 3 1" only 1 falls in 1..2, so there is exactly one hit, with value 1.
  ASSERT_EQ(cb.count("searchhit"), 1u);
  EXPECT_EQ(cb.of("searchhit")[0].value, 1);
  EXPECT_TRUE(cb.reported("Message number out of range: 0 FETCH", MM_WARNING));
  EXPECT_TRUE(cb.reported("Message number out of range: 3 EXPUNGE", MM_WARNING));
  // The refused EXPUNGE lines remove nothing, so no removal callback fires.
  EXPECT_EQ(cb.count("msgremoved"), 0u);
}

// With 35 keywords sent, only the first thirty are kept, in slots 0 to 29.
TEST(ImapParse, FlagsKeepThirtyKeywordsAndKeywordsMatchWithoutCase) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(1);
  std::string line = "* FLAGS (\\Answered \\Seen";
  for (int i = 0; i < 35; ++i) line += " Key" + std::to_string(i);
  wire.untagged(line + ")");
  MAIL_STREAM* s = wire.stream();
  EXPECT_STREQ(s->user_flags[0], "Key0");
  EXPECT_STREQ(s->user_flags[29], "Key29");
  // KEY3 and key29 match the stored Key3 and Key29 whatever their case, Unknown matches no slot
  // and sets no bit, and \seen sets SEEN; the result is bits 3 and 29.
  wire.untagged("* 1 FETCH (FLAGS (\\seen KEY3 key29 Unknown))");
  CACHE_ELEMENT* elt = mail_elt(s, 1);
  EXPECT_EQ(elt->user_flags, (1u << 3) | (1u << 29));
  EXPECT_EQ(elt_get(elt, ELT_SEEN), 1u);
  EXPECT_STREQ(s->user_flags[3], "Key3");  // stored names stay as the server wrote them
  // One FETCH carrying FLAGS gives exactly one flagchange callback.
  EXPECT_EQ(cb.count("flagchange"), 1u);

  // DRAFT is set by hand to show that an empty FLAGS list clears every system flag, not only those
  // named in the last list.
  elt_set(elt, ELT_DRAFT, 1);
  wire.untagged("* 1 FETCH (FLAGS ())");
  EXPECT_EQ(elt_get(elt, ELT_SEEN), 0u);
  EXPECT_EQ(elt_get(elt, ELT_DRAFT), 0u);
  EXPECT_EQ(elt->user_flags, 0u);
  // An empty list is still real flag data, so the element stays valid.
  EXPECT_EQ(elt_get(elt, ELT_VALID), 1u);
}

// UID 7 is above uid_last 3, so uid_last rises to 7.
TEST(ImapParse, UidSizeAndDate) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(1);
  wire.stream()->uid_last = 3;
  wire.untagged("* 1 FETCH (UID 7 RFC822.SIZE 1200 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")");
  CACHE_ELEMENT* elt = mail_elt(wire.stream(), 1);
  EXPECT_EQ(elt->uid, 7u);
  EXPECT_EQ(elt->rfc822_size, 1200u);
  EXPECT_EQ(wire.stream()->uid_last, 7u);
  EXPECT_EQ(elt_get(elt, ELT_DAY), 17u);
  // The hour is kept as written (02), not shifted by the -0700 zone.
  EXPECT_EQ(elt_get(elt, ELT_HOURS), 2u);
  // A date that cannot be parsed gives a warning that quotes its text.
  wire.untagged("* 1 FETCH (INTERNALDATE \"not a date\")");
  EXPECT_TRUE(cb.reported("Bogus date: not a date", MM_WARNING));
}

TEST(ImapParse, StatusListAndResponseCodes) {
  RecordingCallbacks cb;
  ImapWire wire;
  MAIL_STREAM* s = wire.stream();
  s->uid_validity = 5;
  // Four items arrive, so four SA bits are set in the status flags.
  wire.untagged("* STATUS \"my box\" (MESSAGES 4 UIDNEXT 10 UIDVALIDITY 77 UNSEEN 2)");
  // Trailing text after the item list makes the line malformed, and it gives no second callback.
  wire.untagged("* STATUS INBOX (MESSAGES 4) trailing");
  ASSERT_EQ(cb.count("folderstatus"), 1u);
  const auto st = cb.of("folderstatus")[0];
  EXPECT_EQ(st.text, "{<closed stream>}my box");
  EXPECT_EQ(st.status.messages, 4u);
  EXPECT_EQ(st.status.unseen, 2u);
  EXPECT_EQ(st.status.uidnext, 10u);
  EXPECT_EQ(st.status.flags, uint32_t(SA_MESSAGES | SA_UIDNEXT | SA_UIDVALIDITY | SA_UNSEEN));
  EXPECT_EQ(s->uid_validity, 5u);  // another mailbox's status leaves the stream alone

  // With no list_prefix set, LIST data has no one to report to and is dropped.
  wire.untagged("* LIST (\\Noselect) \"/\" x");
  EXPECT_EQ(cb.count("folder"), 0u);  // nobody asked for a listing
  wire.local()->list_prefix = text_copy("{h}");
  // A NIL delimiter arrives as 0, and extra carries what the two attributes map to.
  wire.untagged("* LIST (\\NoInferiors \\Marked) NIL \"a b\"");
  // LSUB is reported as subscribed, not as folder, with its '/' delimiter.
  wire.untagged("* LSUB () \"/\" Sent");
  ASSERT_EQ(cb.count("folder"), 1u);
  EXPECT_EQ(cb.of("folder")[0].text, "{h}a b");
  EXPECT_EQ(cb.of("folder")[0].delimiter, 0);
  EXPECT_EQ(cb.of("folder")[0].extra, 5);
  ASSERT_EQ(cb.count("subscribed"), 1u);
  EXPECT_EQ(cb.of("subscribed")[0].delimiter, '/');

  // Cleared so that the notice count below covers only these lines.
  cb.clear();
  // UIDVALIDITY in an untagged OK updates the stream and is not passed on as a notice.
  wire.untagged("* OK [UIDVALIDITY 42] UIDs valid");
  EXPECT_EQ(s->uid_validity, 42u);
  EXPECT_EQ(cb.count("notice"), 0u);
  // READ-ONLY and PERMANENTFLAGS each also give a notice, which makes the two counted below.
  wire.untagged("* OK [READ-ONLY] now");
  EXPECT_TRUE(stream_flag(s, STREAM_READ_ONLY));
  // \* allows new keywords, which sets STREAM_KEYWORDS; \Draft is missing from the list, so its
  // perm flag stays off.
  wire.untagged("* OK [PERMANENTFLAGS (\\Seen \\Deleted \\*)] limited");
  EXPECT_TRUE(stream_flag(s, STREAM_PERM_SEEN));
  EXPECT_TRUE(stream_flag(s, STREAM_KEYWORDS));
  EXPECT_FALSE(stream_flag(s, STREAM_PERM_DRAFT));
  EXPECT_EQ(cb.count("notice"), 2u);
}

// Responses and codes from extensions are skipped, and unknown FETCH items are stepped over, so
// the FLAGS that follow them is still read.
TEST(ImapParse, StandardResponsesTheClientDoesNotUseAreIgnoredCleanly) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(1);
  for (const char* line :
       {"* ENABLED CONDSTORE", "* ID (\"name\" \"Dovecot\")", "* OK [CLIENTBUG] done twice",
        "* OK [HIGHESTMODSEQ 5] ok", "* NO [CLOSED] previous mailbox closed", "* OK [APPENDUID 1 2] x",
        "* OK [COPYUID 1 2 3] x", "* NAMESPACE ((\"\" \"/\")) NIL NIL",
        "* 1 FETCH (MODSEQ (12) X-GM-LABELS (\"a\" b) FLAGS (\\Seen))"})
    wire.untagged(line);
  EXPECT_EQ(elt_get(mail_elt(wire.stream(), 1), ELT_SEEN), 1u);
  // Warnings may occur, but none may call these lines unsolicited.
  for (const std::string& r : cb.reports(MM_WARNING)) EXPECT_EQ(r.find("unsolicited"), std::string::npos) << r;
  EXPECT_EQ(wire.stream()->nmsgs, 1u);
}

TEST(ImapParse, CapabilitiesOfCurrentServers) {
  RecordingCallbacks cb;
  // Clears the registrations so that only LOGIN is known here, and again at the end so other tests
  // do not see it.
  mail_records_reset();
  AUTH_MECHANISM login = {"LOGIN", nullptr, nullptr, nullptr};
  // Registered with all handlers null, only so the AUTH=LOGIN token has something to match.
  mail_register_authenticator(&login);
  ImapWire wire;
  wire.untagged("* CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN AUTH=LOGIN");
  // All three bits come from this single CAPABILITY line.
  EXPECT_EQ(wire.local()->flags & (IMAP_SPEAKS_IMAP4 | IMAP_HAS_STATUS | IMAP_AUTH_FIRST),
            uint32_t(IMAP_SPEAKS_IMAP4 | IMAP_HAS_STATUS | IMAP_AUTH_FIRST));
  // Nothing in the first line turns extension_active on; the second CAPABILITY line sets it to 1.
  EXPECT_EQ(wire.stream()->extension_active, 0u);
  wire.untagged("* CAPABILITY IMAP4 OXAVERSION");
  EXPECT_EQ(wire.stream()->extension_active, 1u);
  mail_records_reset();
}

TEST(ImapParse, BodyStructuresEnvelopesAndSections) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(1);
  MAIL_STREAM* s = wire.stream();
  // Envelope plus a structure: a text part, then a message part that holds its own mixed
  // multipart; the unknown encoding appears as "X-WEIRD" and as "x-weird".
  wire.untagged(
      "* 1 FETCH (ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Hi \\\"you\\\"\" ((\"Jo\" NIL \"jo\" "
      "\"example.org\")) NIL NIL ((NIL NIL \"a\" \"b.org\")(NIL NIL \"c\" \"d.org\")) NIL NIL NIL \"<id@x>\") "
      "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"X-WEIRD\" 12 1 NIL NIL NIL)"
      "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 300 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
      "((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1)(\"APPLICATION\" \"PDF\" (\"NAME\" \"x.pdf\") NIL NIL "
      "\"x-weird\" 9) \"MIXED\") 20 NIL NIL NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL) UID 4)");
  LONG_CACHE_ELEMENT* lelt = mail_lelt(s, 1);
  ASSERT_NE(lelt->env, nullptr);
  EXPECT_STREQ(lelt->env->subject, "Hi \"you\"");
  EXPECT_STREQ(lelt->env->from->host, "example.org");
  ASSERT_NE(lelt->env->to->next, nullptr);
  EXPECT_STREQ(lelt->env->to->next->mailbox, "c");
  EXPECT_STREQ(lelt->env->message_id, "<id@x>");
  BODY* body = lelt->body;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->type, TYPE_MULTIPART);
  EXPECT_STREQ(body->subtype, "MIXED");
  EXPECT_STREQ(body->parameter->value, "b1");
  PART* p1 = body->contents.part;
  EXPECT_EQ(p1->body.lines, 1u);
  EXPECT_STREQ(p1->body.parameter->attribute, "CHARSET");
  // An unknown encoding name gets a new code above ENC_OTHER, and the same name in a different
  // case later reuses that code.
  uint16_t weird = p1->body.encoding;
  EXPECT_GT(weird, ENC_OTHER);
  BODY* msg = &p1->next->body;
  EXPECT_EQ(msg->type, TYPE_MESSAGE);
  ASSERT_NE(msg->contents.msg.body, nullptr);
  EXPECT_EQ(msg->contents.msg.body->contents.part->next->body.encoding, weird);  // the same new name
  // The message part's line count follows its nested body in the list, and is still read as 20.
  EXPECT_EQ(msg->lines, 20u);
  EXPECT_EQ(mail_elt(s, 1)->uid, 4u);

  // Section 2.1 fills the first part of the embedded message, 2.0 fills its header, 1 fills part
  // one, and 0 fills the top-level header.
  wire.untagged("* 1 FETCH (BODY[2.1] \"inner text\" BODY[2.0] \"Subject: inner\" BODY[1] \"one\" BODY[0] \"H: v\")");
  BODY* inner = msg->contents.msg.body;
  EXPECT_STREQ(inner->contents.part->body.contents.text, "inner text");
  EXPECT_STREQ(msg->contents.msg.header, "Subject: inner");
  EXPECT_STREQ(p1->body.contents.text, "one");
  EXPECT_STREQ(mail_elt(s, 1)->header, "H: v");
  // Sections 3 and 1.2 name no part and only give warnings; BODY[2] fills the whole embedded
  // message.
  wire.untagged("* 1 FETCH (BODY[3] \"x\" BODY[1.2] \"y\" BODY[2] \"Subject: inner\r\n\r\nbody\")");
  EXPECT_TRUE(cb.reported("Bad section number", MM_WARNING));
  EXPECT_TRUE(cb.reported("Invalid section number", MM_WARNING));
  EXPECT_STREQ(msg->contents.msg.text, "Subject: inner\r\n\r\nbody");
  // The embedded message's header and its full text are the same string.
  EXPECT_EQ(msg->contents.msg.header, msg->contents.msg.text);
}

// 100000 levels of parentheses: the parser stops at its depth limit with a warning, yet it resumes
// after the closing run, so UID and RFC822.SIZE are still read.
TEST(ImapParse, RunawayNestingIsCappedAndTheRestStillRead) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(1);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "(";
  deep += "\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1";
  for (int i = 0; i < 100000; ++i) deep += ")";
  wire.untagged("* 1 FETCH (BODYSTRUCTURE " + deep + " UID 5)");
  // The same nesting inside an unknown item, which is skipped over.
  wire.untagged("* 1 FETCH (X-EXT " + deep + " RFC822.SIZE 9)");
  EXPECT_EQ(mail_elt(wire.stream(), 1)->uid, 5u);
  EXPECT_EQ(mail_elt(wire.stream(), 1)->rfc822_size, 9u);
  bool capped = false;
  // A prefix match, because the warning carries more text after this phrase.
  for (const std::string& r : cb.reports(MM_WARNING)) capped |= r.rfind("Body structure nested too deeply", 0) == 0;
  EXPECT_TRUE(capped);
}

// Each line is cut short or malformed; it has to be dropped without touching the stream, and the
// only lasting state checked is the count.
TEST(ImapParse, MalformedDataStaysInsideItsLine) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(1);
  for (const char* line : {"* 1 FETCH (ENVELOPE (\"unterminated", "* 1 FETCH (BODYSTRUCTURE (\"TEXT\"",
                           "* 1 FETCH (BODY[1 \"x\")", "* 1 FETCH (FLAGS (\\Seen", "* 1 FETCH", "* 1",
                           "* FLAGS", "* STATUS", "* LIST", "* 1 FETCH (BODY[] NIL BODYSTRUCTURE NIL)",
                           "* 1 FETCH (ENVELOPE (NIL NIL (( NIL)) NIL NIL NIL NIL NIL NIL NIL))"})
    wire.untagged(line);
  EXPECT_EQ(wire.stream()->nmsgs, 1u);
}

// Literals need a connection: the server sends them inside a NOOP's answer.
TEST(ImapLiteral, LiteralsCarryEightBitBytesAndContinueOnTheNextLine) {
  // 13 bytes, with a NUL inside, so the length is given explicitly.
  const std::string body("caf\xc3\xa9 \0 end\r\n", 13);
  // "{12}" is followed by exactly 12 raw bytes, then the same line goes on with " UID 8"; "{13}"
  // carries the 13 bytes above, NUL included.
  ScriptedServer server({"C: A00000 NOOP", "S: * 1 FETCH (RFC822.HEADER {12}", "RAW: Subject: x\\r\\n UID 8",
                         "S:  RFC822.TEXT {13}", std::string("RAW: caf\\xc3\\xa9 \\x00 end\\r\\n"), "S: )",
                         "S: A00000 OK done"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  wire.set_count(1);
  IMAP_REPLY* reply = wire.send("NOOP");
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 OK done");
  CACHE_ELEMENT* elt = mail_elt(wire.stream(), 1);
  EXPECT_EQ(std::string(elt->header, elt->header_size), "Subject: x\r\n");
  EXPECT_EQ(elt->uid, 8u);
  // Compared through body_size, so the bytes after the NUL count too.
  EXPECT_EQ(std::string(elt->body_text, elt->body_size), body);
  EXPECT_EQ(wire.stream()->literal_failed, 0u);
  EXPECT_TRUE(server.finish()) << server.report();
}

// A literal of 4000000000 bytes is refused before any of it is read: the connection drops,
// literal_failed is set and the cache is untouched.
TEST(ImapLiteral, AnOversizedLiteralClosesTheConnectionBeforeAnyAllocation) {
  // PAUSE keeps the server open after it announces the size, so the close comes from the client.
  ScriptedServer server({"C: A00000 NOOP", "S: * 1 FETCH (RFC822 {4000000000}", "PAUSE: 200"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  wire.set_count(1);
  mail_elt(wire.stream(), 1)->uid = 21;
  IMAP_REPLY* reply = wire.send("NOOP");
  EXPECT_STREQ(reply->key, "NO");
  EXPECT_EQ(std::string(reply->text).rfind("[CLOSED]", 0), 0u);
  EXPECT_FALSE(wire.connected());
  EXPECT_EQ(wire.stream()->literal_failed, 1u);
  EXPECT_EQ(mail_elt(wire.stream(), 1)->uid, 21u);
  server.finish();
}

// The literal announces 100 bytes, but only a few arrive before the server closes.
TEST(ImapLiteral, ALiteralCutShortByADroppedConnectionFailsTheCommand) {
  ScriptedServer server({"C: A00000 FETCH 1 RFC822", "S: * 1 FETCH (UID 3 RFC822 {100}", "RAW: only ten..",
                         "CLOSE"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  wire.set_count(2);
  mail_elt(wire.stream(), 2)->uid = 99;
  IMAP_REPLY* reply = wire.send("FETCH", {mivo_test::atom("1"), mivo_test::atom("RFC822")});
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 NO [CLOSED] IMAP connection broken (server response)");
  EXPECT_EQ(wire.stream()->literal_failed, 1u);
  EXPECT_FALSE(wire.connected());
  // The short literal is not stored, but the UID 3 parsed before it is kept.
  EXPECT_EQ(mail_elt(wire.stream(), 1)->body_text, nullptr);
  EXPECT_EQ(mail_elt(wire.stream(), 1)->uid, 3u);
  EXPECT_EQ(mail_elt(wire.stream(), 2)->uid, 99u);  // the cache is intact
  EXPECT_EQ(wire.stream()->nmsgs, 2u);
  bool lost = false;
  for (const auto& e : cb.of("netwait")) lost |= e.extra == NETWAIT_LOST;
  EXPECT_TRUE(lost);
  EXPECT_TRUE(server.finish()) << server.report();
}

// The close comes in the middle of the second response; the flags already applied to message 1
// stay.
TEST(ImapLiteral, AServerClosingMidReplyLeavesTheStreamDeadAndTheCacheIntact) {
  ScriptedServer server({"C: A00000 FETCH 1:2 FLAGS", "S: * 1 FETCH (FLAGS (\\Seen))", "RAW: * 2 FETCH (FLA",
                         "CLOSE"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  wire.set_count(2);
  mail_elt(wire.stream(), 2)->uid = 5;
  IMAP_REPLY* reply = wire.send("FETCH", {mivo_test::atom("1:2"), mivo_test::atom("FLAGS")});
  EXPECT_STREQ(reply->key, "NO");
  EXPECT_FALSE(wire.connected());
  EXPECT_EQ(elt_get(mail_elt(wire.stream(), 1), ELT_SEEN), 1u);
  EXPECT_EQ(mail_elt(wire.stream(), 2)->uid, 5u);
  EXPECT_EQ(wire.stream()->nmsgs, 2u);
  EXPECT_TRUE(server.finish()) << server.report();
}

// A BYE followed by a close ends the command with the same [CLOSED] NO as any other lost
// connection.
TEST(ImapLiteral, AByeAndCloseDuringAnExchangeIsALostConnection) {
  ScriptedServer server({"C: A00000 NOOP", "S: * BYE Server shutting down.", "CLOSE"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  IMAP_REPLY* reply = wire.send("NOOP");
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 NO [CLOSED] IMAP connection broken (server response)");
  // At least two notices arrive, and the first is the BYE text.
  ASSERT_GE(cb.count("notice"), 2u);
  EXPECT_EQ(cb.of("notice")[0].text, "Server shutting down.");
  EXPECT_EQ(cb.of("notice")[0].value, 4);
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
