// The filter object: its expression, its terms, the error box and the clock.
#include "msgwindows/search/language/search_filter.h"

#include <cstdio>

namespace {

SearchErrorBox& error_box() {
  static SearchErrorBox installed;
  return installed;
}

SearchClock& clock_hook() {
  static SearchClock installed;
  return installed;
}

}  // namespace

void install_search_error_box(SearchErrorBox box) { error_box() = std::move(box); }

void show_search_error_box(const char* text) {
  if (error_box()) error_box()(text ? text : "");
}

void install_search_clock(SearchClock clock) { clock_hook() = std::move(clock); }

std::time_t search_clock_now() { return clock_hook() ? clock_hook()() : std::time(nullptr); }

void FilterTermFree::operator()(FilterTerm* list) const { SearchFilter::free_terms(list); }

void SearchFilter::free_terms(FilterTerm* list) {
  // Iteratively, so a long list cannot exhaust the stack.
  while (list) {
    FilterTerm* next = list->next;
    list->next = nullptr;
    delete list;
    list = next;
  }
}

SearchFilter::SearchFilter(MailSession* session, SearchTarget* window) : session_(session), window_(window) {}

SearchFilter::~SearchFilter() = default;

void SearchFilter::set_target(MailSession* session, SearchTarget* window) {
  session_ = session;
  window_ = window;
}

void SearchFilter::set_expression(const char* text) {
  expression_ = text ? std::make_unique<std::string>(text) : nullptr;
}

std::string SearchFilter::error_box_text() const {
  const int32_t code = error_ >= 0 && error_ < 17 ? error_ : PARSE_UNKNOWN_TOKEN;
  std::string text = parse_error_messages[code];
  text += " :\n";
  // A misplaced parenthesis has no token of its own: the expression shows where.
  if (code != PARSE_PARENTHESIS) text += error_text_;
  else if (expression_) text += *expression_;
  return text;
}
