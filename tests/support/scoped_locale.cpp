/*
 * Saves the whole LC_ALL locale name, switches to the requested locale, and restores the saved
 * name on destruction.
 */
#include "tests/support/scoped_locale.h"

#include <clocale>

namespace mivo_test {

ScopedLocale::ScopedLocale(const char* name) {
  const char* current = std::setlocale(LC_ALL, nullptr);
  saved_ = current ? current : "C";
  active_ = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

}  // namespace mivo_test
