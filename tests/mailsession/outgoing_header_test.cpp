// What the session encodes reaches the wire through the library's header
// writer; Python reads the header back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/header.h"
#include "mailsession/mail_session.h"
#include "tests/support/python_filter.h"

namespace {

using mivo_test::python_map;

ADDRESS* address(const char* personal, const char* mailbox) {
  ADDRESS* a = mail_address_create();
  a->personal = text_copy(personal);
  a->mailbox = text_copy(mailbox);
  a->host = text_copy("x.test");
  return a;
}

// Per header: the subject, then every To and From address as name and address, and whether a Bcc field exists.
const char* python_header_summary = R"(
import sys, email, email.policy
for line in sys.stdin:
    m = email.message_from_bytes(bytes.fromhex(line.strip()), policy=email.policy.default)
    parts = [str(m["Subject"])]
    for field in ("From", "To"):
        for a in m[field].addresses:
            parts.append("%s=%s <%s>" % (field, a.display_name.replace(" ", ""), a.addr_spec))
    parts.append("Bcc" if m["Bcc"] is not None else "-")
    print("|".join(parts).encode("utf-8", "surrogateescape").hex())
)";

// Each envelope is encoded only when needed and written as a header, and all headers go to one
// Python run. A case with an empty expected string checks only the subject. In the injection case,
// CR and LF each become a space ("Hi  Bcc:"), and no Bcc field appears ("-").
TEST(OutgoingHeader, EncodedSubjectsAndNamesReadBackWithoutExtraFieldsOrRecipients) {
  struct Case {
    std::string subject, from_name, to_name;
    std::string expected;
  };
  // Has 8-bit bytes at both ends and long ASCII runs between them, so the subject cannot fit one
  // encoded word and must still decode to the same bytes.
  const std::string long_subject = "Sch\xF6ne " + std::string(70, 'a') + " und " + std::string(30, 'b') + " Gr\xFC\xDF" "e";
  const std::vector<Case> cases = {
      {"Re: Gr\xFCn", "J\xFCrgen", "Plain To", "Re: Gr\xEF\xBF\xBDn|From=J\xFCrgen <me@x.test>|To=PlainTo <you@x.test>|-"},
      {long_subject, "A", "B", ""},
      // the word ends where the plain rest begins
      {"Gr\xFC\xDF" "e" + std::string(51, 'x') + " and a plain tail of words", "A", "B", ""},
      {"Hi\r\nBcc: victim@x.test \xE9", "Eve\r\nBcc: other@x.test", "x\", other@x.test, \"y",
       "Hi  Bcc: victim@x.test \xEF\xBF\xBD|From=EveBcc:other@x.test <me@x.test>|To=x\",other@x.test,\"y <you@x.test>|-"},
  };
  MailSession session(nullptr, "INBOX");
  std::vector<std::string> headers;
  for (const Case& c : cases) {
    ENVELOPE* env = mail_envelope_create();
    env->subject = text_copy(c.subject.c_str());
    env->from = address(c.from_name.c_str(), "me");
    env->to = address(c.to_name.c_str(), "you");
    // Plain envelopes skip encoding and reach the writer unchanged.
    if (MailSession::envelope_needs_encoding(env)) session.encode_headers(env);
    std::string header;
    rfc822_write_header(header, env, nullptr, false);
    mail_envelope_release(&env);
    headers.push_back(header);
  }
  // One hex-encoded line goes in per header, and one summary line comes back per header.
  const std::vector<std::string> answers = python_map(python_header_summary, headers);
  ASSERT_EQ(answers.size(), cases.size()) << "python3 failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& summary = answers[i];
    if (!c.expected.empty()) {
      EXPECT_EQ(summary, c.expected);
      continue;
    }
    std::string subject;
    // Each byte of 0x80 or more reads back as U+FFFD (EF BF BD in UTF-8). For example, "Gr\xFCn"
    // becomes "Gr\xEF\xBF\xBDn", as in the first case.
    for (unsigned char ch : c.subject) subject += ch >= 0x80 ? std::string("\xEF\xBF\xBD") : std::string(1, static_cast<char>(ch));
    // Only the text before the first '|' is the subject.
    EXPECT_EQ(summary.substr(0, summary.find('|')), subject);
  }
}

}  // namespace
