// The canonical one-line form of a BODY and an ENVELOPE that the structure
// comparisons use; tests/mailaccess/imap_structure.py writes a server's
// BODYSTRUCTURE and ENVELOPE in the same form.
#pragma once
#include <cstdio>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/mime.h"

namespace mivo_test {

// Blanks around a value are not compared: servers keep the blank that followed a folded line.
inline std::string canon_text(const char* text, bool upper = false) {
  // A null pointer becomes "-", so an absent field and an empty one stay apart: empty or all-blank
  // text canons to "".
  if (!text) return "-";
  std::string s = text;
  std::size_t a = s.find_first_not_of(" \t");
  std::size_t b = s.find_last_not_of(" \t");
  // For all-blank text find_first_not_of gives npos and the result is empty; otherwise a..b is
  // kept inclusive, e.g. "  ab \t" gives "ab".
  s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  std::string out;
  for (unsigned char c : s) {
    // A backslash is doubled so that a literal "\x41" in the text cannot be mistaken for an
    // escaped byte.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      // Only ASCII a to z are folded, by subtracting 32 ('a' 0x61 to 'A' 0x41); every other
      // printable byte passes through unchanged.
      out += static_cast<char>(upper && c >= 'a' && c <= 'z' ? c - 32 : c);
    } else {
      char hex[8];
      // Control bytes and bytes from 0x7f up are written as upper-case \xHH, e.g. 0xE9 gives
      // "\xE9". The 8-byte buffer holds those 4 characters and the terminator.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

inline std::string canon_params(const PARAMETER* p) {
  std::string out = "[";
  for (; p; p = p->next) {
    // Attribute names are upper-cased, but of the values only CHARSET's is, so "charset=utf-8"
    // matches "CHARSET=UTF-8" while other values keep their case.
    std::string key = canon_text(p->attribute, true);
    // size() > 1 means something already follows "[", so ';' goes only between entries; an empty
    // list gives "[]".
    if (out.size() > 1) out += ';';
    out += key + "=" + canon_text(p->value, key == "CHARSET");
  }
  return out + "]";
}

inline std::string canon_addresses(const ADDRESS* a) {
  std::string out = "(";
  for (; a; a = a->next) {
    if (out.size() > 1) out += ' ';
    // Each address is four comma-joined fields, always in personal, adl, mailbox, host order, with
    // "-" for a null field.
    out += canon_text(a->personal) + "," + canon_text(a->adl) + "," + canon_text(a->mailbox) + "," +
           canon_text(a->host);
  }
  return out + ")";
}

inline std::string canon_envelope(const ENVELOPE* e) {
  // The fields are joined by "|" in a fixed order. e itself must not be null, unlike the fields
  // inside it.
  return canon_text(e->date) + "|" + canon_text(e->subject) + "|" + canon_addresses(e->from) + "|" +
         canon_addresses(e->sender) + "|" + canon_addresses(e->reply_to) + "|" + canon_addresses(e->to) + "|" +
         canon_addresses(e->cc) + "|" + canon_addresses(e->bcc) + "|" + canon_text(e->in_reply_to) + "|" +
         canon_text(e->message_id);
}

inline std::string canon_body(const BODY* b) {
  std::string type = rfc822_body_type_name(b->type);
  std::string sub = canon_text(b->subtype, true);
  // A multipart body gives only its subtype, its parameters and each part in list order, each part
  // canoned recursively.
  if (b->type == TYPE_MULTIPART) {
    std::string out = "(MULTIPART/" + sub + " " + canon_params(b->parameter);
    for (const PART* p = b->contents.part; p; p = p->next) out += " " + canon_body(&p->body);
    return out + ")";
  }
  std::string out = "(" + type + "/" + sub + " " + canon_params(b->parameter) + " " + canon_text(b->id) + " " +
                    canon_text(b->description) + " " + rfc822_body_encoding_name(b->encoding) + " " +
                    std::to_string(b->bytes);
  // The line count is added for TEXT bodies, and for MESSAGE/RFC822 below, but not for other
  // types.
  if (b->type == TYPE_TEXT) out += " " + std::to_string(b->lines);
  if (b->type == TYPE_MESSAGE && sub == "RFC822") {
    const BODY_MESSAGE& m = b->contents.msg;
    // An embedded message adds its line count, its envelope in braces (empty braces when env is
    // null) and its own body recursively.
    out += " " + std::to_string(b->lines) + " {" + (m.env ? canon_envelope(m.env) : "") + "} " +
           (m.body ? canon_body(m.body) : "");
  }
  return out + ")";
}

}  // namespace mivo_test
