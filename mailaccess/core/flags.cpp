/*
 * Turns a flag list such as "(\Seen Foo)" into system flag bits and a user flag mask.
 * mail_read_flag_list checks the parentheses and length, upper-cases the list and splits it on
 * spaces. Backslash words go to system_flag_bit and other words to add_user_flag. Unknown words
 * are reported and skipped, while a malformed list is refused whole.
 */
#include "mailaccess/core/flags.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"

namespace {

struct SystemFlag {
  const char* name;  // after the backslash, upper case
  uint32_t bit;
};

const SystemFlag system_flags[] = {
    {"SEEN", MAIL_FLAG_SEEN},         {"DELETED", MAIL_FLAG_DELETED}, {"FLAGGED", MAIL_FLAG_FLAGGED},
    {"ANSWERED", MAIL_FLAG_ANSWERED}, {"DRAFT", MAIL_FLAG_DRAFT},
};

void report_unknown(const std::string& word) {
  char text[128];
  // %.80s keeps the text within the 128-byte buffer however long the word is.
  std::snprintf(text, sizeof text, "Unknown flag: %.80s", word.c_str());
  mm_report(text, MM_ERROR);
}

bool same_ignoring_case(const std::string& upper_word, const char* name) {
  size_t n = std::strlen(name);
  if (n != upper_word.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != upper_word[i]) return false;
  }
  return true;
}

// A backslash word: its bit, 0 for a known flag with more letters after it (ignored),
// or reported as unknown.
uint32_t system_flag_bit(const std::string& word) {
  for (const SystemFlag& f : system_flags) {
    size_t n = std::strlen(f.name);
    // A prefix match after the backslash: "\SEENX" matches SEEN but is longer, so it gives 0 with
    // no report.
    if (word.compare(1, n, f.name) == 0) return word.size() == n + 1 ? f.bit : 0;
  }
  report_unknown(word);
  return 0;
}

void add_user_flag(MAIL_STREAM* stream, const std::string& word, uint32_t& mask) {
  if (stream) {
    // The index is the bit, and the names end at the first null slot.
    for (int i = 0; i < NUSERFLAGS && stream->user_flags[i]; ++i) {
      if (same_ignoring_case(word, stream->user_flags[i])) {
        mask |= 1u << i;
        return;
      }
    }
  }
  report_unknown(word);
}

}  // namespace

uint32_t mail_read_flag_list(MAIL_STREAM* stream, const char* flags, uint32_t* user_flags) {
  uint32_t mask = 0;
  uint32_t bits = 0;
  if (user_flags) *user_flags = 0;
  if (!flags || !*flags) return 0;
  size_t length = std::strlen(flags);
  bool opens = flags[0] == '(';
  bool closes = flags[length - 1] == ')';
  // Parentheses must come as a pair, so "(\SEEN" and "\SEEN)" are refused.
  if (opens != closes || (opens && length < 2)) {
    mm_report("Bad flag list", MM_ERROR);
    return 0;
  }
  std::string list = opens ? std::string(flags + 1, length - 2) : std::string(flags);
  if (list.size() >= MAIL_FLAG_LIST_LIMIT) {
    mm_report("Bad flag list", MM_ERROR);
    return 0;
  }
  // Upper-casing once lets system_flag_bit compare directly with the upper-case table.
  for (char& c : list)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');

  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    std::string word = list.substr(pos, end - pos);
    pos = end + 1;
    // Runs of spaces give empty words: "\SEEN  FOO" splits into "\SEEN", "" and "FOO".
    if (word.empty()) continue;
    if (word[0] == '\\')
      bits |= system_flag_bit(word);
    else
      add_user_flag(stream, word, mask);
  }
  if (user_flags) *user_flags = mask;
  return bits;
}
