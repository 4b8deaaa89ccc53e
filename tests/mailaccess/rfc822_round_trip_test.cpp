// What the body writer emits for a built BODY reads back to the same structure and
// contents, through our parser and through Python's email package.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/mime.h"
#include "rfc822_test_util.h"
#include "tests/support/process.h"

namespace {

using namespace mivo_test;

// Sink for rfc822_write_message: it appends each text piece to the std::string behind context and
// returns 1 for every piece, so the test ends up holding the whole written message.
int collect(void* context, const char* text) {
  *static_cast<std::string*>(context) += text;
  return 1;
}

// Two lowercase hex digits per byte, high half first; for example byte 0xE9 gives "e9". This
// matches Python's bytes.hex(), so our lines and Python's lines compare as plain strings.
std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Makes b a leaf with the given type, subtype and transfer encoding. The contents are copied by
// length from data, and bytes is set to that length.
BODY* leaf(BODY* b, uint16_t type, const char* subtype, uint16_t encoding, const std::string& data) {
  b->type = type;
  b->subtype = text_copy(subtype);
  b->encoding = encoding;
  b->contents.text = text_copy_n(data.data(), data.size());
  b->bytes = static_cast<uint32_t>(data.size());
  return b;
}

// Walks to the end of the multipart's part chain and appends a new part, so parts keep the order
// they were added in. That order is the order the expected walk list is written in.
BODY* add(BODY* multipart) {
  PART** tail = &multipart->contents.part;
  while (*tail) tail = &(*tail)->next;
  *tail = mail_part_create();
  return &(*tail)->body;
}

// The message under test and, in walk order, what each part must read back as: a leaf as
// "type/subtype hex-of-decoded-contents", a container as its type alone.
struct Built {
  // Both are created with the object and released by the destructor, so build() only fills them
  // and a failing assertion still frees them.
  ENVELOPE* env = mail_envelope_create();
  BODY* body = mail_body_create();
  std::vector<std::string> walk;
  ~Built() {
    mail_envelope_release(&env);
    mail_body_release(&body);
  }
};

// The From personal name holds a comma inside quotes; the test checks it reads back whole.
void build(Built& m) {
  rfc822_parse_address_list(&m.env->from, "\"Round, Trip\" <rt@example.com>", "example.com");
  rfc822_parse_address_list(&m.env->to, "dest@example.org", "example.com");
  m.env->subject = text_copy("Round trip");
  m.env->date = text_copy("Mon, 1 Dec 2025 10:00:00 +0000");
  m.env->message_id = text_copy("<rt-1@example.com>");
  BODY* top = m.body;
  top->type = TYPE_MULTIPART;
  top->subtype = text_copy("MIXED");
  // The 8-bit bytes, the '=' signs, the line of more than 120 characters and the blank before CR
  // LF are all cases a 7-bit transfer encoding has to carry and give back unchanged.
  std::string latin = "Gr\xfc\xdf" "e, caf\xe9 cr\xe8me =equals= and a very long line " + std::string(120, 'x') +
                      "\r\nsecond line with trailing blank \r\n";
  std::string html = "<p>plain ascii</p>\r\n";
  std::string binary(300, '\0');
  // The fixed seed gives the same 300 bytes on every run.
  std::mt19937 gen(3);
  for (auto& c : binary) c = static_cast<char>(gen() | 1);  // no NUL: contents travel as C texts
  // The inner message has no Content-Type, and the expected list reads its body as text/plain.
  std::string inner = "Subject: inner\r\nFrom: in@example.com\r\n\r\nhello inner\r\n";
  leaf(add(top), TYPE_TEXT, "PLAIN", ENC_8BIT, latin);
  BODY* html_body = leaf(add(top), TYPE_TEXT, "HTML", ENC_7BIT, html);
  html_body->parameter = mail_parameter_create();
  html_body->parameter->attribute = text_copy("CHARSET");
  html_body->parameter->value = text_copy("utf-8");
  leaf(add(top), TYPE_APPLICATION, "OCTET-STREAM", ENC_BINARY, binary);
  BODY* alt = add(top);
  alt->type = TYPE_MULTIPART;
  alt->subtype = text_copy("ALTERNATIVE");
  leaf(add(alt), TYPE_TEXT, "PLAIN", ENC_7BIT, "alt plain\r\n");
  leaf(add(alt), TYPE_TEXT, "HTML", ENC_8BIT, "<b>alt \xe9</b>\r\n");
  BODY* msg = add(top);
  msg->type = TYPE_MESSAGE;
  msg->subtype = text_copy("RFC822");
  msg->contents.msg.text = text_copy(inner.c_str());
  // Expected entries in depth-first order: each container comes before its children, and
  // message/rfc822 comes before the inner message's body.
  m.walk = {"multipart/mixed",
            "text/plain " + hex(latin),
            "text/html " + hex(html),
            "application/octet-stream " + hex(binary),
            "multipart/alternative",
            "text/plain " + hex("alt plain\r\n"),
            "text/html " + hex("<b>alt \xe9</b>\r\n"),
            "message/rfc822",
            "text/plain " + hex("hello inner\r\n")};
}

// Undoes base64 or quoted-printable; any other encoding is returned as it stands. A failed decode
// is recorded by EXPECT_TRUE, and out is still returned so the walk goes on.
std::string decoded(const BODY* b, const std::string& raw) {
  std::string out;
  if (b->encoding == ENC_BASE64) EXPECT_TRUE(rfc822_base64_decode_string(raw, out));
  else if (b->encoding == ENC_QUOTED_PRINTABLE) EXPECT_TRUE(rfc822_qprint_decode_string(raw, out));
  else out = raw;
  return out;
}

// Folds ASCII letters only, which is enough for type and subtype names.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Our parse of the written text in the same walk order. A part's text lies at its offset
// from the start of its parent's text.
void walk(const BODY* b, const std::string& text, std::size_t start, std::vector<std::string>& out) {
  // Lowercased so the entry matches Python's get_content_type form, e.g. "text/plain".
  std::string type = lower(rfc822_body_type_name(b->type)) + "/" + lower(b->subtype);
  if (b->type == TYPE_MULTIPART) {
    out.push_back(type);
    // A part's offset counts from its parent's text, so the offsets add up on the way down.
    for (const PART* p = b->contents.part; p; p = p->next) walk(&p->body, text, start + p->offset, out);
  } else if (b->type == TYPE_MESSAGE) {
    out.push_back(type);
    // The inner message's body starts msg.offset bytes into this part's text.
    walk(b->contents.msg.body, text, start + b->contents.msg.offset, out);
  } else {
    // A leaf's bytes is the length of its encoded text, so this is the raw text that decoded()
    // works on.
    std::string raw = text.substr(start, b->bytes);
    std::string data = decoded(b, raw);
    out.push_back(type + " " + hex(data));
  }
}

TEST(RoundTrip, WrittenMessageReadsBackInOurParserAndPythons) {
  Built m;
  build(m);
  // Must come before writing. The loop below asserts that every written byte is below 0x80.
  rfc822_encode_body_7bit(m.env, m.body);
  std::string work, text;
  ASSERT_EQ(rfc822_write_message(work, m.env, m.body, collect, &text, false), 1);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "7-bit preparation left an 8-bit byte";

  ParsedMessage parsed;
  parse_whole_message(parsed, text);
  std::vector<std::string> ours;
  // Top-level offsets count from the first byte after the header's blank CR LF line.
  std::size_t body_start = text.find("\r\n\r\n") + 4;
  walk(parsed.body, text, body_start, ours);
  // the CR LF the writer puts after a part's contents belongs to the next delimiter line
  const std::vector<std::string>& expected = m.walk;
  EXPECT_EQ(ours, expected);
  EXPECT_STREQ(parsed.env->subject, "Round trip");
  EXPECT_STREQ(parsed.env->from->personal, "Round, Trip");

  // Prints each part's content type, adds the decoded payload in hex for leaves, and ends with the
  // total count of parse defects over all parts.
  const char* python = R"(
import sys, email, email.policy
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
for part in msg.walk():
    ctype = part.get_content_type()
    if part.is_multipart():
        print(ctype)
    else:
        print(ctype, part.get_payload(decode=True).hex())
print('defects', sum(len(p.defects) for p in msg.walk()))
)";
  ProcessResult py = run_python(python, {}, text);
  ASSERT_EQ(py.exit_code, 0) << py.err;
  std::vector<std::string> theirs;
  std::size_t pos = 0;
  // Splits the output at '\n'. print ends every line with one, so no line is lost.
  for (std::size_t nl; (nl = py.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    theirs.push_back(py.out.substr(pos, nl - pos));
  ASSERT_FALSE(theirs.empty());
  // The defects line must read 0. It is removed so the rest lines up with the expected walk entry
  // by entry.
  EXPECT_EQ(theirs.back(), "defects 0");
  theirs.pop_back();
  ASSERT_EQ(theirs.size(), expected.size()) << py.out;
  EXPECT_EQ(theirs, expected);
}

}  // namespace
