/*
 * Turns a queue back into comparable text and reads or writes little-endian 32-bit fields in a
 * copy of a file's bytes. queue_contents rewinds, then calls next_entry until it reports something
 * other than an entry, and formats each entry with message_line, which joins the envelope and body
 * descriptions with the three flags.
 */
#include "tests/mailsession/outbox_queue_helpers.h"

#include "tests/mailsession/outbox_samples.h"

namespace outbox_samples {

int32_t word_at(const std::string& bytes, size_t at) {
  uint32_t u = 0;
  // Byte i fills bits 8i to 8i+7, so the bytes 01 02 00 00 read as 0x0201, which is 513; bytes.at
  // throws when the field runs past the end.
  for (int i = 0; i < 4; ++i) u |= uint32_t(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  return static_cast<int32_t>(u);
}

void set_word(std::string& bytes, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

std::string message_line(const ENVELOPE* env, const BODY* body, int32_t log, int32_t attach, int32_t receipt) {
  return describe(env) + describe(body) + " flags " + std::to_string(log) + std::to_string(attach) +
         std::to_string(receipt);
}

std::vector<std::string> queue_contents(RWMailFileManager& queue, bool* ok) {
  std::vector<std::string> lines;
  queue.rewind();
  for (;;) {
    ENVELOPE* env;
    BODY* body;
    int32_t log, attach, receipt;
    OutboxRead step = queue.next_entry(&env, &body, &log, &attach, &receipt);
    if (step == OutboxRead::entry) lines.push_back(message_line(env, body, log, attach, receipt));
    // Released on every step, the final non-entry step included.
    mail_envelope_release(&env);
    mail_body_release(&body);
    if (step != OutboxRead::entry) {
      // ok is true only when the walk stops at the end. An error also empties the lines, so a
      // half-read queue can never equal a model.
      if (ok) *ok = step == OutboxRead::end;
      if (step == OutboxRead::error) lines.clear();
      return lines;
    }
  }
}

}  // namespace outbox_samples
