// The prototype stream used where a mailbox name fits no driver.
#include "mailaccess/core/mail.h"

namespace {

// Its driver word is filled in by the Berkeley-format driver's table.
MAIL_STREAM default_prototype{};

}  // namespace

MAIL_STREAM* os_default_prototype() {
  return &default_prototype;
}
