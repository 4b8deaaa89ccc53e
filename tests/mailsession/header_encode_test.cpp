#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"
#include "mailsession/mail_session.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/python_filter.h"

namespace {

using mivo_test::python_map;

// Python reads each hex line as a Subject field ("S") or a From field ("F") and
// answers the decoded subject, or the From field's address count, name and address.
const char* python_header_reader = R"(
import sys, email, email.policy
for line in sys.stdin:
    line = bytes.fromhex(line.strip())
    kind, h = chr(line[0]), line[1:]
    if kind == "S":
        m = email.message_from_bytes(b"Subject: " + h + b"\r\n\r\n", policy=email.policy.default)
        out = str(m["Subject"]) + ("|BCC" if m["Bcc"] is not None else "")
    else:
        m = email.message_from_bytes(b"From: " + h + b"\r\n\r\n", policy=email.policy.default)
        a = m["From"].addresses
        out = "%d|%s|%s" % (len(a), a[0].display_name if a else "", a[0].addr_spec if a else "")
    print(out.encode("utf-8", "surrogateescape").hex())
)";

// What Python's reading of a us-ascii word gives for a text: a byte of 128 or
// more becomes U+FFFD in an unstructured field (the tests keep such bytes apart
// from following continuation bytes, which Python would join into one).
std::string as_python_subject(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c >= 0x80 ? std::string("\xEF\xBF\xBD") : std::string(1, static_cast<char>(c));
  return out;
}

std::vector<std::string> python_answers(const std::vector<std::pair<char, std::string>>& fields) {
  std::vector<std::string> inputs;
  for (const auto& [kind, text] : fields) inputs.push_back(kind + text);
  return python_map(python_header_reader, inputs);
}

// Every line break is a fold, and no encoded word is longer than the budget allows.
void expect_well_formed(const std::string& encoded, const std::string& charset) {
  const size_t overhead = charset.size() + 7;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\r') {
      ASSERT_TRUE(i + 2 < encoded.size() && encoded[i + 1] == '\n' && (encoded[i + 2] == ' ' || encoded[i + 2] == '\t'))
          << "bare line break at " << i << " in " << encoded;
      ++i;
    } else {
      ASSERT_NE(encoded[i], '\n') << encoded;
    }
  }
  for (size_t at = encoded.find("=?"); at != std::string::npos; at = encoded.find("=?", at + 2)) {
    const size_t end = encoded.find("?=", at + 2 + charset.size() + 3);
    ASSERT_NE(end, std::string::npos);
    // RFC 2047: at most 75 characters a word
    EXPECT_LE(end + 2 - at, overhead + 75 - overhead) << encoded.substr(at, end + 2 - at);
    const std::string word = encoded.substr(at, end + 2 - at);
    EXPECT_EQ(word.find_first_of(" \t\r\n"), std::string::npos) << word;
  }
}

struct Envelope {
  ENVELOPE* env = mail_envelope_create();
  ~Envelope() { mail_envelope_release(&env); }
  void add_from(const char* personal, const char* mailbox, const char* host) {
    ADDRESS* a = mail_address_create();
    a->personal = text_copy(personal);
    a->mailbox = text_copy(mailbox);
    a->host = text_copy(host);
    ADDRESS** tail = &env->from;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
  }
};

std::string encoded_subject(MailSession& session, const std::string& subject) {
  Envelope e;
  e.env->subject = text_copy(subject.c_str());
  session.encode_headers(e.env);
  return e.env->subject;
}

TEST(EncodeHeaders, AReplySubjectKeepsItsPrefixOutsideTheWord) {
  MailSession session(nullptr, "INBOX");
  session.header_charset = "us-ascii";  // the encoder with a set of one's choosing
  EXPECT_EQ(encoded_subject(session, "Re: Gr\xFCn"), "Re: =?us-ascii?Q?Gr=FCn?=");
  EXPECT_EQ(encoded_subject(session, " \tRE:\t Gr\xFCn"), "Re: =?us-ascii?Q?Gr=FCn?=");
  EXPECT_EQ(encoded_subject(session, "Gr\xFCn"), "=?us-ascii?Q?Gr=FCn?=");
  EXPECT_EQ(encoded_subject(session, "Re: plain"), "Re: plain");
}

TEST(EncodeHeaders, ALongSubjectIsOneFullWordThenPlainText) {
  MailSession session(nullptr, "INBOX");
  session.header_charset = "us-ascii";  // the encoder with a set of one's choosing
  // 120 characters, the only 8-bit byte the sixth; a blank follows the 58 that fill the word
  std::string subject = "Hello\xFC" + std::string(52, 'x') + " ";
  while (subject.size() < 120) subject += subject.size() % 10 == 0 ? ' ' : 'y';
  subject[119] = 'z';
  const std::string encoded = encoded_subject(session, subject);
  const std::string first_word = "=?us-ascii?Q?Hello=FC" + std::string(52, 'x') + "?=";
  ASSERT_EQ(encoded.substr(0, first_word.size()), first_word);
  const std::string rest = encoded.substr(first_word.size());
  EXPECT_EQ(rest.find("=?"), std::string::npos) << rest;
  std::string unfolded;
  for (char c : rest)
    if (c != '\r' && c != '\n') unfolded += c;
  EXPECT_EQ(unfolded, subject.substr(58));
  expect_well_formed(encoded, "us-ascii");
}

TEST(EncodeHeaders, PythonDecodesWhatWeWriteToTheSameText) {
  MailSession session(nullptr, "INBOX");
  session.header_charset = "us-ascii";  // the encoder with a set of one's choosing
  std::vector<std::string> subjects = {
      "Gr\xFC\xDF Gott",
      "Re: \xC4pfel und Birnen",
      "What? = 100% _under_ score \xE9",
      std::string(200, 'a') + "\xFF",
      "\xFF" + std::string(200, 'b'),
      "lead  two  blanks \xE0  and trailing ",
  };
  std::string words;
  for (int i = 0; i < 40; ++i) words += (i % 7 == 3 ? "w\xF6rd " : "word ");
  subjects.push_back(words);
  std::mt19937 rng(2047);
  const std::string alphabet = std::string("ab c?=_ ") + "\x80\xFE\xFF";
  for (int i = 0; i < 60; ++i) {
    std::string s(1 + rng() % 300, 'a');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    s = "a" + s + "\xE9";  // a reader drops blanks that begin a field; and something to encode
    subjects.push_back(s);
  }
  std::vector<std::pair<char, std::string>> fields;
  std::vector<std::string> expected;
  for (const std::string& s : subjects) {
    const std::string encoded = encoded_subject(session, s);
    expect_well_formed(encoded, "us-ascii");
    fields.emplace_back('S', encoded);
    // "Re:" and the blanks after it come back as "Re: "
    std::string text = s;
    if (text.rfind("Re: ", 0) == 0) text = "Re: " + text.substr(text.find_first_not_of(' ', 3));
    expected.push_back(as_python_subject(text));
  }
  const std::vector<std::string> answers = python_answers(fields);
  ASSERT_EQ(answers.size(), expected.size()) << "python3 failed";
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << fields[i].second;
}

TEST(EncodeHeaders, PersonalNamesAreEncodedAndReadBackAsOneAddress) {
  MailSession session(nullptr, "INBOX");
  session.header_charset = "us-ascii";  // the encoder with a set of one's choosing
  const std::vector<std::string> names = {"J\xFCrgen M\xFCller", "\xC9mile Zola Junior The Third Of Many Names \xE9",
                                          "Fran\xE7ois-X", std::string(90, 'n') + "\xE4"};
  std::vector<std::pair<char, std::string>> fields;
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    Envelope e;
    e.add_from(name.c_str(), "me", "x.test");
    e.add_from("plain name", "you", "x.test");
    ASSERT_TRUE(MailSession::envelope_needs_encoding(e.env));
    session.encode_headers(e.env);
    EXPECT_STREQ(e.env->from->next->personal, "plain name");
    const std::string encoded = e.env->from->personal;
    expect_well_formed(encoded, "us-ascii");
    // Python's address parser keeps the fold between two words of a phrase, so
    // the name's text is read back as unstructured text and the field for its address
    fields.emplace_back('S', encoded);
    expected.push_back(as_python_subject(name));
    fields.emplace_back('F', encoded + " <me@x.test>");
    expected.push_back("1||me@x.test");
  }
  std::vector<std::string> answers = python_answers(fields);
  ASSERT_EQ(answers.size(), expected.size()) << "python3 failed";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (fields[i].first == 'F') answers[i] = answers[i].substr(0, 2) + answers[i].substr(answers[i].rfind('|'));
    EXPECT_EQ(answers[i], expected[i]) << fields[i].second;
  }
}

TEST(EncodeHeaders, ControlCharactersNeverReachAnOutgoingHeader) {
  MailSession session(nullptr, "INBOX");
  session.header_charset = "us-ascii";  // the encoder with a set of one's choosing
  Envelope e;
  e.env->subject = text_copy("Hi\r\nBcc: victim@x.test");
  e.add_from("Eve\nBcc: other@x.test", "eve", "x.test");
  // a line break alone needs no word, but the envelope still needs treatment
  EXPECT_TRUE(MailSession::envelope_needs_encoding(e.env));
  session.encode_headers(e.env);
  EXPECT_STREQ(e.env->subject, "Hi  Bcc: victim@x.test");
  EXPECT_STREQ(e.env->from->personal, "Eve Bcc: other@x.test");

  const std::string with_8bit = encoded_subject(session, "Gr\xFCn\r\nBcc: victim@x.test");
  expect_well_formed(with_8bit, "us-ascii");
  const std::vector<std::string> answers = python_answers({{'S', with_8bit}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], as_python_subject("Gr\xFCn  Bcc: victim@x.test"));
}

// The bytes of each encoded word, Q-decoded on their own, as a reader decodes them.
std::vector<std::string> word_texts(const std::string& encoded) {
  std::vector<std::string> out;
  for (size_t at = encoded.find("=?utf-8?Q?"); at != std::string::npos; at = encoded.find("=?utf-8?Q?", at + 2)) {
    const size_t begin = at + 10, end = encoded.find("?=", begin);
    std::string bytes;
    for (size_t i = begin; i < end; ++i) {
      if (encoded[i] == '_') bytes += ' ';
      else if (encoded[i] == '=' && i + 2 < end) bytes += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)), i += 2;
      else bytes += encoded[i];
    }
    out.push_back(bytes);
  }
  return out;
}

// "Kurzbericht über die Größenänderung der Überweisungsbeträge im Geschäftsjahr 2026":
// the first word's budget runs out at the "Ü" of "Überweisungsbeträge".
const std::string report_subject =
    "Kurzbericht \xC3\xBC" "ber die Gr\xC3\xB6\xC3\x9F" "en\xC3\xA4nderung der \xC3\x9C" "berweisungsbetr\xC3\xA4"
    "ge im Gesch\xC3\xA4" "ftsjahr 2026";

TEST(EncodeHeaders, UtfEightWordsHoldWholeCharactersWithinSeventyFive) {
  MailSession session(nullptr, "INBOX");
  ASSERT_STREQ(session.header_charset, "utf-8");
  const std::string mixed = "Gr\xC3\xB6\xC3\x9F" "en\xC3\xA4nderung \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                            "\xF0\x9F\x98\x80 ok ";
  std::vector<std::string> subjects = {report_subject};
  // Every offset of the characters against the end of the budget.
  for (size_t lead = 0; lead < 14; ++lead) subjects.push_back(std::string(lead, 'a') + mixed + mixed + mixed);
  std::vector<std::pair<char, std::string>> fields;
  for (const std::string& subject : subjects) {
    const std::string encoded = encoded_subject(session, subject);
    expect_well_formed(encoded, "utf-8");
    const std::vector<std::string> words = word_texts(encoded);
    EXPECT_GE(words.size(), 2u) << encoded;
    for (const std::string& w : words) EXPECT_TRUE(utf8_is_valid(w)) << "a word splits a character: " << encoded;
    fields.emplace_back('S', encoded);
  }
  const std::vector<std::string> answers = python_answers(fields);
  ASSERT_EQ(answers.size(), subjects.size()) << "python3 failed";
  for (size_t i = 0; i < subjects.size(); ++i) EXPECT_EQ(answers[i], subjects[i]) << fields[i].second;
}

// Dovecot decodes each word before it searches: a word with a split character
// never matches the word of the subject it carries.
TEST(EncodeHeaders, DovecotFindsTheMessageByEveryWordOfItsEncodedSubject) {
  MailSession session(nullptr, "INBOX");
  std::string encoded = encoded_subject(session, report_subject);
  for (size_t at; (at = encoded.find("\r\n")) != std::string::npos;) encoded.erase(at, 1);
  mivo_test::DovecotOptions options;
  options.files.push_back({"", "inbox",
                           "From a@example.org Mon Jan  5 10:00:00 2026\nFrom: a@example.org\nSubject: " + encoded +
                               "\nMIME-Version: 1.0\n\nbody\n"});
  mivo_test::DovecotPeer peer(std::move(options));
  ASSERT_TRUE(peer.start()) << peer.error();
  const mivo_test::ProcessResult r = mivo_test::run_python(
      "import imaplib, sys\n"
      "c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
      "c.login(sys.argv[2], sys.argv[3])\n"
      "c.select('INBOX')\n"
      "for word in sys.argv[4:]:\n"
      "    c.literal = word.encode('utf-8')\n"
      "    typ, data = c.search('UTF-8', 'SUBJECT')\n"
      "    print(word, data[0].decode())\n"
      "c.logout()\n",
      {std::to_string(peer.port()), peer.user(), peer.password(), "\xC3\x9C" "berweisungsbetr\xC3\xA4ge",
       "Gr\xC3\xB6\xC3\x9F" "en\xC3\xA4nderung", "Gesch\xC3\xA4" "ftsjahr", "Kurzbericht", "Umsatz"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\xC3\x9C" "berweisungsbetr\xC3\xA4ge 1\nGr\xC3\xB6\xC3\x9F" "en\xC3\xA4nderung 1\nGesch\xC3\xA4"
                   "ftsjahr 1\nKurzbericht 1\nUmsatz \n")
      << encoded;
}

TEST(EncodeHeaderText, GivesUpWithoutWorkToDo) {
  MailSession session(nullptr, "INBOX");
  session.header_charset = "us-ascii";  // the encoder with a set of one's choosing
  std::string out = "untouched";
  EXPECT_FALSE(session.encode_header_text(nullptr, out));
  EXPECT_FALSE(session.encode_header_text("", out));
  EXPECT_FALSE(session.encode_header_text("all plain ascii", out));
  EXPECT_EQ(out, "untouched");
  session.header_mode = 3;
  EXPECT_FALSE(session.encode_header_text("\xFC", out));
  session.header_mode = 2;
  EXPECT_TRUE(session.encode_header_text("\xFC", out));
  EXPECT_EQ(out, "=?us-ascii?Q?=FC?=");
  session.header_charset = nullptr;
  EXPECT_FALSE(session.encode_header_text("\xFC", out));
  session.header_charset = "us-ascii";
  session.header_decoding = false;
  EXPECT_EQ(encoded_subject(session, "Gr\xFCn"), "Gr\xFCn");
}

TEST(EnvelopeNeedsEncoding, LooksAtNamesAndSubjectButNotSenderOrReturnPath) {
  Envelope e;
  EXPECT_FALSE(MailSession::envelope_needs_encoding(e.env));
  ADDRESS* sender = mail_address_create();
  sender->personal = text_copy("S\xE9nder");
  e.env->sender = sender;
  EXPECT_FALSE(MailSession::envelope_needs_encoding(e.env));
  e.env->subject = text_copy("tab\tis fine");
  EXPECT_FALSE(MailSession::envelope_needs_encoding(e.env));
  ADDRESS* cc = mail_address_create();
  cc->personal = text_copy("C\xE9");
  e.env->cc = cc;
  EXPECT_TRUE(MailSession::envelope_needs_encoding(e.env));
}

}  // namespace
