// Reading a whole outbox queue back as text, for comparing queues in the tests.
#pragma once

#include <string>
#include <vector>

#include "mailsession/outbox_file.h"

namespace outbox_samples {

// One line per queued message: its envelope, body and the three flags. Empty with *ok false when
// the walk ends in an error.
std::vector<std::string> queue_contents(RWMailFileManager& queue, bool* ok = nullptr);
std::string message_line(const ENVELOPE* env, const BODY* body, int32_t log, int32_t attach, int32_t receipt);

}  // namespace outbox_samples
