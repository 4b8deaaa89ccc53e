// The text form of sequences, shared by the sequence selectors and the UID-set expansion.
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/sequence.h"

// Callers choose the message-number set or the UID set; each field is the text reported for one
// kind of error.
const SEQUENCE_TEXTS mail_msgno_sequence_texts = {"Sequence invalid", "Sequence syntax error",
                                                  "Sequence range invalid", "Sequence range syntax error"};
const SEQUENCE_TEXTS mail_uid_sequence_texts = {"UID sequence invalid", "UID sequence syntax error",
                                                "UID sequence range invalid",
                                                "UID sequence range syntax error"};

namespace {

// "*" or a decimal number in 1..limit; anything else (no digits, 0, too large) is refused.
bool read_item(const char*& s, uint32_t limit, const SEQUENCE_STAR& star, uint32_t& value) {
  if (*s == '*') {
    ++s;
    return star(value);
  }
  uint64_t v = 0;
  bool digits = false;
  while (*s >= '0' && *s <= '9') {
    digits = true;
    v = v * 10 + uint64_t(*s++ - '0');
    // The limit is checked after each digit, so v stays far below uint64 overflow. The remaining
    // digits are skipped. With limit 5, "12" fails at 12 > 5.
    if (v > limit) {
      while (*s >= '0' && *s <= '9') ++s;
      return false;
    }
  }
  // "0" and a missing number are refused here. A "*" never reaches this check, so its value is
  // taken as the star function gives it.
  if (!digits || v == 0) return false;
  value = uint32_t(v);
  return true;
}

bool fail(const char* text) {
  mm_report(text, MM_ERROR);
  return false;
}

}  // namespace

bool mail_read_sequence(const char* text, uint32_t limit, const SEQUENCE_STAR& star,
                        const SEQUENCE_TEXTS& texts, std::vector<SEQUENCE_ITEM>& items) {
  items.clear();
  const char* s = text ? text : "";
  // A star that has no value has already said why.
  bool star_missing = false;
  // Records a failed star, so the caller does not report a second error on top of the one the star
  // function has already given.
  SEQUENCE_STAR checked_star = [&](uint32_t& value) {
    if (star(value)) return true;
    star_missing = true;
    return false;
  };
  while (*s) {
    SEQUENCE_ITEM item{0, 0, false};
    if (!read_item(s, limit, checked_star, item.first)) return star_missing ? false : fail(texts.invalid);
    item.last = item.first;
    if (*s == ':') {
      ++s;
      item.range = true;
      if (!read_item(s, limit, checked_star, item.last))
        return star_missing ? false : fail(texts.range_invalid);
      // After a range only "," or the end may follow, so "1:2:3" fails with range_syntax.
      if (*s && *s != ',') return fail(texts.range_syntax);
    } else if (*s && *s != ',') {
      return fail(texts.syntax);
    }
    // A trailing comma is accepted: "1," ends the loop after one item. "1,,2" fails at the empty
    // item with the invalid text. Empty text yields true with no items.
    if (*s == ',') ++s;
    items.push_back(item);
  }
  return true;
}
