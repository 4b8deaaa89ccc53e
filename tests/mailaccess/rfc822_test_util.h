// Helpers for the message parser and writer tests: owners that release what the
// library built, and parsing a whole message text.
#pragma once
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/header.h"

namespace mivo_test {

struct AddressOwner {
  ADDRESS* list = nullptr;
  ~AddressOwner() { mail_address_release(&list); }
};

// A parsed message: its envelope and body, released at the end of the test.
struct ParsedMessage {
  ENVELOPE* env = nullptr;
  BODY* body = nullptr;
  std::string text;
  ~ParsedMessage() {
    mail_envelope_release(&env);
    mail_body_release(&body);
  }
};

// Splits text at its first empty line (LF or CR LF) and parses header and body.
inline void parse_whole_message(ParsedMessage& m, const std::string& text, const char* host = "default.host") {
  m.text = text;
  std::size_t end = m.text.find("\r\n\r\n");
  std::size_t cut = end == std::string::npos ? std::string::npos : end + 4;
  std::size_t lf = m.text.find("\n\n");
  if (lf != std::string::npos && (cut == std::string::npos || lf + 2 < cut)) cut = lf + 2;
  if (cut == std::string::npos) cut = m.text.size();
  TEXT_SOURCE source;
  mail_text_source_init(&source, m.text.data() + cut, static_cast<uint32_t>(m.text.size() - cut));
  rfc822_parse_message(&m.env, &m.body, m.text.data(), static_cast<uint32_t>(cut), &source, host);
}

}  // namespace mivo_test
