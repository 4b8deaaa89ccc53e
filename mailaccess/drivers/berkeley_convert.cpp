// The default of the attachment-format seam: every message stays as it is.
#include "mailaccess/drivers/berkeley_convert.h"

namespace {

berkeley_convert_t installed = nullptr;

}  // namespace

int berkeley_convert_message(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime) {
  return installed ? installed(stream, message, mime) : 0;
}

berkeley_convert_t berkeley_set_converter(berkeley_convert_t converter) {
  berkeley_convert_t previous = installed;
  installed = converter;
  return previous;
}
