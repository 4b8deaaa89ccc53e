// Messages to queue in the outbox tests, and a canonical text of a record tree for comparing what
// comes back with what went in.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "mailaccess/core/mail.h"

namespace outbox_samples {

// A message with an envelope (bcc left empty) and a text body.
struct Message {
  ENVELOPE* env = nullptr;
  BODY* body = nullptr;
  Message() = default;
  Message(Message&& other) noexcept : env(other.env), body(other.body) { other.env = nullptr, other.body = nullptr; }
  Message& operator=(Message&& other) noexcept;
  ~Message();
};

Message plain_message(const std::string& subject, const std::string& text);
// MULTIPART/MIXED: a text part, a text part without contents, an image with NUL bytes, a nested
// MULTIPART/ALTERNATIVE with parameters, and a forwarded MESSAGE part.
Message rich_message(const std::string& subject);
// A message drawn from rng: sizes, parts and empty fields vary.
Message random_message(std::mt19937& rng, int serial);

BODY* binary_body(uint16_t type, const char* subtype, const std::string& bytes);

// Every field of the tree, in order, with its texts escaped; bodies as they are stored (a type
// above 7 reads back as 7, a MESSAGE part keeps only its nested text).
std::string describe(const ENVELOPE* env);
std::string describe(const BODY* body, bool as_stored = true);

}  // namespace outbox_samples
