// Date and sequence texts come from servers and files: any bytes must parse without a fault, a
// parsed date must stay inside its fields and read back from the internal form, and a parsed
// sequence must stay inside its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailaccess/core/dates.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as the library sees it

  CACHE_ELEMENT elt{};
  if (mail_read_date(&elt, text.c_str())) {
    if (elt_get(&elt, ELT_SEEN) || elt_get(&elt, ELT_DELETED) || elt_get(&elt, ELT_FLAGGED) ||
        elt_get(&elt, ELT_ANSWERED) || elt.state_date & 0xFFu)
      std::abort();  // a date spilled into the flag or state bits
    char buffer[MAIL_INTERNAL_DATE_SIZE];
    CACHE_ELEMENT again{};
    if (!mail_read_date(&again, mail_format_internal_date(buffer, &elt)) || again.time_flags != elt.time_flags ||
        again.state_date != elt.state_date)
      std::abort();
    char ctime_buffer[MAIL_CTIME_DATE_SIZE];
    mail_format_ctime_date(ctime_buffer, &elt);
  }

  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [](uint32_t& value) {
    value = 50;
    return true;
  };
  if (mail_read_sequence(text.c_str(), 50, star, mail_msgno_sequence_texts, items))
    for (const SEQUENCE_ITEM& item : items)
      if (item.low() == 0 || item.high() > 50) std::abort();
  return 0;
}
