// printf in the C locale: Qt sets the user's locale for the whole process, and
// with it printf's decimal separator.
#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "mailaccess/os/os.h"

namespace {

locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

std::string os_vformat_c(const char* format, va_list args) {
  const locale_t c = c_locale();
  const locale_t before = c ? uselocale(c) : static_cast<locale_t>(nullptr);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  if (c) uselocale(before);
  return text;
}

std::string os_format_c(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = os_vformat_c(format, args);
  va_end(args);
  return text;
}
