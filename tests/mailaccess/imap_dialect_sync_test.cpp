// The dialect's checksums, their validation, the UID resynchronisation and
// the disconnect that keeps the cache, against a scripted dialect server.
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "tests/mailaccess/imap_dialect_script.h"

namespace {

using mivo_test::DialectScript;
using mivo_test::DialectTest;

// Capabilities with IMAP4, STATUS and the extension, so the checksum goes through STATUS with the
// dialect's item names.
const char* const kExtended = "IMAP4 STATUS OXAVERSION";
const char* const kExtendedHandshake = "ZOVA4ROZERAREZI MIME NO";

using DialectSync = DialectTest;

TEST_F(DialectSync, ChecksumThroughStatusAndItsValidationAsOneAtom) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  // The checksum value splits after five digits: 00042 gives the sum 42 and 1234 the size, and UID
  // validity 77 is kept too.
  s.exchange("STATUS INBOX (UID-VALIDITY CHECKSUM)", {"* STATUS INBOX (UID-VALIDITY 77 CHECKSUM 000421234)"}, "OK done");
  // The sum goes as five digits with leading zeros, cut to 16 bits.
  s.exchange("VALIDCHECKSUM 000421234", {"* VALIDCHECKSUM VALID"}, "OK checked");
  // 65536 + 42 cut to 16 bits is 42 again, so the same command goes out, and CHANGED makes the
  // result 0.
  s.exchange("VALIDCHECKSUM 000421234", {"* VALIDCHECKSUM CHANGED"}, "OK checked");
  // Sum 7 and size 0 become 00007 followed by 0.
  s.exchange("VALIDCHECKSUM 000070", {"* VALIDCHECKSUM VALID"}, "NO busy");
  // With more items asked, the names keep the hyphenated form, and 0000599 gives sum 5 and size
  // 99.
  s.exchange("STATUS INBOX (MESSAGES UID-NEXT UID-VALIDITY CHECKSUM)",
             {"* STATUS INBOX (MESSAGES 3 UID-NEXT 12 UID-VALIDITY 77 CHECKSUM 0000599)"}, "OK done");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  ASSERT_TRUE(stream_->extension_active);

  stream_->driver->checksum(stream_);
  EXPECT_EQ(stream_->checksum_sum, 42u);
  EXPECT_EQ(stream_->checksum_size, 1234u);
  EXPECT_EQ(stream_->uid_validity, 77u);

  EXPECT_EQ(stream_->driver->validchecksum(stream_, 42, 1234), 1);
  EXPECT_EQ(stream_->driver->validchecksum(stream_, 65536 + 42, 1234), 0);
  cb_.clear();
  // A refusal answers 0 even when an untagged VALID came along.
  EXPECT_EQ(stream_->driver->validchecksum(stream_, 7, 0), 0);
  EXPECT_TRUE(cb_.reported("Checksum validation rejected: busy", MM_ERROR));
  ASSERT_EQ(cb_.count("numbered"), 1u);
  EXPECT_EQ(cb_.of("numbered")[0].text, "busy");

  // While the extension is active a status asks with the dialect's item names,
  // and its UID-NEXT names the last UID.
  cb_.clear();
  std::string name = stream_->mailbox;
  EXPECT_EQ(imap4_status(stream_, name.c_str(), SA_MESSAGES | SA_UIDNEXT | SA_UIDVALIDITY | SA_CHECKSUM, nullptr), 1);
  ASSERT_EQ(cb_.count("folderstatus"), 1u);
  const MAILBOX_STATUS st = cb_.of("folderstatus")[0].status;
  EXPECT_EQ(st.messages, 3u);
  EXPECT_EQ(st.uidnext, 12u);
  EXPECT_EQ(st.uidvalidity, 77u);
  EXPECT_EQ(stream_->checksum_sum, 5u);
  EXPECT_EQ(stream_->checksum_size, 99u);
  finish();
}

TEST_F(DialectSync, ChecksumCommandOnServersWithoutStatusAndQuotedValidation) {
  // Not IMAP4: the CHECKSUM command, and the validation as three quoted values.
  DialectScript s("IMAP2BIS OXAVERSION", "OXAVERSION MIME NO", "OK welcome", 1);
  // The answer gives sum, size and type as three quoted strings.
  s.exchange("CHECKSUM", {"* CHECKSUM (\"513\" \"98765\" \"crc16\")"}, "OK done");
  // Validation sends the three values back quoted, with the size in full.
  s.exchange("VALIDCHECKSUM \"513\" \"98765\" \"crc16\"", {"* VALIDCHECKSUM VALID"}, "OK checked");
  // A type holding a quote cannot go inside the quotes: it is sent as a literal.
  s.exchange("CHECKSUM", {"* CHECKSUM (\"1\" \"2\" \"a\\\"b\")"}, "OK done");
  std::string tag = s.next_tag();
  // The third value goes as a three-byte literal after the server's continuation, and the empty
  // client line ends the command.
  s.step("C: " + tag + " VALIDCHECKSUM \"1\" \"2\" {3}").step("S: + go").step("LITERAL: 3").step("C: ");
  s.step("S: * VALIDCHECKSUM VALID").step("S: " + tag + " OK checked");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  stream_->driver->checksum(stream_);
  EXPECT_EQ(stream_->checksum_sum, 513u);
  EXPECT_EQ(stream_->checksum_size, 98765u);
  EXPECT_STREQ(stream_->checksum_type, "crc16");
  EXPECT_EQ(stream_->driver->validchecksum(stream_, 513, 98765), 1);
  stream_->driver->checksum(stream_);
  // The type is kept unescaped.
  EXPECT_STREQ(stream_->checksum_type, "a\"b");
  EXPECT_EQ(stream_->driver->validchecksum(stream_, 1, 2), 1);
  finish();
}

TEST_F(DialectSync, ImapFourServerWithoutStatusIsAskedOnTheStreamItself) {
  // IMAP4 without the STATUS capability, so the checksum is asked with the CHECKSUM command on the
  // selected stream.
  DialectScript s("IMAP4 OXAVERSION", kExtendedHandshake, "OK welcome", 1);
  s.exchange("CHECKSUM", {"* CHECKSUM (\"9\" \"10\" \"tavrino\")"}, "OK done");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  stream_->driver->checksum(stream_);
  EXPECT_EQ(stream_->checksum_sum, 9u);
  EXPECT_EQ(stream_->checksum_size, 10u);
  finish();
}

TEST_F(DialectSync, WithoutTheExtensionNothingOfTheDialectIsSent) {
  DialectScript s("IMAP4 STATUS", "OXAVERSION MIME NO", "BAD unknown command", 2);
  s.exchange("STATUS INBOX (UIDNEXT UIDVALIDITY)", {"* STATUS INBOX (UIDNEXT 31 UIDVALIDITY 5)"}, "OK done");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  EXPECT_FALSE(stream_->extension_active);
  // No script step follows, so the checksum call must send nothing.
  stream_->driver->checksum(stream_);
  stream_->checksum_valid = 1;
  // Validation answers 0 at once and clears checksum_valid.
  EXPECT_EQ(stream_->driver->validchecksum(stream_, 1, 2), 0);
  EXPECT_EQ(stream_->checksum_valid, 0u);
  std::string name = stream_->mailbox;
  // The standard UIDNEXT and UIDVALIDITY are asked, and CHECKSUM is left out of the request.
  EXPECT_EQ(imap4_status(stream_, name.c_str(), SA_UIDNEXT | SA_UIDVALIDITY | SA_CHECKSUM, nullptr), 1);
  EXPECT_EQ(cb_.of("folderstatus").at(0).status.uidnext, 31u);
  finish();
}

TEST_F(DialectSync, ResynchronisationMatchesTheServersNumbersForward) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 4);
  // A null set sends every cached UID. UID 7 gets no answer, so message 2 maps to nothing.
  s.exchange("UID FETCH 5,7,9,11 UID", {"* 1 FETCH (UID 5)", "* 2 FETCH (UID 9)", "* 3 FETCH (UID 11)"}, "OK done");
  // Fewer messages on the server than in the cache: every cached one is still searched.
  s.exchange("UID FETCH 9:11 UID", {"* 1 FETCH (UID 9)", "* 2 FETCH (UID 11)"}, "OK done");
  // A compact answer pairs its numbers and UIDs in order.
  s.exchange("UID FETCH 5,11 UID", {"* 1:2 FETCH (UID 5,11)"}, "OK done");
  s.exchange("UID FETCH 5 UID", {}, "NO gone");
  s.logout();
  ASSERT_NE(open(s), nullptr);
  // The cache holds UIDs 5, 7, 9 and 11 and counted four messages at the checkpoint.
  set_uids({5, 7, 9, 11});
  stream_->checkpoint_nmsgs = 4;

  EXPECT_EQ(stream_->driver->uidsync(stream_, nullptr), 1);
  // synced_msgno is the server's number for each cached message, or 0 when none was found. Each is
  // reset after its check so the next call starts clean.
  uint32_t expected[] = {1, 0, 2, 3};
  for (uint32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(mail_elt(stream_, i)->synced_msgno, expected[i - 1]) << i;
    mail_elt(stream_, i)->synced_msgno = 0;
  }
  EXPECT_EQ(mail_elt(stream_, 2)->uid, 7u);  // the cache's UIDs stay as they were

  stream_->nmsgs = 2;  // as a reconnection's SELECT reports
  // With the set given, messages 3 and 4 are matched although the stream now counts only two.
  EXPECT_EQ(stream_->driver->uidsync(stream_, "9:11"), 1);
  EXPECT_EQ(mail_elt(stream_, 3)->synced_msgno, 1u);
  EXPECT_EQ(mail_elt(stream_, 4)->synced_msgno, 2u);
  stream_->nmsgs = 4;

  // The answer 1:2 with 5,11 maps message 1 to 1 and message 4 to 2, while the cached UIDs stay
  // unchanged.
  EXPECT_EQ(stream_->driver->uidsync(stream_, "5,11"), 1);
  EXPECT_EQ(mail_elt(stream_, 1)->synced_msgno, 1u);
  EXPECT_EQ(mail_elt(stream_, 4)->synced_msgno, 2u);
  EXPECT_EQ(mail_elt(stream_, 1)->uid, 5u);
  EXPECT_EQ(mail_elt(stream_, 2)->uid, 7u);

  cb_.clear();
  // A refused fetch answers 0 and reports the server's text.
  EXPECT_EQ(stream_->driver->uidsync(stream_, "5"), 0);
  EXPECT_TRUE(cb_.reported("gone", MM_ERROR));
  EXPECT_EQ(stream_->driver->uidsync(stream_, ""), 0);  // nothing sent
  // No resync flag is left set after the failing calls.
  EXPECT_FALSE(imap_local(stream_)->flags & IMAP_UID_RESYNC);
  finish();
}

TEST_F(DialectSync, ResynchronisationOnOtherServersSendsNothing) {
  DialectScript s("IMAP2BIS", "OXAVERSION MIME NO", "BAD what", 2);
  s.logout();
  ASSERT_NE(open(s), nullptr);
  // Neither IMAP4 nor extended, so uidsync reports success without sending, with or without a set.
  EXPECT_EQ(stream_->driver->uidsync(stream_, nullptr), 1);
  EXPECT_EQ(stream_->driver->uidsync(stream_, "1:2"), 1);
  finish();
}

TEST_F(DialectSync, ResynchronisationWithoutMessagesFails) {
  // No messages, and so no UID SEARCH in the script.
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 0);
  s.logout();
  ASSERT_NE(open(s), nullptr);
  // With nothing to resync, the call fails.
  EXPECT_EQ(stream_->driver->uidsync(stream_, nullptr), 0);
  finish();
}

TEST_F(DialectSync, DisconnectKeepsTheCacheAndDisablesTheDriver) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  // The disconnect first takes the checksum: 001230045 gives sum 123 and size 45.
  s.exchange("STATUS INBOX (UID-VALIDITY CHECKSUM)", {"* STATUS INBOX (UID-VALIDITY 8 CHECKSUM 001230045)"}, "OK done");
  // Every UID is learnt, not only those after the last message.
  s.exchange("FETCH 1,3 UID", {"* 1 FETCH (UID 19)", "* 3 FETCH (UID 21)"}, "OK done");
  // A refused LOGOUT only warns; the disconnect still completes.
  s.exchange("LOGOUT", {"* BYE bye"}, "NO not now");
  s.step("EOF");
  ASSERT_NE(open(s), nullptr);
  // Zeros leave messages 1 and 3 without UIDs, for the disconnect to fetch.
  set_uids({0, 20, 0});
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream_, 2);
  // An envelope placed in the long cache, to show that the disconnect keeps cached data.
  lelt->env = mail_envelope_create();
  lelt->env->subject = text_copy("kept");
  cb_.clear();

  mail_disconnect(stream_);
  EXPECT_EQ(stream_->local, nullptr);
  EXPECT_EQ(stream_->checkpointed, 1u);
  EXPECT_EQ(stream_->checkpoint_nmsgs, 3u);
  EXPECT_EQ(stream_->checkpoint_first, 1u);
  EXPECT_EQ(stream_->checkpoint_imap4, 1u);
  EXPECT_EQ(stream_->checksum_sum, 123u);
  EXPECT_EQ(stream_->checksum_size, 45u);
  ASSERT_NE(stream_->saved_uid_set, nullptr);
  // The three consecutive UIDs are saved as one range.
  EXPECT_STREQ(stream_->saved_uid_set, "19:21");
  EXPECT_STREQ(mail_lelt(stream_, 2)->env->subject, "kept");
  EXPECT_EQ(stream_->nmsgs, 3u);
  EXPECT_TRUE(cb_.reported("map_disconned logout failed: not now", MM_WARNING));
  EXPECT_TRUE(cb_.reported("Stream successfully disconnected", MM_INFO));
  std::vector<std::string> numbered;
  for (const auto& e : cb_.of("numbered")) numbered.push_back(e.text);
  ASSERT_GE(numbered.size(), 2u);
  // The refusal text comes before the closing notice in the numbered callback.
  EXPECT_EQ(numbered[numbered.size() - 2], "not now");
  EXPECT_EQ(numbered.back(), "136 imapd: Disconnected");
  // The driver stays disabled while the stream is disconnected, and leaving record mode clears the
  // flag.
  EXPECT_TRUE(imap4_driver.flags & DR_DISABLED);
  EXPECT_EQ(mail_server_is_imap4(stream_), 1);  // no connection: the word kept from the open
  EXPECT_EQ(stream_->server_imap4, 1u);

  cb_.clear();
  // A second disconnect finds no local data and reports an error.
  mail_disconnect(stream_);
  EXPECT_TRUE(cb_.reported("mail_disconnect: Stream already disconnected", MM_ERROR));
  mail_leave_record_mode(stream_);
  EXPECT_FALSE(imap4_driver.flags & DR_DISABLED);
  finish();
}

TEST_F(DialectSync, DisconnectAfterALostConnectionUsesTheCachedUidsOnly) {
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 3);
  // One NOOP is answered, and then the server drops the connection.
  s.exchange("NOOP", {}, "OK fine");
  s.step("CLOSE");
  ASSERT_NE(open(s), nullptr);
  set_uids({4, 0, 6});
  EXPECT_EQ(imap4_ping(stream_), 1);
  ASSERT_TRUE(server_->finish()) << server_->report();
  EXPECT_EQ(imap4_ping(stream_), 0);  // the server is gone
  cb_.clear();
  // With the connection gone, no STATUS, FETCH or LOGOUT is sent.
  mail_disconnect(stream_);
  EXPECT_EQ(stream_->local, nullptr);
  EXPECT_EQ(stream_->checkpointed, 1u);
  // Only cached UIDs are saved. Message 2's unknown one is skipped, so 4 and 6 do not form a
  // range.
  EXPECT_STREQ(stream_->saved_uid_set, "4,6");
  EXPECT_TRUE(cb_.reported("Stream successfully disconnected", MM_INFO));
  for (const std::string& r : cb_.reports()) EXPECT_EQ(r.find("logout failed"), std::string::npos) << r;
  EXPECT_EQ(cb_.of("numbered").back().text, "136 imapd: Disconnected");
  EXPECT_TRUE(imap4_driver.flags & DR_DISABLED);
}

TEST_F(DialectSync, CheckpointCachesShortInfoHeaderAndStructureFromItsFirstMessage) {
  const std::string header = "Subject: Hello\r\nFrom: ann@x.org\r\n\r\n";
  // Two messages, and the checkpoint of message 2 fetches only that message's short info and
  // header.
  DialectScript s(kExtended, kExtendedHandshake, "OK welcome", 2);
  s.exchange("STATUS INBOX (UID-VALIDITY CHECKSUM)", {"* STATUS INBOX (UID-VALIDITY 8 CHECKSUM 000010002)"}, "OK done");
  s.exchange("FETCH 2 SHORTINFO",
             {"* 2 FETCH (SHORTINFO (\"17-Jul-1996 02:44:25 -0700\" NIL \"Hello\" \"TEXT\" \"40\"))"}, "OK done");
  // The header comes as a literal of its byte count, and RAW sends its bytes and the closing
  // parenthesis unchanged.
  s.exchange("FETCH 2 RFC822.HEADER",
             {"* 2 FETCH (RFC822.HEADER {" + std::to_string(header.size()) + "}",
              "RAW: Subject: Hello\\r\\nFrom: ann@x.org\\r\\n\\r\\n)\\r\\n"},
             "OK done");
  // A BAD LOGOUT only warns.
  s.exchange("LOGOUT", {"* BYE bye"}, "BAD no");
  s.step("EOF");
  ASSERT_NE(open(s), nullptr);
  set_uids({4, 5});
  CACHE_ELEMENT* elt = mail_elt(stream_, 2);
  // The body text is already cached, so the script fetches neither text nor structure, yet a body
  // structure ends up in the cache.
  elt->body_text = text_copy("Body.\r\n");
  elt->body_size = 7;
  cb_.clear();

  stream_->driver->checkpoint(stream_, 2, 0);
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream_, 2);
  EXPECT_STREQ(lelt->short_info.subject, "Hello");
  ASSERT_NE(lelt->env, nullptr);
  EXPECT_STREQ(lelt->env->subject, "Hello");
  ASSERT_NE(lelt->body, nullptr);
  EXPECT_EQ(lelt->body->type, TYPE_TEXT);
  // Message 1 comes before the first checkpointed message and gets no envelope.
  EXPECT_EQ(mail_lelt(stream_, 1)->env, nullptr);
  EXPECT_EQ(stream_->checkpoint_first, 2u);
  EXPECT_EQ(stream_->checkpointed, 1u);
  // UIDs 4 and 5 are saved as the range 4:5.
  EXPECT_STREQ(stream_->saved_uid_set, "4:5");
  EXPECT_TRUE(cb_.reported("map_checkpoing:Error in logout: no", MM_WARNING));
  EXPECT_TRUE(cb_.reported("Stream successfully checkpointed", MM_INFO));
  EXPECT_EQ(cb_.of("numbered").back().text, "136 imapd: Disconnected");
  finish();
}

}  // namespace
