#include "tests/mailsession/outbox_queue_helpers.h"

#include "tests/mailsession/outbox_samples.h"

namespace outbox_samples {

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
    mail_envelope_release(&env);
    mail_body_release(&body);
    if (step != OutboxRead::entry) {
      if (ok) *ok = step == OutboxRead::end;
      if (step == OutboxRead::error) lines.clear();
      return lines;
    }
  }
}

}  // namespace outbox_samples
