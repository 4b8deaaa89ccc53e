// Runs part of a test under another locale of the C library, as the program
// runs once Qt has called setlocale(LC_ALL, ""), and puts the old one back.
#pragma once
#include <string>

namespace mivo_test {

// The non-English locale the tests write under: German day and month names,
// a decimal comma. scripts/setup.sh makes it on a fresh machine.
inline constexpr const char* kGermanLocale = "de_DE.UTF-8";

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the locale is not installed; the locale is then unchanged.
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace mivo_test

// Switches the rest of the scope to the German locale; a machine without it
// fails the test loudly instead of letting it pass under English names.
#define MIVO_UNDER_GERMAN_LOCALE(var)                        \
  ::mivo_test::ScopedLocale var(::mivo_test::kGermanLocale); \
  ASSERT_TRUE(var.active()) << ::mivo_test::kGermanLocale    \
                            << " is missing: run scripts/setup.sh, which makes it"
