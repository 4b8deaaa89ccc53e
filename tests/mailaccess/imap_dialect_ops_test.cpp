// The dialect's handshake, single-flag stores, short info, compact UID lists
// and the small connection operations, against a scripted dialect server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/tcp/tcp.h"
#include "tests/mailaccess/imap_dialect_script.h"
#include "tests/mailaccess/imap_wire_fixture.h"

namespace {

using mivo_test::DialectScript;
using mivo_test::DialectTest;
using mivo_test::ImapWire;
using mivo_test::RecordingCallbacks;

// Capabilities announcing IMAP4, STATUS and the extension. The scripts pair them with
// kExtendedHandshake as the handshake the open sends.
const char* const kExtended = "IMAP4 STATUS OXAVERSION";
const char* const kExtendedHandshake = "ZOVA4ROZERAREZI MIME NO";
// A SHORTINFO list in the order the tests read it back: the date, a from list with one address,
// the subject, the body type and the size.
const char* const kShortInfo = "(\"17-Jul-1996 02:44:25 -0700\" ((\"Jo\" NIL \"jo\" \"x.org\")) \"Hi\" \"TEXT\" \"300\")";

// One handshake case. It holds the capabilities the server announces, the options given to open,
// the handshake command the script expects and the server's completion to it. It also holds
// whether extension_active is set after the open, and the STORE keyword the later flag store must
// carry.
struct HandshakeCase {
  const char* capabilities;
  long options;
  const char* command;
  const char* answer;
  bool extended;  // afterwards
  const char* store;
};

class DialectHandshake : public DialectTest, public ::testing::WithParamInterface<HandshakeCase> {};

// The command is chosen by the server's IMAP4 and the extension already known;
// a refusal leaves the open going on, with the standard stores in use.
TEST_P(DialectHandshake, ChoosesTheCommandAndKeepsTheOpenGoing) {
  const HandshakeCase& c = GetParam();
  // The mailbox has one message. So on a server whose capabilities contain IMAP4 (IMAP4rev1 too),
  // the script also expects the open's UID SEARCH ALL.
  DialectScript s(c.capabilities, c.command, c.answer, 1);
  // The keyword follows the extension state, +1Flag when extended and +Flags otherwise; the
  // scripted server fails on the other spelling.
  s.exchange(std::string("STORE 1 ") + c.store + " (\\Seen)", {}, "OK stored");
  s.logout();
  ASSERT_NE(open(s, c.options), nullptr) << server_->report();
  EXPECT_EQ(stream_->extension_active != 0, c.extended);
  // Any completion not starting with OK (NO or BAD) counts as a refusal, and only then is the
  // error about the handshake expected.
  bool refused = std::string(c.answer).rfind("OK", 0) != 0;
  EXPECT_EQ(cb_.reported("\"Version du mirlak\" rejected!", MM_ERROR), refused);
  // The store succeeds in every case, so a refused handshake still leaves a usable stream.
  EXPECT_EQ(mail_set_one_flag(stream_, "1", "\\Seen", 0), 1);
  finish();
}

// Cases 1 and 3 show that OP_EXTENSION, like an announced OXAVERSION, selects the ZOVA4ROZERAREZI
// spelling. The MIME word follows OP_MIME.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialectHandshake,
    ::testing::Values(
        HandshakeCase{"IMAP4 OXAVERSION", OP_MIME, "ZOVA4ROZERAREZI MIME YES", "OK hello", true, "+1Flag"},
        HandshakeCase{"IMAP4 STATUS", 0, "OXAVERSION MIME NO", "NO not here", false, "+Flags"},
        HandshakeCase{"IMAP4rev1 IDLE", OP_EXTENSION, "ZOVA4ROZERAREZI MIME NO", "OK hello", true, "+1Flag"},
        HandshakeCase{"IMAP4rev1 IDLE", OP_MIME, "OXAVERSION MIME YES", "BAD unknown command", false, "+Flags"},
        HandshakeCase{"IMAP4rev1", 0, "OXAVERSION MIME NO", "OK hello", true, "+1Flag"},
        // Not IMAP4: the other spelling even when the extension is known.
        HandshakeCase{"IMAP2BIS ZOVA4ROZERAREZI", OP_MIME, "OXAVERSION MIME YES", "OK hello", true, "+1Flag"},
        // Announced but refused: still extended.
        HandshakeCase{"IMAP4 OXAVERSION", 0, "ZOVA4ROZERAREZI MIME NO", "BAD no", true, "+1Flag"}));

using DialectOps = DialectTest;

TEST_F(DialectOps, SingleFlagStoresAndTheirNotices) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  // A notice may name a range and spell the flag in upper case; each of messages 1 to 3 gets
  // \Seen.
  s.exchange("STORE 1:3 +1Flag (\\Seen)", {"* 1:3 +1FLAG (\\SEEN)"}, "OK stored");
  // Option 2 adds .silent to the keyword, and the notice in FETCH form is applied as well.
  s.exchange("STORE 3 +1Flag.silent (\\Deleted)", {"* 3 FETCH (+1FLAG (\\DELETED))"}, "OK stored");
  // Option 1 sends a UID STORE with the sequence as given. Of the two notices, only the one-flag
  // notice clears message 2.
  s.exchange("UID STORE 10 -1Flag (\\Seen)", {"* 2 -1FLAG (\\Seen)", "* 1:3 -1FLAG (\\Seen \\Deleted)"}, "OK stored");
  // A refused store, used to check the result, the error report and the numbered notice.
  s.exchange("STORE 2 -1Flag (\\Flagged)", {}, "NO [READ-ONLY] not allowed");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  // Listed, so cached: a notice changes only messages the cache holds.
  for (uint32_t i = 1; i <= 3; ++i) mail_elt(stream_, i);
  EXPECT_EQ(stream_->driver->set1flag(stream_, "1:3", "\\Seen", 0), 1);
  for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(elt_get(mail_elt(stream_, i), ELT_SEEN), 1u) << i;
  EXPECT_EQ(stream_->driver->set1flag(stream_, "3", "\\Deleted", 2), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 3), ELT_DELETED), 1u);
  EXPECT_EQ(stream_->driver->clear1flag(stream_, "10", "\\Seen", 1), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_SEEN), 0u);
  // Two flags in one notice change nothing.
  EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_SEEN), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream_, 3), ELT_DELETED), 1u);
  EXPECT_EQ(cb_.count("flagchange"), 0u);

  cb_.clear();
  EXPECT_EQ(stream_->driver->clear1flag(stream_, "2", "\\Flagged", 0), 0);
  EXPECT_TRUE(cb_.reported("Set 1flag rejected: [READ-ONLY] not allowed", MM_ERROR));
  // The response text reaches the numbered callback once, without the prefix the error report
  // adds.
  ASSERT_EQ(cb_.count("numbered"), 1u);
  EXPECT_EQ(cb_.of("numbered")[0].text, "[READ-ONLY] not allowed");
  finish();
}

TEST_F(DialectOps, MoveMarksTheOriginalsWithTheSingleFlagStore) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  // With option 2 the sequence holds message numbers, so message 3's UID is fetched first and both
  // copy and store go by UID 12.
  s.exchange("FETCH 3 UID", {"* 3 FETCH (UID 12)"}, "OK done");
  s.exchange("UID COPY 12 Other", {}, "OK copied");
  s.exchange("UID STORE 12 +1Flag (\\Deleted)", {"* 3 +1FLAG (\\DELETED)"}, "OK stored");
  // Option 3 takes the sequence as UIDs already, so no UID fetch precedes this copy.
  s.exchange("UID COPY 10 Other", {}, "OK copied");
  s.exchange("UID STORE 10 +1Flag (\\Deleted)", {}, "NO no");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  mail_elt(stream_, 3);  // listed, so cached
  EXPECT_EQ(imap4_copy(stream_, "3", "Other", 2), 1);
  EXPECT_EQ(elt_get(mail_elt(stream_, 3), ELT_DELETED), 1u);
  // The copy succeeded but the marking store was refused, and the move answers 0.
  EXPECT_EQ(imap4_copy(stream_, "10", "Other", 3), 0);
  finish();
}

TEST_F(DialectOps, ShortInfoFetchedWithLookAheadByUidAndRefused) {
  // Thirty messages leave room for the look-ahead: asking for message 5 fetches 5:24, twenty
  // numbers.
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 30);
  // Message 6's answer ends in junk, which is reported as a warning while its fields are still
  // kept.
  s.exchange("FETCH 5:24 SHORTINFO",
             {std::string("* 5 FETCH (SHORTINFO ") + kShortInfo + ")",
              "* 6 FETCH (SHORTINFO (\"18-Jul-1996 10:00:00 +0000\" NIL \"S6\" \"MULTIPART\" \"1200\" junk))"},
             "OK done");
  // Option 0x80 adds ENVELOPE. The look-ahead starts at 7 because message 6 is already held, and
  // runs to 26.
  s.exchange("FETCH 7:26 (SHORTINFO ENVELOPE)", {}, "NO no short info here");
  // By UID, the answer names message 9 and ties it to UID 777.
  s.exchange("UID FETCH 777 SHORTINFO", {std::string("* 9 FETCH (UID 777 SHORTINFO ") + kShortInfo + ")"}, "OK done");
  s.exchange("UID FETCH 778 SHORTINFO", {}, "OK nothing");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  cb_.clear();

  SHORT_INFO out{};
  EXPECT_EQ(mail_fetchshort(stream_, 5, &out, 0), 1);
  EXPECT_STREQ(out.subject, "Hi");
  EXPECT_STREQ(out.personal, "Jo");
  // from is built from the address: the personal name quoted, then mailbox@host in angle brackets.
  EXPECT_STREQ(out.from, "\"Jo\" <jo@x.org>");
  EXPECT_STREQ(out.size, "300");
  EXPECT_STREQ(out.body_type, "TEXT");
  EXPECT_EQ(out.subject, mail_lelt(stream_, 5)->short_info.subject);  // the cache's own texts
  // The day comes from the parsed short-info date, 17-Jul-1996.
  EXPECT_EQ(elt_get(mail_elt(stream_, 5), ELT_DAY), 17u);
  EXPECT_TRUE(cb_.reported("Junk at end of shortinfo: junk))", MM_WARNING));

  // Brought along by the look-ahead: nothing is sent for it.
  stream_->driver->fetchinfo(stream_, 6, &out, 0);
  EXPECT_STREQ(out.subject, "S6");
  // A NIL from list leaves personal null and from empty.
  EXPECT_EQ(out.personal, nullptr);
  EXPECT_STREQ(out.from, "");

  cb_.clear();
  // A refusal leaves out without date or subject. It reports the error with its prefix and passes
  // the bare text to the numbered callback.
  stream_->driver->fetchinfo(stream_, 7, &out, 0x80);
  EXPECT_EQ(out.date, nullptr);
  EXPECT_EQ(out.subject, nullptr);
  EXPECT_TRUE(cb_.reported("Fetch short rejected: no short info here", MM_ERROR));
  EXPECT_EQ(cb_.of("numbered").at(0).text, "no short info here");

  // Option 1 asks by UID. The result lives in the stream's current slot, and msgno names the
  // message the server reported.
  stream_->driver->fetchinfo(stream_, 777, &out, 1);
  EXPECT_STREQ(out.subject, "Hi");
  EXPECT_EQ(out.subject, stream_->short_info.subject);
  EXPECT_EQ(stream_->msgno, 9u);
  EXPECT_EQ(mail_elt(stream_, 9)->uid, 777u);
  // The answer did not name the UID: no result.
  stream_->driver->fetchinfo(stream_, 778, &out, 1);
  EXPECT_EQ(out.date, nullptr);
  finish();
}

TEST_F(DialectOps, ShortInfoOfAShortCacheStreamUsesTheCurrentSlot) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  s.exchange("FETCH 2 SHORTINFO", {std::string("* 2 FETCH (SHORTINFO ") + kShortInfo + ")"}, "OK done");
  s.exchange("FETCH 3 SHORTINFO", {}, "OK done");
  s.logout();
  // With OP_SHORTCACHE, one slot on the stream holds the short info of stream_->msgno.
  ASSERT_NE(open(s, OP_SHORTCACHE), nullptr);
  SHORT_INFO out{};
  stream_->driver->fetchinfo(stream_, 2, &out, 0);
  EXPECT_STREQ(out.subject, "Hi");
  stream_->driver->fetchinfo(stream_, 2, &out, 0);  // current: nothing sent
  EXPECT_STREQ(out.subject, "Hi");
  // Message 3's empty answer moves the slot to 3 and frees message 2's texts, leaving the slot
  // empty.
  stream_->driver->fetchinfo(stream_, 3, &out, 0);
  EXPECT_EQ(stream_->msgno, 3u);
  EXPECT_EQ(stream_->short_info.subject, nullptr);  // message 2's texts are gone from the slot
  finish();
}

TEST_F(DialectOps, WithoutTheExtensionShortInfoIsBuiltFromEnvelopeAndBody) {
  // The handshake is refused, so short info is assembled from a standard fetch of five items.
  DialectScript s("IMAP4 STATUS", "OXAVERSION MIME NO", "BAD unknown command", 2);
  s.exchange("FETCH 2 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
             {"* 2 FETCH (FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4321 "
              "ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700\" \"Plain\" ((NIL NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL "
              "NIL \"<1@x>\") BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 12 1) "
              "\"MIXED\"))"},
             "OK done");
  // The message's UID is fetched after the structure and ends in the cache as 42.
  s.exchange("FETCH 2 UID", {"* 2 FETCH (UID 42)"}, "OK done");
  // By UID the structure goes to the current slot and the message is found by its UID.
  s.exchange("UID FETCH 777 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
             {"* 1 FETCH (UID 777 FLAGS () INTERNALDATE \" 2-Mar-2001 10:00:00 +0000\" RFC822.SIZE 55 "
              "ENVELOPE (NIL NIL ((\"Bo\" NIL \"bo\" NIL)) NIL NIL NIL NIL NIL NIL NIL) "
              "BODYSTRUCTURE (\"TEXT\" \"HTML\" NIL NIL NIL \"7BIT\" 5 1))"},
             "OK done");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  SHORT_INFO out{};
  EXPECT_EQ(mail_fetchshort(stream_, 2, &out, 0), 1);
  // The date is the INTERNALDATE, not the envelope's own date.
  EXPECT_STREQ(out.date, "17-Jul-1996 02:44:25 -0700");
  EXPECT_STREQ(out.subject, "Plain");
  EXPECT_EQ(out.personal, nullptr);
  EXPECT_STREQ(out.mailbox, "ann");
  EXPECT_STREQ(out.host, "x.org");
  // With no personal name, from is the bare mailbox@host.
  EXPECT_STREQ(out.from, "ann@x.org");
  EXPECT_STREQ(out.size, "4321");
  EXPECT_STREQ(out.body_type, "TEXT");  // a multipart holding one plain text
  EXPECT_EQ(mail_elt(stream_, 2)->uid, 42u);

  stream_->driver->fetchinfo(stream_, 777, &out, FT_UID);
  // The INTERNALDATE keeps its leading space as sent.
  EXPECT_STREQ(out.date, " 2-Mar-2001 10:00:00 +0000");
  // A NIL subject gives an empty string, an HTML text gives TEXT-OTHER, and a NIL host leaves
  // nothing after the @.
  EXPECT_STREQ(out.subject, "");
  EXPECT_STREQ(out.body_type, "TEXT-OTHER");
  EXPECT_STREQ(out.size, "55");
  EXPECT_STREQ(out.from, "\"Bo\" <bo@>");
  EXPECT_EQ(out.subject, stream_->short_info.subject);
  finish();
}

// A TEXT body with this subtype, or with none for null; the caller releases it.
BODY* text_body(const char* subtype) {
  BODY* b = mail_body_create();
  b->type = TYPE_TEXT;
  b->subtype = subtype ? text_copy(subtype) : nullptr;
  return b;
}

// A multipart of parts of these TEXT subtypes ("" for none).
BODY* multipart(std::initializer_list<const char*> subtypes) {
  BODY* b = mail_body_create();
  b->type = TYPE_MULTIPART;
  b->subtype = text_copy("MIXED");
  PART** tail = &b->contents.part;
  for (const char* st : subtypes) {
    PART* p = mail_part_create();
    p->body.type = TYPE_TEXT;
    // An empty string gives a part without a subtype.
    p->body.subtype = *st ? text_copy(st) : nullptr;
    *tail = p;
    // tail always points at the link to fill next, so the parts keep their listed order.
    tail = &p->next;
  }
  return b;
}

TEST(DialectTypeName, ListLineTypeNames) {
  // A null body, or TEXT with PLAIN or no subtype, is TEXT, while other TEXT subtypes are
  // TEXT-OTHER. A multipart is TEXT only with exactly one part that is plain in any case or has no
  // subtype. Otherwise it is MULTIPART, empty ones included.
  struct {
    BODY* body;
    const char* name;
  } cases[] = {
      {nullptr, "TEXT"},
      {text_body("PLAIN"), "TEXT"},
      {text_body(nullptr), "TEXT"},
      {text_body("HTML"), "TEXT-OTHER"},
      {multipart({"plain"}), "TEXT"},
      {multipart({""}), "TEXT"},
      {multipart({"PLAIN", "PLAIN"}), "MULTIPART"},
      {multipart({"HTML"}), "MULTIPART"},
      {multipart({}), "MULTIPART"},
  };
  for (auto& c : cases) {
    EXPECT_STREQ(imap_short_type_name(c.body), c.name);
    // Each case is released, including the null body.
    mail_body_release(&c.body);
  }
  BODY* image = mail_body_create();
  image->type = TYPE_IMAGE;
  // Other types give their own name.
  EXPECT_STREQ(imap_short_type_name(image), "IMAGE");
  mail_body_release(&image);
}

TEST_F(DialectOps, CompactUidListsFromTheServer) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  // One compact answer covers all three messages, pairing UIDs 10:12 with messages 1:3 in order.
  s.exchange("FETCH 1:3 UID", {"* 1:3 FETCH (UID 10:12)"}, "OK done");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  // Asking for message 1's UID sends the single FETCH 1:3 UID, which also fills messages 2 and 3.
  EXPECT_EQ(stream_->driver->uid(stream_, 1), 10u);
  EXPECT_EQ(mail_elt(stream_, 2)->uid, 11u);
  EXPECT_EQ(mail_elt(stream_, 3)->uid, 12u);
  // uid_last follows the highest UID learnt.
  EXPECT_EQ(stream_->uid_last, 12u);
  finish();
}

TEST(DialectUidLists, PeerSizedListsAreBoundedBeforeUse) {
  RecordingCallbacks cb;
  // ImapWire feeds untagged lines straight to the parser of a stream with three messages, with no
  // server behind it.
  ImapWire wire;
  wire.set_count(3);
  MAIL_STREAM* s = wire.stream();
  auto uids = [s]() {
    return std::vector<uint32_t>{mail_elt(s, 1)->uid, mail_elt(s, 2)->uid, mail_elt(s, 3)->uid};
  };
  // Longer than its set, even hugely: nothing is expanded or assigned.
  wire.untagged("* 1:3 FETCH (UID 1:4294967295)");
  // A descending range spans nine million UIDs, so it too is longer than the set.
  wire.untagged("* 1:3 FETCH (UID 9000000:1)");
  // Even one UID too many, four for three, rejects the whole list.
  wire.untagged("* 1:3 FETCH (UID 10:13)");
  EXPECT_EQ(uids(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(s->uid_last, 0u);
  EXPECT_TRUE(cb.reported("UID list longer than its message set: 1:4294967295", MM_WARNING));
  // Malformed values and sets change nothing either.
  wire.untagged("* 1:3 FETCH (UID 5:x)");
  wire.untagged("* 1:3 FETCH (UID 0:2)");
  wire.untagged("* 0:2 FETCH (UID 5:6)");
  wire.untagged("* 2:9 FETCH (UID 5:6)");
  EXPECT_EQ(uids(), (std::vector<uint32_t>{0, 0, 0}));
  // A shorter list names the first messages of its set.
  wire.untagged("* 2:3 FETCH (UID 7)");
  // The set 3,1 is paired in ascending order: message 1 takes 4 and message 3 takes 8, giving 4,
  // 7, 8.
  wire.untagged("* 3,1 FETCH (UID 4,8)");
  EXPECT_EQ(uids(), (std::vector<uint32_t>{4, 7, 8}));
  EXPECT_EQ(s->uid_last, 8u);
}

TEST(DialectResponses, MalformedDialectDataChangesNothing) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(2);
  MAIL_STREAM* s = wire.stream();
  // Known values, so that an unchanged field can be told from a reset one.
  s->checksum_sum = 1;
  s->checksum_size = 2;
  // A CHECKSUM with no list, or with an unclosed empty one, leaves sum, size and type as they
  // were.
  wire.untagged("* CHECKSUM");
  wire.untagged("* CHECKSUM (");
  EXPECT_EQ(s->checksum_sum, 1u);
  EXPECT_EQ(s->checksum_size, 2u);
  EXPECT_EQ(s->checksum_type, nullptr);
  // A missing string ends the reading: the sum came, the size did not.
  wire.untagged("* CHECKSUM (\"7\"");
  EXPECT_EQ(s->checksum_sum, 7u);
  EXPECT_EQ(s->checksum_type, nullptr);
  // The STATUS form keeps the sum to 16 bits, however long the value.
  wire.untagged("* STATUS INBOX (CHECKSUM 999991)");
  // For 999991, the first five digits 99999 are masked to 16 bits, giving 34463, and the remaining
  // 1 is the size.
  EXPECT_EQ(s->checksum_sum, 99999u & 0xffffu);
  EXPECT_EQ(s->checksum_size, 1u);
  // With fewer than five digits, all of them form the sum and the size is 0.
  wire.untagged("* STATUS INBOX (CHECKSUM 12)");
  EXPECT_EQ(s->checksum_sum, 12u);
  EXPECT_EQ(s->checksum_size, 0u);

  s->checksum_valid = 1;
  // Only the exact word VALID marks the checksum valid, so VALIDX clears it.
  wire.untagged("* VALIDCHECKSUM VALIDX");
  EXPECT_EQ(s->checksum_valid, 0u);

  // None of these notices changes a flag: a reversed set, a flag outside parentheses, an unclosed
  // list, a FETCH notice without parentheses, or a \Draft notice.
  for (const char* line : {"* 9:1 +1FLAG (\\Seen)", "* 1 +1FLAG \\Seen", "* 1:2 +1FLAG (\\Seen",
                           "* 1 FETCH (+1FLAG \\Seen)", "* 1:2 +1FLAG (\\Draft)"})
    wire.untagged(line);
  for (uint32_t i = 1; i <= 2; ++i) {
    EXPECT_EQ(elt_get(mail_elt(s, i), ELT_SEEN), 0u) << i;
    EXPECT_EQ(elt_get(mail_elt(s, i), ELT_DRAFT), 0u) << i;
  }
  // The set 9:1 creates no messages either.
  EXPECT_EQ(s->nmsgs, 2u);
}

TEST_F(DialectOps, ByteCountAndUrgentCounterOfTheConnection) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 1);
  s.logout();
  ASSERT_NE(open(s), nullptr);
  // The TCP stream behind the driver's local data, whose counters the connection calls act on.
  TCP_STREAM* tcp = imap_local(stream_)->connection;
  // The open's own exchanges were counted.
  EXPECT_GT(tcp->byte_count, 0u);
  mail_reset_byte_count(stream_);
  EXPECT_EQ(tcp->byte_count, 0u);
  uint32_t urgent = tcp->urgent;
  // The urgent call raises the connection's counter by exactly one.
  stream_->driver->urgent(stream_);
  EXPECT_EQ(tcp->urgent, urgent + 1);
  EXPECT_STREQ(imap_host_name(stream_), tcp_remote_host(tcp));
  EXPECT_EQ(imap_port_number(stream_), server_->port());
  finish();
  // A zeroed stream with no local data stands for a closed one.
  MAIL_STREAM closed{};
  EXPECT_STREQ(imap_host_name(&closed), "<closed stream>");
  EXPECT_EQ(imap_port_number(&closed), -1);
  // Both calls must return without a connection to act on.
  imap4_resetcount(&closed);
  imap4_urgent(&closed);
}

// A port nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(DialectOps, EchoConnectsAndClosesAtOnce) {
  {
    // A server that accepts and then closes: the echo only has to connect.
    mivo_test::ScriptedServer server({"EOF"});
    std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
    EXPECT_EQ(mail_echo_server(name.c_str()), 1);
    EXPECT_TRUE(server.finish()) << server.report();
  }
  {
    // The default-port setting stands in for a name without a port.
    mivo_test::ScriptedServer server({"EOF"});
    // A name without a port takes the imap4 port setting, which is set back to 0 afterwards.
    imap4_setting(SET_IMAP_PORT, mail_setting_number(server.port()));
    EXPECT_EQ(mail_echo_server("{127.0.0.1}INBOX"), 1);
    EXPECT_TRUE(server.finish()) << server.report();
    imap4_setting(SET_IMAP_PORT, mail_setting_number(0));
  }
  std::string name = "{127.0.0.1:" + std::to_string(closed_port()) + "}INBOX";
  // A port with no listener makes the echo answer 0.
  EXPECT_EQ(mail_echo_server(name.c_str()), 0);
  MAIL_STREAM probe{};
  // A mailbox without a {host} part, so the echo has nothing to connect to.
  probe.mailbox = const_cast<char*>("INBOX");
  cb_.clear();
  EXPECT_EQ(imap4_echo(&probe), 0);
  EXPECT_TRUE(cb_.reported("ECHO: Host not specified", MM_ERROR));
}

}  // namespace
