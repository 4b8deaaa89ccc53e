// Writing address lists and single addresses, quoted where RFC 822 needs it.
#include <cstring>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// These tests apply to nodes shaped as address.h describes groups.
bool is_group_start(const ADDRESS* a) { return a->mailbox && !a->host; }
bool is_group_end(const ADDRESS* a) { return !a->mailbox && !a->host; }

}  // namespace

// Quotes only when text holds a special. Example: "A. Smith" under personal specials becomes "\"A.
// Smith\"" because of the ".".
void rfc822_quote_into(std::string& buffer, const char* text, const char* specials) {
  if (!text) return;
  if (!std::strpbrk(text, specials)) {
    buffer += text;
    return;
  }
  buffer += '"';
  for (const char* s = text; *s; s++) {
    if (*s == '\\' || *s == '"') buffer += '\\';
    buffer += *s;
  }
  buffer += '"';
}

void rfc822_format_address(std::string& buffer, const ADDRESS* address) {
  // Group nodes have no host, so they write nothing here.
  if (!address->host) return;
  if (address->adl) {
    buffer += address->adl;
    buffer += ':';
  }
  rfc822_quote_into(buffer, address->mailbox, rfc822_mailbox_specials);
  // A host that starts with "@" is not written.
  if (*address->host != '@') {
    buffer += '@';
    buffer += address->host;
  }
}

void rfc822_format_address_list(std::string& buffer, const ADDRESS* list) {
  for (const ADDRESS* a = list; a; a = a->next) {
    if (is_group_start(a)) {
      rfc822_quote_into(buffer, a->mailbox, rfc822_personal_specials);
      buffer += ": ";
      continue;  // the members follow the colon directly
    }
    if (is_group_end(a)) {
      buffer += ';';
    } else if (a->personal) {
      rfc822_quote_into(buffer, a->personal, rfc822_personal_specials);
      buffer += " <";
      rfc822_format_address(buffer, a);
      buffer += '>';
    } else if (a->adl) {
      buffer += '<';
      rfc822_format_address(buffer, a);
      buffer += '>';
    } else {
      rfc822_format_address(buffer, a);
    }
    // No comma goes before a node without a mailbox, such as a group end. Example: group "g" with
    // member a@b writes "g: a@b;".
    if (a->next && a->next->mailbox) buffer += ", ";
  }
}

// Builds the copy in list order through a tail pointer, duplicating each text field with
// text_copy.
ADDRESS* rfc822_copy_address_list(const ADDRESS* list) {
  ADDRESS* copy = nullptr;
  ADDRESS** tail = &copy;
  for (const ADDRESS* a = list; a; a = a->next) {
    ADDRESS* node = mail_address_create();
    node->personal = text_copy(a->personal);
    node->adl = text_copy(a->adl);
    node->mailbox = text_copy(a->mailbox);
    node->host = text_copy(a->host);
    *tail = node;
    tail = &node->next;
  }
  return copy;
}
