// Attachment names as today's mail programs write them: in Content-Disposition
// only, as RFC 2231 extended (and continued) values, as RFC 2047 words. Python's
// email package writes the messages and says what name each part has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailaccess/rfc822/mime.h"
#include "rfc822_test_util.h"
#include "tests/support/python_filter.h"

namespace {

using mivo_test::ParsedMessage;
using mivo_test::python_map;

// One hex line in: the header lines of the file part. Out: the whole message,
// a NUL, and Python's own reading of the part's file name.
const char* python_writer = R"(
import sys, email, email.policy
from email.message import EmailMessage
for line in sys.stdin:
    part_header = bytes.fromhex(line.strip())
    raw = (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           b"--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
           b"--b\r\n" + part_header + b"\r\n\r\nAAAA\r\n--b--\r\n")
    m = email.message_from_bytes(raw, policy=email.policy.default)
    part = list(m.iter_parts())[1]
    name = part.get_filename() or ""
    print((raw + b"\0" + name.encode("utf-8")).hex())
)";

struct NameCase {
  const char* what;
  const char* header;
  const char* expected = nullptr;  // where this program's rule differs from Python's reading
};

const NameCase name_cases[] = {
    {"filename in Content-Disposition only",
     "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\""},
    {"disposition before type",
     "Content-Disposition: attachment; filename=report.pdf\r\nContent-Type: application/pdf"},
    {"type name wins over disposition filename",
     "Content-Type: application/pdf; name=\"typed.pdf\"\r\nContent-Disposition: attachment; filename=\"x.pdf\"",
     "typed.pdf"},
    {"RFC 2231 extended value",
     "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''R%C3%A9sum%C3%A9.pdf"},
    {"RFC 2231 continued value",
     "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=utf-8''%C3%9Cbersicht%20;"
     "\r\n filename*1*=M%C3%A4rz.txt"},
    {"RFC 2231 in another charset",
     "Content-Type: text/plain; name*=iso-8859-1'de'M%E4rz.txt"},
    {"RFC 2231 plain continuation",
     "Content-Type: application/octet-stream; name*0=\"long \"; name*1=\"name.bin\""},
    {"RFC 2047 in the name parameter",
     "Content-Type: application/pdf; name=\"=?utf-8?B?UsOpc3Vtw6kucGRm?=\""},
    {"RFC 2047 in another charset",
     "Content-Type: application/pdf; name=\"=?iso-8859-1?Q?R=E9sum=E9.pdf?=\""},
};

TEST(PartNames, AreTakenFromTypeOrDispositionAndDecodedAsPythonReadsThem) {
  std::vector<std::string> inputs;
  for (const NameCase& c : name_cases) inputs.push_back(c.header);
  const std::vector<std::string> answers = python_map(python_writer, inputs);
  ASSERT_EQ(answers.size(), inputs.size()) << "python3 failed";
  for (size_t i = 0; i < inputs.size(); ++i) {
    const size_t nul = answers[i].find('\0');
    ASSERT_NE(nul, std::string::npos);
    const std::string expected = name_cases[i].expected ? name_cases[i].expected : answers[i].substr(nul + 1);
    ASSERT_FALSE(expected.empty()) << name_cases[i].what;
    ParsedMessage m;
    mivo_test::parse_whole_message(m, answers[i].substr(0, nul));
    ASSERT_NE(m.body, nullptr);
    ASSERT_NE(m.body->contents.part, nullptr);
    ASSERT_NE(m.body->contents.part->next, nullptr);
    const BODY& file = m.body->contents.part->next->body;
    const char* name = rfc822_parameter_value(file.parameter, "NAME");
    ASSERT_NE(name, nullptr) << name_cases[i].what;
    EXPECT_EQ(name, expected) << name_cases[i].what;
    int names = 0;
    for (const PARAMETER* p = file.parameter; p; p = p->next) names += std::string(p->attribute).starts_with("NAME");
    EXPECT_EQ(names, 1) << name_cases[i].what << ": one name parameter is left";
  }
}

// Values that only look extended, and hostile section numbers, stay bounded.
TEST(PartNames, ExtendedValuesJoinOnlyWhatIsThere) {
  const std::pair<const char*, const char*> cases[] = {
      {"name*0=\"a\"; name*2=\"c\"", "a"},                            // a missing section ends the value
      {"name*1=\"b\"; name*0=\"a\"", "ab"},                           // sections in any order
      {"name*99999999999=\"x\"; name=\"plain\"", "plain"},            // too many sections: not a section
      {"name*=utf-8''a%0Db%00c", "a b c"},                            // control characters never reach a window
      {"name*=x-nobody-knows''caf%E9", "caf\xEF\xBF\xBD"},           // an unknown set: a mark for what cannot be read
      {"name*=x-nobody-knows''caf%C3%A9", "caf\xC3\xA9"},             // ... and its UTF-8 stays
      {"name*=''caf%E9", "caf\xC3\xA9"},                              // no set named: read as ISO-8859-1
      {"name=\"=?x-nobody-knows?q?caf=E9?=.pdf\"", "=?x-nobody-knows?q?caf=E9?=.pdf"},  // a word of it stays as written
      {"boundary=\"=?utf-8?q?x?=\"; name=plain", "plain"},            // only names take encoded words
  };
  for (const auto& [parameters, expected] : cases) {
    BODY* b = mail_body_create();
    rfc822_parse_mime_header(b, "TYPE", (std::string("application/octet-stream; ") + parameters).c_str());
    const char* name = rfc822_parameter_value(b->parameter, "NAME");
    EXPECT_STREQ(name ? name : "<none>", expected) << parameters;
    if (const char* boundary = rfc822_parameter_value(b->parameter, "BOUNDARY")) {
      EXPECT_STREQ(boundary, "=?utf-8?q?x?=");
    }
    mail_body_release(&b);
  }
}

// Python's reading of a written message: per part, its file name and its
// description, joined by NULs.
const char* python_part_reader = R"(
import sys, email, email.policy
for line in sys.stdin:
    m = email.message_from_bytes(bytes.fromhex(line.strip()), policy=email.policy.default)
    out = []
    for part in m.walk():
        if part.is_multipart():
            continue
        out.append(part.get_filename() or "")
        out.append(str(part.get("Content-Description", "")))
    print("\0".join(out).encode("utf-8").hex())
)";

int collect(void* context, const char* text) {
  *static_cast<std::string*>(context) += text;
  return 1;
}

// Names and descriptions that are not ASCII go out as ASCII header bytes that
// Python, and this program's own reader, take back as they were written.
TEST(PartNames, WrittenNamesAndDescriptionsTravelAsAsciiAndReadBack) {
  const std::pair<const char*, const char*> files[] = {
      {"\xC3\x9C" "bersicht M\xC3\xA4rz.txt", "Ein winziges Bild \xE2\x80\x93 \xE2\x9C\x93"},
      {"short \xC3\xA9.pdf", "plain words"},
      {"plain.pdf", "x"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE9\x95\xB7\xE3\x81\x84\xE5\x90\x8D\xE5\x89\x8D"
       "\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xAA\xAC\xE6\x98\x8E\xE6\x96\x87\xE3\x81\xA7\xE3\x81\x99"
       "\xE3\x81\x8C\xE3\x80\x81\xE9\x95\xB7\xE3\x81\x8F\xE3\x81\xA6\xE4\xBA\x8C\xE8\xA1\x8C\xE3\x81\xAB"},
  };
  ENVELOPE* env = mail_envelope_create();
  env->subject = text_copy("files");
  BODY* body = mail_body_create();
  body->type = TYPE_MULTIPART;
  body->subtype = text_copy("MIXED");
  PART** tail = &body->contents.part;
  for (const auto& [name, description] : files) {
    PART* part = *tail = mail_part_create();
    tail = &part->next;
    part->body.type = TYPE_APPLICATION;
    part->body.subtype = text_copy("OCTET-STREAM");
    part->body.encoding = ENC_BASE64;
    part->body.description = text_copy(description);
    part->body.parameter = mail_parameter_create();
    part->body.parameter->attribute = text_copy("NAME");
    part->body.parameter->value = text_copy(name);
    part->body.contents.text = text_copy("AAAA\r\n");
    part->body.bytes = 6;
  }
  std::string work, text;
  ASSERT_EQ(rfc822_write_message(work, env, body, collect, &text, false), 1);
  mail_envelope_release(&env);
  mail_body_release(&body);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << text;

  const std::vector<std::string> answers = python_map(python_part_reader, {text});
  ASSERT_EQ(answers.size(), 1u) << "python3 failed";
  std::vector<std::string> read;
  for (size_t start = 0;;) {
    const size_t nul = answers[0].find('\0', start);
    read.push_back(answers[0].substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  ASSERT_EQ(read.size(), 2 * std::size(files));
  ParsedMessage ours;
  mivo_test::parse_whole_message(ours, text);
  const PART* part = ours.body ? ours.body->contents.part : nullptr;
  for (size_t i = 0; i < std::size(files); ++i, part = part ? part->next : nullptr) {
    EXPECT_EQ(read[2 * i], files[i].first) << text;
    EXPECT_EQ(read[2 * i + 1], files[i].second) << text;
    ASSERT_NE(part, nullptr);
    const char* name = rfc822_parameter_value(part->body.parameter, "NAME");
    EXPECT_STREQ(name ? name : "<none>", files[i].first);
  }
}

}  // namespace
