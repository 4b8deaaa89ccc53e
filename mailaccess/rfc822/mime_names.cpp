// The type and encoding name tables: fixed names first, further names in the
// order they are first met, as long as the table has room.
#include <array>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/mime.h"

namespace {

// The number of built-in names in each table; rfc822_reset_name_tables clears only the slots after
// them, so the built-in numbers never change.
constexpr int fixed_types = 8;
constexpr int fixed_encodings = 6;

// A name's slot index is its number; empty slots are free for names met at run time.
std::array<std::string, BODY_TYPE_SLOTS> type_names = {"TEXT",  "MULTIPART", "MESSAGE", "APPLICATION",
                                                       "AUDIO", "IMAGE",     "VIDEO",   "X-UNKNOWN"};
std::array<std::string, BODY_ENCODING_SLOTS> encoding_names = {"7BIT",   "8BIT",             "BINARY",
                                                               "BASE64", "QUOTED-PRINTABLE", "X-UNKNOWN"};

// Slots fill from the front and are emptied only by a reset, so the first empty slot ends the
// search. A name found before it keeps its number; otherwise it takes that slot. When all N slots
// hold other names, it returns other.
template <std::size_t N>
uint16_t number_of(std::array<std::string, N>& table, const std::string& name, uint16_t other) {
  for (std::size_t i = 0; i < N; i++) {
    if (table[i].empty()) {
      table[i] = name;
      return static_cast<uint16_t>(i);
    }
    if (table[i] == name) return static_cast<uint16_t>(i);
  }
  return other;
}

template <std::size_t N>
const char* name_of(const std::array<std::string, N>& table, uint16_t number) {
  // A number past the table or in an unfilled slot reads as "X-UNKNOWN".
  if (number < N && !table[number].empty()) return table[number].c_str();
  return "X-UNKNOWN";
}

}  // namespace

const char* rfc822_body_type_name(uint16_t type) { return name_of(type_names, type); }
const char* rfc822_body_encoding_name(uint16_t encoding) { return name_of(encoding_names, encoding); }

uint16_t rfc822_body_type_number(const std::string& name) { return number_of(type_names, name, TYPE_OTHER); }
uint16_t rfc822_body_encoding_number(const std::string& name) {
  return number_of(encoding_names, name, ENC_OTHER);
}

void rfc822_reset_name_tables() {
  for (int i = fixed_types; i < BODY_TYPE_SLOTS; i++) type_names[i].clear();
  for (int i = fixed_encodings; i < BODY_ENCODING_SLOTS; i++) encoding_names[i].clear();
}

const char* rfc822_implied_subtype(uint16_t type) {
  switch (type) {
    case TYPE_TEXT: return "PLAIN";
    case TYPE_MULTIPART: return "MIXED";
    case TYPE_MESSAGE: return "RFC822";
    case TYPE_APPLICATION: return "OCTET-STREAM";
    case TYPE_AUDIO: return "BASIC";
    // Any other type, and any type number registered at run time, implies "UNKNOWN".
    default: return "UNKNOWN";
  }
}
