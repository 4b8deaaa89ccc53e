// Reading a whole outbox queue back as text, for comparing queues in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mailsession/outbox_file.h"

namespace outbox_samples {

// One line per queued message: its envelope, body and the three flags. Empty with *ok false when
// the walk ends in an error.
std::vector<std::string> queue_contents(RWMailFileManager& queue, bool* ok = nullptr);
// A little-endian 32-bit field of a file's bytes.
int32_t word_at(const std::string& bytes, size_t at);
void set_word(std::string& bytes, size_t at, int32_t value);

std::string message_line(const ENVELOPE* env, const BODY* body, int32_t log, int32_t attach, int32_t receipt);

}  // namespace outbox_samples
