// Syntax checker for the address lines of outgoing mail and for alias values.
// It walks a line address by address and stops at the first error, so the user
// is told exactly what is wrong before anything is built or sent.
#pragma once

enum : int {
  ADDR_OK = 0,
  ADDR_MISSING_QUOTE = 1,
  ADDR_MISSING_BRACKET = 2,       // "]"
  ADDR_MISSING_HOST = 3,
  ADDR_MISSING_PAREN = 4,         // ")"
  ADDR_MISSING_ANGLE = 5,         // ">"
  ADDR_BAD_ESCAPE = 6,
  ADDR_EXTRA_ANGLE = 7,           // ">" without "<"
  ADDR_MISSING_OPEN_ANGLE = 8,    // "<"
  ADDR_MISSING_OPEN_PAREN = 9,    // "("
  ADDR_MISSING_OPEN_BRACKET = 10, // "["
  ADDR_MISSING_GROUP_END = 11,
  ADDR_BAD_ROUTE = 12,
  ADDR_MISSING_FIELD = 13,
  ADDR_MISSING_DOMAIN = 14,       // never produced
  ADDR_SPURIOUS_DELIMITER = 15,
  ADDR_MISSING_ADDRESS = 16,
  ADDR_EMPTY_ANGLE = 17,
  ADDR_BAD_PERSONAL_NAME = 18,
  ADDR_TOO_MANY_ATS = 19,
  ADDR_SYNTAX_ERROR = 20,
  ADDR_ERROR_COUNT = 21,
};

// The texts of the codes above, indexed by code.
extern const char* address_error_table[ADDR_ERROR_COUNT];

// State kept while one line is checked.
struct AddressLineState {
  const char* line_start = nullptr;
  bool in_group = false;  // between a group's ":" and its ";"
  bool in_angle = false;  // a "<" was seen in the current address
};

// Checks the address at position; answers the position after it, or null at
// the end of the line. code receives 0 or the error.
const char* check_one_address(const char* position, AddressLineState& state, int& code);

// Scans to the first character of stops outside quoted strings, comments and
// (when brackets are allowed) domain literals; answers its position or the end.
const char* scan_address_token(const char* position, const char* stops, bool brackets_allowed, int& code,
                               bool commas_allowed);

// True when start..end holds one word, blanks around it allowed.
bool is_single_word(const char* start, const char* end);
