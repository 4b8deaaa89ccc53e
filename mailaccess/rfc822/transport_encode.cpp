// Preparing a body for a 7-bit or an 8-bit (8BITMIME) transport.
#include <cstring>
#include <string>
#include <strings.h>
#include <string_view>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/rfc822/text_out.h"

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

bool is_subtype(const BODY* body, const char* name) { return body->subtype && strcasecmp(body->subtype, name) == 0; }

// The name parameter's value slot, or null without one.
char** name_value(BODY* body) {
  for (PARAMETER* p = body->parameter; p; p = p->next)
    if (p->attribute && strcasecmp(p->attribute, "NAME") == 0) return &p->value;
  return nullptr;
}

// An included message may only be labelled 7bit, 8bit or binary, so it is made
// to fit by encoding its own parts. One that cannot be (a header line too long,
// 8-bit header bytes for a 7-bit transport) goes as a mail file, a base64
// application/octet-stream part named ".eml", which every relay carries and
// a reader opens as a message.
void fit_message(BODY* body, bool seven_bit) {
  if (is_subtype(body, "EXTERNAL-BODY") || is_subtype(body, "PARTIAL")) return;  // headers only
  const char* old = body->contents.msg.text;
  const uint32_t size = body->bytes ? body->bytes : (old ? static_cast<uint32_t>(std::strlen(old)) : 0);
  std::string text(old ? old : "", old ? size : 0);
  if (rfc822_fit_inner_message(text, seven_bit)) {
    if (text.size() != size || (old && std::memcmp(old, text.data(), size) != 0)) {
      os_free(&body->contents.msg.text);
      body->contents.msg.text = rfc822_new_text(text);
      body->bytes = static_cast<uint32_t>(text.size());
    }
    body->encoding = rfc822_text_fits_transport(text.data(), text.size(), true) ? ENC_7BIT : ENC_8BIT;
    return;
  }
  mm_report("Included message sent as a mail file: it cannot travel as a message part", MM_WARNING);
  os_free(&body->contents.msg.text);
  body->type = TYPE_APPLICATION;
  os_free(&body->subtype);
  body->subtype = rfc822_new_text("OCTET-STREAM");
  uint32_t length = 0;
  body->contents.text = rfc822_binary(text.data(), static_cast<uint32_t>(text.size()), &length);
  body->encoding = ENC_BASE64;
  body->bytes = length;
  if (char** name = name_value(body); name && *name && !std::string_view(*name).ends_with(".eml")) {
    const std::string named = std::string(*name) + ".eml";
    os_free(name);
    *name = rfc822_new_text(named);
  }
}

void prepare(BODY* body, bool seven_bit) {
  switch (body->type) {
    case TYPE_MULTIPART:
      for (PART* part = body->contents.part; part; part = part->next) prepare(&part->body, seven_bit);
      break;
    case TYPE_MESSAGE:
      fit_message(body, seven_bit);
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
