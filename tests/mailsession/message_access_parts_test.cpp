// Finding parts by section, the parameters of a part and the tests of what the
// cache holds, on structures the library's own parser builds.
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "mailsession/message_parts.h"
#include "mailsession/part_attributes.h"
#include "tests/mailaccess/rfc822_test_util.h"
#include "tests/support/session_doubles.h"

namespace {

using mivo_test::ParsedMessage;
using mivo_test::parse_whole_message;

// Sections 1 (text), 2 (alternative, with 2.1 and 2.2) and 3 (a message/rfc822 whose own multipart
// body gives 3.1 and 3.2).
const char* const kNested =
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
    "--o\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    "--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n"
    "--i\r\nContent-Type: text/plain\r\n\r\ninner one\r\n"
    "--i\r\nContent-Type: text/html\r\n\r\n<p>inner two</p>\r\n--i--\r\n"
    "--o\r\nContent-Type: message/rfc822\r\n\r\n"
    "Subject: forwarded\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
    "--f\r\nContent-Type: text/plain\r\n\r\nforwarded text\r\n"
    "--f\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--f--\r\n"
    "--o--\r\n";

// The constructor parses kNested, so each test starts from the same tree; the window records every
// status the session posts.
class MessageParts : public mivo_test::SessionLibraryTest {
 protected:
  MessageParts() { parse_whole_message(nested, kNested); }

  // The subtype of the part a section names, "(none)" for no part.
  std::string subtype_at(const char* section) {
    const BODY* part = session.part_by_section(nested.body, section);
    return part ? (part->subtype ? part->subtype : "") : "(none)";
  }

  ParsedMessage nested;
  mivo_test::RecordingSessionWindow window;
  MailSession session{&window, "INBOX"};
};

TEST_F(MessageParts, SectionsStepIntoPartsAndNestedMessages) {
  ASSERT_NE(nested.body, nullptr);
  // "3.1" steps through the forwarded message into its body's parts; "0", "x", "" and "2.0" are
  // not numbers of a part, and "1.1" asks inside a part that is not multipart.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "PLAIN"},         {"2", "ALTERNATIVE"}, {"2.1", "PLAIN"}, {"2.2", "HTML"}, {"3", "RFC822"},
      {"3.1", "PLAIN"},       {"3.2", "GIF"},       {"0", "(none)"},  {"x", "(none)"}, {"", "(none)"},
      {"1.1", "(none)"},      {"2.0", "(none)"},
  };
  for (const auto& [section, subtype] : cases) EXPECT_EQ(subtype_at(section), subtype) << section;
  // Malformed sections give no part and post no status.
  EXPECT_TRUE(window.statuses.empty());
}

TEST_F(MessageParts, ASectionPastTheEndIsNoPartAndSaysSo) {
  for (const char* section : {"4", "2.3", "3.3"}) {
    window.statuses.clear();
    EXPECT_EQ(subtype_at(section), "(none)") << section;
    // Unlike a malformed section, a number past the last part posts this error.
    EXPECT_EQ(window.last_status(), "Error: Unexpected end of parts list") << section;
  }
  // section_size is the part's bytes, or 0 when the section names no part.
  EXPECT_EQ(section_size("2.2", nested.body), static_cast<long>(section_part(nested.body, "2.2")->bytes));
  EXPECT_EQ(section_size("4", nested.body), 0);
  // "1" of a body that is not multipart is the body itself.
  BODY* inner = section_part(nested.body, "1");
  EXPECT_EQ(section_part(inner, "1"), inner);
  EXPECT_EQ(section_part(inner, "2"), nullptr);
}

TEST_F(MessageParts, LeafSizesAddUpBelowAMultipart) {
  const BODY* alternative = section_part(nested.body, "2");
  const long sum = static_cast<long>(section_part(nested.body, "2.1")->bytes + section_part(nested.body, "2.2")->bytes);
  // The alternative's size is 2.1 plus 2.2; a leaf gives its own bytes (5 for "first"), and null
  // gives 0.
  EXPECT_EQ(MailSession::leaf_size_sum(alternative), sum);
  EXPECT_EQ(MailSession::leaf_size_sum(section_part(nested.body, "1")), 5);
  EXPECT_EQ(MailSession::leaf_size_sum(nullptr), 0);
}

TEST_F(MessageParts, AttributesAreCopiesAndALaterParameterWins) {
  ParsedMessage m;
  parse_whole_message(m,
                      "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; NAME=first.bin; Conversions=x-compress;\r\n"
                      " charset=utf-8; name=second.bin; access-type=anon-ftp; foo=bar; SITE=ftp.example.org;\r\n"
                      " directory=pub; mode=image; server=srv; subject=subj; expiration=soon; permission=read\r\n\r\n"
                      "data\r\n");
  ASSERT_NE(m.body, nullptr);
  const PartAttributes a(m.body);
  // NAME=first.bin is overwritten by the later name=second.bin, and the match ignores case.
  EXPECT_EQ(a.name, "second.bin");
  // Conversions and charset are upper-cased in the attributes, while the loop below shows that the
  // PARAMETER list keeps the values as sent.
  EXPECT_EQ(a.conversions, "X-COMPRESS");
  EXPECT_EQ(a.charset, "UTF-8");
  EXPECT_EQ(a.access_type, "anon-ftp");
  EXPECT_EQ(a.site, "ftp.example.org");
  EXPECT_EQ(a.directory, "pub");
  EXPECT_EQ(a.mode, "image");
  EXPECT_EQ(a.server, "srv");
  EXPECT_EQ(a.subject, "subj");
  EXPECT_EQ(a.expiration, "soon");
  EXPECT_EQ(a.permission, "read");
  for (const PARAMETER* p = m.body->parameter; p; p = p->next) {
    if (std::string(p->attribute) == "CONVERSIONS") {
      EXPECT_STREQ(p->value, "x-compress");
    } else if (std::string(p->attribute) == "CHARSET") {
      EXPECT_STREQ(p->value, "utf-8");
    }
  }
  // A null body leaves every attribute empty.
  const PartAttributes none(nullptr);
  EXPECT_FALSE(none.name.has_value());
  EXPECT_FALSE(none.conversions.has_value());

  // Lookup ignores case; the codes run 1 to 11, and a parameter that is not listed, such as
  // boundary, gives -1.
  const std::pair<const char*, int> codes[] = {{"name", 1},   {"CONVERSIONS", 2}, {"Access-Type", 3}, {"expiration", 4},
                                               {"permission", 5}, {"site", 6},    {"directory", 7},   {"mode", 8},
                                               {"server", 9}, {"subject", 10},    {"charset", 11},    {"boundary", -1}};
  for (const auto& [name, code] : codes) EXPECT_EQ(part_attribute_code(name), code) << name;
}

TEST_F(MessageParts, PartTextsAndNames) {
  ParsedMessage m;
  parse_whole_message(m,
                      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: application/x-oxa-chart\r\n\r\nc\r\n"
                      "--b\r\nContent-Type: application/x-oxa-compress; name=\"pack.Z\"\r\n\r\nz\r\n"
                      "--b\r\nContent-Type: message/external-body; access-type=local-file; name=\"x\"\r\n"
                      "Content-Description: not this\r\n\r\nContent-Type: text/plain\r\n\r\n"
                      "--b\r\nContent-Type: application/octet-stream; conversions=\"X-Compress\"\r\n"
                      "Content-Description: ;starts with a semicolon\r\n\r\nd\r\n--b--\r\n");
  ASSERT_NE(m.body, nullptr);
  BODY* chart = section_part(m.body, "1");
  BODY* pack = section_part(m.body, "2");
  BODY* external = section_part(m.body, "3");
  BODY* converted = section_part(m.body, "4");
  ASSERT_TRUE(chart && pack && external && converted);

  // The description drops the "X-OXA-" prefix of the subtype, while the display name keeps the
  // full "X-OXA-CHART".
  EXPECT_EQ(MailSession::part_description(chart), "CHART");
  EXPECT_EQ(MailSession::part_display_name(chart, PartAttributes(chart)), "X-OXA-CHART");
  EXPECT_EQ(MailSession::part_display_name(pack, PartAttributes(pack)), "pack.Z");
  // The same part counts as compressed with the name "pack.Z" but not with "pack", so the name
  // passed in decides.
  EXPECT_TRUE(MailSession::part_is_compressed(pack, PartAttributes(pack), "pack.Z"));
  EXPECT_FALSE(MailSession::part_is_compressed(pack, PartAttributes(pack), "pack"));
  EXPECT_EQ(MailSession::part_display_name(external, PartAttributes(external)), "EXTERNAL-BODY");
  EXPECT_EQ(MailSession::part_description(external), "not this");
  // A message/external-body part has no contents of its own.
  EXPECT_FALSE(MailSession::part_has_contents(external));
  // conversions="X-Compress" marks the part compressed whatever its name.
  EXPECT_TRUE(MailSession::part_is_compressed(converted, PartAttributes(converted), "d"));
  // The description is cut at its first ";", which here leaves nothing, so the display name is
  // empty.
  EXPECT_EQ(MailSession::part_display_name(converted, PartAttributes(converted)), "");
  EXPECT_STREQ(converted->description, ";starts with a semicolon");
  // A multipart body holds no contents of its own.
  EXPECT_FALSE(MailSession::part_has_contents(m.body));

  // A zero-initialised BODY with only a type set: the name falls back to the type, and there is no
  // description.
  BODY bare{};
  bare.type = TYPE_VIDEO;
  EXPECT_EQ(MailSession::part_display_name(&bare, PartAttributes(&bare)), "VIDEO");
  EXPECT_FALSE(MailSession::part_has_contents(&bare));
  EXPECT_EQ(MailSession::part_description(&bare), "");
}

// Gives every leaf part below parts a text, as fetches fill the cache.
void fill_texts(PART* parts) {
  for (PART* part = parts; part; part = part->next) {
    BODY& body = part->body;
    // Message parts hold their text in contents.msg.text and other leaves in contents.text; the
    // parts inside a message are not filled, since its own text is enough, and texts already
    // present are kept.
    if (body.type == TYPE_MULTIPART)
      fill_texts(body.contents.part);
    else if (body.type == TYPE_MESSAGE && !body.contents.msg.text)
      body.contents.msg.text = text_copy("nested message");
    else if (body.type != TYPE_MESSAGE && !body.contents.text)
      body.contents.text = text_copy("part text");
  }
}

TEST_F(MessageParts, EveryLeafMustBeCachedForTheWholeMessage) {
  // An element without a body is never entirely cached.
  LONG_CACHE_ELEMENT element{};
  EXPECT_FALSE(message_entirely_cached(&element));
  element.body = nested.body;
  EXPECT_FALSE(message_entirely_cached(&element));
  fill_texts(nested.body->contents.part);
  EXPECT_TRUE(parts_all_cached(nested.body->contents.part));
  EXPECT_TRUE(message_entirely_cached(&element));
  BODY* html = section_part(nested.body, "2.2");
  // Kept so that the end of the test can put the tree back; before then it must stop pointing at
  // the local empty array.
  char* kept = html->contents.text;
  html->contents.text = nullptr;
  EXPECT_FALSE(parts_all_cached(nested.body->contents.part));
  EXPECT_FALSE(message_entirely_cached(&element));
  // An empty text counts only for a part of size 0.
  char empty[] = "";
  html->contents.text = empty;
  const uint32_t bytes = html->bytes;
  EXPECT_FALSE(parts_all_cached(nested.body->contents.part));
  html->bytes = 0;
  EXPECT_TRUE(parts_all_cached(nested.body->contents.part));
  html->bytes = bytes;
  html->contents.text = kept;
}

TEST(MessageStrings, ListsAndCarriageReturns) {
  // Each node's size is the text's length (7 for "Subject"); an empty string still adds a node,
  // with size 0.
  STRING_LIST* list = MailSession::new_string_list("Subject");
  MailSession::append_string_list(&list, "From");
  MailSession::append_string_list(&list, "");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->text, "Subject");
  EXPECT_EQ(list->size, 7u);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->text, "From");
  ASSERT_NE(list->next->next, nullptr);
  EXPECT_EQ(list->next->next->size, 0u);
  EXPECT_EQ(list->next->next->next, nullptr);
  mail_stringlist_release(&list);

  std::string text = "a\r\nb\rc\r\n";
  // Every '\r' is removed, a lone one too, and the new length comes back: "a\r\nb\rc\r\n" becomes
  // "a\nbc\n", 5 bytes.
  EXPECT_EQ(MailSession::strip_cr(text), 5u);
  EXPECT_EQ(text, "a\nbc\n");
  std::string upper = "x-uuencode é";
  // Only ASCII letters are raised; the bytes of "é" are left unchanged.
  upcase_string(upper);
  EXPECT_EQ(upper, "X-UUENCODE é");
}

}  // namespace
