// Mailbox names in modified UTF-7 on any input, as a server or a settings file
// may give them: a name that decodes encodes back to exactly its bytes, an
// encoded name is printable ASCII and decodes back to the name, and the stored
// form of a whole mailbox name gives the name again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailaccess/core/stored_mailbox_name.h"
#include "mailaccess/os/modified_utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::string name, wire;
  if (mutf7_decode(bytes, &name)) {
    if (!mutf7_encode(name, &wire) || wire != bytes) std::abort();
  }

  std::string encoded, back;
  if (mutf7_encode(bytes, &encoded)) {
    for (char c : encoded)
      if (c < 0x20 || c > 0x7e) std::abort();
    if (!mutf7_decode(encoded, &back) || back != bytes) std::abort();
  }

  const std::string server = "{host}" + bytes.substr(0, bytes.find('\0'));
  std::string stored;
  if (mail_stored_mailbox_name(server, &stored) && mail_mailbox_name_of_stored(stored) != server) std::abort();
  return 0;
}
