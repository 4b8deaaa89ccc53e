/*
 * Turns a view expression into predicate terms through a replaceable parser, runs each term's
 * search, and folds the hits into the caller's visible set. The parser starts as one that maps the
 * search language's simple steps onto terms, and install_list_filter_parser swaps it while handing
 * back the old one. list_filter_combine walks the terms in order, keeping a group accumulator that
 * an opening term resets and a closing term folds into visible with the opening term's
 * conjunction.
 */
#include "shell/mainwin/msg_list_filter.h"

#include "msgwindows/search/language/search_filter.h"

namespace {

// The search language's predicates, each run as one criteria search.
bool language_parser(MailSession*, MivoMenuWindow*, const char* expression, std::vector<ListFilterTerm>& terms) {
  std::vector<SimpleSearchStep> steps;
  if (!search_simple_steps(expression, steps)) return false;
  for (const SimpleSearchStep& step : steps) {
    ListFilterTerm term;
    term.criteria = step.criteria;
    // Only the two negation kinds named here carry over; any other step negation becomes none.
    term.negation = step.negation == NEGATION_NOT     ? ListFilterTerm::negated
                    : step.negation == NEGATION_GROUP ? ListFilterTerm::group_negated
                                                      : ListFilterTerm::none;
    term.group = step.group_position;
    term.conjunction = step.conjunction;
    terms.push_back(std::move(term));
  }
  return true;
}

ListFilterParser& parser() {
  // A function-local static, so the default parser is built on first use and one instance is
  // shared by install and parse.
  static ListFilterParser installed = language_parser;
  return installed;
}

}  // namespace

ListFilterParser install_list_filter_parser(ListFilterParser p) {
  // Moving the current parser out before assigning the new one hands the caller the previous
  // parser intact, ready to be put back.
  ListFilterParser before = std::move(parser());
  parser() = std::move(p);
  return before;
}

void list_filter_search_step(MailSession* session, const ListFilterTerm& term, MsgBitVector* found) {
  run_simple_search_step(session, term.criteria.c_str(), found);
}

bool list_filter_parse(MailSession* session, MivoMenuWindow* window, const char* expression,
                       std::vector<ListFilterTerm>& terms) {
  // Cleared first so terms never carries predicates from an earlier call; an empty installed
  // parser makes parsing fail.
  terms.clear();
  if (!expression || !parser()) return false;
  return parser()(session, window, expression, terms);
}

void list_filter_combine(const std::vector<ListFilterTerm>& terms, const ListFilterSearch& search,
                         MsgBitVector* visible) {
  MsgBitVector group{};
  MsgBitVector found{};
  bitvec_init(&group, visible->bit_count);
  bool group_negated = false;
  int group_conjunction = ListFilterTerm::copy;
  for (const ListFilterTerm& term : terms) {
    bitvec_init(&found, visible->bit_count);
    search(term, &found);
    if (found.bit_count != visible->bit_count) {
      // A result of another size (the mailbox changed meanwhile) is taken bit by bit.
      MsgBitVector sized{};
      bitvec_init(&sized, visible->bit_count);
      for (int32_t k = 1; k <= visible->bit_count; ++k)
        if (bitvec_test(&found, k)) bitvec_set(&sized, k);
      bitvec_free(&found);
      found = sized;
    }
    // A plain negation inverts only this term's hits; a group negation is remembered and inverts
    // the whole group when it closes.
    if (term.negation == ListFilterTerm::negated) bitvec_invert(&found);
    if (term.negation == ListFilterTerm::group_negated) group_negated = true;
    switch (term.group) {
      case ListFilterTerm::opens:
        group_conjunction = term.conjunction;
        bitvec_zero(&group);
        bitvec_copy(&group, &found);
        break;
      case ListFilterTerm::inside:
        bitvec_combine(term.conjunction, &group, &found);
        break;
      case ListFilterTerm::closes:
        bitvec_combine(term.conjunction, &group, &found);
        if (group_negated) bitvec_invert(&group);
        group_negated = false;
        // The closed group joins visible with the conjunction of the term that opened it, not with
        // the closing term's own.
        bitvec_combine(group_conjunction, visible, &group);
        break;
      default:
        // Terms outside any group fold straight into visible with their own conjunction.
        bitvec_combine(term.conjunction, visible, &found);
        break;
    }
    bitvec_free(&found);
  }
  bitvec_free(&group);
}
