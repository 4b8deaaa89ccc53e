/*
 * Tests the mail session's text coding helpers: quoted-printable encoding, the 8-bit and binary
 * classification of text, the quoting of personal names in address lines, and uudecoding. Fixed
 * cases pin exact outputs. Seeded random cases are also checked against Python's own decoders and
 * parsers. The snippets given to python_map read each input as a hex line and print hex, and their
 * answers are compared with the raw strings in the same order. A short answer list therefore means
 * the interpreter failed. The uudecode tests run through a fixture whose session posts problems to
 * recording window ops, and the tests compare those status texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mailsession/header_charset.h"
#include "mailsession/mail_session.h"
#include "tests/support/python_filter.h"
#include "tests/support/recording_window_ops.h"

namespace {

using mivo_test::python_map;
using mivo_test::RecordingWindowOps;
using mivo_test::to_hex;

// ---- quoted-printable -------------------------------------------------------

std::string qp(const std::string& data) {
  // qp_encode reports its output length through the pointer, and every call checks that count
  // against the size of the returned string.
  size_t length = 0;
  std::string out = qp_encode(data.data(), data.size(), &length);
  EXPECT_EQ(length, out.size());
  return out;
}

TEST(QpEncode, EscapesWhatMustBeEscapedAndKeepsCrLfPairs) {
  EXPECT_EQ(qp("plain text"), "plain text");
  // '=' and '?' are escaped as =3D and =3F, with uppercase hex digits.
  EXPECT_EQ(qp("a=b?c"), "a=3Db=3Fc");
  // A space just before CRLF becomes =20 so the trailing space survives, while the CRLF pair
  // itself passes through unescaped.
  EXPECT_EQ(qp("end \r\nnext"), "end=20\r\nnext");
  EXPECT_EQ(qp("\x01\x7F\x80\xFF"), "=01=7F=80=FF");
  // A CR that is not followed by LF is not a line end, so it is escaped like any control byte.
  EXPECT_EQ(qp("lone\rCR"), "lone=0DCR");
  EXPECT_EQ(qp(""), "");
  // 76 plain characters are one too many for a line: 75 stay, then a soft break ('=' and CRLF),
  // then the last x, so the first line is 76 characters counting the '='.
  EXPECT_EQ(qp(std::string(76, 'x')), std::string(75, 'x') + "=\r\nx");
}

// Every byte escaped, runs of any length: the output stays inside the bound of
// three bytes per input byte plus a soft break for every 25, its lines stay at
// 76 characters, and Python's quopri reads back the input.
TEST(QpEncode, WorstCaseInputsStayInBoundsAndDecodeBack) {
  std::vector<std::string> inputs;
  // Lengths 1 to 80 one by one, then 117, 154 and so on up to 487, all of 0xFF bytes so that every
  // byte costs three output bytes.
  for (size_t n = 1; n <= 500; n += (n < 80 ? 1 : 37)) inputs.push_back(std::string(n, '\xFF'));
  std::mt19937 rng(2045);
  const std::string alphabet = std::string("ab =?\r\n\t") + "\x00\xFF\x80";
  for (int i = 0; i < 50; ++i) {
    // Each random string has 1 to 400 characters drawn from the alphabet, so '=', '?', spaces,
    // tabs, lone CRs and LFs fall in any position.
    std::string s(1 + rng() % 400, 'a');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  std::vector<std::string> encoded;
  for (const std::string& in : inputs) {
    const std::string out = qp(in);
    // The bound is 3 bytes per input byte plus a 3-byte soft break ('=' CRLF) per 25 input bytes,
    // plus one more: for 100 bytes, 300 + (100/25 + 1) * 3 = 315.
    EXPECT_LE(out.size(), in.size() * 3 + (in.size() / 25 + 1) * 3) << in.size();
    size_t line_start = 0;
    // Walks the CRLF-separated lines and measures each without its CRLF; the text after the last
    // CRLF is checked after the loop.
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", line_start)) {
      EXPECT_LE(at - line_start, 76u);
      line_start = at + 2;
    }
    EXPECT_LE(out.size() - line_start, 76u);
    encoded.push_back(out);
  }
  // quopri.decodestring undoes the encoding on the Python side, so an escape or soft break it
  // reads differently shows up as a mismatch with the input.
  const std::vector<std::string> decoded = python_map(
      "import sys, quopri\nfor l in sys.stdin: print(quopri.decodestring(bytes.fromhex(l.strip())).hex())\n",
      encoded);
  ASSERT_EQ(decoded.size(), inputs.size()) << "python3 failed";
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(decoded[i], inputs[i]) << encoded[i];
}

// ---- classification ----------------------------------------------------------

TEST(NeedsEncoding, CountsEightBitBytesAndFlagsControlsButTabAndLf) {
  // count starts at 99 so that the test sees a null text reset it to 0 rather than leave it
  // untouched.
  size_t count = 99;
  EXPECT_FALSE(MailSession::needs_encoding(nullptr, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(MailSession::needs_encoding("tab\there\nline", &count));
  // A lone CR flags the text though it holds no 8-bit byte, which is why count stays 0.
  EXPECT_TRUE(MailSession::needs_encoding("cr\r", &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(MailSession::needs_encoding("del\x7F", &count));
  // The two bytes of one UTF-8 character plus the 0xFF byte make three 8-bit bytes.
  EXPECT_TRUE(MailSession::needs_encoding("\xC3\xBC and \xFF", &count));
  EXPECT_EQ(count, 3u);
}

TEST(Count8bit, AllowsTabLfFormFeedAndCrOverTheGivenLength) {
  size_t count = 0;
  // The explicit length 7 keeps the NUL and the 'b' after it inside the string.
  const std::string text("a\t\n\f\r\0b", 7);
  EXPECT_TRUE(count_8bit(text.data(), text.size(), &count));  // the NUL counts
  // Over the first five bytes (a, tab, LF, form feed, CR) nothing is flagged, so here CR is
  // allowed, unlike in needs_encoding.
  EXPECT_FALSE(count_8bit(text.data(), 5, &count));
  // Two bytes at or above 0x80 give a count of 2 and a true result.
  EXPECT_TRUE(count_8bit("x\x80\x81", 3, &count));
  EXPECT_EQ(count, 2u);
}

struct BinaryCase {
  std::string data;
  bool binary;
};

TEST(IsBinary, FollowsTheCountsThenTheLineEnds) {
  // Going by these cases, an LF at an even offset, or a CR not followed by LF at an even offset,
  // makes the text binary; CRLF, an LF at an odd offset and the empty text do not.
  const std::vector<BinaryCase> cases = {
      {"ab\r\n", false},
      {"abc\n", false},
      {"ab\n", true},
      {"\n", true},
      {"a", false},
      {"\r\n", false},
      {"\ra", true},
      {"\na", true},
      {"", false},
      {"abcd\x01", false},        // one control: not more than 2 / 2
      {"abcd\x01\x02", true},     // two
      {"abcd\x80", false},
      {"abcd\x80\x81", true},     // two 8-bit bytes reach the allowance of 2
      {"ab\ncd", true},           // LF at an even offset
      {"a\nbc", false},
      {"ab\rcd", true},           // CR without LF at an even offset
  };
  for (const BinaryCase& c : cases)
    EXPECT_EQ(MailSession::is_binary(c.data.data(), c.data.size()), c.binary) << to_hex(c.data);
  std::string large(1000, 'a');
  large[1] = large[3] = large[5] = large[7] = large[9] = '\x01';  // 5 controls: allowance 10, 5 > 5 is false
  EXPECT_FALSE(MailSession::is_binary(large.data(), large.size()));
  // A sixth control byte pushes the 1000-byte text over its allowance, so it becomes binary.
  large[11] = '\x01';
  EXPECT_TRUE(MailSession::is_binary(large.data(), large.size()));
}

// ---- personal names ------------------------------------------------------------

TEST(QuotePersonalName, ANameCanNeverAddARecipient) {
  // The names try to close the quote and add an address, mix backslashes with quotes, inject a
  // header line through CRLF, and end in a backslash that could escape the closing quote.
  const std::vector<std::string> names = {"Plain Name", "x\", other@example.org, \"y", "back\\slash \\\" mix",
                                          "Eve\r\nBcc: victim@example.org", "trailing backslash\\"};
  std::vector<std::string> lines;
  // Each quoted name is followed by the same angle address, so a correct quote leaves exactly one
  // address, and it is that one.
  for (const std::string& name : names) lines.push_back(quote_personal_name(name.c_str()) + " <me@x.test>");
  // email.utils.getaddresses parses each line as a header value and returns the pair count, then
  // the first name and address, joined by '|'.
  const std::vector<std::string> answers = python_map(
      R"(
import sys, email.utils
for l in sys.stdin:
    pairs = email.utils.getaddresses([bytes.fromhex(l.strip()).decode("latin-1")])
    print(("%d|%s|%s" % (len(pairs), pairs[0][0], pairs[0][1])).encode("latin-1").hex())
)",
      lines);
  ASSERT_EQ(answers.size(), names.size()) << "python3 failed";
  for (size_t i = 0; i < names.size(); ++i) {
    std::string clean = names[i];
    // The expected name is the original after blank_control_chars, so the CR and LF of the Bcc
    // attempt are expected exactly as that function leaves them.
    blank_control_chars(clean);
    // The leading '1|' asserts that a single address came out, whatever the name held.
    EXPECT_EQ(answers[i], "1|" + clean + "|me@x.test") << lines[i];
  }
  // A null name quotes as an empty pair of quotes.
  EXPECT_EQ(quote_personal_name(nullptr), "\"\"");
  // Inside the quotes, both the quote mark and the backslash get a backslash before them.
  EXPECT_EQ(quote_personal_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

// ---- uudecoding -----------------------------------------------------------------

class Uudecode : public ::testing::Test {
 protected:
  // An exactly sized copy, so that reading past the data is caught by the sanitizer.
  std::optional<std::string> decode(const std::string& data, size_t* length_out = nullptr) {
    // Empty input still allocates one byte so the pointer is usable, while the length passed stays
    // 0.
    std::unique_ptr<char[]> copy(new char[data.size() ? data.size() : 1]);
    std::copy(data.begin(), data.end(), copy.get());
    size_t length = data.size();
    // uudecode takes the length by reference: it comes in as the size of the data and goes out as
    // the count of decoded bytes, 0 when the data is refused.
    std::optional<std::string> out = session.uudecode(copy.get(), length);
    if (length_out) *length_out = length;
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> texts;
    // Only the status texts are kept; the window each status was sent to is dropped.
    for (const auto& [window, text] : ops.statuses) texts.push_back(text);
    return texts;
  }

  RecordingWindowOps ops;
  // ops is declared first, so it is built before the session that holds its address and destroyed
  // after it.
  MailSession session{&ops, "INBOX"};
};

TEST_F(Uudecode, ReadsWhatPythonsUuencoderWrites) {
  std::mt19937 rng(1980);
  std::vector<std::string> inputs;
  // Sizes around 45, the byte count of one full uuencoded line, cover a full line, a full line
  // plus one, and several lines; size 0 gives only the begin line, the zero-length line and the
  // end line.
  for (size_t n : {0, 1, 2, 3, 44, 45, 46, 90, 200, 1000}) {
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  // The snippet writes a begin line, then one b2a_uu line per 45 bytes with a CRLF end, then a
  // backtick zero-length line and an end line; backtick=True writes zero groups as '`' instead of
  // a space.
  const std::vector<std::string> encoded = python_map(
      R"(
import sys, binascii
for l in sys.stdin:
    data = bytes.fromhex(l.strip())
    out = b"begin 644 file.bin\r\n"
    for i in range(0, len(data), 45):
        out += binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n") + b"\r\n"
    out += b"`\r\nend\r\n"
    print(out.hex())
)",
      inputs);
  ASSERT_EQ(encoded.size(), inputs.size()) << "python3 failed";
  for (size_t i = 0; i < inputs.size(); ++i) {
    size_t length = 0;
    const std::optional<std::string> out = decode(encoded[i], &length);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, inputs[i]);
    EXPECT_EQ(length, inputs[i].size());
  }
  // Complete input posts no status at all.
  EXPECT_TRUE(ops.statuses.empty());
}

TEST_F(Uudecode, RefusesDataWithoutABeginLine) {
  // length starts at 1 so that the test sees the refusal set it to 0.
  size_t length = 1;
  EXPECT_FALSE(decode("start 644 x\r\n`\r\nend\r\n", &length));
  EXPECT_EQ(length, 0u);
  // A begin line with no line end and an empty input are refused the same way, each posting one
  // status.
  EXPECT_FALSE(decode("begin 644 x"));
  EXPECT_FALSE(decode(""));
  EXPECT_EQ(statuses(), std::vector<std::string>(3, "Incorrect format for UUENCODED data"));
}

TEST_F(Uudecode, StopsWithAWarningAtTheEndOfTheDataOrOnAShortLine) {
  const std::string good = "begin 644 x\r\n#86)C\r\n`\r\nend\r\n";  // "abc"
  EXPECT_EQ(*decode(good), "abc");
  EXPECT_TRUE(ops.statuses.empty());

  // Every cut comes after the line holding abc, so the decoded text must start with abc, the
  // reported length must match what came back, and exactly one truncation warning must be posted.
  const std::vector<std::string> truncated = {
      "begin 644 x\r\n#86)C\r\n",                // no zero-length line
      "begin 644 x\r\n#86)C\r\n`\r\n",           // no end line
      "begin 644 x\r\n#86)C\r\n`\r\nen",         // end cut short
      "begin 644 x\r\n#86)C\r\nM86)C",           // a long count, the data ends inside
      "begin 644 x\r\n#86)C\r\nM86)C\r\n`\r\nend\r\n",  // the line is shorter than its count
      "begin 644 x\r\n#86)C\r\n&86",             // the data ends inside a group
  };
  for (const std::string& data : truncated) {
    // Statuses are cleared before each case, so each case must post its own single warning.
    ops.statuses.clear();
    size_t length = 0;
    const std::optional<std::string> out = decode(data, &length);
    ASSERT_TRUE(out) << data;
    EXPECT_EQ(out->substr(0, 3), "abc") << data;
    EXPECT_EQ(length, out->size());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"WARNING: Truncated UUENCODED data"})) << data;
  }
}

}  // namespace
