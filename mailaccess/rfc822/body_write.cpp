// Writing Content- lines, bodies and whole messages through an output routine.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <unistd.h>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/rfc822/parameter_write.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// Boundaries count milliseconds from this moment, so their first number grows from zero with the
// program's run time.
const auto program_start = std::chrono::steady_clock::now();

// Attribute names are compared upper-cased, so "boundary" and "Boundary" both match "BOUNDARY".
// The first match in list order wins.
PARAMETER* find_parameter(const BODY* body, std::string_view attribute) {
  for (PARAMETER* p = body->parameter; p; p = p->next)
    if (p->attribute && rfc822_upper(p->attribute) == attribute) return p;
  return nullptr;
}

// A multipart without a usable BOUNDARY value falls back to "-", so its delimiter line is "---"
// and its closing line is "-----".
const char* boundary_of(const BODY* body) {
  const PARAMETER* p = find_parameter(body, "BOUNDARY");
  return p && p->value ? p->value : "-";
}

void header_field(std::string& buffer, const char* name, const char* value) {
  if (!value) return;
  buffer += name;
  buffer += rfc822_header_safe(value);
  buffer += "\r\n";
}

// Whether the delimiter "--boundary" would occur inside what body's contents write:
// in a text, or as the start of an inner multipart's own delimiter lines.
bool contents_hold(const BODY* body, const std::string& delimiter) {
  // Searches the whole tree below body. A multipart checks each part's own delimiter and recurses
  // into the part; message and leaf bodies search their raw text. For the delimiter "--abc", an
  // inner boundary "abcd" collides, because "--abcd" starts with "--abc".
  switch (body->type) {
    case TYPE_MULTIPART:
      for (const PART* part = body->contents.part; part; part = part->next) {
        if (part->body.type == TYPE_MULTIPART && ("--" + std::string(boundary_of(&part->body))).starts_with(delimiter))
          return true;
        if (contents_hold(&part->body, delimiter)) return true;
      }
      return false;
    case TYPE_MESSAGE:
      return body->contents.msg.text && std::string_view(body->contents.msg.text).find(delimiter) != std::string::npos;
    default:
      return body->contents.text && std::string_view(body->contents.text).find(delimiter) != std::string::npos;
  }
}

bool boundary_collides(const BODY* body, const char* boundary) {
  return contents_hold(body, "--" + std::string(boundary));
}

// An output routine answers zero on failure, and that zero becomes false here.
bool emit(rfc822_output_t output, void* context, const std::string& text) { return output(context, text.c_str()) != 0; }

}  // namespace

// Joins four numbers: run-time milliseconds plus a call counter, a random number, wall-clock
// seconds and the process id.
std::string rfc822_generate_boundary() {
  static long counter = 0;
  long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - program_start).count());
  // the counter keeps two boundaries made in the same millisecond apart
  return rfc822_format("%ld-%ld-%ld=:%ld", ms + counter++, static_cast<long>(os_random()),
                       static_cast<long>(std::time(nullptr)), static_cast<long>(getpid()));
}

void rfc822_ensure_boundaries(BODY* body) {
  if (!body) return;
  if (body->type == TYPE_MESSAGE) {
    rfc822_ensure_boundaries(body->contents.msg.body);
    return;
  }
  if (body->type != TYPE_MULTIPART) return;
  // Parts are settled first. contents_hold reads the inner boundaries, so the outer check must see
  // their final values.
  for (PART* part = body->contents.part; part; part = part->next) rfc822_ensure_boundaries(&part->body);
  PARAMETER* p = find_parameter(body, "BOUNDARY");
  // An existing nonempty boundary that no content repeats is kept as it is. Otherwise new
  // boundaries are drawn until one does not collide.
  if (p && p->value && *p->value && !boundary_collides(body, p->value)) return;
  std::string boundary;
  do boundary = rfc822_generate_boundary();
  while (boundary_collides(body, boundary.c_str()));
  // Without a BOUNDARY parameter, a new one is appended at the end of the list, after any others.
  if (!p) {
    PARAMETER** tail = &body->parameter;
    while (*tail) tail = &(*tail)->next;
    p = *tail = mail_parameter_create();
    p->attribute = text_copy("BOUNDARY");
  }
  os_free(&p->value);
  p->value = rfc822_new_text(boundary);
}

void rfc822_format_body_header(std::string& buffer, const BODY* body) {
  buffer += "Content-Type: ";
  buffer += rfc822_body_type_name(body->type);
  buffer += '/';
  buffer += body->subtype ? rfc822_header_safe(body->subtype) : rfc822_implied_subtype(body->type);
  // values that are not plain ASCII go out in the extended form, never as raw 8-bit bytes
  for (const PARAMETER* p = body->parameter; p; p = p->next) rfc822_write_parameter(buffer, p->attribute, p->value);
  // The default charset is added only when the body has no parameters at all. A text with some
  // parameter but no CHARSET gets none.
  if (!body->parameter && body->type == TYPE_TEXT) buffer += "; CHARSET=US-ASCII";
  buffer += "\r\n";
  // 7BIT is the only encoding that gets no Content-Transfer-Encoding line.
  if (body->encoding != ENC_7BIT) {
    buffer += "Content-Transfer-Encoding: ";
    buffer += rfc822_body_encoding_name(body->encoding);
    buffer += "\r\n";
  }
  header_field(buffer, "Content-ID: ", body->id);
  if (body->description)
    header_field(buffer, "Content-Description: ", rfc822_encode_words(rfc822_header_safe(body->description)).c_str());
  header_field(buffer, "Content-MD5: ", body->md5);
}

int rfc822_write_body(const BODY* body, rfc822_output_t output, void* context) {
  // Each part is written as "--boundary", CR LF, its Content- lines, an empty line and then its
  // body. After the last part come "--boundary--" and CR LF. A multipart with no parts writes only
  // that closing line.
  if (body->type == TYPE_MULTIPART) {
    const char* boundary = boundary_of(body);
    for (const PART* part = body->contents.part; part; part = part->next) {
      std::string head = "--" + std::string(boundary) + "\r\n";
      rfc822_format_body_header(head, &part->body);
      head += "\r\n";
      if (!emit(output, context, head) || !rfc822_write_body(&part->body, output, context)) return 0;
    }
    return emit(output, context, "--" + std::string(boundary) + "--") && emit(output, context, "\r\n");
  }
  const char* text = body->type == TYPE_MESSAGE ? body->contents.msg.text : body->contents.text;
  // An empty or missing text writes nothing, not even the line break, and counts as success.
  if (!text || !*text) return 1;
  return output(context, text) && output(context, "\r\n");
}

int rfc822_write_message(std::string& work, ENVELOPE* env, BODY* body, rfc822_output_t output, void* context,
                         bool return_receipt) {
  // Boundaries must be settled before the header is written, since the Content-Type line carries
  // the BOUNDARY value and the body's delimiter lines use it too.
  rfc822_ensure_boundaries(body);
  work.clear();
  rfc822_write_header(work, env, body, return_receipt);
  if (!emit(output, context, work)) return 0;
  // Without a body, only the header is written, ending in its empty line.
  return body ? rfc822_write_body(body, output, context) : 1;
}
