/*
 * Builds the sample messages that the outbox tests queue, and renders envelopes and bodies as
 * canonical text so that a read-back can be compared string for string with what went in. String
 * fields are malloc'd copies, and a part is made by moving a finished body into a new PART.
 * Message owns its envelope and body and releases both when destroyed. describe walks the tree in
 * field order, quoting texts, hex-encoding binary data and, by default, folding body types above 7
 * as the store reads them back.
 */
#include "tests/mailsession/outbox_samples.h"

#include <cstdlib>
#include <cstring>

#include "mailaccess/os/os.h"

namespace outbox_samples {

namespace {

// Copies the terminating NUL too, so the result is a C string of the same length.
char* copy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size() + 1);
  return p;
}

// The new address is put in front of next, so address(a, ..., address(b)) gives the list a then b.
// A null personal stays null.
ADDRESS* address(const char* personal, const char* mailbox, const char* host, ADDRESS* next = nullptr) {
  ADDRESS* a = mail_address_create();
  if (personal) a->personal = copy(personal);
  a->mailbox = copy(mailbox);
  a->host = copy(host);
  a->next = next;
  return a;
}

// Walks to the end of the chain so that parameters keep the order they were added in.
void add_parameter(BODY* body, const char* attribute, const char* value) {
  PARAMETER** tail = &body->parameter;
  while (*tail) tail = &(*tail)->next;
  *tail = mail_parameter_create();
  (*tail)->attribute = copy(attribute);
  (*tail)->value = copy(value);
}

// With null text the body gets no contents and keeps its created sizes. Otherwise bytes is strlen
// and lines is 1, whatever line breaks the text has.
BODY* text_body(const char* subtype, const char* text) {
  BODY* body = mail_body_create();
  body->type = TYPE_TEXT;
  body->subtype = copy(subtype);
  if (text) {
    body->contents.text = copy(text);
    body->bytes = static_cast<uint32_t>(std::strlen(text));
    body->lines = 1;
  }
  return body;
}

// Moves the body's fields into a new part at the end of the list.
void add_part(BODY* multipart, BODY* body, uint32_t offset = 0) {
  // The body's fields are copied by value into the part, which takes over their pointers; the
  // shell is then given to os_free rather than to a body release.
  PART** tail = &multipart->contents.part;
  while (*tail) tail = &(*tail)->next;
  *tail = mail_part_create();
  (*tail)->body = *body;
  (*tail)->offset = offset;
  os_free(&body);
}

ENVELOPE* envelope(const std::string& subject) {
  ENVELOPE* env = mail_envelope_create();
  // Fixed date, addresses and message id, so a description varies only in what a test changes.
  env->date = copy("Tue, 15 Dec 2026 07:30:00 +0000");
  env->subject = copy(subject);
  env->from = address("Ann Example", "ann", "example.org");
  env->reply_to = address("Ann Example", "ann", "example.org");
  env->return_path = address(nullptr, "ann", "example.org");
  env->to = address(nullptr, "bob", "example.net", address("Cy", "cy", "example.com"));
  env->cc = address(nullptr, "dee", "example.net");
  env->message_id = copy("<Mivo2.0.6.1.2.ann@example.org>");
  return env;
}

// Null becomes an unquoted dash, distinct from the "" of an empty string, and quotes and
// backslashes are escaped: a"b gives "a\"b".
std::string quote(const char* s) {
  if (!s) return "-";
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

// Exactly n bytes, NULs included, each as two lowercase hex digits: the bytes 0x89 0x00 give
// <8900>.
std::string quote_bytes(const char* s, uint32_t n) {
  if (!s) return "-";
  std::string out = "<";
  static const char* hex = "0123456789abcdef";
  for (uint32_t i = 0; i < n; ++i) {
    out += hex[static_cast<unsigned char>(s[i]) >> 4];
    out += hex[s[i] & 15];
  }
  return out + ">";
}

// Each of the five fields is quoted, entries are separated by commas, and an empty list gives [].
std::string describe_addresses(const ADDRESS* a) {
  std::string out = "[";
  for (; a; a = a->next)
    out += quote(a->personal) + " " + quote(a->adl) + " " + quote(a->mailbox) + " " + quote(a->host) + " " +
           quote(a->error) + (a->next ? ", " : "");
  return out + "]";
}

}  // namespace

// Swapping hands the old contents to other, whose destructor releases them.
Message& Message::operator=(Message&& other) noexcept {
  std::swap(env, other.env);
  std::swap(body, other.body);
  return *this;
}

Message::~Message() {
  mail_envelope_release(&env);
  mail_body_release(&body);
}

BODY* binary_body(uint16_t type, const char* subtype, const std::string& bytes) {
  BODY* body = mail_body_create();
  body->type = type;
  body->encoding = ENC_BASE64;
  body->subtype = copy(subtype);
  body->contents.text = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(body->contents.text, bytes.data(), bytes.size());
  body->contents.text[bytes.size()] = '\0';
  body->bytes = static_cast<uint32_t>(bytes.size());
  // Four thirds of the raw size in integer arithmetic: 6 bytes give 8 and 16 bytes give 21.
  body->stored_size = static_cast<uint32_t>(bytes.size() * 4 / 3);
  return body;
}

Message plain_message(const std::string& subject, const std::string& text) {
  Message m;
  m.env = envelope(subject);
  m.body = text_body("PLAIN", text.c_str());
  return m;
}

Message rich_message(const std::string& subject) {
  Message m;
  m.env = envelope(subject);
  m.env->in_reply_to = copy("<earlier@example.net>");
  BODY* body = m.body = mail_body_create();
  body->type = TYPE_MULTIPART;
  body->subtype = copy("MIXED");
  add_parameter(body, "BOUNDARY", "lentolino-mp-7");
  BODY* first = text_body("PLAIN", "Hello,\r\nsee the picture.\r\n");
  add_parameter(first, "CHARSET", "iso-8859-1");
  first->encoding = ENC_QUOTED_PRINTABLE;
  // The part offsets 10 to 50 are printed by describe, so a read-back must keep them.
  add_part(body, first, 10);
  add_part(body, text_body("PLAIN", nullptr), 20);
  BODY* image = binary_body(TYPE_IMAGE, "PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  image->id = copy("<img1@example.org>");
  image->description = copy("a picture");
  add_part(body, image, 30);
  BODY* alternative = mail_body_create();
  alternative->type = TYPE_MULTIPART;
  alternative->subtype = copy("ALTERNATIVE");
  add_parameter(alternative, "BOUNDARY", "lentolino-mp-8");
  add_parameter(alternative, "X-NOTE", "");
  add_part(alternative, text_body("PLAIN", "plain"));
  add_part(alternative, text_body("HTML", "<p>html</p>"));
  add_part(body, alternative, 40);
  BODY* message = mail_body_create();
  message->type = TYPE_MESSAGE;
  message->subtype = copy("RFC822");
  message->contents.msg.text = copy("Subject: inner\r\n\r\ninner text\r\n");
  // The length of the nested text: 14+2 for the subject line, 2 for the blank line, and 10+2 for
  // the body line make 30.
  message->bytes = 30;
  add_part(body, message, 50);
  return m;
}

Message random_message(std::mt19937& rng, int serial) {
  // pick(n) lies in 0..n-1. text_of(max) gives a string shorter than max made of printable ASCII
  // from space (32) to tilde (126).
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  auto text_of = [&](int max) {
    std::string s(pick(max), ' ');
    for (char& c : s) c = static_cast<char>(' ' + pick(95));
    return s;
  };
  Message m;
  m.env = envelope("Message " + std::to_string(serial) + " " + text_of(20));
  // Each of these three envelope changes happens with a chance of one in three.
  if (pick(3) == 0) os_free(&m.env->date);
  if (pick(3) == 0) mail_address_release(&m.env->cc);
  if (pick(3) == 0) m.env->bcc = address(nullptr, "hidden", "example.org");
  // Shape 0 is one text part (a quarter of these may run up to 1999 characters) and shape 1 is no
  // body. Shapes 2 and 3 give a multipart with a text part and up to two binary parts of up to
  // 2999 random bytes, whose types 3 to 12 can exceed 7.
  int shape = pick(4);
  if (shape == 0) {
    m.body = text_body("PLAIN", text_of(pick(4) == 0 ? 2000 : 80).c_str());
  } else if (shape == 1) {
    m.body = nullptr;
  } else {
    m.body = mail_body_create();
    m.body->type = TYPE_MULTIPART;
    m.body->subtype = copy("MIXED");
    add_parameter(m.body, "BOUNDARY", ("b" + std::to_string(serial)).c_str());
    add_part(m.body, text_body("PLAIN", text_of(200).c_str()));
    for (int i = pick(3); i > 0; --i) {
      std::string bytes(pick(3000), '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      add_part(m.body, binary_body(static_cast<uint16_t>(3 + pick(10)), "OCTET-STREAM", bytes));
    }
  }
  return m;
}

std::string describe(const ENVELOPE* env) {
  if (!env) return "no envelope";
  return "remail " + quote(env->remail) + "\nreturn-path " + describe_addresses(env->return_path) + "\ndate " +
         quote(env->date) + "\nfrom " + describe_addresses(env->from) + "\nsender " +
         describe_addresses(env->sender) + "\nreply-to " + describe_addresses(env->reply_to) + "\nsubject " +
         quote(env->subject) + "\nto " + describe_addresses(env->to) + "\ncc " + describe_addresses(env->cc) +
         "\nbcc " + describe_addresses(env->bcc) + "\nin-reply-to " + quote(env->in_reply_to) + "\nmessage-id " +
         quote(env->message_id) + "\nnewsgroups " + quote(env->newsgroups) + "\n";
}

std::string describe(const BODY* body, bool as_stored) {
  if (!body) return "no body";
  // When as_stored, a type above 7 prints as 7, so a type 12 that was queued equals its read-back.
  // The folded type then chooses which contents are printed.
  int type = body->type > 7 && as_stored ? 7 : body->type;
  std::string out = "(type " + std::to_string(type) + " encoding " + std::to_string(body->encoding) + " " +
                    quote(body->subtype) + " params [";
  for (const PARAMETER* p = body->parameter; p; p = p->next) out += quote(p->attribute) + "=" + quote(p->value) + " ";
  out += "] id " + quote(body->id) + " description " + quote(body->description) + " sizes " +
         std::to_string(body->lines) + "/" + std::to_string(body->bytes) + "/" + std::to_string(body->stored_size);
  if (type == TYPE_TEXT) out += " text " + quote(body->contents.text);
  else if (type == TYPE_MESSAGE) out += " message " + quote(body->contents.msg.text);
  else if (type == TYPE_MULTIPART) {
    out += " parts {";
    for (const PART* p = body->contents.part; p; p = p->next)
      out += "@" + std::to_string(p->offset) + " " + describe(&p->body, as_stored) + " ";
    out += "}";
  } else if (type <= 7) {
    out += " data " + quote_bytes(body->contents.text, body->bytes);
  }
  return out + ")";
}

}  // namespace outbox_samples
