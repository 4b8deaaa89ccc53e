// A move on the server while another client expunges: the server may announce
// the expunge in its answer to COPY, after which the message numbers of the move
// name other messages.  Python's imaplib expunges and reads back what the server holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/second_client.h"

namespace {

std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: " + s + "\n\nbody of " + s +
            "\n\n";
  return text;
}

class Imap4MoveDovecot : public mivo_test::Imap4DovecotTest {
 protected:
  // Moves message 3 (m3) after another client expunged m1 unannounced.
  void move_after_unannounced_expunge(bool uids_known) {
    mivo_test::DovecotOptions options;
    options.files = {{"", "inbox", mbox({"m1", "m2", "m3", "m4"})}, {"", "Archive", ""}};
    start(options);
    MAIL_STREAM* stream = open("INBOX", 0);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 4u);
    // Known once the program has listed the mailbox; rows not drawn yet have none.
    if (uids_known)
      for (uint32_t m = 1; m <= 4; ++m) ASSERT_NE(mail_uid(stream, m), 0u);
    auto other = [&](const std::string& commands) {
      auto r = mivo_test::run_other_client(peer_->port(), peer_->user(), peer_->password(), commands, false);
      EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
      return r.out;
    };
    other("select INBOX\nexpunge m1");

    // Message 3 is still m3 for this stream; the server tells of the expunge on the way.
    EXPECT_EQ(mail_copy_messages(stream, "3", "Archive", CP_MOVE), 1);
    EXPECT_EQ(other("dump INBOX Archive"), "INBOX m2\nINBOX m3 \\Deleted\nINBOX m4\nArchive m3\n");
  }
};

TEST_F(Imap4MoveDovecot, AMoveAfterAnUnannouncedExpungeMarksTheMessageItCopied) {
  move_after_unannounced_expunge(true);
}

TEST_F(Imap4MoveDovecot, AMoveOfMessagesWithoutKnownUidsFetchesThemFirst) {
  move_after_unannounced_expunge(false);
}

}  // namespace
