// Message-number and UID sequences ("1,3:5,*"): parsing them marks the selected messages with the
// in-sequence bit of their cache elements, which the drivers then walk.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct MAIL_STREAM;

// Marks the messages of a message-number sequence → 1; 0 after reporting the error (level 2).
int mail_select_sequence(MAIL_STREAM* stream, const char* sequence);
// The same, marking only messages whose UID is known.
int mail_select_sequence_with_uids(MAIL_STREAM* stream, const char* sequence);
// The message numbers of a sequence as sorted, merged, disjoint intervals, read and checked
// as the selections above read them, without touching the marks → 1; 0 after the report.
int mail_read_msgno_ranges(MAIL_STREAM* stream, const char* sequence,
                           std::vector<std::pair<uint32_t, uint32_t>>& ranges);
// Marks the messages of a UID sequence → 1; 0 after reporting the error (level 2).
int mail_select_uid_sequence(MAIL_STREAM* stream, const char* sequence);

// The value of "*" in a UID sequence: the last message's UID, else the stream's last UID.
uint32_t mail_uid_sequence_maximum(MAIL_STREAM* stream);

// The grammar shared by every sequence reader of the library.

// One item as written: a single number (first == last, range false) or a range in either order.
struct SEQUENCE_ITEM {
  uint32_t first;
  uint32_t last;
  bool range;
  uint32_t low() const { return first < last ? first : last; }
  uint32_t high() const { return first < last ? last : first; }
};

// The texts reported (level 2) for each kind of error.
struct SEQUENCE_TEXTS {
  const char* invalid;        // an item that is 0, not a number, or above the limit
  const char* syntax;         // an item followed by something other than ",", ":" or the end
  const char* range_invalid;  // a range end that is 0, not a number, or above the limit
  const char* range_syntax;   // a range end followed by something other than "," or the end
};

extern const SEQUENCE_TEXTS mail_msgno_sequence_texts;
extern const SEQUENCE_TEXTS mail_uid_sequence_texts;

// Asked for the value of "*" when the text holds one; false means it has none (already reported).
using SEQUENCE_STAR = std::function<bool(uint32_t& value)>;

// Reads a whole sequence text into items → true; false after reporting the first error.
// Numbers must lie in 1..limit; a number too large for a word is refused, never wrapped.
bool mail_read_sequence(const char* text, uint32_t limit, const SEQUENCE_STAR& star,
                        const SEQUENCE_TEXTS& texts, std::vector<SEQUENCE_ITEM>& items);
