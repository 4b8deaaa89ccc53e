// Streams with caches for the checkpoint file tests: a long cache that uses every kind of item
// the file holds, and a small short cache.
#pragma once
#include <cstddef>
#include <string>

#include "mailaccess/core/driver.h"

namespace mivo_test {

// Every byte value 0 to 255, CR and LF among them, and a CR LF pair at the end.
inline std::string every_byte() {
  std::string s;
  for (int c = 0; c < 256; ++c) s.push_back(char(c));
  return s + "\r\n";
}

// Sizes about the restore's read buffer of 256 KB, for items that lie across it.
struct ReadBufferSize {
  const char* name;
  size_t size;
};
inline constexpr ReadBufferSize READ_BUFFER_SIZES[] = {
    {"a byte", 1},           {"a line", 1023},           {"just under", 256 * 1024 - 1},
    {"the buffer", 256 * 1024}, {"just over", 256 * 1024 + 1}, {"over twice", 600 * 1024}};

// Replaces a cached text.
inline void set_text(char** field, uint32_t* size, const std::string& text) {
  os_free(field);
  *field = text_copy_n(text.data(), text.size());
  if (size) *size = uint32_t(text.size());
}

inline ADDRESS* sample_address(const char* personal, const char* adl, const char* mailbox, const char* host,
                               const char* error = nullptr) {
  ADDRESS* a = mail_address_create();
  a->personal = personal ? text_copy(personal) : nullptr;
  a->adl = adl ? text_copy(adl) : nullptr;
  a->mailbox = mailbox ? text_copy(mailbox) : nullptr;
  a->host = host ? text_copy(host) : nullptr;
  a->error = error ? text_copy(error) : nullptr;
  return a;
}

inline BODY* leaf(uint16_t type, const char* subtype, const char* contents) {
  BODY* b = mail_body_create();
  b->type = type;
  b->encoding = ENC_8BIT;
  b->subtype = text_copy(subtype);
  if (contents) {
    b->contents.text = text_copy(contents);
    b->bytes = uint32_t(std::string(contents).size());
  }
  b->lines = 1;
  b->stored_size = b->bytes + 2;
  return b;
}

// Moves a body into a new part.
inline PART* part_of(BODY* body, uint32_t offset) {
  PART* p = mail_part_create();
  p->body = *body;
  os_free(&body);
  p->offset = offset;
  return p;
}

// Message 1: a full envelope and a multipart body with a multipart part, a message part whose
// nested message is multipart, and a part whose text is shorter than its size. Message 2 is an
// element that holds nothing. Message 3: texts with every byte value and no body.
inline MAIL_STREAM* rich_long_stream() {
  MAIL_STREAM* s = mail_blank_stream(nullptr);
  s->driver = nullptr;
  s->mailbox = text_copy("{127.0.0.1:143}INBOX");
  stream_set_flag(s, STREAM_PERM_SEEN, true);
  stream_set_flag(s, STREAM_PERM_FLAGGED, true);
  stream_set_flag(s, STREAM_KEYWORDS, true);
  stream_set_flag(s, STREAM_ANONYMOUS, true);
  s->perm_user_flags = 0x3fffffff;
  s->tag_counter = 42;
  s->nmsgs = 3;
  s->recent = 1;
  s->checkpoint_nmsgs = 3;
  s->uid_validity = 1700000000;
  s->uid_last = 4000000000u;
  s->checkpoint_imap4 = 1;
  s->checksum_sum = 65534;
  s->checksum_size = 123456;
  s->checksum_type = text_copy("");
  s->extension_active = 1;
  s->mime = 1;
  s->saved_uid_set = text_copy("7,9,4000000000");
  // Thirty user flags, as a FLAGS reply gives them: names inside the flag text.
  std::string flags = "\\Seen \\Flagged";
  for (int i = 0; i < NUSERFLAGS; ++i) flags += " $f" + std::to_string(i);
  s->flag_string = static_cast<char*>(os_alloc(flags.size() + 1));
  memcpy(s->flag_string, flags.c_str(), flags.size() + 1);
  char* p = s->flag_string + std::string("\\Seen \\Flagged ").size();
  for (int i = 0; i < NUSERFLAGS; ++i) {
    s->user_flags[i] = p;
    p = strchr(p, ' ');
    if (p) *p++ = '\0';
  }

  LONG_CACHE_ELEMENT* one = mail_lelt(s, 1);
  CACHE_ELEMENT* e = &one->elt;
  e->uid = 7;
  for (ELT_FIELD f : {ELT_SEEN, ELT_FLAGGED, ELT_ANSWERED, ELT_DRAFT, ELT_VALID, ELT_ZONE_WEST}) elt_set(e, f, 1);
  elt_set(e, ELT_HOURS, 23);
  elt_set(e, ELT_MINUTES, 59);
  elt_set(e, ELT_SECONDS, 58);
  elt_set(e, ELT_ZONE_HOURS, 11);
  elt_set(e, ELT_ZONE_MINUTES, 30);
  elt_set(e, ELT_DAY, 31);
  elt_set(e, ELT_MONTH, 12);
  elt_set(e, ELT_YEAR, 127);
  elt_set(e, ELT_SEARCHED, 1);
  e->user_flags = 0x20000001;
  e->rfc822_size = 5000;
  set_text(&e->header, &e->header_size, "Subject: caf\xc3\xa9\r\nFrom: a@b\r\n\r\n");
  set_text(&e->body_text, &e->body_size, "line\r\n\xff\xfe\r\n");
  set_text(&e->filtered_header, &e->filtered_size, "Subject: caf\xc3\xa9\r\n\r\n");
  ENVELOPE* env = one->env = mail_envelope_create();
  env->date = text_copy("Mon, 1 Jan 2024 10:00:00 +0000");
  env->subject = text_copy("");
  env->from = sample_address("J\xc3\xb6 \"Q\"", nullptr, "jo", "example.org");
  env->sender = sample_address(nullptr, "@relay.example,@hop.example", "jo", "example.org");
  env->to = sample_address("group", nullptr, "friends", nullptr);
  env->to->next = sample_address(nullptr, nullptr, "bad", "host", "refused: no such user");
  env->to->next->next = sample_address(nullptr, nullptr, nullptr, nullptr);
  env->message_id = text_copy("<one@example.org>");
  env->newsgroups = text_copy("comp.mail\nwith a line end");

  BODY* top = one->body = mail_body_create();
  top->type = TYPE_MULTIPART;
  top->subtype = text_copy("MIXED");
  top->parameter = mail_parameter_create();
  top->parameter->attribute = text_copy("BOUNDARY");
  top->parameter->value = text_copy("outer");
  top->parameter->next = mail_parameter_create();
  top->parameter->next->attribute = text_copy("X-EMPTY");
  top->parameter->next->value = text_copy("");
  BODY* alt = mail_body_create();
  alt->type = TYPE_MULTIPART;
  alt->subtype = text_copy("ALTERNATIVE");
  PART* a1 = part_of(leaf(TYPE_TEXT, "PLAIN", "plain \xe9t\xe9\r\nsecond\rline"), 10);
  PART* a2 = part_of(leaf(TYPE_TEXT, "HTML", nullptr), 20);
  a1->next = a2;
  alt->contents.part = a1;
  PART* p1 = part_of(alt, 100);
  BODY* msg = mail_body_create();
  msg->type = TYPE_MESSAGE;
  msg->subtype = text_copy("RFC822");
  msg->id = text_copy("<part@x>");
  msg->description = text_copy("forwarded");
  msg->lines = 9;
  msg->bytes = 70;
  msg->stored_size = 71;
  BODY_MESSAGE& m = msg->contents.msg;
  m.env = mail_envelope_create();
  m.env->subject = text_copy("inner");
  m.env->from = sample_address(nullptr, nullptr, "inner", "example.com");
  m.text = text_copy("Subject: inner\r\n\r\n--in\r\n\r\nx\r\n--in--\r\n");
  m.header = m.text;
  m.header_size = 18;
  m.offset = 5;
  BODY* inner = m.body = mail_body_create();
  inner->type = TYPE_MULTIPART;
  inner->subtype = text_copy("MIXED");
  inner->contents.part = part_of(leaf(TYPE_APPLICATION, "OCTET-STREAM", "x"), 3);
  PART* p2 = part_of(msg, 200);
  // The structure claims more bytes than the text received.
  BODY* cut = leaf(TYPE_IMAGE, "PNG", "short");
  cut->bytes = 900;
  cut->encoding = ENC_BASE64;
  PART* p3 = part_of(cut, 300);
  p1->next = p2;
  p2->next = p3;
  top->contents.part = p1;
  one->short_info.date = text_copy("01-Jan-2024");
  one->short_info.personal = text_copy("J\xc3\xb6");
  one->short_info.mailbox = text_copy("jo");
  one->short_info.host = text_copy("example.org");
  one->short_info.subject = text_copy("");
  one->short_info.body_type = text_copy("MULTIPART/MIXED");
  one->short_info.size = text_copy("5K");
  one->short_info.from = text_copy("\"J\xc3\xb6\" <jo@example.org>");

  mail_lelt(s, 2);  // holds nothing

  LONG_CACHE_ELEMENT* three = mail_lelt(s, 3);
  three->elt.uid = 4000000000u;
  elt_set(&three->elt, ELT_DELETED, 1);
  elt_set(&three->elt, ELT_RECENT, 1);
  set_text(&three->elt.header, &three->elt.header_size, every_byte());
  set_text(&three->elt.body_text, &three->elt.body_size, every_byte() + every_byte());
  three->env = mail_envelope_create();
  three->short_info.subject = text_copy("\x01\x7f\xff");
  return s;
}

}  // namespace mivo_test
