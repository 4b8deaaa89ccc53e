/*
 * Copies a message part's body parameters into a PartAttributes record. part_attribute_code
 * matches each parameter name, ignoring case, against attribute_names and returns its position
 * plus one. field_of turns that code into a pointer to the matching optional field. The
 * constructor walks the parameter list and stores each recognized value. The switch in field_of
 * must follow the order of attribute_names.
 */
#include "mailsession/part_attributes.h"

#include <strings.h>

#include <iterator>

#include "mailaccess/core/mail.h"

namespace {

constexpr const char* attribute_names[] = {"NAME",      "CONVERSIONS", "ACCESS-TYPE", "EXPIRATION",
                                           "PERMISSION", "SITE",        "DIRECTORY",   "MODE",
                                           "SERVER",    "SUBJECT",     "CHARSET"};

std::optional<std::string>* field_of(PartAttributes& attributes, int code) {
  switch (code) {
    case 1: return &attributes.name;
    case 2: return &attributes.conversions;
    case 3: return &attributes.access_type;
    case 4: return &attributes.expiration;
    case 5: return &attributes.permission;
    case 6: return &attributes.site;
    case 7: return &attributes.directory;
    case 8: return &attributes.mode;
    case 9: return &attributes.server;
    case 10: return &attributes.subject;
    case 11: return &attributes.charset;
    default: return nullptr;
  }
}

}  // namespace

int part_attribute_code(const char* attribute) {
  if (!attribute) return -1;
  for (size_t i = 0; i < std::size(attribute_names); ++i)
    if (strcasecmp(attribute, attribute_names[i]) == 0) return static_cast<int>(i) + 1;
  return -1;
}

void upcase_string(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

PartAttributes::PartAttributes(const BODY* body) {
  if (!body) return;
  for (const PARAMETER* p = body->parameter; p; p = p->next) {
    // An unknown name gives -1, field_of returns null for it, and the parameter is skipped. A
    // recognized parameter with a null value is still stored, as an empty string.
    std::optional<std::string>* field = field_of(*this, part_attribute_code(p->attribute));
    if (!field) continue;
    *field = std::string(p->value ? p->value : "");
  }
  // Upper-casing runs after the loop, so it applies to whichever value came last.
  if (conversions) upcase_string(*conversions);
  if (charset) upcase_string(*charset);
}
