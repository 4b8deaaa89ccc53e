// Re-applying a view's expression to new mail the simple way: one server
// search per predicate, the hits combined by the predicates' conjunctions,
// groups and negations into the set of messages the view lists.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "mailsession/msg_bit_vector.h"

class MailSession;
class MivoMenuWindow;

// One parsed predicate of a view expression.
struct ListFilterTerm {
  enum Conjunction { copy = 1, conj_and = 2, conj_or = 3 };
  enum Group { plain = 1, opens = 2, inside = 3, closes = 4 };
  enum Negation { none = 0, negated = 2, group_negated = 3 };

  // Criteria of the one search this predicate runs (a date word already expanded).
  std::string criteria;
  int negation = none;
  int group = plain;
  int conjunction = copy;
};

// Turns an expression into its predicates; false when it cannot be read.
using ListFilterParser =
    std::function<bool(MailSession* session, MivoMenuWindow* window, const char* expression,
                       std::vector<ListFilterTerm>& terms)>;

// The search language installs its parser; until then no expression is read
// and new mail in a searched view is not listed (built with the search language).
// Answers the parser it replaces, so a caller can put it back.
ListFilterParser install_list_filter_parser(ListFilterParser parser);
bool list_filter_parse(MailSession* session, MivoMenuWindow* window, const char* expression,
                       std::vector<ListFilterTerm>& terms);

// Runs one predicate's search: found comes back sized to the mailbox with its hits.
using ListFilterSearch = std::function<void(const ListFilterTerm& term, MsgBitVector* found)>;

// ---- search language ----
// Runs one predicate's criteria on the session into found (re-sized), header
// keywords included.
void list_filter_search_step(MailSession* session, const ListFilterTerm& term, MsgBitVector* found);
// ---- end search language ----

// Combines the predicates' hits into visible (sized by the caller, all clear).
void list_filter_combine(const std::vector<ListFilterTerm>& terms, const ListFilterSearch& search,
                         MsgBitVector* visible);
