// Envelopes, address lists, body structures and body parameters.
#include <cstring>
#include <string>

#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/drivers/imap4/imap_token.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailaccess/rfc822/mime.h"

namespace {

// These are the characters a quoted string, a literal or NIL can begin with.
bool string_starts(char c) { return c == '"' || c == '{' || c == 'N' || c == 'n'; }

// The string is read with msgno 0, so no literal reader is used. It is uppercased in place. NIL or
// an unreadable string gives null.
char* read_upper(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply) {
  char* text = imap_read_string(stream, cursor, reply, 0, nullptr);
  return text ? text_upper(text) : nullptr;
}

// Moves past the ")" that closes a record, or logs what stands there instead.
void close_paren(char** cursor, const char* junk) {
  // On junk the cursor is not moved, so the caller goes on from the junk.
  imap_skip_blanks(cursor);
  if (**cursor == ')')
    ++*cursor;
  else
    imap_log(imap_format(junk, *cursor));
}

// The cursor stands on the first child's "(". New parts go after any parts the body already has.
// Each child is read at depth + 1, so the nesting limit counts every level.
void read_multipart(MAIL_STREAM* stream, BODY* body, char** cursor, IMAP_REPLY* reply, int depth) {
  body->type = TYPE_MULTIPART;
  PART** tail = &body->contents.part;
  while (*tail) tail = &(*tail)->next;
  for (imap_skip_blanks(cursor); **cursor == '('; imap_skip_blanks(cursor)) {
    PART* part = mail_part_create();
    *tail = part;
    tail = &part->next;
    imap_read_body_structure(stream, &part->body, cursor, reply, depth + 1);
  }
  // Without a subtype the later checks see whatever stands here instead.
  if (string_starts(**cursor))
    body->subtype = read_upper(stream, cursor, reply);
  else
    imap_log("Missing multipart subtype");
  // A space after the subtype starts the extension data. The parameters are kept; disposition,
  // language and anything later are skipped.
  if (**cursor == ' ') body->parameter = imap_read_body_parameters(stream, cursor, reply);
  while (**cursor == ' ') imap_skip_extension(stream, cursor, reply);
  close_paren(cursor, "Junk at end of multipart body: %.80s");
}

// ("attachment" ("filename" "x.pdf")) or NIL: most programs name a file only
// in the disposition's filename, which becomes the part's name when
// Content-Type gives none.
void read_disposition(MAIL_STREAM* stream, BODY* body, char** cursor, IMAP_REPLY* reply) {
  imap_skip_blanks(cursor);
  // NIL, or anything else that is not a list, is passed over whole.
  if (**cursor != '(') {
    imap_skip_extension(stream, cursor, reply);
    return;
  }
  ++*cursor;
  // The disposition kind itself is not kept.
  if (char* kind = imap_read_string(stream, cursor, reply, 0, nullptr)) os_free(&kind);
  imap_skip_blanks(cursor);
  PARAMETER* parameters = imap_read_body_parameters(stream, cursor, reply);
  rfc822_decode_parameters(&parameters);
  const char* filename = rfc822_parameter_value(parameters, "FILENAME");
  // The filename is copied, because the disposition's parameter list is released below. It becomes
  // NAME only when it is non-empty and the part has no NAME of its own.
  if (filename && *filename && !rfc822_parameter_value(body->parameter, "NAME")) {
    PARAMETER** tail = &body->parameter;
    while (*tail) tail = &(*tail)->next;
    *tail = mail_parameter_create();
    (*tail)->attribute = text_copy("NAME");
    (*tail)->value = text_copy(filename);
  }
  mail_parameter_release(&parameters);
  close_paren(cursor, "Junk at end of body disposition: %.80s");
}

void read_single_part(MAIL_STREAM* stream, BODY* body, char** cursor, IMAP_REPLY* reply, int depth) {
  // These defaults stand when the type or the encoding is NIL.
  body->type = TYPE_OTHER;
  body->encoding = ENC_OTHER;
  if (char* type = read_upper(stream, cursor, reply)) {
    body->type = rfc822_body_type_number(type);
    os_free(&type);
  }
  body->subtype = read_upper(stream, cursor, reply);
  body->parameter = imap_read_body_parameters(stream, cursor, reply);
  rfc822_decode_parameters(&body->parameter);
  body->id = imap_read_string(stream, cursor, reply, 0, nullptr);
  body->description = imap_read_string(stream, cursor, reply, 0, nullptr);
  if (char* encoding = read_upper(stream, cursor, reply)) {
    body->encoding = rfc822_body_encoding_number(encoding);
    os_free(&encoding);
  }
  body->bytes = imap_read_number(cursor);
  // The strcmp on the subtype can expect "RFC822" in capitals because read_upper uppercased it.
  // Text parts carry a line count. message/rfc822 parts carry an envelope, a nested structure and
  // a line count.
  if (body->type == TYPE_TEXT) {
    body->lines = imap_read_number(cursor);
  } else if (body->type == TYPE_MESSAGE && body->subtype && std::strcmp(body->subtype, "RFC822") == 0) {
    imap_read_envelope(stream, &body->contents.msg.env, cursor, reply);
    // The nested body is created before it is read, so it exists even when the server sends NIL.
    body->contents.msg.body = mail_body_create();
    imap_read_body_structure(stream, body->contents.msg.body, cursor, reply, depth + 1);
    body->lines = imap_read_number(cursor);
  }
  // Each optional extension field is read only when a space announces it: first MD5, then
  // disposition, then anything else, which is skipped.
  if (**cursor == ' ') body->md5 = imap_read_string(stream, cursor, reply, 0, nullptr);
  if (**cursor == ' ') read_disposition(stream, body, cursor, reply);
  while (**cursor == ' ') imap_skip_extension(stream, cursor, reply);
  close_paren(cursor, "Junk at end of body part: %.80s");
}

}  // namespace

// The caller has already checked the "(". The four fields come in a fixed order, and a NIL field
// stays null.
ADDRESS* imap_read_address(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply) {
  ++*cursor;  // the "("
  ADDRESS* adr = mail_address_create();
  adr->personal = imap_read_string(stream, cursor, reply, 0, nullptr);
  adr->adl = imap_read_string(stream, cursor, reply, 0, nullptr);
  adr->mailbox = imap_read_string(stream, cursor, reply, 0, nullptr);
  adr->host = imap_read_string(stream, cursor, reply, 0, nullptr);
  close_paren(cursor, "Junk at end of address: %.80s");
  return adr;
}

// NIL gives an empty list. The tail pointer keeps the addresses in the order the server sent them.
ADDRESS* imap_read_address_list(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply) {
  if (imap_take_nil(cursor)) return nullptr;
  if (**cursor != '(') {
    imap_log(imap_format("Not an address: %.80s", *cursor));
    return nullptr;
  }
  ++*cursor;
  ADDRESS* list = nullptr;
  ADDRESS** tail = &list;
  for (imap_skip_blanks(cursor); **cursor == '('; imap_skip_blanks(cursor)) {
    *tail = imap_read_address(stream, cursor, reply);
    tail = &(*tail)->next;
  }
  close_paren(cursor, "Junk at end of address list: %.80s");
  return list;
}

// On NIL the slot keeps its old envelope. Otherwise the old envelope is released and a new one is
// filled in.
void imap_read_envelope(MAIL_STREAM* stream, ENVELOPE** slot, char** cursor, IMAP_REPLY* reply) {
  if (imap_take_nil(cursor)) return;
  if (**cursor != '(') {
    imap_log(imap_format("Not an envelope: %.80s", *cursor));
    return;
  }
  ++*cursor;
  mail_envelope_release(slot);
  ENVELOPE* env = *slot = mail_envelope_create();
  env->date = imap_read_string(stream, cursor, reply, 0, nullptr);
  env->subject = imap_read_string(stream, cursor, reply, 0, nullptr);
  env->from = imap_read_address_list(stream, cursor, reply);
  env->sender = imap_read_address_list(stream, cursor, reply);
  env->reply_to = imap_read_address_list(stream, cursor, reply);
  env->to = imap_read_address_list(stream, cursor, reply);
  env->cc = imap_read_address_list(stream, cursor, reply);
  env->bcc = imap_read_address_list(stream, cursor, reply);
  env->in_reply_to = imap_read_string(stream, cursor, reply, 0, nullptr);
  env->message_id = imap_read_string(stream, cursor, reply, 0, nullptr);
  close_paren(cursor, "Junk at end of envelope: %.80s");
}

void imap_read_body_structure(MAIL_STREAM* stream, BODY* body, char** cursor, IMAP_REPLY* reply,
                              int depth) {
  if (imap_take_nil(cursor)) return;
  if (**cursor != '(') {
    imap_log(imap_format("Bogus body structure: %.80s", *cursor));
    return;
  }
  // The cursor is still on "(", so imap_skip_extension consumes the whole balanced list, closing
  // ")" included.
  if (depth >= IMAP_NESTING_LIMIT) {
    // Deeper structures are no mail anyone sends; pass over the rest unread.
    imap_log(imap_format("Body structure nested too deeply: %.80s", *cursor));
    imap_skip_extension(stream, cursor, reply);
    return;
  }
  ++*cursor;
  imap_skip_blanks(cursor);
  // A second "(" right after the first means the body starts with a child part, so it is a
  // multipart.
  if (**cursor == '(')
    read_multipart(stream, body, cursor, reply, depth);
  else
    read_single_part(stream, body, cursor, reply, depth);
}

// Attributes are uppercased and values kept as sent. For example, ("charset" "utf-8") becomes
// CHARSET=utf-8. "()" gives null, and a missing attribute or value becomes "UNKNOWN" so that
// neither is ever null.
PARAMETER* imap_read_body_parameters(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply) {
  if (imap_take_nil(cursor)) return nullptr;
  if (**cursor != '(') {
    imap_log(imap_format("Bogus body parameter: %c%.80s", **cursor, **cursor ? *cursor + 1 : *cursor));
    return nullptr;
  }
  ++*cursor;
  PARAMETER* list = nullptr;
  PARAMETER** tail = &list;
  for (;;) {
    imap_skip_blanks(cursor);
    if (**cursor == ')') {
      ++*cursor;
      break;
    }
    PARAMETER* param = mail_parameter_create();
    *tail = param;
    tail = &param->next;
    param->attribute = read_upper(stream, cursor, reply);
    if (!param->attribute) {
      imap_log("Missing parameter attribute");
      param->attribute = text_copy("UNKNOWN");
    }
    param->value = imap_read_string(stream, cursor, reply, 0, nullptr);
    if (!param->value) {
      imap_log(imap_format("Missing value for parameter %.80s", param->attribute));
      param->value = text_copy("UNKNOWN");
    }
    // A space means another attribute and value pair follows.
    if (**cursor == ' ') continue;
    if (**cursor == ')') {
      ++*cursor;
      break;
    }
    // Junk ends the loop without consuming it, and the pairs read so far are returned.
    imap_log(imap_format("Junk at end of parameter: %.80s", *cursor));
    break;
  }
  return list;
}
