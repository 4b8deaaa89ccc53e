// The tavrino driver on real files: opening, flags, rewrites, expunge, append,
// copy, fetches and the reader's handling of changes made by others.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "mailaccess/core/flags.h"
#include "mailaccess/core/search.h"
#include "mailaccess/os/os.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/support/process.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::foreign_mailbox;
using mivo_test::foreign_message;
using mivo_test::read_file;
using mivo_test::write_file;

class BerkeleyDriver : public mivo_test::LocalMailboxTest {};

uint32_t count_of(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reading alone writes nothing; what the file lacks goes in with the first change.
TEST_F(BerkeleyDriver, FirstChangeWritesPseudoHeaderUidsAndStatusOnce) {
  write_file(path("box"), foreign_mailbox(3));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->nmsgs, 3u);
  EXPECT_EQ(stream->recent, 3u);
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(mail_elt(stream, n)->uid, n);
  close(stream);
  EXPECT_EQ(read_file(path("box")), foreign_mailbox(3));
  stream = open("box");
  ASSERT_NE(stream, nullptr);
  uint32_t validity = stream->uid_validity;
  EXPECT_NE(validity, 0u);
  berkeley_setflag(stream, "2", "\\Flagged", 0);
  berkeley_clearflag(stream, "2", "\\Flagged", 0);
  close(stream);
  std::string written = read_file(path("box"));
  EXPECT_EQ(written.find("X-IMAP: " + std::to_string(validity) + " 3\n"), written.find("X-IMAP: "));
  EXPECT_EQ(written.substr(326, 6), "\nFrom ");
  EXPECT_EQ(count_of(written, "X-UID: "), 3u);
  EXPECT_EQ(count_of(written, "Status: O\n"), 3u);
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(written.find("To: you@example.org\nStatus: O\nX-Status: \nX-UID: " + std::to_string(i) +
                           "\n\nBody of message " + std::to_string(i) + ".\nSecond line.\n\n"),
              std::string::npos);

  // Reading it again changes nothing: same UIDs, not recent, not one byte more.
  stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->uid_validity, validity);
  EXPECT_EQ(stream->recent, 0u);
  EXPECT_EQ(mail_elt(stream, 3)->uid, 3u);
  close(stream);
  EXPECT_EQ(read_file(path("box")), written);
}

TEST_F(BerkeleyDriver, FlagChangeRewritesOnlyFromTheChangedMessageAndRoundTrips) {
  write_file(path("box"), foreign_mailbox(10));
  MAIL_STREAM* stream = open("box");
  berkeley_setflag(stream, "1", "\\Seen", 0);
  berkeley_clearflag(stream, "1", "\\Seen", 0);
  close(stream);
  std::string original = read_file(path("box"));
  stream = open("box");
  ASSERT_NE(stream, nullptr);
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  uint64_t seventh = local->records[6]->file_offset;
  std::vector<uint64_t> before;
  for (auto& r : local->records) before.push_back(r->file_offset);
  EXPECT_EQ(berkeley_setflag(stream, "7", "\\Flagged", 0), 1);
  mail_check_mailbox(stream);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(local->records[i]->file_offset, before[i]);
  std::string flagged = read_file(path("box"));
  EXPECT_EQ(flagged.substr(0, seventh), original.substr(0, seventh));
  EXPECT_EQ(flagged.size(), original.size() + 1);
  EXPECT_NE(flagged.find("X-Status: F\nX-UID: 7\n"), std::string::npos);
  EXPECT_EQ(berkeley_clearflag(stream, "7", "\\Flagged", 0), 1);
  close(stream);
  EXPECT_EQ(read_file(path("box")), original);

  stream = open("box");
  EXPECT_EQ(elt_get(mail_elt(stream, 7), ELT_FLAGGED), 0u);
  berkeley_setflag(stream, "1:*", "(\\Seen \\Answered \\Draft \\Deleted)", 0);
  close(stream);
  stream = open("box");
  CACHE_ELEMENT* elt = mail_elt(stream, 10);
  EXPECT_EQ(elt_get(elt, ELT_SEEN) + elt_get(elt, ELT_ANSWERED) + elt_get(elt, ELT_DRAFT) + elt_get(elt, ELT_DELETED), 4u);
  EXPECT_EQ(berkeley_clearflag(stream, "3", "\\Draft", 0), 1);
  EXPECT_EQ(elt_get(mail_elt(stream, 3), ELT_DRAFT), 0u);
  close(stream);
}

TEST_F(BerkeleyDriver, ExpungeFirstMiddleAndAll) {
  write_file(path("box"), foreign_mailbox(5));
  MAIL_STREAM* stream = open("box");
  berkeley_setflag(stream, "1,3", "\\Deleted", 0);
  callbacks.clear();
  mail_expunge_deleted(stream);
  auto removed = callbacks.of("msgremoved");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].value, 1);
  EXPECT_EQ(removed[1].value, 2);  // message 3 after message 1 went
  EXPECT_TRUE(callbacks.reported("Expunged 2 messages", MM_INFO));
  EXPECT_EQ(stream->nmsgs, 3u);
  EXPECT_EQ(mail_elt(stream, 1)->uid, 2u);
  close(stream);
  std::string text = read_file(path("box"));
  EXPECT_EQ(count_of(text, "\nSubject: message "), 3u);
  EXPECT_EQ(text.find("Subject: message 1\n"), std::string::npos);
  EXPECT_EQ(text.find("Subject: message 3\n"), std::string::npos);

  stream = open("box");
  berkeley_setflag(stream, "1:*", "\\Deleted", 0);
  mail_expunge_deleted(stream);
  EXPECT_EQ(stream->nmsgs, 0u);
  close(stream);
  EXPECT_EQ(read_file(path("box")).size(), 327u);
}

TEST_F(BerkeleyDriver, AppendQuotesFromLinesStripsStatusAndStartsOnANewLine) {
  write_file(path("box"), foreign_message(1).substr(0, foreign_message(1).size() - 2));  // no final line end
  std::string message =
      "From: a@b\r\nStatus: RO\r\nX-Status: D\r\nX-UID: 999\r\nX-IMAP: 1 2\r\nContent-Length: 1\r\n"
      "Subject: hi\r\n\r\nFrom here on\r\nFrom x@y Sun Dec 14 09:05:03 1997\r\nend";
  ASSERT_EQ(append("box", message, "(\\Seen \\Flagged)"), 1) << ::testing::PrintToString(callbacks.reports());
  std::string text = read_file(path("box"));
  EXPECT_NE(text.find("Second line.\nFrom @"), std::string::npos);
  EXPECT_NE(text.find("Status: RO\nX-Status: F\nFrom: a@b\nSubject: hi\n\n>From here on\n>From x@y Sun Dec 14 "
                      "09:05:03 1997\nend\n\n"),
            std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("999"), std::string::npos);

  mail_setting(nullptr, SET_BERKELEY_QUOTE_ALL, mail_setting_number(0));
  ASSERT_EQ(append("box", "Subject: two\n\nFrom here on\nFrom x@y Sun Dec 14 09:05:03 1997\nend\n"), 1);
  text = read_file(path("box"));
  EXPECT_NE(text.find("\n\nFrom here on\n>From x@y Sun Dec 14 09:05:03 1997\nend\n\n"), std::string::npos);

  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, 3u);
  EXPECT_EQ(mail_elt(stream, 2)->uid, 2u);
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_DELETED), 0u);
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_FLAGGED), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_SEEN), 1u);
  uint32_t length = 0;
  char* body = mail_fetchtext(stream, 2, &length, 0);
  EXPECT_EQ(std::string(body, length), ">From here on\r\n>From x@y Sun Dec 14 09:05:03 1997\r\nend\r\n");
  close(stream);
}

TEST_F(BerkeleyDriver, AppendToMissingMailboxes) {
  {
    TEXT_SOURCE source;
    std::string m = "Subject: x\n\nbody\n";
    mail_text_source_init(&source, m.data(), uint32_t(m.size()));
    EXPECT_EQ(mail_append_message(nullptr, "INBOX", nullptr, nullptr, &source), 1);
  }
  EXPECT_NE(read_file(path("INBOX")).find("Subject: x\n\nbody\n\n"), std::string::npos);
  EXPECT_EQ(append("nothere", "Subject: x\n\nbody\n"), 0);
  EXPECT_TRUE(callbacks.reported("[TRYCREATE] Must create mailbox before append"));
  EXPECT_FALSE(fs_exists(path("nothere")));
}

TEST_F(BerkeleyDriver, CopyGivesNewUidsAndMoveMarksDeleted) {
  // A file with no UID state of its own takes its UID validity from the clock at each open:
  // a fixed clock, so the two opens of dst do not fall in different seconds.
  struct FixedClock {
    FixedClock() { time_set_fixed(881827503); }
    ~FixedClock() { time_set_fixed(0); }
  } fixed_clock;
  write_file(path("src"), foreign_mailbox(3));
  write_file(path("dst"), foreign_mailbox(2));
  MAIL_STREAM* dst = open("dst");
  uint32_t validity = dst->uid_validity;
  close(dst);
  MAIL_STREAM* src = open("src");
  berkeley_setflag(src, "2", "\\Flagged", 0);
  EXPECT_EQ(mail_copy_messages(src, "2:3", path("dst").c_str(), CP_MOVE), 1);
  EXPECT_EQ(elt_get(mail_elt(src, 2), ELT_DELETED), 1u);
  EXPECT_EQ(elt_get(mail_elt(src, 1), ELT_DELETED), 0u);
  EXPECT_EQ(mail_copy_messages(src, "1", path("missing").c_str(), 0), 0);
  EXPECT_TRUE(callbacks.reported("[TRYCREATE] Must create mailbox before copy"));
  close(src);
  dst = open("dst");
  ASSERT_EQ(dst->nmsgs, 4u);
  EXPECT_EQ(dst->uid_validity, validity);
  EXPECT_EQ(mail_elt(dst, 3)->uid, 3u);
  EXPECT_EQ(mail_elt(dst, 4)->uid, 4u);
  EXPECT_EQ(elt_get(mail_elt(dst, 3), ELT_FLAGGED), 1u);
  close(dst);
}

TEST_F(BerkeleyDriver, FetchesHandOutCrLfAndFollowTheSeenRules) {
  std::string mime =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: text/plain\n\n"
      "part one\n--XX\nContent-Type: text/plain\n\npart two\n--XX--\n";
  write_file(path("box"), foreign_message(1) + "From b@c Sun Dec 14 09:05:03 1997\nSubject: mime\n" + mime + "\n");
  MAIL_STREAM* stream = open("box");
  ASSERT_EQ(stream->nmsgs, 2u);
  uint32_t length = 0;
  char* header = mail_fetchheader(stream, 1, nullptr, &length, 0);
  EXPECT_EQ(std::string(header, length),
            "From: Sender <sender1@example.org>\r\nSubject: message 1\r\nTo: you@example.org\r\n\r\n");
  uint32_t header_length = length;
  mail_fetchtext(stream, 1, &length, BERKELEY_FT_PEEK);
  EXPECT_EQ(elt_get(mail_elt(stream, 1), ELT_SEEN), 0u);
  char* text = mail_fetchtext(stream, 1, &length, 0);
  EXPECT_EQ(std::string(text, length), "Body of message 1.\r\nSecond line.\r\n");
  EXPECT_EQ(elt_get(mail_elt(stream, 1), ELT_SEEN), 1u);
  EXPECT_EQ(mail_elt(stream, 1)->rfc822_size, header_length + length);

  char* part = mail_fetchbody(stream, 2, "2", &length, BERKELEY_FT_PEEK);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::string(part, length), "part two");
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_SEEN), 1u);  // a body part is seen even with peek
  EXPECT_EQ(berkeley_fetchbody(stream, 2, "3", &length, 0), nullptr);
  EXPECT_EQ(berkeley_fetchbody(stream, 2, "1.1", &length, 0), nullptr);
  EXPECT_EQ(berkeley_fetchtext(stream, 77, &length, BERKELEY_FT_UID), nullptr);
  char* by_uid = berkeley_fetchtext(stream, 1, &length, BERKELEY_FT_UID | BERKELEY_FT_PEEK);
  ASSERT_NE(by_uid, nullptr);
  char* sender = berkeley_fromsender(stream, 2);
  EXPECT_STREQ(sender, "b@c");
  os_free(&sender);
  SHORT_INFO info{};
  berkeley_fetchinfo(stream, 1, &info, 0);
  EXPECT_STREQ(info.subject, "message 1");
  EXPECT_STREQ(info.mailbox, "sender1");
  close(stream);
}

TEST_F(BerkeleyDriver, UidBelowItsPredecessorGivesANewGreaterValidity) {
  std::string pseudo = berkeley_pseudo_text(uint32_t(time(nullptr)) + 1000, 9, time(nullptr)) + "\n";
  auto with_uid = [](int n, int uid) {
    std::string m = foreign_message(n);
    m.insert(m.find("\n\n") + 1, "Status: O\nX-Status: \nX-UID: " + std::to_string(uid) + "\n");
    return m;
  };
  write_file(path("box"), pseudo + with_uid(1, 5) + with_uid(2, 3));
  uint32_t old_validity = uint32_t(time(nullptr)) + 1000;
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(callbacks.reported("UID less than previous 5, UID = 3, msg = 2", MM_WARNING));
  EXPECT_GT(stream->uid_validity, old_validity);
  EXPECT_EQ(mail_elt(stream, 1)->uid, 5u);
  EXPECT_EQ(mail_elt(stream, 2)->uid, 10u);
  close(stream);
}

TEST_F(BerkeleyDriver, AForeignXImapLineIsNoPseudoHeader) {
  std::string first = foreign_message(1);
  first.insert(first.find("\n\n") + 1, "X-IMAP: 12345 99\n");
  write_file(path("box"), first + foreign_message(2));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->nmsgs, 2u);
  EXPECT_NE(stream->uid_validity, 12345u);
  close(stream);
}

TEST_F(BerkeleyDriver, ChangesByOthersAreNoticed) {
  write_file(path("box"), foreign_mailbox(2));
  MAIL_STREAM* stream = open("box");
  // Another program delivers a message without status lines.
  write_file(path("box"), read_file(path("box")) + foreign_message(3));
  callbacks.clear();
  EXPECT_EQ(berkeley_ping(stream), 1);
  EXPECT_EQ(stream->nmsgs, 3u);
  EXPECT_EQ(elt_get(mail_elt(stream, 3), ELT_RECENT), 1u);
  EXPECT_EQ(mail_elt(stream, 3)->uid, 3u);
  std::string text = read_file(path("box"));
  EXPECT_NE(text.find("X-UID: 3\n"), std::string::npos);  // the new message got its UID in the file

  std::string garbage = text + "this is not a message\n";
  write_file(path("box"), garbage);
  EXPECT_EQ(berkeley_ping(stream), 0);
  EXPECT_TRUE(callbacks.reported("116 Unexpected changes to mailbox (try restarting): this is not a messag", MM_ERROR));
  EXPECT_EQ(stream->reread_wanted, 1u);  // only a new read can follow such a file: the session reads it again
  close(stream);

  write_file(path("box"), text);
  stream = open("box");
  write_file(path("box"), text.substr(0, 400));
  EXPECT_EQ(berkeley_ping(stream), 0);
  EXPECT_TRUE(callbacks.reported("117 Mailbox shrank from " + std::to_string(text.size()) + " to 400 bytes, aborted",
                                 MM_ERROR));
  EXPECT_EQ(stream->reread_wanted, 1u);
  close(stream);
}

// Another program writes the mailbox anew (a new file renamed over it, as Python's mailbox does
// when it deletes) and then appends: the old end falls on a From line of the new file, which
// must not be read on from there as new mail; nor a new file of the old size as unchanged.
TEST_F(BerkeleyDriver, AMailboxWrittenAnewByAnotherProgramIsReadAgainNotReadOn) {
  for (const std::string& fresh : {foreign_message(2) + foreign_message(3) + foreign_message(4),
                                   foreign_message(2) + foreign_message(3)}) {
    write_file(path("box"), foreign_mailbox(2));
    MAIL_STREAM* stream = open("box");
    ASSERT_NE(stream, nullptr);
    berkeley_setflag(stream, "1", "\\Flagged", 0);  // a change the check would write
    write_file(path("box.new"), fresh);
    ASSERT_EQ(::rename(path("box.new").c_str(), path("box").c_str()), 0);
    callbacks.clear();
    mail_check_mailbox(stream);
    EXPECT_TRUE(callbacks.reported("Mailbox replaced by another program, aborted", MM_ERROR));
    EXPECT_EQ(stream->reread_wanted, 1u);
    EXPECT_EQ(read_file(path("box")), fresh);  // nothing of the old file's was written into it
    close(stream);
  }
}

TEST_F(BerkeleyDriver, ReadOnlyOpenWritesNothing) {
  write_file(path("box"), foreign_mailbox(2));
  struct stat before {};
  stat(path("box").c_str(), &before);
  MAIL_STREAM* stream = open("box", OP_READONLY);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(callbacks.reported("108 Mailbox is readonly", MM_WARNING));
  berkeley_setflag(stream, "1", "\\Deleted", 0);
  mail_expunge_deleted(stream);
  EXPECT_TRUE(callbacks.reported("108 Expunge ignored on readonly mailbox"));
  close(stream);
  EXPECT_EQ(read_file(path("box")), foreign_mailbox(2));
}

TEST_F(BerkeleyDriver, EmptyFileOpensEmptyAndStaysSo) {
  write_file(path("empty"), "");
  MAIL_STREAM* stream = open("empty");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->nmsgs, 0u);
  EXPECT_TRUE(callbacks.reported("109 Mailbox is empty", MM_INFO));
  close(stream);
  EXPECT_EQ(read_file(path("empty")).size(), 0u);
}

TEST_F(BerkeleyDriver, NameTestAndItsReasons) {
  std::string buffer;
  write_file(path("text"), "hello\n");
  EXPECT_EQ(berkeley_test_file(path("text").c_str(), buffer), 0);
  EXPECT_EQ(errno, -1);
  EXPECT_EQ(berkeley_test_file("{host}INBOX", buffer), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(berkeley_test_file(path("none").c_str(), buffer), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(berkeley_check_name(nullptr, "text", "copy", 0, -1), 0);
  EXPECT_TRUE(callbacks.reported("120 Not a Berkeley-format mailbox: text", MM_ERROR));
  EXPECT_EQ(berkeley_check_name(nullptr, "{x}y", "copy", 0, EINVAL), 0);
  EXPECT_TRUE(callbacks.reported("Invalid Berkeley-format mailbox name: {x}y", MM_ERROR));
  EXPECT_EQ(berkeley_check_name(nullptr, "INBOX", "append", 1, ENOENT), 1);
}

}  // namespace

TEST_F(BerkeleyDriver, HeaderFetchWithNamesKeepsOrDropsThoseLines) {
  write_file(path("box"), foreign_message(1));
  MAIL_STREAM* stream = open("box");
  ASSERT_EQ(stream->nmsgs, 1u);
  STRING_LIST* names = mail_stringlist_create();
  names->text = text_copy("subject");
  names->size = 7;
  struct Case {
    long options;
    const char* expected;
  } cases[] = {
      {0, "Subject: message 1\r\n\r\n"},
      {FH_NOT, "From: Sender <sender1@example.org>\r\nTo: you@example.org\r\n\r\n"},
  };
  for (const Case& c : cases) {
    uint32_t length = 0;
    char* header = mail_fetchheader(stream, 1, names, &length, c.options);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(std::string(header, length), c.expected) << "options " << c.options;
  }
  mail_stringlist_release(&names);
  close(stream);
}

namespace {

// The offsets of a body part come from the message's own structure, which the
// stored text need not agree with: whatever they say, a fetch hands out only
// bytes of that text.
TEST_F(BerkeleyDriver, BodyPartOffsetsAreClampedToTheStoredText) {
  std::string mime =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: text/plain\n\n"
      "part one\n--XX\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner body\n--XX--\n";
  write_file(path("box"), "From b@c Sun Dec 14 09:05:03 1997\nSubject: mime\n" + mime + "\n");
  MAIL_STREAM* stream = open("box");
  ASSERT_EQ(stream->nmsgs, 1u);
  uint32_t length = 0;
  char* text = berkeley_fetchbody(stream, 1, "2.1", &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "inner body");
  uint32_t body_length = 0;
  char* whole = berkeley_fetchtext(stream, 1, &body_length, 0);
  std::string body(whole, body_length);

  BODY* structure = nullptr;
  ASSERT_NE(berkeley_fetchstructure(stream, 1, &structure, 0), nullptr);
  PART* one = structure->contents.part;
  PART* two = one->next;
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->body.type, TYPE_MESSAGE);

  // A size beyond the text: the part runs to the text's end and no further.
  uint32_t offset = one->offset;
  one->body.stored_size = 0x7fffffff;
  text = berkeley_fetchbody(stream, 1, "1", &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), body.substr(offset));

  // An offset beyond the text gives an empty part.
  one->offset = 0xfffffff0u;
  text = berkeley_fetchbody(stream, 1, "1", &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 0u);

  // The same inside the encapsulated message, whose offsets add up.
  two->body.contents.msg.offset = 0xfffffff0u;
  text = berkeley_fetchbody(stream, 1, "2.1", &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 0u);
  two->body.contents.msg.offset = 0;
  two->offset = uint32_t(body.size()) - 3;
  two->body.contents.msg.body->stored_size = 1000;
  text = berkeley_fetchbody(stream, 1, "2.1", &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), body.substr(body.size() - 3));
  close(stream);
}

}  // namespace

namespace {

TEST_F(BerkeleyDriver, SingleFlagOperationsSetAndClearLikeTheGeneralOnes) {
  write_file(path("box"), foreign_mailbox(2));
  MAIL_STREAM* stream = open("box");
  ASSERT_EQ(stream->nmsgs, 2u);
  ASSERT_NE(berkeley_driver.set1flag(stream, "2", "\\Draft", 0), 0);
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_DRAFT), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream, 1), ELT_DRAFT), 0u);
  mail_check_mailbox(stream);
  EXPECT_NE(read_file(path("box")).find("X-Status: T\nX-UID: 2\n"), std::string::npos);
  ASSERT_NE(berkeley_driver.clear1flag(stream, "2", "\\Draft", 0), 0);
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_DRAFT), 0u);
  close(stream);
  EXPECT_EQ(read_file(path("box")).find("X-Status: T"), std::string::npos);
  EXPECT_EQ(berkeley_driver.set1flag(nullptr, "1", "\\Unknown", 0), 0);  // no system flag: nothing done
}

// Whether every record leaves its text in the file.
bool all_in_file(MAIL_STREAM* stream) {
  for (const auto& record : berkeley_local(stream)->records)
    if (!record->in_file()) return false;
  return true;
}

std::string body_of(MAIL_STREAM* stream, uint32_t msgno) {
  uint32_t length = 0;
  char* text = mail_fetchtext(stream, msgno, &length, BERKELEY_FT_PEEK);
  return text ? std::string(text, length) : std::string();
}

std::string expected_body(int n) { return "Body of message " + std::to_string(n) + ".\r\nSecond line.\r\n"; }

// An open keeps no message's bytes, whether the file is another program's or
// this one's (status lines cut out); fetches read them from the file, and so
// does what another program appends later.
TEST_F(BerkeleyDriver, AnOpenKeepsNoMessageBytesAndFetchesReadThemFromTheFile) {
  write_file(path("box"), foreign_mailbox(4));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "this program's file" : "another program's file");
    MAIL_STREAM* stream = open("box");
    ASSERT_EQ(stream->nmsgs, 4u);
    EXPECT_TRUE(all_in_file(stream));
    uint32_t length = 0;
    for (uint32_t n = 1; n <= 4; ++n) {
      EXPECT_EQ(body_of(stream, n), expected_body(int(n)));
      char* header = mail_fetchheader(stream, n, nullptr, &length, 0);
      EXPECT_EQ(std::string(header, length), "From: Sender <sender" + std::to_string(n) +
                                                 "@example.org>\r\nSubject: message " + std::to_string(n) +
                                                 "\r\nTo: you@example.org\r\n\r\n");
    }
    // Out of order, and the same one twice: each read is of its own message.
    EXPECT_EQ(body_of(stream, 3), expected_body(3));
    EXPECT_EQ(body_of(stream, 1), expected_body(1));
    EXPECT_EQ(body_of(stream, 1), expected_body(1));
    EXPECT_TRUE(all_in_file(stream));
    if (pass == 0) {
      berkeley_setflag(stream, "1:4", "\\Seen", 0);
      mail_check_mailbox(stream);
      for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(body_of(stream, n), expected_body(int(n)));
    }
    close(stream);
  }
  MAIL_STREAM* stream = open("box");
  write_file(path("box"), read_file(path("box")) + foreign_message(5) + foreign_message(6));
  ASSERT_EQ(berkeley_ping(stream), 1);
  ASSERT_EQ(stream->nmsgs, 6u);
  EXPECT_TRUE(all_in_file(stream));
  for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(body_of(stream, n), expected_body(int(n)));
  close(stream);
}

// Another program changes the file under the open mailbox without the lock:
// a message whose bytes are no longer those the open read is reported and
// shows nothing, never another text; the others still read right.
TEST_F(BerkeleyDriver, AMessageChangedUnderTheOpenMailboxIsReportedNotShownWrong) {
  struct Case {
    const char* name;
    bool replace;  // a new file renamed over the old one, else bytes changed in place
  };
  for (const Case& c : {Case{"same size, in place", false}, Case{"a new file in its place", true}}) {
    SCOPED_TRACE(c.name);
    write_file(path("box"), foreign_mailbox(3));
    MAIL_STREAM* stream = open("box");
    ASSERT_EQ(stream->nmsgs, 3u);
    EXPECT_EQ(body_of(stream, 3), expected_body(3));
    std::string data = read_file(path("box"));
    if (c.replace) {
      // Message 2 is where message 1 was, and something else where message 2 was.
      std::string changed = data.substr(data.find("From sender2"));
      changed.insert(changed.find("From sender3"), foreign_message(7));
      write_file(path("box.new"), changed.substr(0, data.size()));
      ASSERT_EQ(::rename(path("box.new").c_str(), path("box").c_str()), 0);
    } else {
      std::size_t at = data.find("Body of message 2.");
      data.replace(at, 18, "Body of MESSAGE 2.");
      FILE* file = std::fopen(path("box").c_str(), "r+");
      ASSERT_NE(file, nullptr);
      std::fwrite(data.data(), 1, data.size(), file);
      std::fclose(file);
    }
    mivo_test::RecordingCallbacks callbacks;
    uint32_t length = 0;
    EXPECT_EQ(body_of(stream, 2), "");
    char* header = mail_fetchheader(stream, 2, nullptr, &length, 0);
    EXPECT_EQ(std::string(header, length), "");
    EXPECT_TRUE(callbacks.reported("Message 2 cannot be read from the mailbox file: another program changed the file",
                                   MM_ERROR));
    EXPECT_FALSE(elt_get(mail_elt(stream, 2), ELT_SEEN));
    // The last one read is kept as it was read; the first is unchanged in the file.
    EXPECT_EQ(body_of(stream, 3), expected_body(3));
    if (!c.replace) EXPECT_EQ(body_of(stream, 1), expected_body(1));
    close(stream);
  }
}

// An expunge rewrites the messages after the first expunged one from their
// old bytes: every text left stays right, in the open mailbox and the file.
TEST_F(BerkeleyDriver, AnExpungeKeepsEveryTextRight) {
  write_file(path("box"), foreign_mailbox(10));
  MAIL_STREAM* stream = open("box");
  berkeley_setflag(stream, "2", "\\Deleted", 0);
  mail_expunge_deleted(stream);
  ASSERT_EQ(stream->nmsgs, 9u);
  EXPECT_TRUE(all_in_file(stream));
  for (uint32_t n = 1; n <= 9; ++n) EXPECT_EQ(body_of(stream, n), expected_body(int(n < 2 ? n : n + 1))) << n;
  close(stream);
  // Python's mailbox reads the same messages from the file (and the pseudo-header, left out).
  const char* subjects_and_bodies = R"(
import mailbox, sys
for m in mailbox.mbox(sys.argv[1], create=False):
    if m['Subject'] != "DON'T DELETE THIS MESSAGE":
        print(m['Subject'], repr(m.get_payload()))
)";
  std::string expected;
  for (int n = 1; n <= 10; ++n)
    if (n != 2) expected += "message " + std::to_string(n) + " 'Body of message " + std::to_string(n) + ".\\nSecond line.\\n'\n";
  mivo_test::ProcessResult python = mivo_test::run_python(subjects_and_bodies, {path("box")});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(python.out, expected);
  stream = open("box");
  berkeley_setflag(stream, "1:7", "\\Deleted", 0);
  mail_expunge_deleted(stream);
  ASSERT_EQ(stream->nmsgs, 2u);
  EXPECT_EQ(body_of(stream, 1), expected_body(9));
  EXPECT_EQ(body_of(stream, 2), expected_body(10));
  close(stream);
  stream = open("box");
  ASSERT_EQ(stream->nmsgs, 2u);
  EXPECT_EQ(body_of(stream, 1), expected_body(9));
  EXPECT_EQ(body_of(stream, 2), expected_body(10));
  close(stream);
}

// A mailbox larger than the pieces it is read in splits as its whole bytes do:
// messages across pieces, lengths that cover From lines or point past the
// pieces read, a run of messages without empty lines and one message larger
// than several pieces. Then, judged by Python's mailbox: a From line, a CR LF
// pair, a header line or the header's empty line across a window boundary.
TEST_F(BerkeleyDriver, AMailboxReadInPiecesSplitsAsItsWholeBytes) {
  std::mt19937 random(29);
  const std::string from_line = "From a@example.org Mon Dec 15 10:00:00 1997\n";
  auto body_of_size = [&](std::size_t size) {
    std::string body;
    while (body.size() < size) body += std::string(random() % 90, char('a' + random() % 26)) + "\n";
    return body;
  };
  std::string data;
  for (int n = 0; data.size() < (std::size_t(5) << 20); ++n) {
    std::string body = body_of_size(n == 40 ? (std::size_t(3) << 19) : random() % 40000);
    auto plain = [&](int k, const std::string& text) {
      return from_line + "Subject: plain " + std::to_string(k) + "\n\n" + text + "\n";
    };
    switch (n % 6) {
      case 0: {  // a length that covers a From line early in the body
        std::string covered = body_of_size(random() % 2000) + from_line + body;
        data += from_line + "Subject: covered\nContent-Length: " + std::to_string(covered.size()) + "\n\n" +
                covered + "\n";
        break;
      }
      case 1: {  // a length that covers the next messages too
        std::string covered = body + "\n" + plain(n, body_of_size(random() % 40000)) + plain(n, body);
        data += from_line + "Subject: spanning\nContent-Length: " + std::to_string(covered.size()) + "\n\n" +
                covered;
        break;
      }
      case 2:  // a length past the end of the file
        data += from_line + "Subject: long\nContent-Length: 9000000\n\n" + body + "\n";
        break;
      case 3:
        for (int i = 0; i < 30; ++i) data += from_line;  // no empty lines
        [[fallthrough]];
      default:
        data += plain(n, body);
    }
  }
  // The split of the whole bytes at once.
  std::vector<std::unique_ptr<BERKELEY_MESSAGE>> whole;
  for (std::size_t at = 0; at < data.size();) {
    int32_t length = -1;
    bool wrong = false;
    std::size_t end = berkeley_scan_header(data.data(), data.size(), at, &length, &wrong);
    BERKELEY_HEADER_FACTS facts;
    whole.push_back(berkeley_message_build(data.data() + at, end - at, &facts));
    at = end;
  }
  write_file(path("box"), data);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "this program's file" : "another program's file");
    MAIL_STREAM* stream = open("box");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, whole.size());
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
      const BERKELEY_MESSAGE* read = berkeley_load(stream, n);
      ASSERT_NE(read, nullptr) << n;
      ASSERT_EQ(read->text, whole[n - 1]->text.view()) << n;
      EXPECT_EQ(mail_elt(stream, n)->rfc822_size, berkeley_rfc822_size(*whole[n - 1])) << n;
    }
    close(stream);
  }
}


// Every message Python's mailbox finds in each file: its subject, its body's
// length and its first and last 40 bytes in hex, carriage returns and final
// line ends dropped (Python keeps part of a CR LF file's separating line).
const char* kPythonSubjectsAndBodies = R"(
import mailbox, sys
for name in sys.argv[1:]:
    for m in mailbox.mbox(name, create=False):
        body = m.get_payload(decode=False).encode('latin-1').replace(b'\r', b'').rstrip(b'\n')
        print(name, m['Subject'].strip(), len(body), body[:40].hex(), body[-40:].hex())
)";

TEST_F(BerkeleyDriver, AMailboxReadInPiecesSplitsAsItsWholeBytesAcrossAWindowBoundary) {
  // Message 2 begins shift bytes before the window's end: its From line, its
  // header lines and its empty line fall on the boundary as shift grows.
  std::vector<std::string> files;
  for (int crlf = 0; crlf < 2; ++crlf)
    for (std::size_t shift = 1; shift <= 100; shift += 5) {
      std::string end = crlf ? "\r\n" : "\n";
      auto message = [&](const std::string& subject, const std::string& body) {
        return "From a@example.org Mon Dec 15 10:00:00 1997" + end + "Subject: " + subject + end +
               "To: you@example.org" + end + end + body + end;
      };
      std::string data = message("filler", "");
      data.erase(data.size() - 2 * end.size());  // up to the filler's body
      data += end;
      // The filler's body up to the separator that ends it shift bytes before the window's end.
      std::size_t body_end = BERKELEY_OPEN_WINDOW - shift - end.size();
      std::string line = std::string(70, 'x') + end;
      while (data.size() + line.size() + 8 <= body_end) data += line;
      data += std::string(body_end - data.size() - end.size(), 'y') + end + end;
      EXPECT_EQ(data.size(), BERKELEY_OPEN_WINDOW - shift);
      data += message("second", "Body two" + end + "more") + message("third", "Body three");
      files.push_back(path("box" + std::to_string(files.size())));
      write_file(files.back(), data);
    }
  mivo_test::ProcessResult python = mivo_test::run_python(kPythonSubjectsAndBodies, files);
  ASSERT_EQ(python.exit_code, 0) << python.err;
  std::string ours;
  for (const std::string& file : files) {
    MAIL_STREAM* stream = mail_open(nullptr, file.c_str(), 0, nullptr);
    ASSERT_NE(stream, nullptr) << file;
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
      ENVELOPE* env = mail_fetchstructure_full(stream, n, nullptr, 0);
      std::string body;
      for (char ch : body_of(stream, n))
        if (ch != '\r') body += ch;
      while (!body.empty() && body.back() == '\n') body.pop_back();
      auto hex = [](const std::string& bytes) {
        std::string out;
        for (char ch : bytes) {
          char two[3];
          std::snprintf(two, sizeof two, "%02x", unsigned(uint8_t(ch)));
          out += two;
        }
        return out;
      };
      std::size_t tail = std::min<std::size_t>(40, body.size());
      ours += file + " " + (env && env->subject ? env->subject : "") + " " + std::to_string(body.size()) + " " +
              hex(body.substr(0, 40)) + " " + hex(body.substr(body.size() - tail)) + "\n";
    }
    close(stream);
  }
  EXPECT_EQ(ours, python.out);
}

}  // namespace
