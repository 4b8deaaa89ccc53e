// The prototype stream used where a name fits no driver: the Berkeley-format
// driver's, the library's default.
#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/berkeley_driver.h"

namespace {

MAIL_STREAM prototype_of(MAIL_DRIVER* driver) {
  MAIL_STREAM stream{};
  stream.driver = driver;
  return stream;
}

MAIL_STREAM default_prototype = prototype_of(&berkeley_driver);

}  // namespace

MAIL_STREAM* os_default_prototype() {
  return &default_prototype;
}
