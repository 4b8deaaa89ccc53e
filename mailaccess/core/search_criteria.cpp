// The criteria text parser: IMAP SEARCH words into a SEARCH_PROGRAM.
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/dates.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"

namespace {

// Only a space separates words; a tab is part of a word.
bool is_blank(char c) { return c == ' '; }

// ASCII-only upper case, which makes criterion names case-blind: "since" reads as "SINCE".
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Appends at the tail, so the strings keep their order. The size is stored with the copy rather
// than found by strlen.
void append_string(STRING_LIST** list, const char* text, std::size_t size) {
  while (*list) list = &(*list)->next;
  STRING_LIST* node = mail_stringlist_create();
  node->text = text_copy_n(text, size);
  node->size = static_cast<uint32_t>(size);
  *list = node;
}

// The argument text at *position: a word, a quoted text or a literal {n}CRLF.
bool read_argument(const char** position, std::string& out) {
  const char* s = *position;
  while (is_blank(*s)) s++;
  if (!*s) return false;
  if (*s == '"') {
    const char* close = std::strchr(s + 1, '"');
    if (!close) return false;
    out.assign(s + 1, close);
    *position = close + 1;
    return true;
  }
  if (*s == '{') {
    const char* t = s + 1;
    uint64_t n = 0;
    // "{}" or "{x" without digits is refused. The count is capped at 0xffffffff, so the sum cannot
    // overflow the 64-bit n.
    if (*t < '0' || *t > '9') return false;
    for (; *t >= '0' && *t <= '9'; t++) {
      n = n * 10 + static_cast<uint64_t>(*t - '0');
      if (n > 0xffffffffu) return false;
    }
    if (t[0] != '}' || t[1] != '\r' || t[2] != '\n') return false;
    t += 3;
    // Checked before reading t[n], so a count running past the terminator is refused.
    if (std::strlen(t) < n) return false;  // the literal must lie inside the text
    // A literal must be followed by a space or the end, so "{2}\r\nabc" fails.
    if (t[n] && !is_blank(t[n])) return false;
    out.assign(t, static_cast<std::size_t>(n));
    *position = t + n;
    return true;
  }
  const char* end = s;
  while (*end && !is_blank(*end)) end++;
  out.assign(s, end);
  *position = end;
  return true;
}

STRING_LIST** string_criterion(SEARCH_PROGRAM* p, const std::string& word) {
  if (word == "BCC") return &p->bcc;
  if (word == "BODY") return &p->body;
  if (word == "CC") return &p->cc;
  if (word == "FROM") return &p->from;
  if (word == "KEYWORD") return &p->keyword;
  if (word == "SUBJECT") return &p->subject;
  if (word == "TEXT") return &p->text;
  if (word == "TO") return &p->to;
  if (word == "UNKEYWORD") return &p->unkeyword;
  return nullptr;
}

uint16_t* date_criterion(SEARCH_PROGRAM* p, const std::string& word) {
  if (word == "BEFORE") return &p->before;
  if (word == "ON") return &p->on;
  if (word == "SINCE") return &p->since;
  return nullptr;
}

// NEW sets two bits at once. An unknown word gives 0, which the parser takes as "not a flag".
uint32_t flag_criterion(const std::string& word) {
  struct Flag { const char* word; uint32_t bits; };
  static const Flag flags[] = {
      {"ANSWERED", SEARCH_ANSWERED}, {"UNANSWERED", SEARCH_UNANSWERED}, {"DELETED", SEARCH_DELETED},
      {"UNDELETED", SEARCH_UNDELETED}, {"FLAGGED", SEARCH_FLAGGED},     {"UNFLAGGED", SEARCH_UNFLAGGED},
      {"RECENT", SEARCH_RECENT},       {"OLD", SEARCH_OLD},             {"NEW", SEARCH_RECENT | SEARCH_UNSEEN},
      {"SEEN", SEARCH_SEEN},           {"UNSEEN", SEARCH_UNSEEN},
  };
  for (const Flag& f : flags)
    if (word == f.word) return f.bits;
  return 0;
}

}  // namespace

int mail_read_criteria_string(STRING_LIST** list, const char** position) {
  std::string text;
  if (!read_argument(position, text)) return 0;
  append_string(list, text.data(), text.size());
  return 1;
}

// The text is parsed into a scratch cache element and keyed from there. A key of 0 counts as
// failure, so *key is written only with a real date.
int mail_read_criteria_date(uint16_t* key, const char** position) {
  std::string text;
  if (!read_argument(position, text)) return 0;
  CACHE_ELEMENT scratch{};
  if (!mail_read_date(&scratch, text.c_str())) return 0;
  uint16_t k = elt_date_key(&scratch);
  if (!k) return 0;
  *key = k;
  return 1;
}

// Repeated string criteria accumulate, and every string must then match. A repeated date criterion
// overwrites the earlier one. Empty or null criteria give a program with no criteria set.
SEARCH_PROGRAM* mail_read_search_criteria(const char* criteria) {
  SEARCH_PROGRAM* program = mail_search_program_create();
  bool all = false, other = false;
  const char* s = criteria ? criteria : "";
  for (;;) {
    while (is_blank(*s)) s++;
    if (!*s) break;
    const char* end = s;
    while (*end && !is_blank(*end)) end++;
    std::string word(s, end);
    std::string name = upper(word);
    s = end;
    bool ok = true;
    if (name == "ALL") {
      all = true;
      continue;
    }
    other = true;
    if (uint32_t bits = flag_criterion(name)) {
      program->criteria |= bits;
    } else if (STRING_LIST** list = string_criterion(program, name)) {
      ok = mail_read_criteria_string(list, &s);
    } else if (uint16_t* key = date_criterion(program, name)) {
      ok = mail_read_criteria_date(key, &s);
    } else {
      // Both an unknown word and a known word with a bad argument end up here.
      ok = false;
    }
    if (!ok) {
      // Only the criterion word, cut to 30 characters, is reported, even when its argument was the
      // fault. The half-built program is freed.
      std::string text = "Unknown search criterion: " + word.substr(0, 30);
      mm_report(text.c_str(), MM_ERROR);
      mail_search_program_release(&program);
      return nullptr;
    }
  }
  // ALL counts only when it stands alone; with other criteria it adds nothing.
  if (all && !other) program->criteria |= SEARCH_ALL;
  return program;
}
