// Preparing a body for a 7-bit or an 8-bit (8BITMIME) transport.
#include <cstring>
#include <string_view>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/mime.h"

namespace {

void reencode(BODY* body, uint16_t encoding) {
  char* old = body->contents.text;
  uint32_t size = body->bytes ? body->bytes : (old ? static_cast<uint32_t>(std::strlen(old)) : 0);
  uint32_t length = 0;
  body->contents.text = encoding == ENC_BASE64 ? rfc822_binary(old ? old : "", size, &length)
                                               : rfc822_qprint_encode(old ? old : "", size, &length);
  body->encoding = encoding;
  body->bytes = length;
  os_free(&old);
}

void prepare(BODY* body, bool seven_bit) {
  switch (body->type) {
    case TYPE_MULTIPART:
      for (PART* part = body->contents.part; part; part = part->next) prepare(&part->body, seven_bit);
      break;
    case TYPE_MESSAGE:
      // an included message is sent as it is, with a warning when the transport may not carry it
      if (seven_bit && body->encoding == ENC_8BIT) {
        mm_report("8-bit included message in 7-bit message body", MM_WARNING);
      } else if (body->encoding == ENC_BINARY) {
        mm_report(seven_bit ? "Binary included message in 7-bit message body"
                            : "Binary included message in 8-bit message body",
                  MM_WARNING);
      } else if (body->encoding > ENC_BINARY) {
        mm_report(seven_bit ? "Invalid rfc822_encode_body_7bit message encoding"
                            : "Invalid rfc822_encode_body_8bitmime message encoding",
                  MM_WARNING);
      }
      break;
    default:
      if (seven_bit && body->encoding == ENC_8BIT) reencode(body, ENC_QUOTED_PRINTABLE);
      else if (body->encoding == ENC_BINARY) reencode(body, ENC_BASE64);
      break;
  }
}

}  // namespace

void rfc822_encode_body_7bit(ENVELOPE*, BODY* body) {
  if (!body) return;
  prepare(body, true);
  rfc822_ensure_boundaries(body);
}

void rfc822_encode_body_8bitmime(ENVELOPE*, BODY* body) {
  if (!body) return;
  prepare(body, false);
  rfc822_ensure_boundaries(body);
}

char* rfc822_contents_copy(char** buffer, uint32_t* size, uint32_t* out_length, const char* source,
                           uint32_t length, uint16_t encoding) {
  if (encoding == ENC_BINARY) {
    // binary contents may hold NULs: copied byte for byte into a buffer big enough
    if (!*buffer || *size < length) {
      os_free(buffer);
      *buffer = static_cast<char*>(os_alloc(static_cast<std::size_t>(length) + 1));
      *size = length;
    }
    if (length) std::memcpy(*buffer, source, length);
    (*buffer)[length] = '\0';
    *out_length = length;
    return *buffer;
  }
  *out_length = os_copy_text(buffer, size, source, length);
  return *buffer;
}
