// The search language: an expression such as FROM zara AND (~SEEN OR SUBJECT
// invoice) parsed into a list of predicates (FilterTerm) and evaluated against
// one mailbox, either as one server search program (IMAP4) or predicate by
// predicate with the hits combined here (any other mailbox). Both give the
// same set: operators apply strictly left to right, a parenthesised group
// counting as one operand, '~' negating a predicate or a group.
//
// No toolkit here: the mailbox window is reached through SearchTarget, and a
// failed parse is shown through the installed error box.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mailsession/msg_bit_vector.h"

class MailSession;
struct SEARCH_PROGRAM;

// What a search needs of the mailbox window whose rows it fills.
class SearchTarget {
 public:
  virtual ~SearchTarget() = default;
  // The set a search answers (what the window lists) and the set of the
  // expression's hits before they are merged into it.
  virtual MsgBitVector& view_set() = 0;
  virtual MsgBitVector& match_set() = 0;
  // True until the search layer first sized the two sets.
  virtual bool sets_unsized() const = 0;
  virtual void set_sets_unsized(bool on) = 0;
  // The expression the window's view was built with (null: a named view).
  virtual void set_search_expression(const char* text) = 0;
  // The view filter code follows the criteria text ("All", "DELETED", ...).
  virtual void set_view_filter(const char* criteria) = 0;
  virtual void set_status(const char* text) = 0;
  // The saved view the status line names (null: none).
  virtual void set_view_name(const char* name) = 0;
  // The messages the window lists now, into set (sized by the caller).
  virtual void listed_messages(MsgBitVector* set) = 0;
};

// ---- tables ----------------------------------------------------------------------

enum class KeywordKind { header, text, flag, date, number };

struct FilterKeyword {
  const char* name;  // null in the end row
  bool takes_field;
  KeywordKind kind;
  int32_t imap_level;  // 2 any server, 3 needs an IMAP4 server
};
// 35 rows and an empty end row, TO first and REMAILED last.
extern const FilterKeyword filter_keywords[36];

struct FilterOperator {
  const char* name;  // null in the end row
  int32_t conjunction;
};
// "AND" gives 2, "OR" gives 3.
extern const FilterOperator filter_operators[3];

// A predicate that stands for the AND of its expansion (READ, UNREAD, DURING a
// month or week). The expansion's texts are criteria; date words in them are
// expanded like a date term's.
struct CompoundTerm {
  const char* text;
  const char* expansion[2];
  int count;
};
extern const CompoundTerm compound_terms[17];

// Error codes of SearchFilter::parse, indexing parse_error_messages.
enum ParseError : int32_t {
  PARSE_OK = 0,
  PARSE_SUCCEEDED = 1,
  PARSE_MISSING_FILTER = 2,
  PARSE_UNKNOWN_TOKEN = 3,
  PARSE_NEEDS_FIELD = 4,
  PARSE_MISSING_QUOTE = 5,
  PARSE_INVALID_FILTER = 6,
  PARSE_MISSING_OPERATOR = 7,
  PARSE_TRAILING_OPERATOR = 8,
  PARSE_PARENTHESIS = 9,
  PARSE_OPEN_IN_FIELD = 10,
  PARSE_CLOSE_AFTER_KEYWORD = 11,
  PARSE_TOO_LONG = 12,
  PARSE_CLOSE_TERMINATED = 13,
  PARSE_NUMERIC_FIELD = 14,
  PARSE_BRACKETS = 15,
  PARSE_CONTROL_C = 16,
};
extern const char* const parse_error_messages[17];

// ---- parsed predicates -----------------------------------------------------------

struct FilterTerm;
// Frees a whole list.
struct FilterTermFree {
  void operator()(FilterTerm* list) const;
};
// The owner of a term list: terms are handed over by move only.
using FilterTermList = std::unique_ptr<FilterTerm, FilterTermFree>;

enum : int32_t { TERM_FIRST = 1, TERM_AND = 2, TERM_OR = 3 };
enum : int32_t { GROUP_PLAIN = 1, GROUP_OPENS = 2, GROUP_INSIDE = 3, GROUP_CLOSES = 4 };
enum : int32_t { NEGATION_PLAIN = 1, NEGATION_NOT = 2, NEGATION_GROUP = 3 };
enum : int32_t { ARGUMENT_NONE = 1, ARGUMENT_FIELD = 2, ARGUMENT_DATE = 3 };

struct FilterTerm {
  // Criteria text, e.g. FROM "SMITH", SEEN, LARGER 5000.
  std::string text;
  // The compound_terms row of the text; looked up by evaluation.
  const CompoundTerm* compound = nullptr;
  // On the first term: whether the compound rows were looked up, and whether
  // any term has one. A compound is expanded where the program is built.
  bool compounds_marked = false;
  bool has_compounds = false;
  int32_t conjunction = TERM_FIRST;
  int32_t group_position = GROUP_PLAIN;
  int32_t negation = NEGATION_PLAIN;
  int32_t group_negation = NEGATION_PLAIN;
  int32_t argument_kind = ARGUMENT_NONE;
  int32_t imap_level = 2;
  // Next term, owned by the list.
  FilterTerm* next = nullptr;
};

// ---- the filter --------------------------------------------------------------------

// How a failed parse is shown: the text "%s :\n%s" with the stop icon. The
// program installs a message box; without one nothing is shown.
using SearchErrorBox = std::function<void(const char* text)>;
void install_search_error_box(SearchErrorBox box);
void show_search_error_box(const char* text);

// Today's clock for the date words; tests fix it (null: the real clock).
using SearchClock = std::function<std::time_t()>;
void install_search_clock(SearchClock clock);
std::time_t search_clock_now();

// The status text when an IMAP4-only predicate meets another server.
extern const char* const imap4_rejected_text;

class SearchFilter {
 public:
  SearchFilter(MailSession* session, SearchTarget* window);
  ~SearchFilter();
  SearchFilter(const SearchFilter&) = delete;
  SearchFilter& operator=(const SearchFilter&) = delete;

  void set_target(MailSession* session, SearchTarget* window);
  MailSession* session() const { return session_; }
  SearchTarget* window() const { return window_; }

  // A copy of text, or none (a search then runs the named view).
  void set_expression(const char* text);
  const char* expression() const { return expression_ ? expression_->c_str() : nullptr; }

  // ---- parsing ----
  // Parses the stored expression. Success: the new list is held (terms(),
  // take_terms()) and error() is 0. Failure: error() and error_text() tell
  // why, and the filter holds no terms at all.
  bool parse();
  int32_t error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  // "%s :\n%s" of the error's message and text (the text is empty for code 9).
  std::string error_box_text() const;
  // The list of the last successful parse, still held by the filter.
  FilterTerm* terms() const { return terms_.get(); }
  // Hands the held list over; the filter holds none afterwards.
  FilterTermList take_terms() { return std::move(terms_); }
  static void free_terms(FilterTerm* list);
  int32_t conjunction() const { return conjunction_; }

  // ---- evaluation ----
  // Without an expression: search_by_name(name). Otherwise parse (the error
  // box and null on failure), evaluate and free the terms.
  MsgBitVector* search(const char* name, bool within, bool set_name, const char* view_name);
  // A simple view by name ("All", "New", "Today", ...) into the window's view set.
  MsgBitVector* search_by_name(const char* name);
  // The list's hits into the window's view set: among the listed messages when
  // within, else among all. No terms: every message. The list stays the caller's.
  MsgBitVector* evaluate(FilterTerm* terms, bool within, bool set_name, const char* view_name);
  // The session's found set after a search for "DELETED".
  MsgBitVector* deleted_messages();
  static bool needs_imap4(const FilterTerm* terms);
  // "Today" (any case) becomes ON d-Mon-yyyy for today (is_today set); any
  // other name is its own criteria text.
  std::string named_criteria(const char* name, bool* is_today) const;
  // KEYWORD "DATE" with the date word's date for a date term whose field is a
  // date word; nullopt otherwise.
  std::optional<std::string> expand_date_macro(const FilterTerm& term) const;
  static const CompoundTerm* find_compound(const FilterTerm& term);
  // The AND of the row's expansion, searched predicate by predicate, into out
  // (sized by the caller).
  void evaluate_compound(const CompoundTerm* row, MsgBitVector* out);

  // ---- the IMAP4 strategy ----
  // One program for the whole list (the caller releases it).
  SEARCH_PROGRAM* build_search_program(FilterTerm* terms);
  // One predicate's criteria into program (under a new NOT when negated);
  // false when the text cannot be read (nothing is added then).
  bool parse_criteria(const char* criteria, bool negated, SEARCH_PROGRAM* program);
  // d-Mon-yyyy (optionally in double quotes) at *position into a packed date
  // key; false, and *position unchanged, when refused.
  static bool parse_criteria_date(uint16_t* key, const char** position);
  // A message sequence set ("1,3:5,*") at *position into program.
  bool parse_sequence_set(SEARCH_PROGRAM* program, const char** position);

 private:
  void fail(int32_t code, std::string text);
  void size_window_sets();
  void search_term(const FilterTerm& term, MsgBitVector* out);

  MailSession* session_ = nullptr;
  SearchTarget* window_ = nullptr;
  std::unique_ptr<std::string> expression_;
  int32_t conjunction_ = TERM_FIRST;
  FilterTermList terms_;
  int32_t error_ = 0;
  int32_t message_count_ = 0;
  std::string error_text_;
};

// ---- the message list's re-filtering of new mail ---------------------------------

// One predicate run as one criteria search of the session, for the message
// list's simple re-filtering: the criteria are what the library's criteria
// reader reads (compounds and date words already expanded).
struct SimpleSearchStep {
  std::string criteria;
  int32_t negation = NEGATION_PLAIN;
  int32_t group_position = GROUP_PLAIN;
  int32_t conjunction = TERM_FIRST;
};
// False when the expression does not parse.
bool search_simple_steps(const char* expression, std::vector<SimpleSearchStep>& steps);
// Runs one step's criteria on the session into found (re-sized to the
// session's found set): the header keywords, which the library's own criteria
// reader does not know, through a search program.
void run_simple_search_step(MailSession* session, const char* criteria, MsgBitVector* found);
