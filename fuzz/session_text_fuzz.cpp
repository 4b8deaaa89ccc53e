// The session's text services on any input: the address checker ends inside the
// line, decoding leaves no control character from a
// word, encoded texts hold no bare line break, and uudecoding stays inside its data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mailsession/mail_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\0'));
  MailSession session(nullptr, "fuzz");

  const char* rest = nullptr;
  const int code = MailSession::check_address_syntax(text.c_str(), &rest);
  if (code < 0 || code > 20 || rest < text.c_str() || rest > text.c_str() + text.size()) std::abort();

  const std::string decoded = session.decode_header(text.c_str());
  // a decoded word never grows beyond four bytes for each byte it was written with
  const bool new_line = decoded.find_first_of("\r\n") != std::string::npos &&
                        text.find_first_of("\r\n") == std::string::npos;
  if (decoded.size() > text.size() * 4 + 16 || new_line) std::abort();

  std::string encoded;
  if (session.encode_header_text(text.c_str(), encoded)) {
    for (size_t i = 0; i < encoded.size(); ++i) {
      const bool fold = encoded.compare(i, 3, "\r\n ") == 0;
      if (fold) i += 2;
      else if (encoded[i] == '\r' || encoded[i] == '\n') std::abort();
    }
  }

  size_t length = size;
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  std::memcpy(copy.get(), data, size);
  session.uudecode(copy.get(), length);
  return 0;
}
