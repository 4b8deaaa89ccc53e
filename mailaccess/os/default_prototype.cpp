// The prototype stream used where a name fits no driver. Its driver is the
// library's default format of local mailboxes, set by that driver itself when
// it is linked in (this layer knows no driver); null until then.
#include "mailaccess/core/mail.h"

namespace {

// Zero-initialised before any dynamic initialisation, so a driver may set it from its own.
MAIL_STREAM default_prototype{};

}  // namespace

MAIL_STREAM* os_default_prototype() {
  return &default_prototype;
}

void os_set_default_format(MAIL_DRIVER* driver) {
  if (!default_prototype.driver) default_prototype.driver = driver;
}
