/*
 * Tests for the library's record helpers: create functions, release functions, string lists and
 * the in-memory text source. The create functions are expected to return empty records, with the
 * child programs of OR and NOT nodes already allocated. The release functions are expected to free
 * nested lists and bodies and to set the caller's pointer to null. Local builders (address,
 * strings, full_envelope, deep_body) assemble heap structures that the tests pass to those release
 * functions. The string-list tests fix equality as case-insensitive on letters only, and a copy
 * drops the text of zero-length nodes.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"

namespace {

// One address holding its own copies of the mailbox and host.
ADDRESS* address(const char* mailbox, const char* host) {
  ADDRESS* a = mail_address_create();
  a->mailbox = text_copy(mailbox);
  a->host = text_copy(host);
  return a;
}

// Links nodes in argument order through a tail pointer. A null entry gives a node with no text,
// and size is the string length.
STRING_LIST* strings(std::initializer_list<const char*> texts) {
  STRING_LIST* head = nullptr;
  STRING_LIST** tail = &head;
  for (const char* t : texts) {
    *tail = mail_stringlist_create();
    if (t) {
      (*tail)->text = text_copy(t);
      (*tail)->size = static_cast<uint32_t>(std::string(t).size());
    }
    tail = &(*tail)->next;
  }
  return head;
}

// Two From addresses chained through next, for release to walk.
ENVELOPE* full_envelope() {
  ENVELOPE* env = mail_envelope_create();
  env->subject = text_copy("hello");
  env->date = text_copy("Sun, 14 Dec 1997 09:05:03 +0100");
  env->from = address("a", "b.example");
  env->from->next = address("c", "d.example");
  env->to = address("e", "f.example");
  env->message_id = text_copy("<1@b.example>");
  return env;
}

// multipart/mixed holding a text part and a message/rfc822 that itself is multipart.
BODY* deep_body() {
  BODY* body = mail_body_create();
  body->type = TYPE_MULTIPART;
  body->subtype = text_copy("MIXED");
  body->parameter = mail_parameter_create();
  body->parameter->attribute = text_copy("BOUNDARY");
  body->parameter->value = text_copy("-");
  PART* text = mail_part_create();
  text->body.subtype = text_copy("PLAIN");
  text->body.contents.text = text_copy("hi\r\n");
  PART* message = mail_part_create();
  message->body.type = TYPE_MESSAGE;
  message->body.subtype = text_copy("RFC822");
  message->body.contents.msg.env = full_envelope();
  message->body.contents.msg.text = text_copy("Subject: x\r\n\r\nbody");
  // Header and text point at one shared buffer.
  message->body.contents.msg.header = message->body.contents.msg.text;
  BODY* inner = mail_body_create();
  inner->type = TYPE_MULTIPART;
  inner->contents.part = mail_part_create();
  inner->contents.part->body.contents.text = text_copy("inner");
  inner->contents.part->body.md5 = text_copy("md5");
  message->body.contents.msg.body = inner;
  text->next = message;
  body->contents.part = text;
  return body;
}

// A new part's body defaults to TYPE_TEXT with no subtype. OR and NOT nodes arrive with their
// child programs already created.
TEST(Records, CreatedRecordsAreEmpty) {
  PART* part = mail_part_create();
  EXPECT_EQ(part->body.type, TYPE_TEXT);
  EXPECT_EQ(part->body.subtype, nullptr);
  EXPECT_EQ(part->next, nullptr);
  mail_part_release(&part);
  SEARCH_OR* either = mail_search_or_create();
  ASSERT_NE(either->first, nullptr);
  ASSERT_NE(either->second, nullptr);
  EXPECT_EQ(either->first->criteria, 0u);
  mail_search_or_release(&either);
  SEARCH_NOT* neither = mail_search_not_create();
  ASSERT_NE(neither->pgm, nullptr);
  mail_search_not_release(&neither);
  EXPECT_EQ(neither, nullptr);
}

TEST(Records, ReleaseFreesNestedStructuresAndClearsThePointer) {
  ENVELOPE* env = full_envelope();
  mail_envelope_release(&env);
  EXPECT_EQ(env, nullptr);
  BODY* body = deep_body();
  mail_body_release(&body);
  EXPECT_EQ(body, nullptr);
  mail_body_release(&body);  // absent: no error
  ADDRESS* none = nullptr;
  mail_address_release(&none);
}

// Init resets fields without freeing them. The subtype points at a stack array and is only set to
// null.
TEST(Records, BodyInitClearsWithoutFreeing) {
  BODY body;
  body.type = TYPE_IMAGE;
  body.bytes = 9;
  char text[] = "kept by the caller";
  body.subtype = text;
  mail_body_init(&body);
  EXPECT_EQ(body.type, TYPE_TEXT);
  EXPECT_EQ(body.bytes, 0u);
  EXPECT_EQ(body.subtype, nullptr);
}

// Frees and nulls the body's strings while the body itself, on the stack, stays.
TEST(Records, ReleaseContentsLeavesTheBodyItself) {
  BODY body{};
  body.type = TYPE_TEXT;
  body.subtype = text_copy("PLAIN");
  body.contents.text = text_copy("text");
  body.description = text_copy("d");
  mail_body_release_contents(&body);
  EXPECT_EQ(body.subtype, nullptr);
  EXPECT_EQ(body.contents.text, nullptr);
  EXPECT_EQ(body.description, nullptr);
}

// Fills every list kind, nested through OR and NOT nodes, so release has to walk all of them.
TEST(Records, SearchProgramReleaseFreesEveryList) {
  SEARCH_PROGRAM* pgm = mail_search_program_create();
  pgm->msgno = mail_search_set_create();
  pgm->msgno->first = 1;
  pgm->msgno->next = mail_search_set_create();
  pgm->uid = mail_search_set_create();
  pgm->or_list = mail_search_or_create();
  pgm->or_list->first->subject = strings({"a"});
  pgm->or_list->second->not_list = mail_search_not_create();
  pgm->or_list->second->not_list->pgm->from = strings({"b", "c"});
  pgm->not_list = mail_search_not_create();
  pgm->header = mail_search_header_create("X-Mailer");
  pgm->header->text = text_copy("mivo");
  pgm->header->next = mail_search_header_create("Sender");
  pgm->bcc = strings({"x"});
  pgm->body = strings({"y"});
  pgm->text = strings({"z"});
  pgm->to = strings({"t"});
  pgm->unkeyword = strings({"k"});
  mail_search_program_release(&pgm);
  EXPECT_EQ(pgm, nullptr);
}

// Changing the caller's array after creation leaves the header's name unchanged, so the name was
// copied.
TEST(Records, SearchHeaderCopiesItsName) {
  char name[] = "Subject";
  SEARCH_HEADER* hdr = mail_search_header_create(name);
  name[0] = 'X';
  EXPECT_STREQ(hdr->line, "Subject");
  mail_search_header_release(&hdr);
}

// Letters compare without regard to case, and lengths and list lengths must match. A null text
// equals only a null text, not "". '@' (0x40) and '`' (0x60) differ only in the case bit, yet must
// stay unequal, so only letters are folded.
TEST(Records, StringListEquality) {
  struct Case {
    STRING_LIST* a;
    STRING_LIST* b;
    int equal;
  } cases[] = {
      {nullptr, nullptr, 1},
      {strings({"a", "B"}), strings({"A", "b"}), 1},
      {strings({"a"}), strings({"a", "b"}), 0},
      {strings({"a", "b"}), strings({"a"}), 0},
      {strings({"ab"}), strings({"a"}), 0},
      {strings({nullptr}), strings({nullptr}), 1},
      {strings({nullptr}), strings({""}), 0},
      {strings({"a"}), nullptr, 0},
      {strings({"x@y"}), strings({"x`y"}), 0},
  };
  // Both lists of each case are freed after it is checked.
  for (auto& c : cases) {
    EXPECT_EQ(mail_stringlist_equal(c.a, c.b), c.equal);
    mail_stringlist_release(&c.a);
    mail_stringlist_release(&c.b);
  }
}

// The zero-length second node is copied with null text, although the original holds "From".
TEST(Records, StringListCopyCopiesTextsOfNonZeroLength) {
  STRING_LIST* list = strings({"Subject", "From"});
  list->next->size = 0;  // a node of length 0 keeps its text in the original only
  STRING_LIST* copy = mail_stringlist_copy(list);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->text, "Subject");
  EXPECT_NE(copy->text, list->text);
  EXPECT_EQ(copy->size, 7u);
  ASSERT_NE(copy->next, nullptr);
  EXPECT_EQ(copy->next->size, 0u);
  EXPECT_EQ(copy->next->text, nullptr);
  EXPECT_EQ(copy->next->next, nullptr);
  mail_stringlist_release(&list);
  mail_stringlist_release(&copy);
  EXPECT_EQ(mail_stringlist_copy(nullptr), nullptr);
}

// Every text field is freed and set to null.
TEST(Records, ShortInfoReleaseClearsAllTexts) {
  SHORT_INFO info{};
  info.date = text_copy("d");
  info.personal = text_copy("p");
  info.from = text_copy("f");
  info.size = text_copy("12");
  mail_short_info_release(&info);
  EXPECT_EQ(info.date, nullptr);
  EXPECT_EQ(info.from, nullptr);
  EXPECT_EQ(info.size, nullptr);
}

// The length is the bytes left. Seek positions from the start: after reading 'a', seeking to 2
// leaves one byte, 'c'. Seeking past the end holds at 0 left, and next returns TEXT_SOURCE_END.
TEST(TextSource, ReadsSeeksAndStopsAtTheEnd) {
  const char data[] = "abc";
  TEXT_SOURCE src{};
  mail_text_source_init(&src, data, 3);
  EXPECT_EQ(src.ops, &mail_text_source_ops);
  EXPECT_EQ(os_text_source_length(&src), 3u);
  EXPECT_EQ(src.ops->next(&src), 'a');
  EXPECT_EQ(os_text_source_length(&src), 2u);
  src.ops->seek(&src, 2);
  EXPECT_EQ(src.cursize, 1u);
  EXPECT_EQ(src.ops->next(&src), 'c');
  EXPECT_EQ(src.ops->next(&src), TEXT_SOURCE_END);
  EXPECT_EQ(os_text_source_length(&src), 0u);
  src.ops->seek(&src, 9);  // beyond the end: held at the end
  EXPECT_EQ(src.cursize, 0u);
  EXPECT_EQ(src.ops->next(&src), TEXT_SOURCE_END);
}

// The byte 0xff is returned as 255, not as a negative value.
TEST(TextSource, HighBytesAreNotSignExtended) {
  const char data[] = "\xff";
  TEXT_SOURCE src{};
  mail_text_source_init(&src, data, 1);
  EXPECT_EQ(mail_text_source_next(&src), 0xff);
}

}  // namespace
