// The imap4 driver against Dovecot with maildir storage, whose hierarchy
// separator is ".": nested names listed, created, renamed, subscribed and
// deleted; headers and texts asked for by UIDs the cache does not know yet;
// header lines fetched once and answered again from the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/mailaccess/imap4_test_fixture.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::MailFormat;

std::string message(const std::string& subject) {
  return "From: Jo <jo@example.org>\n"
         "To: you@example.net\n"
         "Subject: " + subject + "\n"
         "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
         "\n"
         "Body of " + subject + ".\n";
}

class Imap4Maildir : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.format = MailFormat::maildir;
    options.files = {{"", "new/1700000001.M1P1.test", message("one")},
                     {"", "new/1700000002.M2P1.test", message("two")},
                     {"", "new/1700000003.M3P1.test", message("three")}};
    start(options);
  }
  // The names listed for the pattern, with the server part taken off; every
  // one must carry the server part and the separator ".".
  std::set<std::string> listed(const std::string& pattern, bool subscribed = false) {
    cb_.clear();
    if (subscribed)
      imap4_lsub(stream_, "", name(pattern).c_str());
    else
      imap4_list(stream_, "", name(pattern).c_str());
    std::set<std::string> out;
    std::string server = name("");
    for (const auto& e : cb_.of(subscribed ? "subscribed" : "folder")) {
      EXPECT_EQ(e.text.rfind(server, 0), 0u) << e.text;
      EXPECT_EQ(e.delimiter, '.') << e.text;
      out.insert(e.text.substr(server.size()));
    }
    return out;
  }
};

using Names = std::set<std::string>;

TEST_F(Imap4Maildir, NestedNamesWithTheDotSeparator) {
  ASSERT_NE(open("INBOX"), nullptr);
  EXPECT_EQ(stream_->nmsgs, 3u);
  for (const char* box : {"Archive", "Archive.2024", "Archive.2024.Q1", "Archive.2023"})
    ASSERT_EQ(imap4_create(stream_, name(box).c_str()), 1) << box;
  EXPECT_EQ(listed("Archive.%"), (Names{"Archive.2023", "Archive.2024"}));
  EXPECT_EQ(listed("Archive.*"), (Names{"Archive.2023", "Archive.2024", "Archive.2024.Q1"}));
  EXPECT_EQ(listed("%"), (Names{"Archive", "INBOX"}));

  // A rename takes the children along.
  ASSERT_EQ(imap4_rename(stream_, name("Archive.2024").c_str(), name("Archive.Old").c_str()), 1);
  EXPECT_EQ(listed("Archive.*"), (Names{"Archive.2023", "Archive.Old", "Archive.Old.Q1"}));

  ASSERT_EQ(imap4_subscribe(stream_, name("Archive.Old.Q1").c_str()), 1);
  EXPECT_EQ(listed("*", true), (Names{"Archive.Old.Q1"}));
  ASSERT_EQ(imap4_unsubscribe(stream_, name("Archive.Old.Q1").c_str()), 1);
  EXPECT_EQ(listed("*", true), Names{});

  // A nested mailbox opens on the same connection and takes appends.
  ASSERT_EQ(imap4_status(stream_, name("Archive.Old.Q1").c_str(), SA_MESSAGES, nullptr), 1);
  ASSERT_EQ(imap4_delete(stream_, name("Archive.Old.Q1").c_str()), 1);
  ASSERT_EQ(imap4_delete(stream_, name("Archive.Old").c_str()), 1);
  EXPECT_EQ(imap4_delete(stream_, name("Archive.Missing").c_str()), 0);
  EXPECT_EQ(listed("Archive.*"), (Names{"Archive.2023"}));
  ASSERT_NE(mail_open(stream_, name("Archive.2023").c_str(), 0, nullptr), nullptr);
  EXPECT_EQ(std::string(stream_->mailbox), name("Archive.2023"));
  EXPECT_EQ(stream_->nmsgs, 0u);
}

TEST_F(Imap4Maildir, HeadersAndTextsByUidsTheCacheLacks) {
  ASSERT_NE(open("INBOX"), nullptr);
  ASSERT_EQ(stream_->nmsgs, 3u);
  for (uint32_t n = 1; n <= 3; ++n)
    ASSERT_EQ(mail_cache_hook(stream_, n, CH_GET), nullptr);  // nothing cached yet
  uint32_t length = 0;
  std::string header = imap4_fetchheader(stream_, 2, nullptr, &length, 1);
  EXPECT_NE(header.find("Subject: two\r\n"), std::string::npos) << header;
  EXPECT_EQ(length, header.size());
  EXPECT_EQ(mail_elt(stream_, 2)->uid, 2u);
  EXPECT_EQ(mail_elt(stream_, 1)->header, nullptr);  // only the message asked for

  // Header lines by UID, and the same UID again now answers from the cache.
  char field[] = "Subject";
  STRING_LIST lines{field, 7, nullptr};
  std::string subject = imap4_fetchheader(stream_, 3, &lines, &length, 1);
  EXPECT_EQ(subject, "Subject: three\r\n\r\n");
  EXPECT_EQ(length, subject.size());
  cb_.clear();
  EXPECT_STREQ(imap4_fetchheader(stream_, 2, nullptr, &length, 1), header.c_str());
  EXPECT_EQ(cb_.count("trace"), 0u);

  std::string text = imap4_fetchtext(stream_, 1, &length, 1 | 2);
  EXPECT_EQ(text, "Body of one.\r\n");
  EXPECT_EQ(length, text.size());
  EXPECT_EQ(mail_elt(stream_, 1)->uid, 1u);

  // A body part by a UID not cached either.
  EXPECT_EQ(mail_elt(stream_, 3)->uid, 3u);
  mail_elt(stream_, 3)->uid = 0;
  const char* part = imap4_fetchbody(stream_, 3, "1", &length, 1 | 2);
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "Body of three.\r\n");
  EXPECT_EQ(length, std::strlen(part));
  EXPECT_FALSE(elt_get(mail_elt(stream_, 3), ELT_SEEN));

  // A UID the mailbox does not have gives the empty text.
  length = 9;
  EXPECT_STREQ(imap4_fetchheader(stream_, 77, nullptr, &length, 1), "");
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(imap4_fetchtext(stream_, 77, &length, 1), "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(imap4_fetchbody(stream_, 77, "1", &length, 1), nullptr);
}

// A filtered header answers again only for the same names kept; one made
// without the names, or for other names, is fetched anew.
TEST_F(Imap4Maildir, HeaderLinesAreReusedOnlyForTheSameNamesKept) {
  ASSERT_NE(open("INBOX"), nullptr);
  char subject_name[] = "Subject";
  char to_name[] = "To";
  STRING_LIST subject{subject_name, 7, nullptr};
  STRING_LIST to{to_name, 2, nullptr};
  struct Step {
    STRING_LIST* lines;
    long options;
    const char* expected;
    bool sent;
  };
  const Step steps[] = {
      {&subject, 0, "Subject: one\r\n\r\n", true},
      {&subject, 0, "Subject: one\r\n\r\n", false},
      {&subject, 4, nullptr, true},
      {&subject, 4, nullptr, true},
      {&subject, 0, "Subject: one\r\n\r\n", true},
      {&to, 0, "To: you@example.net\r\n\r\n", true},
  };
  int i = 0;
  for (const Step& step : steps) {
    cb_.clear();
    uint32_t length = 0;
    std::string header = imap4_fetchheader(stream_, 1, step.lines, &length, step.options);
    EXPECT_EQ(length, header.size()) << i;
    if (step.expected) {
      EXPECT_EQ(header, step.expected) << i;
    } else {
      EXPECT_EQ(header.find("Subject:"), std::string::npos) << i << header;
      EXPECT_NE(header.find("From: Jo <jo@example.org>\r\n"), std::string::npos) << i << header;
    }
    EXPECT_EQ(cb_.count("trace") > 0, step.sent) << i;
    ++i;
  }
  EXPECT_EQ(mail_elt(stream_, 1)->header, nullptr);  // the full header was never needed
}

}  // namespace
