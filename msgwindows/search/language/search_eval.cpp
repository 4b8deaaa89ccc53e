// Evaluation of a parsed expression against one mailbox: one search program
// on an IMAP4 server, otherwise one search per predicate combined here; the
// simple views by name; date words and compound predicates.
#include <strings.h>

#include <cstdio>
#include <optional>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"
#include "mailaccess/rfc822/address.h"
#include "mailsession/mail_session.h"
#include "msgwindows/search/language/search_criteria_words.h"
#include "msgwindows/search/language/search_date_words.h"
#include "msgwindows/search/language/search_filter.h"

namespace {

// Bits above the count stay clear whatever size the other set had.
void clear_tail(MsgBitVector* v) {
  // Masks the unused bits of the last word. For example, a bit_count of 40 gives used 8, so the
  // last word keeps only its low 8 bits; a bit_count of 64 gives used 0, and nothing is masked.
  if (!v->words || v->bit_count <= 0) return;
  const int32_t used = v->bit_count % 32;
  if (used) v->words[v->word_count - 1] &= (uint32_t{1} << used) - 1;
}

// A copy starts from an empty set, so none of the old bits of into survive it. Every result then
// has its bits past bit_count cleared.
void combine(int operation, MsgBitVector* into, const MsgBitVector* from) {
  if (operation == BITVEC_COPY) bitvec_zero(into);
  bitvec_combine(operation, into, from);
  clear_tail(into);
}

// The old contents are discarded, and the set comes back initialised for count bits.
void resize(MsgBitVector* v, int32_t count) {
  bitvec_free(v);
  bitvec_init(v, count);
}

// "KEYWORD FIELD" with the date word's date for FIELD, when FIELD is one.
std::optional<std::string> date_word_form(const std::string& text) {
  // Splits at the first blank only. Text without a blank, or whose rest is not a date word, gives
  // nullopt. Callers then keep the text unchanged through value_or.
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  const DateMacro* macro = find_date_macro(text.c_str() + blank + 1);
  if (!macro) return std::nullopt;
  return text.substr(0, blank) + " " + macro->function(search_clock_now());
}

// A set sized and released with the evaluation.
struct ScopedSet {
  explicit ScopedSet(int32_t count) { bitvec_init(&set, count); }
  ~ScopedSet() { bitvec_free(&set); }
  // Copying is disabled so the vector is freed exactly once.
  ScopedSet(const ScopedSet&) = delete;
  ScopedSet& operator=(const ScopedSet&) = delete;
  MsgBitVector set{};
};

// The library's matcher reads addresses and the subject through the driver's
// envelope-only fetch, which a local mailbox's driver does not have, so they
// would never match there. Such a criterion is read here from the structure's
// envelope instead. False when the criteria text is not one of them.
bool search_envelope_here(MailSession* session, const std::string& criteria) {
  MAIL_STREAM* stream = session->stream;
  // Applies only to a driver without fetchenvelope. A missing stream or driver also returns false,
  // which sends the caller to run_view.
  if (!stream || !stream->driver || stream->driver->fetchenvelope) return false;
  const std::size_t blank = criteria.find(' ');
  if (blank == std::string::npos) return false;
  std::string word = criteria.substr(0, blank);
  // The keyword is compared in upper case, so "from x" is handled here too.
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  enum Field { from, to, cc, bcc, subject };
  Field field;
  if (word == "FROM") field = from;
  else if (word == "TO") field = to;
  else if (word == "CC") field = cc;
  else if (word == "BCC") field = bcc;
  else if (word == "SUBJECT") field = subject;
  else return false;
  std::string needle = criteria.substr(blank + 1);
  // FROM "a b" searches for a b. FROM a SEEN returns false and is left to the library's reader.
  if (needle.size() >= 2 && needle.front() == '"' && needle.back() == '"') needle = needle.substr(1, needle.size() - 2);
  else if (needle.find(' ') != std::string::npos) return false;  // more than one criterion: the library's reader
  STRING_LIST wanted{};
  wanted.text = needle.data();
  wanted.size = static_cast<uint32_t>(needle.size());
  // The found set is rebuilt for message_count bits, which drops the hits of any earlier search.
  bitvec_free(&session->found);
  bitvec_init(&session->found, session->message_count);
  // Messages are numbered from 1. The bound by both nmsgs and message_count keeps mark_found
  // inside the set's size.
  for (uint32_t n = 1; n <= stream->nmsgs && n <= static_cast<uint32_t>(session->message_count); ++n) {
    BODY* body = nullptr;
    ENVELOPE* env = mail_fetchstructure_full(stream, n, &body, 0);
    // A message whose structure cannot be fetched counts as no hit.
    if (!env) continue;
    bool hit = false;
    switch (field) {
      case from: hit = mail_match_address_list(env->from, nullptr, &wanted); break;
      case to: hit = mail_match_address_list(env->to, nullptr, &wanted); break;
      case cc: hit = mail_match_address_list(env->cc, nullptr, &wanted); break;
      case bcc: hit = mail_match_address_list(env->bcc, nullptr, &wanted); break;
      case subject: hit = mail_match_text_string(env->subject, nullptr, &wanted); break;
    }
    if (hit) session->mark_found(n);
  }
  // Returns true even when nothing matched; the found set is then empty.
  return true;
}

// Runs one criteria text into the session's found set: through the library's
// criteria reader, or with a program of ours for the header keywords it does
// not know. The session's remembered view name is left as it was.
void run_criteria(SearchFilter& filter, MailSession* session, const std::string& criteria) {
  if (!criteria_needs_program(criteria.c_str())) {
    if (!search_envelope_here(session, criteria)) session->run_view(criteria.c_str(), nullptr, false, false);
    return;
  }
  // The remembered name is restored after session->search, which may change it.
  std::optional<std::string> remembered = session->view_name;
  SEARCH_PROGRAM* program = session->new_search_program();
  // The result is ignored. An unreadable text just adds nothing to the program.
  filter.parse_criteria(criteria.c_str(), false, program);
  const long options = session->search_options;
  // With the options at zero during the search, the program stays ours and is released at the next
  // step but one. The caller's options are restored right after.
  session->search_options = 0;
  session->search(program);
  session->search_options = options;
  session->free_search_program(program);
  session->view_name = std::move(remembered);
}

}  // namespace

bool SearchFilter::needs_imap4(const FilterTerm* terms) {
  // A single term with level 3 is enough.
  for (const FilterTerm* t = terms; t; t = t->next)
    if (t->imap_level == 3) return true;
  return false;
}

std::string SearchFilter::named_criteria(const char* name, bool* is_today) const {
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A null name is treated as the empty criteria text.
  const char* text = name ? name : "";
  const bool today = strcasecmp(text, "Today") == 0;
  if (is_today) *is_today = today;
  if (!today) return text;
  const std::tm day = local_day(search_clock_now(), 0);
  char buffer[48];
  // Gives "ON d-Mon-yyyy" with the day not zero-padded. The % 12 keeps the month index inside the
  // table.
  std::snprintf(buffer, sizeof buffer, "ON %d-%s-%d", day.tm_mday, months[day.tm_mon % 12], day.tm_year + 1900);
  return buffer;
}

std::optional<std::string> SearchFilter::expand_date_macro(const FilterTerm& term) const {
  if (term.argument_kind != ARGUMENT_DATE) return std::nullopt;
  return date_word_form(term.text);
}

const CompoundTerm* SearchFilter::find_compound(const FilterTerm& term) {
  // A linear, case-insensitive match of the whole term text against each row.
  for (const CompoundTerm& row : compound_terms)
    if (strcasecmp(row.text, term.text.c_str()) == 0) return &row;
  return nullptr;
}

void SearchFilter::evaluate_compound(const CompoundTerm* row, MsgBitVector* out) {
  if (!row || !session_ || !out) return;
  // Out becomes the first expansion's hits and is then ANDed with each later one. Each expansion
  // text gets its date word expanded first.
  for (int i = 0; i < row->count; ++i) {
    const std::string text = row->expansion[i];
    run_criteria(*this, session_, date_word_form(text).value_or(text));
    combine(i == 0 ? BITVEC_COPY : BITVEC_AND, out, &session_->found);
  }
}

void SearchFilter::search_term(const FilterTerm& term, MsgBitVector* out) {
  // Cleared first, so a compound row with count 0 yields an empty set.
  bitvec_zero(out);
  if (const CompoundTerm* row = find_compound(term)) {
    evaluate_compound(row, out);
    return;
  }
  run_criteria(*this, session_, expand_date_macro(term).value_or(term.text));
  combine(BITVEC_COPY, out, &session_->found);
}

void SearchFilter::size_window_sets() {
  const int32_t count = session_->message_count;
  // The first call always sizes both sets and clears the flag. Later calls resize only when either
  // set's size differs from message_count. Resizing discards their contents.
  if (window_->sets_unsized()) {
    window_->set_sets_unsized(false);
  } else if (window_->view_set().bit_count == count && window_->match_set().bit_count == count) {
    return;
  }
  resize(&window_->view_set(), count);
  resize(&window_->match_set(), count);
}

MsgBitVector* SearchFilter::evaluate(FilterTerm* terms, bool within, bool set_name, const char* view_name) {
  if (!session_ || !window_) return nullptr;
  message_count_ = session_->message_count;
  ScopedSet term_set(message_count_);
  ScopedSet group_set(message_count_);
  // Runs before the two pointers are taken, because resizing re-initialises the sets.
  size_window_sets();
  MsgBitVector* view = &window_->view_set();
  MsgBitVector* match = &window_->match_set();

  // A named evaluation clears the session's view name and gives the window the new name and
  // expression.
  if (set_name) {
    session_->view_name.reset();
    window_->set_view_name(view_name);
    window_->set_search_expression(expression());
  }
  if (!terms) {
    bitvec_zero(view);
    bitvec_invert(view);
    window_->set_view_filter("All");
    return view;
  }
  // Within a view, the search starts from the listed messages and the final AND keeps only hits
  // among them. Otherwise the view starts empty and the final OR gives exactly the hits.
  if (within)
    window_->listed_messages(view);
  else
    bitvec_zero(view);
  bitvec_zero(match);

  if (session_->server_imap4) {
    // One program for the whole expression; the library releases it.
    std::optional<std::string> remembered = session_->view_name;
    SEARCH_PROGRAM* program = build_search_program(terms);
    const long options = session_->search_options;
    // With SE_FREE the library releases the program. The caller's options are restored afterwards.
    session_->search_options = SE_FREE;
    session_->search(program);
    session_->search_options = options;
    // A named evaluation keeps whatever name the search left; otherwise the earlier name returns.
    if (!set_name) session_->view_name = std::move(remembered);
    combine(BITVEC_COPY, match, &session_->found);
  } else if (needs_imap4(terms)) {
    // An IMAP4-only term on another server yields an empty view and a status text, and no search
    // runs.
    bitvec_zero(view);
    window_->set_status(imap4_rejected_text);
    return view;
  } else {
    // Terms apply strictly left to right. For A AND ~(B OR C): match takes A; the opener B saves
    // AND and starts group_set; the closer ORs in C and inverts the group; the group is then ANDed
    // into match.
    bool group_negated = false;
    int32_t group_conjunction = TERM_FIRST;
    for (FilterTerm* t = terms; t; t = t->next) {
      search_term(*t, &term_set.set);
      if (t->negation == NEGATION_NOT) bitvec_invert(&term_set.set);
      // Any term carrying the group negation marks the current group. The mark is cleared when the
      // group closes.
      if (t->group_negation == NEGATION_GROUP) group_negated = true;
      switch (t->group_position) {
        case GROUP_OPENS:
          // The opener's conjunction joins the whole group to match, while the opener's own hits
          // only start the group.
          group_conjunction = t->conjunction;
          combine(BITVEC_COPY, &group_set.set, &term_set.set);
          break;
        case GROUP_INSIDE:
          combine(t->conjunction, &group_set.set, &term_set.set);
          break;
        case GROUP_CLOSES:
          combine(t->conjunction, &group_set.set, &term_set.set);
          if (group_negated) bitvec_invert(&group_set.set);
          group_negated = false;
          combine(group_conjunction, match, &group_set.set);
          break;
        default:
          combine(t->conjunction, match, &term_set.set);
          break;
      }
    }
  }
  // The final merge, as set up above.
  combine(within ? BITVEC_AND : BITVEC_OR, view, match);
  return view;
}

MsgBitVector* SearchFilter::search(const char* name, bool within, bool set_name, const char* view_name) {
  // Without an expression, the search runs the named view instead.
  if (!expression_) return search_by_name(name);
  if (!parse()) {
    show_search_error_box(error_box_text().c_str());
    return nullptr;
  }
  // The terms are taken over, so the list is freed when this returns.
  FilterTermList terms = take_terms();
  return evaluate(terms.get(), within, set_name, view_name);
}

MsgBitVector* SearchFilter::search_by_name(const char* name) {
  if (!session_ || !window_) return nullptr;
  size_window_sets();
  // A named view clears the window's expression and saved view name before running.
  window_->set_search_expression(nullptr);
  window_->set_view_name(nullptr);
  bool is_today = false;
  const std::string criteria = named_criteria(name, &is_today);
  window_->set_view_filter(criteria.c_str());
  session_->run_view(criteria.c_str(), name, is_today, true);
  MsgBitVector* view = &window_->view_set();
  // The view receives a copy of the session's found set.
  combine(BITVEC_COPY, view, &session_->found);
  return view;
}

MsgBitVector* SearchFilter::deleted_messages() {
  if (!session_) return nullptr;
  const long options = session_->search_options;
  // The options are zeroed only for this run and then restored.
  session_->search_options = 0;
  session_->run_view("DELETED", "Undeleted", true, false);
  session_->search_options = options;
  // This is the session's own set, which the next search overwrites.
  return &session_->found;
}

bool search_simple_steps(const char* expression, std::vector<SimpleSearchStep>& steps) {
  steps.clear();
  SearchFilter filter(nullptr, nullptr);
  filter.set_expression(expression);
  if (!filter.parse()) return false;
  FilterTermList terms = filter.take_terms();
  // A negated group becomes its dual (every predicate negated, AND and OR
  // exchanged inside), which is the same set: a step then needs no group
  // negation beside a negation of its own.
  bool dual = false;
  for (const FilterTerm* t = terms.get(); t; t = t->next) {
    SimpleSearchStep step;
    const bool opens = t->group_position == GROUP_OPENS;
    // Only an opener decides the dual state, so a group without '~' resets it.
    if (opens) dual = t->group_negation == NEGATION_GROUP;
    // For example, ~(A AND B) becomes ~A then OR ~B. The opener is negated and keeps its outer
    // conjunction; the closer is negated and its AND becomes OR.
    const bool in_dual = dual && (opens || t->group_position == GROUP_INSIDE || t->group_position == GROUP_CLOSES);
    if (const CompoundTerm* row = SearchFilter::find_compound(*t)) {
      // The library's criteria reader takes several criteria as their AND.
      for (int i = 0; i < row->count; ++i) {
        const std::string text = row->expansion[i];
        // All expansions go into one criteria text, separated by blanks, because the reader ANDs
        // them.
        if (i) step.criteria += ' ';
        step.criteria += date_word_form(text).value_or(text);
      }
    } else {
      step.criteria = filter.expand_date_macro(*t).value_or(t->text);
    }
    const bool negated = (t->negation == NEGATION_NOT) != in_dual;
    step.negation = negated ? NEGATION_NOT : NEGATION_PLAIN;
    step.group_position = t->group_position;
    step.conjunction = t->conjunction;
    // A TERM_FIRST conjunction is never swapped.
    if (in_dual && !opens && step.conjunction != TERM_FIRST)
      step.conjunction = step.conjunction == TERM_AND ? TERM_OR : TERM_AND;
    // The dual state ends with the group, so later plain terms are not affected.
    if (t->group_position == GROUP_CLOSES) dual = false;
    steps.push_back(std::move(step));
  }
  return true;
}

void run_simple_search_step(MailSession* session, const char* criteria, MsgBitVector* found) {
  if (!session || !criteria || !found) return;
  // The filter has no window; it serves only to run the criteria.
  SearchFilter filter(session, nullptr);
  run_criteria(filter, session, criteria);
  // Found is resized to the session's found set before the copy, so both have the same size.
  resize(found, session->found.bit_count);
  combine(BITVEC_COPY, found, &session->found);
}
