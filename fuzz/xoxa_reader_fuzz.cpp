// Fuzz target: the X-Oxa reader on arbitrary stored messages, in both modes.
// Keeping the stored message must give the same conversion as replacing it
// (up to the random boundary) and leave the stored text as it was.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mailaccess/attachfmt/oxa_read.h"

namespace {

// The text with every boundary of the converter's form written "B". The
// random part differs between two conversions; the stored message may hold
// boundaries of its own, even of the same form, and those change alike in both.
std::string without_boundary(std::string text) {
  static const std::string prefix = "58-vey-KD+21-vey-tromal+QP+";
  auto hex_run = [&](std::size_t at, std::size_t count, bool hex) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (!(std::isdigit(c) || (hex && std::isxdigit(c)))) return false;
    }
    return true;
  };
  for (std::size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1)) {
    std::size_t end = p + prefix.size();
    if (!hex_run(end, 4, false)) continue;
    end += 4;
    if (end < text.size() && text[end] == '+' && hex_run(end + 1, 8, true)) end += 9;
    text.replace(p, end - p, "B");
  }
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
