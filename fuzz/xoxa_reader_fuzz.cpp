// Fuzz target: the X-Oxa reader on arbitrary stored messages.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailaccess/attachfmt/oxa_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string mime;
  oxa_convert_text(text, &mime);
  return 0;
}
