// Content- header fields into a BODY.
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// A type, subtype or attribute token ends at any of these.
const char token_delimiters[] = " \t\r\n()<>@,;:\\\"[]/?=";

// Returns the token that starts at *position and moves *position past it; when rfc822_word_end
// finds no word, it returns an empty string and leaves *position where it was, and callers take
// that as "no token".
std::string token_at(const char** position) {
  const char* end = rfc822_word_end(*position, token_delimiters);
  if (!end) return std::string();
  std::string token(*position, end);
  *position = end;
  return token;
}

// Only the first Description, ID or MD5 field is kept: a later duplicate finds the field already
// set and is dropped.
void keep_first(char** field, const char* value) {
  if (!*field) *field = text_copy(value);
}

// Walks to the end of the list so that parameters keep their header order; the list takes value as
// it is, so the caller passes a fresh copy.
void append_parameter(PARAMETER** list, const std::string& attribute, char* value) {
  while (*list) list = &(*list)->next;
  PARAMETER* p = mail_parameter_create();
  p->attribute = rfc822_new_text(attribute);
  p->value = value;
  *list = p;
}

// Reads "; attribute=value" pairs for as long as the next character is ';'. An empty attribute
// reports and stops, keeping the pairs already read. A pair without a value is stored as
// "UNKNOWN", and it is reported only at the end of the string: "; charset" gives CHARSET=UNKNOWN
// with a report, while "; a; b=1" gives A=UNKNOWN silently, then B=1.
void parse_parameters(PARAMETER** list, const char* s) {
  std::string attribute;
  while (*s == ';') {
    s++;
    rfc822_skip_blanks(&s);
    attribute = rfc822_upper(token_at(&s));
    if (attribute.empty()) {
      rfc822_report(*s ? rfc822_format("Missing parameter value: %.80s", s) : std::string("Missing parameter"),
                    MM_PARSE);
      return;
    }
    rfc822_skip_blanks(&s);
    char* value = nullptr;
    if (*s == '=') {
      s++;
      rfc822_skip_blanks(&s);
      // a value is a token or a quoted string; a quoted string may hold the delimiters
      const char* end = rfc822_word_end(s, " \t\r\n()<>@,;:\\[]/?=");
      if (end) {
        value = rfc822_copy_unquoted(s, static_cast<std::size_t>(end - s));
        s = end;
      }
    }
    if (!value) {
      if (!*s) rfc822_report(rfc822_format("Missing parameter value: %.80s", attribute.c_str()), MM_PARSE);
      value = text_copy("UNKNOWN");
    }
    append_parameter(list, attribute, value);
    rfc822_skip_blanks(&s);
  }
  // Text left over that does not start with ';' is reported, but the parameters already appended
  // stay.
  if (*s) rfc822_report(rfc822_format("Unexpected characters at end of parameters: %.80s", s), MM_PARSE);
}

bool is_name(const PARAMETER* p) { return p->attribute && std::strcmp(p->attribute, "NAME") == 0; }

// A fresh BODY is TEXT with no subtype, so the first Content-Type that reaches the subtype step
// wins and later ones return here; an empty type token returns before that, leaving room for a
// later field.
void parse_type(BODY* body, const char* value) {
  // the first Content-Type counts (a name from Content-Disposition may already stand)
  if (body->type != TYPE_TEXT || body->subtype) return;
  const char* s = value;
  rfc822_skip_blanks(&s);
  std::string type = rfc822_upper(token_at(&s));
  if (type.empty()) return;
  body->type = rfc822_body_type_number(type);
  rfc822_skip_blanks(&s);
  std::string subtype;
  if (*s == '/') {
    s++;
    rfc822_skip_blanks(&s);
    subtype = rfc822_upper(token_at(&s));
    rfc822_skip_blanks(&s);
  }
  // With no subtype given, the type implies one: "multipart; boundary=x" gets MIXED.
  body->subtype = rfc822_new_text(subtype.empty() ? rfc822_implied_subtype(body->type) : subtype);
  PARAMETER* parameters = nullptr;
  parse_parameters(&parameters, s);
  rfc822_decode_parameters(&parameters);
  // Every NAME already on the body is unlinked and released before the new list is appended, so
  // only this field's NAME remains.
  if (rfc822_parameter_value(parameters, "NAME")) {
    // Content-Type's own name wins over one taken from Content-Disposition
    for (PARAMETER** slot = &body->parameter; *slot;) {
      PARAMETER* p = *slot;
      if (!is_name(p)) {
        slot = &p->next;
        continue;
      }
      *slot = p->next;
      p->next = nullptr;
      mail_parameter_release(&p);
    }
  }
  // The new parameters go after any already on the body.
  PARAMETER** tail = &body->parameter;
  while (*tail) tail = &(*tail)->next;
  *tail = parameters;
}

// Most programs name a file only in Content-Disposition's filename; it becomes
// the part's name when Content-Type gives none.
void parse_disposition(BODY* body, const char* value) {
  // The disposition token is read only to check that there is one and is then dropped. Only
  // FILENAME is used, and it is copied because the parsed list is released below.
  const char* s = value;
  rfc822_skip_blanks(&s);
  if (token_at(&s).empty()) return;
  rfc822_skip_blanks(&s);
  PARAMETER* parameters = nullptr;
  parse_parameters(&parameters, s);
  rfc822_decode_parameters(&parameters);
  const char* filename = rfc822_parameter_value(parameters, "FILENAME");
  if (filename && *filename && !rfc822_parameter_value(body->parameter, "NAME"))
    append_parameter(&body->parameter, "NAME", text_copy(filename));
  mail_parameter_release(&parameters);
}

// Keeps the text up to the first space, so "base64 (note)" becomes BASE64; an empty result leaves
// the encoding unchanged.
void parse_encoding(BODY* body, const char* value) {
  std::string name = rfc822_upper(value);
  name = name.substr(0, name.find(' '));
  if (name.empty()) return;
  body->encoding = rfc822_body_encoding_number(name);
}

}  // namespace

// Any name other than these six is ignored.
void rfc822_parse_mime_header(BODY* body, const char* name, const char* value) {
  std::string field = name;
  if (field == "DESCRIPTION") {
    keep_first(&body->description, value);
  } else if (field == "ID") {
    keep_first(&body->id, value);
  } else if (field == "MD5") {
    keep_first(&body->md5, value);
  } else if (field == "TYPE") {
    parse_type(body, value);
  } else if (field == "TRANSFER-ENCODING") {
    parse_encoding(body, value);
  } else if (field == "DISPOSITION") {
    parse_disposition(body, value);
  }
}
