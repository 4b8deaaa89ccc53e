#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "tests/support/python_filter.h"

namespace {

using mivo_test::python_map;

// Python's own RFC 2047 reading of a Subject field, one hex line in, one out.
const char* python_subject_reader = R"(
import sys, email, email.policy
for line in sys.stdin:
    h = bytes.fromhex(line.strip())
    m = email.message_from_bytes(b"Subject: " + h + b"\r\n\r\n", policy=email.policy.default)
    print(str(m["Subject"]).encode("utf-8", "surrogateescape").hex())
)";

std::string decoded(MailSession& session, const std::string& text) {
  return session.decode_header(text.c_str());
}

struct DecodeCase {
  const char* text;
  const char* expected;
  bool python_agrees;  // within what Python's email package decodes the same way
};

const DecodeCase decode_cases[] = {
    {"=?US-ASCII?Q?Hello_World?=", "Hello World", true},
    {"=?us-ascii?q?Hello_World?=", "Hello World", true},
    {"=?iso-8859-1?Q?Hello_World?=", "Hello World", true},
    // words of other character sets are converted into the header set (UTF-8)
    {"=?iso-8859-1?Q?J=F6rg_M=FCller?=", "J\xC3\xB6rg M\xC3\xBCller", true},
    {"=?utf-8?B?SsO2cmc=?=", "J\xC3\xB6rg", true},
    {"=?UTF-8?Q?Caf=C3=A9?= und =?windows-1252?Q?=80?=", "Caf\xC3\xA9 und \xE2\x82\xAC", true},
    {"=?x-unknown-set?Q?abc?=", "=?x-unknown-set?Q?abc?=", false},  // a set nobody knows stays as written
    {"=?iso-8859-1?Q?=FC?= =?x-unknown-set?Q?=FC?=", "\xC3\xBC =?x-unknown-set?Q?=FC?=", false},
    {"=?us-ascii?q?a?= =?us-ascii?q?b?=", "ab", true},
    {"=?us-ascii?Q?a?=\t=?US-ASCII?Q?b?=", "ab", true},
    // any white space between two words is dropped, a fold included
    {"=?us-ascii?q?a?=  =?us-ascii?q?b?=", "ab", true},
    {"=?utf-8?q?J=C3=B6?=\r\n =?utf-8?q?rg?=", "J\xC3\xB6rg", true},
    {"=?us-ascii?q?a?= b =?us-ascii?q?c?=", "a b c", true},
    {"x =?us-ascii?q?a?= y", "x a y", true},
    {"Re: =?US-ASCII?Q?=48=65llo?=", "Re: Hello", true},
    {"=?us-ascii?Q?=3d=3F?=", "=?", true},
    {"=?us-ascii?Q?a=4?=", "a4", false},
    {"=?us-ascii?B?SGVsbG8=?=", "Hello", true},
    {"=?US-ASCII?b?SGVsbG8gV29ybGQ=?= =?us-ascii?Q?!?=", "Hello World!", true},
    {"=?us-ascii?B?S=GVsbG8=?=", "=?us-ascii?B?S=GVsbG8=?=", false},  // malformed base64 stays
    {"=?us-ascii?Q?abc", "=?us-ascii?Q?abc", true},
    {"=?us-ascii?X?abc?=", "=?us-ascii?X?abc?=", true},
    {"=?us-ascii?Q?a b?=", "=?us-ascii?Q?a b?=", false},
    {"plain text only", "plain text only", true},
    // decoded control characters never reach the display or a reply
    {"=?us-ascii?q?a=0D=0ABcc:_x@y?=", "a  Bcc: x@y", false},
    {"=?us-ascii?q?nul=00here?=", "nul here", false},
    {"=?us-ascii?B?YQ1iCmM=?=", "a b c", false},
    {"=?us-ascii?q?tab=09del=7F?=", "tab del ", false},
};

TEST(DecodeHeader, DecodesWordsOfEveryKnownCharsetIntoTheHeaderCharset) {
  MailSession session(nullptr, "INBOX");
  for (const DecodeCase& c : decode_cases) EXPECT_EQ(decoded(session, c.text), c.expected) << c.text;
}

TEST(DecodeHeader, AgreesWithPythonsEmailPackage) {
  MailSession session(nullptr, "INBOX");
  std::vector<std::string> inputs;
  std::vector<const DecodeCase*> asked;
  for (const DecodeCase& c : decode_cases) {
    if (!c.python_agrees) continue;
    inputs.push_back(c.text);
    asked.push_back(&c);
  }
  const std::vector<std::string> answers = python_map(python_subject_reader, inputs);
  ASSERT_EQ(answers.size(), inputs.size()) << "python3 failed";
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(decoded(session, asked[i]->text), answers[i]) << asked[i]->text;
}

// A converted word can come out longer than it was written; the whole text
// is kept (a caller that must cut it cuts after decoding).
TEST(DecodeHeader, ALongerConversionIsKeptWhole) {
  MailSession session(nullptr, "INBOX");
  const std::string text = "=?windows-1252?B?gICAgICAgICAgICA?=";  // twelve euro signs, three bytes each
  std::string euros;
  for (int i = 0; i < 12; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(decoded(session, text), euros);
  // the text after a growing word is not lost
  EXPECT_EQ(decoded(session, "Subject: =?koi8-r?B?xNfF?=\r\nDate: Mon, 5 Jan 2026 10:00:00 +0100\r\n\r\n"),
            "Subject: \xD0\xB4\xD0\xB2\xD0\xB5\r\nDate: Mon, 5 Jan 2026 10:00:00 +0100\r\n\r\n");
}

TEST(DecodeHeader, KeepsTheLinesOfAWholeHeaderAndDecodesInEachLine) {
  MailSession session(nullptr, "INBOX");
  EXPECT_EQ(decoded(session, "Subject: =?us-ascii?q?a?=\r\nFrom: =?us-ascii?q?B_C?= <b@c>\r\n"),
            "Subject: a\r\nFrom: B C <b@c>\r\n");
}

TEST(DecodeHeader, LongCharsetNamesAndNoCharsetLeaveTheTextAsItIs) {
  MailSession session(nullptr, "INBOX");
  const std::string long_name = "=?" + std::string(300, 'u') + "?Q?x?=";
  EXPECT_EQ(decoded(session, long_name), long_name);
  session.header_charset = "x-mine";
  EXPECT_EQ(decoded(session, "=?X-MINE?Q?a_b?= =?iso-8859-2?Q?c?="), "a b =?iso-8859-2?Q?c?=");
  session.header_charset = nullptr;
  EXPECT_EQ(decoded(session, "=?us-ascii?Q?a_b?="), "=?us-ascii?Q?a_b?=");
  EXPECT_EQ(session.decode_header(nullptr), "");
}

// The windows get UTF-8 only, whatever bytes the header holds: a line of
// UTF-8 marks what cannot be read, a line without is read as ISO-8859-1.
TEST(DecodeHeader, HandsTheWindowsUtf8Only) {
  MailSession session(nullptr, "INBOX");
  const std::pair<const char*, const char*> cases[] = {
      {"Subject: Lokale Gr\xFC\xDF" "e", "Subject: Lokale Gr\xC3\xBC\xC3\x9F" "e"},
      {"Subject: M\xC3\xBCller \xC3", "Subject: M\xC3\xBCller \xEF\xBF\xBD"},
      {"=?utf-8?Q?caf=E9?=", "caf\xC3\xA9"},
      {"=?utf-8?Q?M=C3=BCller_=FC?=", "M\xC3\xBCller \xEF\xBF\xBD"},
      {"Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\nFrom: Fran\xE7ois <f@x>\r\n",
       "Subject: Gr\xC3\xBC\xC3\x9F" "e\r\nFrom: Fran\xC3\xA7ois <f@x>\r\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoded(session, text), expected) << text;
  session.header_charset = nullptr;
  EXPECT_EQ(decoded(session, "Gr\xFC\xDF" "e"), "Gr\xC3\xBC\xC3\x9F" "e");
}

}  // namespace
