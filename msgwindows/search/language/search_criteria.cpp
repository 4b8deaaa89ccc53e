// The criteria reader of the IMAP4 strategy: one predicate's criteria text into
// a search program, with the date reader and the sequence-set reader.
#include <strings.h>

#include <cstring>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "msgwindows/search/language/search_criteria_words.h"
#include "msgwindows/search/language/search_date_words.h"
#include "msgwindows/search/language/search_filter.h"

namespace {

// Only space and tab separate words. Other whitespace stays part of a word.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The argument at *position: a quoted text or the text up to the next blank.
bool read_argument(const char** position, std::string& out) {
  const char* s = *position;
  while (is_blank(*s)) ++s;
  // At the end of the text it fails and leaves *position unchanged.
  if (!*s) return false;
  if (*s == '"') {
    // There are no escapes: a quoted text runs to the next double quote, and a missing one fails.
    // For ` "a b" x`, out becomes a b and *position lands on the blank before x.
    const char* close = std::strchr(s + 1, '"');
    if (!close) return false;
    out.assign(s + 1, close);
    *position = close + 1;
    return true;
  }
  const char* end = s;
  while (*end && !is_blank(*end)) ++end;
  out.assign(s, end);
  *position = end;
  return true;
}

struct FlagWord {
  const char* word;
  uint32_t bits;
};
// NEW sets two bits, so a message must be both recent and unseen.
const FlagWord flag_words[] = {
    {"ANSWERED", SEARCH_ANSWERED}, {"UNANSWERED", SEARCH_UNANSWERED},  {"DELETED", SEARCH_DELETED},
    {"UNDELETED", SEARCH_UNDELETED}, {"DRAFT", SEARCH_DRAFT},          {"UNDRAFT", SEARCH_UNDRAFT},
    {"FLAGGED", SEARCH_FLAGGED},   {"UNFLAGGED", SEARCH_UNFLAGGED},    {"RECENT", SEARCH_RECENT},
    {"OLD", SEARCH_OLD},           {"SEEN", SEARCH_SEEN},              {"UNSEEN", SEARCH_UNSEEN},
    {"NEW", SEARCH_RECENT | SEARCH_UNSEEN},
};

// The word is already uppercased. The result is the program's list slot to append to.
STRING_LIST** string_list(SEARCH_PROGRAM* p, const std::string& word) {
  if (word == "BCC") return &p->bcc;
  if (word == "BODY") return &p->body;
  if (word == "CC") return &p->cc;
  if (word == "FROM") return &p->from;
  if (word == "KEYWORD") return &p->keyword;
  if (word == "UNKEYWORD") return &p->unkeyword;
  if (word == "SUBJECT") return &p->subject;
  if (word == "TEXT") return &p->text;
  if (word == "TO") return &p->to;
  return nullptr;
}

// A zero in these fields means unset, and parse_criteria relies on that to notice a repeated date
// word.
uint16_t* date_field(SEARCH_PROGRAM* p, const std::string& word) {
  if (word == "BEFORE") return &p->before;
  if (word == "ON") return &p->on;
  if (word == "SINCE") return &p->since;
  if (word == "SENTBEFORE") return &p->sent_before;
  if (word == "SENTON") return &p->sent_on;
  if (word == "SENTSINCE") return &p->sent_since;
  return nullptr;
}

uint32_t* size_field(SEARCH_PROGRAM* p, const std::string& word) {
  if (word == "LARGER") return &p->larger;
  if (word == "SMALLER") return &p->smaller;
  return nullptr;
}

// Only ASCII letters change case, with no regard to locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Splits NAME:TEXT (the language's one HEADER field) at its first colon.
bool split_header_field(const std::string& field, std::string& name, std::string& text) {
  // A missing colon, or a colon at position 0, fails so that the caller reads name and text as two
  // arguments. "X-Tag:  abc" gives name X-Tag and text abc.
  const std::size_t colon = field.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  name = field.substr(0, colon);
  std::size_t start = colon + 1;
  while (start < field.size() && field[start] == ' ') ++start;
  text = field.substr(start);
  return true;
}

}  // namespace

// The match ignores case. The result is the header line spelled as it appears in mail.
const char* header_keyword_line(const char* word) {
  static const struct {
    const char* word;
    const char* line;
  } lines[] = {{"MESSAGE-ID", "Message-ID"},   {"SENDER", "Sender"},           {"REPLY-TO", "Reply-To"},
               {"IN-REPLY-TO", "In-Reply-To"}, {"RETURN-PATH", "Return-Path"}};
  for (const auto& l : lines)
    if (strcasecmp(word, l.word) == 0) return l.line;
  return nullptr;
}

// Only the first word counts: "sender bob" gives true, "FROM bob" gives false.
bool criteria_needs_program(const char* criteria) {
  if (!criteria) return false;
  const char* end = criteria;
  while (*end && !is_blank(*end)) ++end;
  const std::string word = upper(std::string(criteria, end));
  return word == "HEADER" || header_keyword_line(word.c_str()) != nullptr;
}

// Accepts D-Mon-YYYY with one or two day digits and one to four year digits, quoted or not.
// "5-mar-2024" gives day 5, month 3, year 2024.
bool SearchFilter::parse_criteria_date(uint16_t* key, const char** position) {
  const char* s = *position;
  while (is_blank(*s)) ++s;
  const bool quoted = *s == '"';
  if (quoted) ++s;
  int day = 0;
  int digits = 0;
  while (*s >= '0' && *s <= '9' && digits < 2) day = day * 10 + (*s++ - '0'), ++digits;
  // s advances even on failure, but nothing is written because *key and *position are set only on
  // success.
  if (!digits || *s++ != '-') return false;
  static const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int month = 0;
  // Only three letters are compared, so MARCH matches MAR and then fails at the next check because
  // C is not '-'.
  for (int m = 0; m < 12 && !month; ++m)
    if (strncasecmp(s, months[m], 3) == 0) month = m + 1;
  if (!month) return false;
  s += 3;
  if (*s++ != '-') return false;
  long year = 0;
  digits = 0;
  while (*s >= '0' && *s <= '9') {
    if (++digits > 4) return false;  // no year of five digits fits the packed date
    year = year * 10 + (*s++ - '0');
  }
  if (!digits) return false;
  if (quoted && *s++ != '"') return false;
  if (*s && !is_blank(*s)) return false;
  // Years of one or two digits map 69–99 to 1969–1999 and 0–68 to 2000–2068. For example, 24 gives
  // 2024 and 5 gives 2005.
  if (digits <= 2) year += year >= 69 ? 1900 : 2000;
  const uint16_t packed = packed_date(static_cast<int>(year), month, day);
  // A zero key means the date is out of range, such as a year 1968 or day 0.
  if (!packed) return false;
  *key = packed;
  *position = s;
  return true;
}

// Reads comma-separated numbers and ranges such as 1,3:5,* into a chain of SEARCH_SET nodes.
bool SearchFilter::parse_sequence_set(SEARCH_PROGRAM* program, const char** position) {
  if (!session_ || !program) return false;
  const char* s = *position;
  // '*' stands for the last message number. A count of zero or below makes it 0.
  const uint32_t last_message = session_->message_count > 0 ? static_cast<uint32_t>(session_->message_count) : 0;
  auto number = [&](uint32_t& out) {
    if (*s == '*') {
      ++s;
      out = last_message;
      return true;
    }
    uint64_t value = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
      value = value * 10 + static_cast<uint64_t>(*s++ - '0');
      // More than ten digits, or a value above 32 bits, fails. Zero is rejected because message
      // numbers start at 1.
      if (++digits > 10 || value > 0xffffffffu) return false;
    }
    out = static_cast<uint32_t>(value);
    return digits > 0 && value > 0;
  };
  SEARCH_SET* head = nullptr;
  SEARCH_SET** tail = &head;
  for (;;) {
    uint32_t first = 0, last = 0;
    bool ok = number(first);
    if (ok && *s == ':') {
      ++s;
      ok = number(last);
    }
    if (!ok) {
      // Sets built so far are detached one by one and each is handed to a throwaway program that
      // is then freed, so that no partial chain survives.
      while (head) {
        SEARCH_SET* next = head->next;
        head->next = nullptr;
        SEARCH_PROGRAM* holder = session_->new_search_program();
        holder->msgno = head;
        session_->free_search_program(holder);
        head = next;
      }
      return false;
    }
    SEARCH_SET* set = session_->new_search_set();
    set->first = first;
    // A single number, or a range such as 3:3, is stored with last 0. A range such as 5:3 keeps
    // its order.
    set->last = last == first ? 0 : last;
    *tail = set;
    tail = &set->next;
    if (*s != ',') break;
    ++s;
  }
  // The set must end at a blank or at the end of the text. "1,2x" fails and frees the chain.
  if (*s && !is_blank(*s)) {
    SEARCH_PROGRAM* holder = session_->new_search_program();
    holder->msgno = head;
    session_->free_search_program(holder);
    return false;
  }
  // A second set in one program must hold as well: it goes under NOT NOT.
  SEARCH_PROGRAM* target = program;
  // A program holds only one msgno chain. A second one goes under NOT NOT, so that "1:10 5:20"
  // needs a message to be in both.
  if (target->msgno) {
    SEARCH_NOT* outer = session_->new_search_not();
    outer->pgm->not_list = session_->new_search_not();
    outer->next = program->not_list;
    program->not_list = outer;
    target = outer->pgm->not_list->pgm;
  }
  target->msgno = head;
  *position = s;
  return true;
}

// A negated predicate goes into program under one NOT, and any other is merged into it.
bool SearchFilter::parse_criteria(const char* criteria, bool negated, SEARCH_PROGRAM* program) {
  if (!session_ || !program || !criteria) return false;
  // Read into a program of its own first, so that a text that cannot be read
  // adds nothing, not even an empty NOT (which would match no message).
  SEARCH_PROGRAM* own = session_->new_search_program();
  // Where a criterion goes that the own program already has (SINCE twice):
  // under NOT NOT, so that both hold.
  auto second_home = [&]() {
    SEARCH_NOT* outer = session_->new_search_not();
    outer->pgm->not_list = session_->new_search_not();
    outer->next = own->not_list;
    own->not_list = outer;
    return outer->pgm->not_list->pgm;
  };
  const char* s = criteria;
  bool ok = true;
  bool any = false;
  while (ok) {
    while (is_blank(*s)) ++s;
    if (!*s) break;
    any = true;
    // A leading digit or '*' starts a sequence set instead of a keyword.
    if ((*s >= '0' && *s <= '9') || *s == '*') {
      ok = parse_sequence_set(own, &s);
      continue;
    }
    const char* end = s;
    while (*end && !is_blank(*end)) ++end;
    const std::string word = upper(std::string(s, end));
    s = end;
    bool done = false;
    // Flag bits are OR-ed in, so repeating a flag word changes nothing.
    for (const FlagWord& f : flag_words)
      if (word == f.word) {
        own->criteria |= f.bits;
        done = true;
      }
    if (done) continue;
    if (STRING_LIST** list = string_list(own, word)) {
      std::string text;
      ok = read_argument(&s, text);
      if (ok) MailSession::append_string_list(list, text.c_str());
    } else if (const char* line = header_keyword_line(word.c_str())) {
      std::string text;
      ok = read_argument(&s, text);
      if (ok) {
        // Header criteria are pushed onto the front of the list.
        SEARCH_HEADER* h = session_->new_search_header(line);
        h->text = text_copy(text.c_str());
        h->next = own->header;
        own->header = h;
      }
    } else if (word == "HEADER") {
      // The language's one NAME:TEXT field, or two strings (name and text).
      std::string first, name, text;
      // "HEADER X-Tag:abc" takes one argument, "HEADER X-Tag abc" takes two, and a quoted
      // "Subject: hi" is split at its colon.
      ok = read_argument(&s, first);
      if (ok && !split_header_field(first, name, text)) {
        name = first;
        ok = read_argument(&s, text);
      }
      if (ok) {
        SEARCH_HEADER* h = session_->new_search_header(name.c_str());
        h->text = text_copy(text.c_str());
        h->next = own->header;
        own->header = h;
      }
    } else if (uint16_t* date = date_field(own, word)) {
      uint16_t key = 0;
      ok = parse_criteria_date(&key, &s);
      if (ok) {
        // A repeated date word goes into a fresh NOT NOT program, so "SINCE 1-Jan-2024 SINCE
        // 1-Feb-2024" keeps both dates.
        if (*date) date = date_field(second_home(), word);
        *date = key;
      }
    } else if (uint32_t* size = size_field(own, word)) {
      std::string digits;
      // Up to ten characters are read. A non-digit clears ok, and the value must then also fit in
      // 32 bits.
      ok = read_argument(&s, digits) && !digits.empty() && digits.size() <= 10;
      uint64_t value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') ok = false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      ok = ok && value <= 0xffffffffu;
      if (ok) {
        if (*size) size = size_field(second_home(), word);
        *size = static_cast<uint32_t>(value);
      }
    } else if (word == "ALL") {
      // every message: no criterion
    } else {
      ok = false;
    }
  }
  // Text of blanks only also fails, so an empty predicate adds nothing to program.
  if (!ok || !any) {
    session_->free_search_program(own);
    return false;
  }
  if (!negated) {
    merge_search_program(session_, program, own);
    return true;
  }
  SEARCH_NOT* node = session_->new_search_not();
  // The new node comes with an empty program, which is freed before own takes its place.
  session_->free_search_program(node->pgm);
  node->pgm = own;
  node->next = program->not_list;
  program->not_list = node;
  return true;
}

// Single-valued fields clash when both programs hold them. In that case all of from goes under NOT
// NOT and to's own fields stay as they are.
void merge_search_program(MailSession* session, SEARCH_PROGRAM* to, SEARCH_PROGRAM* from) {
  if (!from) return;
  const bool clash = (to->msgno && from->msgno) || (to->uid && from->uid) || (to->larger && from->larger) ||
                     (to->smaller && from->smaller) || (to->sent_before && from->sent_before) ||
                     (to->sent_on && from->sent_on) || (to->sent_since && from->sent_since) ||
                     (to->before && from->before) || (to->on && from->on) || (to->since && from->since);
  if (clash) {
    SEARCH_NOT* inner = session->new_search_not();
    session->free_search_program(inner->pgm);
    inner->pgm = from;
    SEARCH_NOT* outer = session->new_search_not();
    outer->pgm->not_list = inner;
    outer->next = to->not_list;
    to->not_list = outer;
    return;
  }
  // Moves from's chain to the end of to's chain and empties from's slot, so that freeing from at
  // the end leaves the moved nodes alone.
  auto move_list = [](auto** into, auto** list) {
    while (*into) into = &(*into)->next;
    *into = *list;
    *list = nullptr;
  };
  move_list(&to->msgno, &from->msgno);
  move_list(&to->uid, &from->uid);
  move_list(&to->or_list, &from->or_list);
  move_list(&to->not_list, &from->not_list);
  move_list(&to->header, &from->header);
  move_list(&to->bcc, &from->bcc);
  move_list(&to->body, &from->body);
  move_list(&to->cc, &from->cc);
  move_list(&to->from, &from->from);
  move_list(&to->keyword, &from->keyword);
  move_list(&to->unkeyword, &from->unkeyword);
  move_list(&to->subject, &from->subject);
  move_list(&to->text, &from->text);
  move_list(&to->to, &from->to);
  // Reached only without a clash, so to's field is still zero whenever from's field is nonzero.
  auto take = [](auto& into, auto& value) {
    if (value) into = value;
    value = 0;
  };
  take(to->larger, from->larger);
  take(to->smaller, from->smaller);
  take(to->sent_before, from->sent_before);
  take(to->sent_on, from->sent_on);
  take(to->sent_since, from->sent_since);
  take(to->before, from->before);
  take(to->on, from->on);
  take(to->since, from->since);
  // Every criteria bit except SEARCH_ALL is carried over.
  to->criteria |= from->criteria & ~static_cast<uint32_t>(SEARCH_ALL);
  // from is released here, so the caller must not use it afterwards.
  session->free_search_program(from);
}
