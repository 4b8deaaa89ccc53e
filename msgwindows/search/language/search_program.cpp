// The IMAP4 strategy: a whole term list as one search program. Operands fold
// strictly left to right: an AND operand joins the current program, an OR
// operand makes a new program whose one OR node holds everything so far and
// the operand. A group is an operand built the same way on its own.
#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/search/language/search_criteria_words.h"
#include "msgwindows/search/language/search_filter.h"

namespace {

// The date-word form of a criteria text ("SINCE "LASTWEEK"" with its date), or the text itself.
std::string with_date(const SearchFilter& filter, const FilterTerm& term) {
  std::optional<std::string> expanded = filter.expand_date_macro(term);
  return expanded ? *expanded : term.text;
}

}  // namespace

SEARCH_PROGRAM* SearchFilter::build_search_program(FilterTerm* terms) {
  if (!session_) return nullptr;
  // Compound rows are looked up once per list and kept on its terms.
  if (terms && !terms->compounds_marked) {
    terms->compounds_marked = true;
    terms->has_compounds = false;
    for (FilterTerm* t = terms; t; t = t->next) {
      t->compound = find_compound(*t);
      if (t->compound) terms->has_compounds = true;
    }
  }
  MailSession* session = session_;

  auto wrap_not = [session](SEARCH_PROGRAM* program) {
    SEARCH_PROGRAM* outer = session->new_search_program();
    outer->not_list = session->new_search_not();
    session->free_search_program(outer->not_list->pgm);
    outer->not_list->pgm = program;
    return outer;
  };

  // One term as a program: its predicate, or the AND of its compound's
  // expansion, negated when the term is NOT.
  auto term_program = [&](const FilterTerm& term) {
    SEARCH_PROGRAM* program = session->new_search_program();
    const bool negated = term.negation == NEGATION_NOT;
    if (!term.compound) {
      parse_criteria(with_date(*this, term).c_str(), negated, program);
      return program;
    }
    for (int i = 0; i < term.compound->count; ++i) {
      FilterTerm part;
      part.text = term.compound->expansion[i];
      part.argument_kind = ARGUMENT_DATE;
      parse_criteria(with_date(*this, part).c_str(), false, program);
    }
    return negated ? wrap_not(program) : program;
  };

  // The running result joined with the next operand by its conjunction.
  auto combine = [session](SEARCH_PROGRAM* current, SEARCH_PROGRAM* operand, int32_t conjunction) {
    if (conjunction != TERM_OR) {
      merge_search_program(session, current, operand);
      return current;
    }
    SEARCH_OR* node = session->new_search_or();
    session->free_search_program(node->first);
    session->free_search_program(node->second);
    node->first = current;
    node->second = operand;
    SEARCH_PROGRAM* joined = session->new_search_program();
    joined->or_list = node;
    return joined;
  };

  // The operand at t (a group from its opening to its closing term, or one
  // term); t moves past it.
  auto operand = [&](FilterTerm*& t) {
    if (t->group_position != GROUP_OPENS) {
      SEARCH_PROGRAM* program = term_program(*t);
      t = t->next;
      return program;
    }
    const bool negated = t->group_negation == NEGATION_GROUP;
    SEARCH_PROGRAM* group = term_program(*t);
    t = t->next;
    while (t) {
      const bool closes = t->group_position == GROUP_CLOSES;
      const int32_t conjunction = t->conjunction;
      group = combine(group, term_program(*t), conjunction);
      t = t->next;
      if (closes) break;
    }
    return negated ? wrap_not(group) : group;
  };

  SEARCH_PROGRAM* program = nullptr;
  for (FilterTerm* t = terms; t;) {
    const int32_t conjunction = program ? t->conjunction : TERM_FIRST;
    SEARCH_PROGRAM* next = operand(t);
    program = program ? combine(program, next, conjunction) : next;
  }
  return program ? program : session->new_search_program();
}
