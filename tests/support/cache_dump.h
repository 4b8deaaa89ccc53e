// A complete text form of a stream's saved state and of its whole message cache, every byte of
// every text shown, for comparing a stream with the one rebuilt from its checkpoint (also in
// another process).
#pragma once
#include <string>

#include "mailaccess/core/mail.h"

namespace mivo_test {

// The stream fields a checkpoint keeps, then one block per message: the element's fields and
// texts and, on a long cache, the envelope, the body tree with its texts and the short info.
std::string dump_cache(MAIL_STREAM* stream);

}  // namespace mivo_test
