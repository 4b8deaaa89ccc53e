// The extension dialect's responses, where the parser recognises them.
#include <gtest/gtest.h>

#include "tests/mailaccess/imap_wire_fixture.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::ImapWire;
using mivo_test::RecordingCallbacks;

// ImapWire hands each untagged line to the parser of one stream, whose fields are then read back.
TEST(ImapDialectItems, ChecksumsFromTheirResponseAndFromStatus) {
  RecordingCallbacks cb;
  ImapWire wire;
  MAIL_STREAM* s = wire.stream();
  wire.untagged("* CHECKSUM (\"123\" \"4567\" \"mirlak\")");
  EXPECT_EQ(s->checksum_sum, 123u);
  EXPECT_EQ(s->checksum_size, 4567u);
  EXPECT_STREQ(s->checksum_type, "mirlak");
  // In STATUS the single value 00042777 gives sum 42 and size 777, replacing those from the
  // CHECKSUM response.
  wire.untagged("* STATUS INBOX (UID-VALIDITY 9 CHECKSUM 00042777)");
  EXPECT_EQ(s->checksum_sum, 42u);
  EXPECT_EQ(s->checksum_size, 777u);
  wire.untagged("* VALIDCHECKSUM VALID");
  EXPECT_EQ(s->checksum_valid, 1u);
  wire.untagged("* VALIDCHECKSUM INVALID");
  EXPECT_EQ(s->checksum_valid, 0u);
}

TEST(ImapDialectItems, SingleFlagNoticesAndItems) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(3);
  MAIL_STREAM* s = wire.stream();
  // +1FLAG over 1:2 sets one flag on each message of the range and leaves message 3 alone.
  wire.untagged("* 1:2 +1FLAG (\\Seen)");
  EXPECT_EQ(elt_get(mail_elt(s, 1), ELT_SEEN), 1u);
  EXPECT_EQ(elt_get(mail_elt(s, 2), ELT_SEEN), 1u);
  EXPECT_EQ(elt_get(mail_elt(s, 3), ELT_SEEN), 0u);
  // -1FLAG inside FETCH clears the flag despite the upper-case \SEEN, and the same response stores
  // UID 6.
  wire.untagged("* 2 FETCH (-1FLAG (\\SEEN) UID 6)");
  EXPECT_EQ(elt_get(mail_elt(s, 2), ELT_SEEN), 0u);
  EXPECT_EQ(mail_elt(s, 2)->uid, 6u);
  wire.untagged("* 3 +1FLAG (\\Bogus)");
  // By the end no flagchange callback has been recorded, the unknown \Bogus included.
  EXPECT_EQ(cb.count("flagchange"), 0u);
}

TEST(ImapDialectItems, CompactUidListsAndShortInfo) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(3);
  MAIL_STREAM* s = wire.stream();
  // The compact list 10,12:13 expands to 10, 12, 13 and is dealt to rows 1 to 3 in order; uid_last
  // takes the highest.
  wire.untagged("* 1:3 FETCH (UID 10,12:13)");
  EXPECT_EQ(mail_elt(s, 1)->uid, 10u);
  EXPECT_EQ(mail_elt(s, 2)->uid, 12u);
  EXPECT_EQ(mail_elt(s, 3)->uid, 13u);
  EXPECT_EQ(s->uid_last, 13u);

  wire.untagged(
      "* 2 FETCH (SHORTINFO (\"17-Jul-1996 02:44:25 -0700\" ((\"Jo\" NIL \"jo\" \"x.org\")) \"Hi\" \"TEXT\" "
      "\"300\"))");
  SHORT_INFO& info = mail_lelt(s, 2)->short_info;
  EXPECT_STREQ(info.personal, "Jo");
  EXPECT_STREQ(info.subject, "Hi");
  EXPECT_STREQ(info.size, "300");
  EXPECT_STREQ(info.from, "\"Jo\" <jo@x.org>");
  // The SHORTINFO date's day also lands in the row's day field.
  EXPECT_EQ(elt_get(mail_elt(s, 2), ELT_DAY), 17u);
}

TEST(ImapDialectItems, ResynchronisationMatchesUidsInCacheOrder) {
  RecordingCallbacks cb;
  ImapWire wire;
  wire.set_count(3);
  MAIL_STREAM* s = wire.stream();
  s->checkpoint_nmsgs = 3;
  for (uint32_t i = 1; i <= 3; ++i) mail_elt(s, i)->uid = 10 * i;
  wire.local()->flags |= IMAP_UID_RESYNC;
  wire.local()->resync_cursor = 1;
  // Message 1's UID 20 is found in cached row 2, which takes synced_msgno 1, and the cursor passes
  // that row.
  wire.untagged("* 1 FETCH (UID 20)");
  wire.untagged("* 2 FETCH (UID 10)");  // behind the cursor: not matched
  wire.untagged("* 3 FETCH (UID 30)");
  EXPECT_EQ(mail_elt(s, 1)->synced_msgno, 0u);
  EXPECT_EQ(mail_elt(s, 2)->synced_msgno, 1u);
  EXPECT_EQ(mail_elt(s, 3)->synced_msgno, 3u);
  EXPECT_EQ(mail_elt(s, 1)->uid, 10u);  // UIDs are not stored meanwhile
}

}  // namespace
