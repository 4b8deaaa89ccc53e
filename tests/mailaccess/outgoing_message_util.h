// Building outgoing messages (ENVELOPE and BODY trees) for the SMTP and
// attachment-format tests, owned and released by the test.
#pragma once
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/address.h"

namespace mivo_test {

inline ADDRESS* addresses(const char* text) {
  ADDRESS* list = nullptr;
  if (text) rfc822_parse_address_list(&list, text, "example.org");
  return list;
}

struct OutgoingMessage {
  ENVELOPE* env = mail_envelope_create();
  BODY* body = nullptr;
  OutgoingMessage(const char* to, const char* cc = nullptr, const char* bcc = nullptr) {
    env->return_path = addresses("sender@example.org");
    env->from = addresses("Sender <sender@example.org>");
    env->to = addresses(to);
    env->cc = addresses(cc);
    env->bcc = addresses(bcc);
    env->date = text_copy("Tue, 15 Dec 2026 09:00:00 +0000");
    env->subject = text_copy("Test message");
    env->message_id = text_copy("<test.1@example.org>");
  }
  ~OutgoingMessage() {
    mail_envelope_release(&env);
    mail_body_release(&body);
  }
  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;
};

inline void add_parameter(BODY* body, const char* attribute, const char* value) {
  PARAMETER* p = mail_parameter_create();
  p->attribute = text_copy(attribute);
  p->value = text_copy(value);
  p->next = body->parameter;
  body->parameter = p;
}

// Fills a single-part body: bytes may hold NULs (BINARY).
inline void fill_body(BODY* body, uint16_t type, const char* subtype, uint16_t encoding, const std::string& bytes) {
  body->type = type;
  body->subtype = subtype ? text_copy(subtype) : nullptr;
  body->encoding = encoding;
  body->contents.text = text_copy_n(bytes.data(), bytes.size());
  body->bytes = static_cast<uint32_t>(bytes.size());
}

inline BODY* text_body(const std::string& text, uint16_t encoding = ENC_7BIT) {
  BODY* body = mail_body_create();
  fill_body(body, TYPE_TEXT, "PLAIN", encoding, text);
  return body;
}

// Appends a part to a multipart body → the part's body.
inline BODY* add_part(BODY* multipart, uint16_t type, const char* subtype, uint16_t encoding,
                      const std::string& bytes) {
  multipart->type = TYPE_MULTIPART;
  if (!multipart->subtype) multipart->subtype = text_copy("MIXED");
  PART** tail = &multipart->contents.part;
  while (*tail) tail = &(*tail)->next;
  *tail = mail_part_create();
  if (type != TYPE_MULTIPART) fill_body(&(*tail)->body, type, subtype, encoding, bytes);
  else {
    (*tail)->body.type = TYPE_MULTIPART;
    (*tail)->body.subtype = text_copy(subtype);
  }
  return &(*tail)->body;
}

// A MESSAGE part whose nested message text is text.
inline BODY* add_message_part(BODY* multipart, const std::string& text) {
  BODY* body = add_part(multipart, TYPE_MESSAGE, "RFC822", ENC_7BIT, "");
  os_free(&body->contents.text);
  body->contents.msg.text = text_copy(text.c_str());
  body->bytes = static_cast<uint32_t>(text.size());
  return body;
}

// An output routine that collects everything it is given.
inline int collect_output(void* context, const char* text) {
  static_cast<std::string*>(context)->append(text);
  return 1;
}

}  // namespace mivo_test
