// The mailbox reader on any bytes: splitting into messages, cutting status
// lines, sizes, checksums, writing the messages back and reading that again
// must never fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/offline/local_checksum.h"

namespace {

// Walks the text message by message, starting at a "From " line at the very start or just after a
// newline, rebuilds each message's record and appends its bytes to out; returns the count, 0 when
// no such line exists.
std::size_t split_and_write(const std::string& data, std::string& out) {
  std::size_t count = 0;
  std::size_t at = data.find("From ");
  // A "From " found past the start counts only after a newline, so the search is redone for
  // "\nFrom ".
  if (at != 0 && at != std::string::npos) at = data.find("\nFrom ");
  if (at == std::string::npos) return 0;
  if (data[at] == '\n') ++at;
  while (at < data.size()) {
    int32_t length = -1;
    bool wrong = false;
    std::size_t end = berkeley_scan_header(data.data(), data.size(), at, &length, &wrong);
    // Each scan must move forward and stay inside the text; otherwise the loop would spin or
    // overrun, so abort to report it.
    if (end <= at || end > data.size()) std::abort();
    BERKELEY_HEADER_FACTS facts;
    auto record = berkeley_message_build(data.data() + at, end - at, &facts);
    CACHE_ELEMENT elt{};
    elt.uid = uint32_t(count + 1);
    berkeley_status_letters(&elt, facts.status_values.data(), facts.status_values.size());
    berkeley_status_lines(record->status_lines, &elt);
    berkeley_rfc822_size(*record);
    checksum_message_state(record.get(), false);
    checksum_message_state(record.get(), true);
    berkeley_message_bytes(out, *record);
    ++count;
    at = end;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string written;
  split_and_write(text, written);
  std::string again;
  // Reading the written bytes again checks that the writer's own output parses.
  split_and_write(written, again);
  // The input size's parity sets the third argument, so inputs exercise both values.
  berkeley_append_text(text.data(), text.size(), size % 2 == 0);
  berkeley_append_text(text.data(), text.size(), size % 2 == 0, true);
  return 0;
}
