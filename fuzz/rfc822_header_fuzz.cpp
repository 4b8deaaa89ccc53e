// Header and address-list parser: any bytes must parse without a fault, and what
// was parsed must write back as header lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ENVELOPE* env = nullptr;
  rfc822_parse_message(&env, nullptr, text.data(), static_cast<uint32_t>(text.size()), nullptr, "fuzz.host");
  std::string out;
  rfc822_write_header(out, env, nullptr, true);
  mail_envelope_release(&env);

  ADDRESS* list = nullptr;
  rfc822_parse_address_list(&list, text.c_str(), "fuzz.host");
  out.clear();
  rfc822_format_address_list(out, list);
  ADDRESS* again = nullptr;
  rfc822_parse_address_list(&again, out.c_str(), nullptr);
  mail_address_release(&again);
  mail_address_release(&list);
  return 0;
}
