// The X-Oxa writer: part records from the BODY tree, the message header and
// the output of the parts.
#include "mailaccess/attachfmt/oxa_write.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "mailaccess/attachfmt/oxa_tables.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

std::string line(const char* name, const std::string& value) { return std::string(name) + value + "\r\n"; }

// The first attribute that matches without regard to case wins, even if its value is null.
const char* parameter_value(const BODY* body, const char* attribute) {
  for (const PARAMETER* p = body->parameter; p; p = p->next)
    if (p->attribute && ::strcasecmp(p->attribute, attribute) == 0) return p->value;
  return nullptr;
}

// The text a leaf part is sent as.
const char* leaf_text(const BODY* body) {
  // A message part sends its raw message text and any other leaf its contents text; either may be
  // null.
  return body->type == TYPE_MESSAGE ? body->contents.msg.text : body->contents.text;
}

std::string encoding_word(const BODY* body) {
  return body->encoding == ENC_UUENCODE ? "uuencode" : rfc822_body_encoding_name(body->encoding);
}

// A "mail-file" description on an application part decides first. For types up to TYPE_VIDEO other
// than multipart, a table row wins, then an x-oxa- subtype with the prefix cut ("x-oxa-foo" gives
// "foo"). Failing both, a non-application type takes its default. The rest keep an X- subtype as
// it is, else use the description, else prefix "X-": Application/zip without a description gives
// "X-zip".
std::string data_type_of(const BODY* body) {
  const char* subtype = body->subtype;
  const char* description = body->description;
  if (body->type == TYPE_APPLICATION && description && ::strcasecmp(description, "mail-file") == 0)
    return "mail-file";
  if (!subtype) return oxa_default_data_type(body->type);
  if (body->type <= TYPE_VIDEO && body->type != TYPE_MULTIPART) {
    if (const OXA_DATA_TYPE* row = oxa_find_subtype(body->type, subtype)) return row->data_type;
    if (rfc822_starts_with_nocase(subtype, "x-oxa-")) return subtype + 6;
    if (body->type != TYPE_APPLICATION) return oxa_default_data_type(body->type);
  }
  if (rfc822_starts_with_nocase(subtype, "X-")) return subtype;
  if (description) return description;
  return std::string("X-") + subtype;
}

// Sums the part's header lines without CR; an empty field adds nothing.
uint32_t header_length(const OXA_OUT_PART& part) {
  uint32_t n = 0;
  for (const std::string* text : {&part.data_type, &part.content_length, &part.encoding_info, &part.data_name,
                                  &part.description, &part.charset})
    n += oxa_count_without_cr(text->data(), text->size());
  return n;
}

// Separator line and empty line, CR not counted.
constexpr uint32_t part_frame_length = 12;

// content_length is set before header_length runs, so its own characters count in state->total.
// The total also adds the frame of 12 (ten hyphens plus LF, then an empty line's LF) and the data.
void finish_part(OXA_WRITER_STATE* state, OXA_OUT_PART& part) {
  part.content_length = line("X-Oxa-Content-Length: ", std::to_string(part.length));
  state->total += part_frame_length + header_length(part) + part.length;
}

// Any leaf makes the message an attachment message. Defaults come first: charset "ascii" for text,
// and an encoding line when the part is not 7bit. Parameters then overwrite them, and a later
// parameter of the same kind replaces an earlier one.
void leaf_part(BODY* body, OXA_WRITER_STATE* state) {
  state->attachment_mode = true;
  OXA_OUT_PART& part = oxa_part_add(state);
  if (const char* text = leaf_text(body)) {
    part.data.push_back(text);
    part.length = oxa_count_text(text);
  }
  if (body->type == TYPE_TEXT) part.charset = line("X-Oxa-Charset: ", "ascii");
  part.data_type = line("X-Oxa-Data-Type: ", data_type_of(body));
  std::string word;
  if (body->encoding != ENC_7BIT) {
    word = encoding_word(body);
    part.encoding_info = line("X-Oxa-Encoding-Info: ", word);
  }
  if (body->description) part.description = line("X-Oxa-Data-Description: ", body->description);
  for (const PARAMETER* p = body->parameter; p; p = p->next) {
    if (!p->value) continue;
    switch (oxa_parameter_kind(p->attribute)) {
      case OXA_PARAM_NAME: part.data_name = line("X-Oxa-Data-Name: ", p->value); break;
      case OXA_PARAM_TYPE: part.data_type = line("X-Oxa-Data-Type: ", p->value); break;
      case OXA_PARAM_CHARSET:
        if (body->type == TYPE_TEXT) {
          const char* name = oxa_charset_to_oxa(p->value);
          // An unmapped charset gets an X- prefix, so "koi8-r" becomes "X-koi8-r"; non-text parts
          // drop the parameter.
          part.charset = line("X-Oxa-Charset: ", name ? name : std::string("X-") + p->value);
        }
        break;
      case OXA_PARAM_CONVERSIONS: {
        std::string conversion = p->value;
        // Only an exact x-compress or x-uuencode loses its prefix. The encoding word is then
        // appended, so X-compress on a uuencoded part gives "compress,uuencode".
        if (::strcasecmp(p->value, "x-compress") == 0 || ::strcasecmp(p->value, "x-uuencode") == 0)
          conversion.erase(0, 2);
        if (!word.empty()) conversion += "," + word;
        part.encoding_info = line("X-Oxa-Encoding-Info: ", conversion);
        break;
      }
      default: break;
    }
  }
  finish_part(state, part);
}

// A multipart below the top level becomes one part of type "default" whose data are all its leaf
// texts, flattened in order.
void nested_multipart(BODY* body, OXA_WRITER_STATE* state) {
  OXA_OUT_PART& part = oxa_part_add(state);
  part.data_type = line("X-Oxa-Data-Type: ", "default");
  part.description = line("X-Oxa-Data-Description: ", "Recursive MIME Multipart");
  part.length = oxa_nested_length(body, part.data);
  finish_part(state, part);
}

bool emit(rfc822_output_t output, void* context, const std::string& text) {
  return output(context, text.c_str()) != 0;
}

// Frees the old text before adopting text, which the body then holds.
void replace_contents(BODY* body, char* text, uint32_t size, uint16_t encoding) {
  os_free(&body->contents.text);
  body->contents.text = text;
  body->bytes = size;
  body->encoding = encoding;
}

}  // namespace

uint32_t oxa_count_without_cr(const char* text, std::size_t n) {
  uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] != '\r') ++count;
  return count;
}

uint32_t oxa_count_text(const char* text) { return text ? oxa_count_without_cr(text, std::strlen(text)) : 0; }

// Recurses into nested multiparts and appends leaf texts in depth-first order; a leaf with null
// text adds nothing.
uint32_t oxa_nested_length(const BODY* body, std::vector<const char*>& texts) {
  uint32_t total = 0;
  for (const PART* part = body->contents.part; part; part = part->next) {
    if (part->body.type == TYPE_MULTIPART) {
      total += oxa_nested_length(&part->body, texts);
    } else if (const char* text = leaf_text(&part->body)) {
      texts.push_back(text);
      total += oxa_count_text(text);
    }
  }
  return total;
}

// env is not used. Only 8BIT and BINARY leaves change; messages, leaves without text and other
// encodings are left as they are.
void oxa_encode_parts(ENVELOPE* env, BODY* body) {
  if (!body) return;
  if (body->type == TYPE_MULTIPART) {
    for (PART* part = body->contents.part; part; part = part->next) oxa_encode_parts(env, &part->body);
    return;
  }
  if (body->type == TYPE_MESSAGE || !body->contents.text) return;
  uint32_t size = 0;
  if (body->encoding == ENC_8BIT) {
    char* text = rfc822_qprint_encode(body->contents.text, body->bytes, &size);
    replace_contents(body, text, size, ENC_QUOTED_PRINTABLE);
  } else if (body->encoding == ENC_BINARY) {
    mm_report("UUENCODING data ...", MM_INFO);
    char* name = oxa_uuencode_name(body->parameter);
    char* text =
        oxa_uuencode(reinterpret_cast<const unsigned char*>(body->contents.text), body->bytes, &size, name);
    os_free(&name);
    replace_contents(body, text, size, ENC_UUENCODE);
    mm_report("UUENCODING complete", MM_INFO);
  }
}

OXA_OUT_PART& oxa_part_add(OXA_WRITER_STATE* state) { return state->parts.emplace_back(); }

void oxa_parts_init(OXA_WRITER_STATE* state) { *state = OXA_WRITER_STATE{}; }

void oxa_parts_release(OXA_WRITER_STATE* state) { state->parts.clear(); }

void oxa_part_headers(BODY* body, OXA_WRITER_STATE* state) {
  // The message is plain text only when nothing has set attachment mode yet and the body is either
  // null or a single 7bit text. A null body adds no part and leaves total at 0.
  if (!state->attachment_mode && (!body || (body->type == TYPE_TEXT && body->encoding == ENC_7BIT))) {
    state->plain_text = true;
    if (body) {
      OXA_OUT_PART& part = oxa_part_add(state);
      if (body->contents.text) part.data.push_back(body->contents.text);
      part.length = oxa_count_text(body->contents.text);
      state->total = part.length;
    }
    return;
  }
  if (body->type == TYPE_MULTIPART) {
    // A top-level multipart walks its children with attachment_mode set, so a child multipart goes
    // to nested_multipart instead of being walked.
    if (state->attachment_mode) return nested_multipart(body, state);
    state->attachment_mode = true;
    for (PART* part = body->contents.part; part; part = part->next) oxa_part_headers(&part->body, state);
    return;
  }
  leaf_part(body, state);
}

void oxa_message_headers(std::string& buffer, ENVELOPE* env, BODY* /*body*/, OXA_WRITER_STATE* /*state*/,
                         bool return_receipt) {
  buffer.clear();
  // A remailed header is kept, with its ending blank line cut to one line end so the following
  // lines join it. A trailing CR LF CR LF loses two characters, and LF LF loses one.
  if (env->remail) {
    buffer = env->remail;
    std::size_t n = buffer.size();
    if (n >= 4 && buffer.compare(n - 4, 4, "\r\n\r\n") == 0)
      buffer.resize(n - 2);
    else if (n >= 2 && buffer.compare(n - 2, 2, "\n\n") == 0)
      buffer.resize(n - 1);
  }
  rfc822_write_header_line(buffer, "Newsgroups", env, env->newsgroups);
  rfc822_write_header_line(buffer, "Date", env, env->date);
  rfc822_write_address_line(buffer, "From", env, env->from);
  rfc822_write_address_line(buffer, "Sender", env, env->sender);
  rfc822_write_address_line(buffer, "Reply-To", env, env->reply_to);
  rfc822_write_header_line(buffer, "Subject", env, env->subject);
  rfc822_write_address_line(buffer, "To", env, env->to);
  rfc822_write_address_line(buffer, "cc", env, env->cc);
  rfc822_write_header_line(buffer, "In-Reply-To", env, env->in_reply_to);
  rfc822_write_header_line(buffer, "Message-ID", env, env->message_id);
  if (return_receipt) rfc822_write_address_line(buffer, "Return-Receipt-To", env, env->from);
}

void oxa_top_headers(std::string& buffer, BODY* body, OXA_WRITER_STATE* state) {
  if (state->plain_text) {
    const char* charset = body ? parameter_value(body, "charset") : nullptr;
    // A missing charset or "us-ascii" is written as "ascii"; any other value goes out without
    // mapping.
    if (!charset || ::strcasecmp(charset, "us-ascii") == 0) charset = "ascii";
    buffer += "Content-Type: text\r\n";
    buffer += line("X-Oxa-Text-Type: ", charset);
  } else {
    buffer += "Content-Type: X-oxa-attachment\r\n";
  }
  // The blank line after Content-Length ends the header, so oxa_part_headers must already have
  // computed total.
  buffer += rfc822_format("Content-Length: %u\r\n\r\n", state->total);
}

void oxa_write_part(std::string& buffer, const OXA_OUT_PART& part) {
  // The buffer is assigned, not appended to, so it holds one part's block only; the final empty
  // line ends that part's header.
  buffer = "----------\r\n";
  buffer += part.data_type + part.content_length + part.encoding_info + part.data_name + part.description +
            part.charset + "\r\n";
}

int oxa_write_parts(OXA_WRITER_STATE* state, rfc822_output_t output, void* context) {
  std::string block;
  for (const OXA_OUT_PART& part : state->parts) {
    // Plain-text messages get no separator or part header, only the data.
    if (!state->plain_text) {
      oxa_write_part(block, part);
      if (!emit(output, context, block)) return 0;
    }
    for (const char* text : part.data)
      if (*text && !output(context, text)) return 0;
  }
  return 1;
}

int oxa_write_message(std::string& header, ENVELOPE* env, BODY* body, rfc822_output_t output, void* context,
                      bool return_receipt) {
  // Encoding first makes the part records point at the encoded texts and name the new encodings.
  // Parts must be built before the top header, which needs total.
  oxa_encode_parts(env, body);
  OXA_WRITER_STATE state;
  oxa_parts_init(&state);
  oxa_part_headers(body, &state);
  oxa_message_headers(header, env, body, &state, return_receipt);
  oxa_top_headers(header, body, &state);
  // With a null body only the header goes out. The part data point into body's texts, which must
  // live until the write is done.
  int ok = emit(output, context, header) && (!body || oxa_write_parts(&state, output, context));
  oxa_parts_release(&state);
  return ok ? 1 : 0;
}
