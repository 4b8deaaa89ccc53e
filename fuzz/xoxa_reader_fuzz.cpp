// Fuzz target: the X-Oxa reader on arbitrary stored messages, in both modes.
// Keeping the stored message must give the same conversion as replacing it
// (up to the random boundary) and leave the stored text as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mailaccess/attachfmt/oxa_read.h"

namespace {

// The text with its multipart boundary, when it has one, written "B".
std::string without_boundary(std::string text) {
  std::size_t at = text.find("\tboundary=");
  if (at == std::string::npos) return text;
  at += 10;
  std::string boundary = text.substr(at, text.find('\n', at) - at);
  for (std::size_t p = text.find(boundary); p != std::string::npos; p = text.find(boundary, p + 1))
    text.replace(p, boundary.size(), "B");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string replaced;
  int converted = oxa_convert_text(text, &replaced);

  auto kept = std::make_unique<OXA_RECORD>();
  kept->text = text;
  std::size_t length = size;
  if (oxa_scan_header(&kept, &length, 0) != converted) std::abort();
  if (converted) {
    const std::string& conversion = kept->replacement ? kept->replacement->text : kept->text;
    if (without_boundary(conversion) != without_boundary(replaced)) std::abort();
    if (kept->replacement && kept->text != text) std::abort();
  }
  return 0;
}
