// MIME structure parser: any message must parse without a fault; the body built
// must write back, and the transfer decoders must take any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/mime.h"

namespace {

int discard(void*, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t cut = text.find("\r\n\r\n");
  cut = cut == std::string::npos ? text.size() : cut + 4;
  TEXT_SOURCE source;
  mail_text_source_init(&source, text.data() + cut, static_cast<uint32_t>(text.size() - cut));
  ENVELOPE* env = nullptr;
  BODY* body = nullptr;
  rfc822_parse_message(&env, &body, text.data(), static_cast<uint32_t>(cut), &source, "fuzz.host");
  std::string work;
  rfc822_write_message(work, env, body, discard, nullptr, false);
  mail_envelope_release(&env);
  mail_body_release(&body);

  std::string out;
  rfc822_base64_decode_string(text, out);
  rfc822_qprint_decode_string(text, out);
  rfc822_qprint_decode_string(rfc822_qprint_encode_string(text), out);
  return 0;
}
