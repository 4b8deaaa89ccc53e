// Reply and forward texts from real messages of a local mailbox file, and the
// quoting wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailsession/mail_session.h"
#include "mailsession/reply_text.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {
namespace {

struct Message {
  std::string header;  // lines without the blank line
};

// Test fixture that writes header texts into one mailbox file and opens a session on it. Message
// numbers then follow the order of the headers, starting at 1.
class ReplyTexts : public SessionLibraryTest {
 protected:
  // Each header becomes one message: a "From " separator line, the header, a blank line, a
  // one-line body and a trailing blank line. On a failed open, ASSERT_TRUE ends only this helper,
  // not the calling test.
  void open_with(const std::vector<std::string>& headers) {
    std::string mbox;
    for (const std::string& h : headers)
      mbox += "From sender@example.org Tue Dec 15 10:00:00 2026\n" + h + "\n\nbody\n\n";
    write_file(dir.file("box"), mbox);
    session = std::make_unique<MailSession>(&window, dir.file("box").c_str());
    ASSERT_TRUE(session->open(false, false, true));
  }
  // Close runs while the session still exists. A test that never called open_with has a null
  // session and skips it.
  void TearDown() override {
    if (session) session->close();
    session.reset();
  }

  // Members are destroyed in reverse order, so the session goes before the window it was given and
  // before the directory holding its file.
  TempDir dir{"mivo-reply"};
  RecordingSessionWindow window;
  std::unique_ptr<MailSession> session;
};

TEST_F(ReplyTexts, ReplyToAllLeavesOutTheSenderAndRepeats) {
  open_with({"From: A <a@example.org>\nTo: \"Bee\" <b@example.org>, a@example.org\n"
             "Cc: c@example.org, b@example.org, B@example.org\nSubject: hi",
             "From: a@example.org\nTo: a@example.org\nSubject: self"});
  app.display_personal_on = true;
  EXPECT_EQ(session->reply_all_recipients(1), "\"Bee\" <b@example.org>, c@example.org, B@example.org");
  app.display_personal_on = false;
  EXPECT_EQ(session->reply_all_recipients(1), "b@example.org, c@example.org, B@example.org");
  // Message 2 is from and to the same address, so nothing is left.
  EXPECT_EQ(session->reply_all_recipients(2), "");
  // The buffer sizes cover what the list needs.
  EXPECT_GE(session->to_list_size(1) + session->cc_list_size(1),
            static_cast<int>(session->reply_all_recipients(1).size()) + 1);
  // A message number past the end still answers a size of 16.
  EXPECT_EQ(session->to_list_size(99), 16);
}

TEST_F(ReplyTexts, ReplyToAllLeavesOutTheUsersOwnAddress) {
  // The user's own address is app.user at app.host and must be set before the box opens. The Cc
  // entry in capitals is also left out, so this comparison ignores case.
  app.user = "me";
  app.host = "mine.example.org";
  open_with({"From: a@example.org\nTo: me@mine.example.org, b@example.org\n"
             "Cc: \"Me\" <ME@Mine.Example.ORG>, c@example.org\nSubject: hi"});
  app.display_personal_on = false;
  EXPECT_EQ(session->reply_all_recipients(1), "b@example.org, c@example.org");
}

TEST_F(ReplyTexts, PersonalNamesAreQuotedSoTheLineParsesBackToTheSameAddresses) {
  open_with({"From: x@example.org\nReply-To: \"Smith, \\\"Jo\\\" \\\\ Co\" <jo@example.org>,"
             " =?utf-8?Q?Zo=C3=AB=2C_=22Q=22?= <zoe@example.org>\nSubject: s"});
  // The reply line comes from Reply-To. Parsing it back must give exactly two addresses, so the
  // comma, quotes and backslash inside the names must stay quoted.
  const std::string line = session->reply_address(1);
  ADDRESS* parsed = nullptr;
  rfc822_parse_address_list(&parsed, line.c_str(), "default.example.org");
  ASSERT_NE(parsed, nullptr) << line;
  ASSERT_NE(parsed->next, nullptr) << line;
  EXPECT_STREQ(parsed->personal, "Smith, \"Jo\" \\ Co");
  EXPECT_STREQ(parsed->mailbox, "jo");
  EXPECT_STREQ(parsed->next->personal, "Zo\xc3\xab, \"Q\"");
  EXPECT_STREQ(parsed->next->mailbox, "zoe");
  EXPECT_EQ(parsed->next->next, nullptr) << line;
  // The parsed list belongs to this test and is freed here.
  mail_address_release(&parsed);
}

// Six subjects are checked. A reply prefix is recognised in any case and with or without a blank
// after the colon. "Re" without a colon is not a prefix, so it gets one. An empty subject gets a
// placeholder. With no Subject header, both answers are empty optionals.
TEST_F(ReplyTexts, SubjectsForReplyAndForward) {
  open_with({"From: x@example.org\nSubject: Lunch", "From: x@example.org\nSubject: RE: Lunch",
             "From: x@example.org\nSubject: re:no blank", "From: x@example.org\nSubject: Re Lunch",
             "From: x@example.org\nSubject: ", "From: x@example.org"});
  const std::vector<std::optional<std::string>> reply = {"Re: Lunch", "RE: Lunch", "re:no blank", "Re: Re Lunch",
                                                         "Re: (No Subject)", std::nullopt};
  const std::vector<std::optional<std::string>> forward = {"Lunch (Fwd)", "RE: Lunch (Fwd)", "re:no blank (Fwd)",
                                                           "Re Lunch (Fwd)", "Forwarded Mail...", std::nullopt};
  for (long n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(session->reply_subject(n), reply[n - 1]);
    EXPECT_EQ(session->forward_subject(n), forward[n - 1]);
  }
  // Past the last message, reply_subject gives no value. forward_subject instead gives a value
  // holding an empty string.
  EXPECT_EQ(session->reply_subject(42), std::nullopt);
  EXPECT_EQ(session->forward_subject(42), std::string());
}

// A value-initialized ADDRESS has every part null. Null mailbox and host print as empty, leaving
// "@". In the name, CR LF becomes one blank.
TEST(ReplyAddressText, AbsentPartsCountAsEmpty) {
  ADDRESS a{};
  EXPECT_EQ(reply_address_text(&a, true), "@");
  char name[] = "Line\r\nBreak";
  char mailbox[] = "m";
  a.personal = name;
  a.mailbox = mailbox;
  EXPECT_EQ(reply_address_text(&a, true), "\"Line Break\" <m@>");
  ADDRESS* list = nullptr;
  // The first add reports true. Adding the same address again reports false and leaves the list as
  // it was.
  EXPECT_TRUE(add_address_unless_present(&list, &a));
  EXPECT_FALSE(add_address_unless_present(&list, &a));
  mail_address_release(&list);
}

TEST(QuotingWrap, BreaksAtBlanksAndStartsAgainAtEachLine) {
  const std::string word9 = "abcdefgh ";  // nine columns with its blank
  std::string long_line;
  for (int i = 0; i < 10; ++i) long_line += word9;  // 90 columns
  const std::string wrapped = wrap_for_quoting(long_line + "\nshort line\n", 2);
  size_t start = 0;
  // Each line is measured from its start to the next newline and must be at most 78 bytes.
  for (size_t nl; (nl = wrapped.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 78u) << wrapped;
  EXPECT_NE(wrapped.find("\nshort line\n"), std::string::npos) << wrapped;
  // A break point of an earlier line is never used on the next one.
  const std::string next = wrap_for_quoting("a b\n" + std::string(100, 'x'), 2);
  EXPECT_EQ(next, "a b\n" + std::string(100, 'x'));
  // A prefix longer than the line still leaves the narrowest width.
  const std::string narrow = wrap_for_quoting(long_line, 200);
  EXPECT_NE(narrow.find('\n'), std::string::npos);
  for (size_t s = 0, nl; (nl = narrow.find('\n', s)) != std::string::npos; s = nl + 1)
    EXPECT_LE(nl - s, min_quote_width);
}

TEST(QuotingWrap, InsertionPrefixesEveryLineButAfterAFinalNewline) {
  // Trace: the output starts with CR LF, then each line is prefixed. Text ending in a newline gets
  // an unprefixed CR LF after that newline. Text without one gets CR LF right after its last line.
  EXPECT_EQ(quoted_insertion("one\ntwo\n", "> "), "\r\n> one\n> two\n\r\n");
  EXPECT_EQ(quoted_insertion("one", "> "), "\r\n> one\r\n");
}

}  // namespace
}  // namespace mivo_test
