/*
 * Tests for converting sequence sets between message numbers and UIDs, for expanding UID sets into
 * arrays, and for formatting a short sender. It also checks the stream calls that go straight to
 * the driver or change checkpoint state: disconnect, single flags, version, the imap4 check, echo
 * and record mode. FakeStreamTest's open(n, uids) gives a stream of n messages whose elements
 * carry those UIDs. The fixture's callbacks keep what the library reported, and fake.calls keeps
 * each driver slot call in order. Each returned text is new and is freed through take.
 */
#include "mailaccess/core/extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "tests/support/fake_stream.h"

namespace {

using mivo_test::FakeDriver;
using mivo_test::FakeStreamTest;
using Uids = std::vector<uint32_t>;

// Takes a new text and frees it.
std::string take(char* text) {
  // A null result becomes "(null)", so a test can tell it apart from an empty text.
  std::string out = text ? text : "(null)";
  os_free(&text);
  return out;
}

// Open with UIDs equal to message numbers, or with chosen UIDs, so each conversion's runs and gaps
// can be traced by hand.
class SetTexts : public FakeStreamTest {};

TEST_F(SetTexts, MessageNumbersFromUids) {
  open(7, {1, 2, 3, 4, 5, 6, 7});
  // With UIDs equal to message numbers, the answer has the same shape as the input.
  EXPECT_EQ(take(mail_msgno_set_from_uids(stream, "1:3,5,7")), "1:3,5,7");
  EXPECT_EQ(take(mail_msgno_set_from_uids(stream, "7")), "7");
  // Out-of-order input comes back ascending, with neighbours merged into runs: 6,7,1 gives 1 and
  // then 6:7.
  EXPECT_EQ(take(mail_msgno_set_from_uids(stream, "6,7,1")), "1,6:7");
  EXPECT_EQ(take(mail_msgno_set_from_uids(stream, "*:1")), "1:7");
  // A UID above every message selects nothing, and this is not an error.
  EXPECT_EQ(take(mail_msgno_set_from_uids(stream, "100")), "");
  EXPECT_TRUE(callbacks.reports().empty());
  // Zero is never a valid UID, so this one is reported.
  EXPECT_EQ(take(mail_msgno_set_from_uids(stream, "0")), "");
  EXPECT_TRUE(callbacks.reported("UID sequence invalid", MM_ERROR));
}

TEST_F(SetTexts, UidsFromMessageNumbers) {
  // Messages 1 to 4 carry UIDs 10, 11, 12 and 20.
  open(4, {10, 11, 12, 20});
  // The run breaks where the UIDs jump from 12 to 20.
  EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, "1:4", 0)), "10:12,20");
  EXPECT_EQ(fake.calls.back().slot, "uid");  // the last message's UID was asked for
  EXPECT_EQ(fake.calls.back().msgno, 4u);
  fake.calls.clear();
  // With the option set, the UIDs come from the elements and the driver is not asked.
  EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, "2", 1)), "11");
  EXPECT_TRUE(fake.calls.empty());
  mail_elt(stream, 2)->uid = 0;  // not known: not selected
  // Message 2 drops out, so 10 and 12 are no longer neighbours and each stands alone.
  EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, "1:4", 1)), "10,12,20");
  EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, "2", 1)), "");
  // Message 5 is past the last message, which is reported as an invalid sequence.
  EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, "5", 1)), "");
  EXPECT_TRUE(callbacks.reported("Sequence invalid", MM_ERROR));
}

TEST_F(SetTexts, UidSetsFromUnorderedAndGappedSequences) {
  open(6, {10, 11, 12, 13, 14, 30});
  // Overlaps and repeats collapse: "4,1:2,2:3" covers messages 1 to 4, giving 10:13. In "6:5,1",
  // UIDs 14 and 30 are not consecutive, so they stay apart.
  const std::pair<const char*, const char*> cases[] = {
      {"1,3:4", "10,12:13"}, {"4,1:2,2:3", "10:13"}, {"6:5,1", "10,14,30"}, {"*,*", "30"}, {"2:4,3", "11:13"}};
  for (const auto& [sequence, uids] : cases) EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, sequence, 1)), uids) << sequence;
}

TEST_F(SetTexts, UidRunsNeedConsecutiveUids) {
  // UIDs at the very top of the 32-bit range, followed by small ones.
  open(5, {4294967293u, 4294967294u, 4294967295u, 7, 8});
  // The run stops at 4294967295 and does not wrap round into 7.
  EXPECT_EQ(take(mail_uid_set_from_msgnos(stream, "1:5", 1)), "4294967293:4294967295,7:8");
  // A message-number set ignores the UIDs, so all five messages stay one run.
  EXPECT_EQ(take(mail_msgno_set_from_msgnos(stream, "1:5")), "1:5");
}

TEST_F(SetTexts, CanonicalMessageNumbers) {
  // Message 3 has UID 0.
  open(6, {1, 2, 0, 4, 5, 6});
  // A message-number set also leaves out message 3 because its UID is 0, so 1:6 splits into 1:2
  // and 4:6.
  EXPECT_EQ(take(mail_msgno_set_from_msgnos(stream, "6,1:2,4:5")), "1:2,4:6");
  EXPECT_EQ(take(mail_msgno_set_from_msgnos(stream, "1:6")), "1:2,4:6");
  EXPECT_EQ(take(mail_msgno_set_from_msgnos(stream, "3")), "");
  // A semicolon is a syntax error, not a separator.
  EXPECT_EQ(take(mail_msgno_set_from_msgnos(stream, "1;2")), "");
  EXPECT_TRUE(callbacks.reported("Sequence syntax error", MM_ERROR));
}

class ExpandUidSet : public FakeStreamTest {
 protected:
  Uids expand(const char* set) {
    // The count starts as junk so the test can see that it is always written, as 0 when the result
    // is null.
    uint32_t count = 12345;
    uint32_t* uids = mail_expand_uid_set(stream, set, &count);
    if (!uids) {
      EXPECT_EQ(count, 0u);
      return {0xFFFFFFFFu};  // stands for null
    }
    Uids out(uids, uids + count);
    // The array ends with a zero after its count entries.
    EXPECT_EQ(uids[count], 0u);
    os_free(&uids);
    return out;
  }
};

TEST_F(ExpandUidSet, EveryUidInTheOrderOfTheText) {
  open(3, {2, 5, 9});
  // The UIDs are not checked against the mailbox: 3 and 4 appear although no message has them.
  // "5:3" is put in ascending order, and "*" is the last UID, 9.
  EXPECT_EQ(expand("5:3,*"), (Uids{3, 4, 5, 9}));
  // Unlike the set texts, an expansion keeps repeats in the order written.
  EXPECT_EQ(expand("1,1,2:2"), (Uids{1, 1, 2}));
  // An empty set gives an empty array, not null.
  EXPECT_EQ(expand(""), Uids{});
  EXPECT_EQ(expand("4294967295"), Uids{4294967295u});
  // A range ending at the largest UID stops there and does not overflow.
  EXPECT_EQ(expand("4294967295:4294967293"), (Uids{4294967293u, 4294967294u, 4294967295u}));
  EXPECT_TRUE(callbacks.reports().empty());
  // A set made from the messages comes back as their UIDs.
  EXPECT_EQ(expand(take(mail_uid_set_from_msgnos(stream, "1:3", 1)).c_str()), (Uids{2, 5, 9}));
}

TEST_F(ExpandUidSet, StarOnAnEmptyMailboxIsTheLastUid) {
  open(0);
  // With no messages, "*" comes from uid_last.
  stream->uid_last = 7;
  EXPECT_EQ(expand("*"), Uids{7});
}

TEST_F(ExpandUidSet, BadSetsGiveNull) {
  open(3, {2, 5, 9});
  // The same sentinel that expand returns for a null result.
  const Uids null{0xFFFFFFFFu};
  struct {
    const char* set;
    const char* error;
  } cases[] = {
      {"0", "UID sequence invalid"},
      {"4294967296", "UID sequence invalid"},
      {"1;2", "UID sequence syntax error"},
      {"1:0", "UID sequence range invalid"},
      {"1:2;3", "UID sequence range syntax error"},
      // A damaged recording file must not make a huge array.
      {"1:4294967295", "UID sequence range invalid"},
      {"1:6000000,1:6000000", "UID sequence range invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    callbacks.clear();
    EXPECT_EQ(expand(c.set), null);
    // Each bad set gives exactly one error report.
    EXPECT_EQ(callbacks.reports(MM_ERROR), std::vector<std::string>{c.error});
  }
}

TEST(ShortFrom, Forms) {
  // A personal name is quoted and put before <mailbox@host>, where a missing part is left empty.
  // Without a personal name (null or ""), both mailbox and host are needed, or the result is "".
  struct {
    const char *personal, *mailbox, *host, *expected;
  } cases[] = {
      {"Ann Example", "ann", "example.org", "\"Ann Example\" <ann@example.org>"},
      {"Ann", "ann", nullptr, "\"Ann\" <ann@>"},
      {"Ann", nullptr, nullptr, "\"Ann\" <@>"},
      {nullptr, "ann", "example.org", "ann@example.org"},
      {"", "ann", "example.org", "ann@example.org"},
      {nullptr, "ann", nullptr, ""},
      {nullptr, nullptr, "example.org", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SHORT_INFO info{};
    // The fields are non-const char pointers; take frees only the result, not these literals.
    info.personal = const_cast<char*>(c.personal);
    info.mailbox = const_cast<char*>(c.mailbox);
    info.host = const_cast<char*>(c.host);
    EXPECT_EQ(take(mail_format_short_from(&info)), c.expected);
  }
}

class Connection : public FakeStreamTest {
 protected:
  // Every test here starts with three messages whose UIDs are 1, 2 and 3.
  Connection() { open(3, {1, 2, 3}); }
};

TEST_F(Connection, DisconnectTwiceReportsAndLeavesTheStream) {
  // The first disconnect calls the driver once and marks the stream checkpointed.
  mail_disconnect(stream);
  EXPECT_EQ(fake.count("disconnect"), 1u);
  EXPECT_EQ(stream->checkpointed, 1u);
  // A second disconnect only reports; it reaches no driver and changes no state.
  mail_disconnect(stream);
  EXPECT_EQ(fake.count("disconnect"), 1u);
  EXPECT_EQ(stream->checkpointed, 1u);
  EXPECT_EQ(callbacks.reports(MM_ERROR),
            std::vector<std::string>{"mail_disconnect: Stream already disconnected"});
}

TEST_F(Connection, SingleFlagsAndByteCountGoToTheDriver) {
  // The sequence, the flag and the option bits reach the driver unchanged.
  EXPECT_EQ(mail_set_one_flag(stream, "1:2", "\\Seen", 0x1), 1);
  EXPECT_EQ(mail_clear_one_flag(stream, "3", "\\Deleted", 0), 1);
  mail_reset_byte_count(stream);
  // A null stream makes no call, which is why only four calls are recorded.
  mail_reset_byte_count(nullptr);
  mail_search_hook(stream, 2);
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[0].slot, "set1flag");
  EXPECT_EQ(fake.calls[0].text, "1:2");
  EXPECT_EQ(fake.calls[0].text2, "\\Seen");
  EXPECT_EQ(fake.calls[0].options, 0x1);
  EXPECT_EQ(fake.calls[1].slot, "clear1flag");
  EXPECT_EQ(fake.calls[2].slot, "resetcount");
  EXPECT_EQ(fake.calls[3].slot, "searchhook");
  EXPECT_EQ(fake.calls[3].msgno, 2u);
  // With no set1flag slot, the result is 0.
  fake.table.set1flag = nullptr;
  EXPECT_EQ(mail_set_one_flag(stream, "1", "\\Seen", 0), 0);
}

TEST_F(Connection, VersionHandshake) {
  EXPECT_EQ(mail_version_handshake(stream), 1);
  // The driver's answer is passed through, and both calls reach it.
  fake.long_answer = 0;
  EXPECT_EQ(mail_version_handshake(stream), 0);
  EXPECT_EQ(fake.count("version"), 2u);
}

TEST_F(Connection, ServerIsImap4DependsOnTheDriver) {
  // A null stream, or a driver named neither "imap4" nor "record", gives 0 without asking.
  EXPECT_EQ(mail_server_is_imap4(nullptr), 0);
  EXPECT_EQ(mail_server_is_imap4(stream), 0);  // neither "imap4" nor "record"
  FakeDriver imap4("imap4");
  FakeDriver record("record");
  stream->driver = &imap4.table;
  EXPECT_EQ(mail_server_is_imap4(stream), 1);
  imap4.long_answer = 0;
  EXPECT_EQ(mail_server_is_imap4(stream), 0);
  stream->driver = &record.table;
  // A "record" driver answers from the saved checkpoint_imap4 flag and is never asked.
  stream->checkpoint_imap4 = 1;
  EXPECT_EQ(mail_server_is_imap4(stream), 1);
  EXPECT_EQ(record.count("isimap4"), 0u);
  // The fake driver is put back so the fixture closes the stream through it.
  stream->driver = &fake.table;
}

TEST_F(Connection, MarkAndClearCheckpointed) {
  FakeDriver imap4("imap4");
  stream->driver = &imap4.table;
  mail_elt(stream, 2)->uid = 5;
  // A saved set already present is replaced.
  stream->saved_uid_set = text_copy("old");
  EXPECT_EQ(mail_mark_checkpointed(stream), 1);
  // The set is built from the elements' UIDs in message order, not sorted: 1, then 5, then 3.
  EXPECT_STREQ(stream->saved_uid_set, "1,5,3");
  EXPECT_EQ(stream->checkpoint_nmsgs, 3u);
  EXPECT_EQ(stream->checkpointed, 1u);
  // The mark records that the driver was the imap4 one.
  EXPECT_EQ(stream->checkpoint_imap4, 1u);
  EXPECT_EQ(imap4.count("uid"), 0u);  // made without asking the server

  stream->record_stream = 1;
  mail_clear_checkpointed(stream);  // a recording stream keeps it
  EXPECT_EQ(stream->checkpointed, 1u);
  stream->record_stream = 0;
  mail_clear_checkpointed(stream);
  // Clearing frees the saved set and resets every checkpoint field.
  EXPECT_EQ(stream->saved_uid_set, nullptr);
  EXPECT_EQ(stream->checkpointed, 0u);
  EXPECT_EQ(stream->checkpoint_nmsgs, 0u);
  EXPECT_EQ(stream->checkpoint_imap4, 0u);
  stream->driver = &fake.table;
}

TEST_F(Connection, MarkingAnEmptyMailboxReportsNothing) {
  // Reopens the stream with no messages.
  open(0);
  // The result is 0, yet the stream is still marked, with an empty saved set.
  EXPECT_EQ(mail_mark_checkpointed(stream), 0);
  EXPECT_STREQ(stream->saved_uid_set, "");
  EXPECT_EQ(stream->checkpointed, 1u);
  EXPECT_TRUE(callbacks.reports().empty());
}

TEST_F(Connection, CheckpointSaveOfAnEmptyMailboxWritesNothing) {
  open(0);
  long code = 0;
  // Nothing is saved; the code tells the caller why.
  EXPECT_EQ(mail_checkpoint_save(stream, &code), 0);
  EXPECT_EQ(code, CHECKPOINT_NO_MESSAGES);
}

TEST_F(Connection, EchoAsksTheDriverThatTakesTheName) {
  // The fake driver takes names under /fake/, and the echo goes through a stream other than the
  // test's own.
  EXPECT_EQ(mail_echo_server("/fake/box"), 1);
  ASSERT_EQ(fake.count("echo"), 1u);
  EXPECT_EQ(fake.of("echo")[0].text, "/fake/box");
  EXPECT_NE(fake.of("echo")[0].stream, stream);
  fake.long_answer = 0;
  EXPECT_EQ(mail_echo_server("/fake/box"), 0);
  // A name no driver takes gives both an error and a warning.
  EXPECT_EQ(mail_echo_server("/nowhere"), 0);
  EXPECT_TRUE(callbacks.reported("Can't echo imap4d /nowhere: no such mailbox", MM_ERROR));
  EXPECT_TRUE(callbacks.reported("ECHO: No driver available for /nowhere", MM_WARNING));
}

class RecordMode : public mivo_test::LibraryTest {
 protected:
  // Both fakes start out disabled; members are built before this body registers them.
  RecordMode() {
    mail_register_driver(&record.table);
    mail_register_driver(&imap4.table);
  }
  FakeDriver record{"record", DR_DISABLED};
  FakeDriver imap4{"imap4", DR_DISABLED};
};

TEST_F(RecordMode, EnterAndLeave) {
  // With no file, the record driver is enabled without any setting call.
  mail_enter_record_mode(nullptr, nullptr);
  EXPECT_EQ(record.table.flags & DR_DISABLED, 0u);
  EXPECT_EQ(record.count("setting"), 0u);
  // With a file, the record driver gets exactly one SET_RECORD_FILE setting carrying that path.
  mail_enter_record_mode(nullptr, "/tmp/rec");
  ASSERT_EQ(record.count("setting"), 1u);
  EXPECT_EQ(record.of("setting")[0].options, SET_RECORD_FILE);
  EXPECT_STREQ(static_cast<const char*>(record.of("setting")[0].value), "/tmp/rec");
  // Leaving disables the record driver again. The imap4 driver, disabled at the start, ends up
  // enabled.
  mail_leave_record_mode(nullptr);
  EXPECT_NE(record.table.flags & DR_DISABLED, 0u);
  EXPECT_EQ(imap4.table.flags & DR_DISABLED, 0u);
}

}  // namespace
