// The body parameters of a message part that its attachment record keeps:
// copies of the values (absent parameters stay empty), taken from the part's
// parameter list without touching the library's cached structure.
#pragma once
#include <optional>
#include <string>

struct BODY;

struct PartAttributes {
  PartAttributes() = default;
  // Fills the fields from body's parameters (none for a null body); a later
  // parameter of the same name replaces an earlier one. Conversions and charset
  // are upper-cased.
  explicit PartAttributes(const BODY* body);

  std::optional<std::string> conversions;
  std::optional<std::string> access_type;
  std::optional<std::string> expiration;
  std::optional<std::string> permission;
  std::optional<std::string> name;
  std::optional<std::string> site;
  std::optional<std::string> directory;
  std::optional<std::string> mode;
  std::optional<std::string> server;
  std::optional<std::string> subject;
  std::optional<std::string> charset;
};

// The code of a parameter name, compared without regard to case: "NAME" 1,
// "CONVERSIONS" 2, "ACCESS-TYPE" 3, "EXPIRATION" 4, "PERMISSION" 5, "SITE" 6,
// "DIRECTORY" 7, "MODE" 8, "SERVER" 9, "SUBJECT" 10, "CHARSET" 11; -1 for any other.
int part_attribute_code(const char* attribute);

// Upper-cases the lower-case ASCII letters of text in place.
void upcase_string(std::string& text);
