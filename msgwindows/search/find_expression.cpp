/*
 * Builds the search window's texts without the window itself: the keyword tables for each server
 * kind, the simple mode's Search and Again expressions, the pieces that Add Expression appends,
 * the expression handed to the parser, and the check of a view name. Pieces are joined through
 * find_append, so each piece is preceded by one blank, and a result built from an empty string
 * starts with a blank. FindButtons holds which advanced-mode buttons are enabled. Its methods are
 * called in the order the user presses the buttons, and reset is called for Clear.
 */
#include "msgwindows/search/find_expression.h"

#include <cstdio>

#include "mailaccess/os/utf8_text.h"
#include "msgwindows/search/language/views_file.h"
#include "msgwindows/search/language/views_file_views.h"

// The index of each keyword is the index of its check box in the checked arrays. The order is the
// same as the first nine entries of both keyword lists.
const char* const find_simple_keywords[find_simple_count] = {"FROM", "TO",     "CC",    "SUBJECT", "BODY",
                                                             "ON",   "BEFORE", "SINCE", "DURING"};

// The field-taking keywords take up indexes 0 to 13 for IMAP4 and 0 to 8 for IMAP2, and the
// separator sits right after them. The lists are function-local statics, so the returned reference
// stays valid for the whole program.
const std::vector<std::string>& find_keywords(bool imap4) {
  static const std::vector<std::string> imap4_list = {
      "FROM",   "TO",         "CC",     "SUBJECT",   "BODY",   "ON",      "BEFORE",
      "SINCE",  "DURING",     "SENTBEFORE", "SENTON", "SENTSINCE", "LARGER", "SMALLER",
      find_keyword_separator, "NEW",    "READ",      "UNREAD", "ANSWERED"};
  static const std::vector<std::string> imap2_list = {
      "FROM", "TO", "CC", "SUBJECT", "BODY", "ON", "BEFORE", "SINCE", "DURING",
      find_keyword_separator, "NEW", "READ", "UNREAD", "ANSWERED"};
  return imap4 ? imap4_list : imap2_list;
}

// Each count equals the index of the separator in the matching list from find_keywords.
int find_keywords_with_field(bool imap4) { return imap4 ? 14 : 9; }

// find_append("FROM x", "OR") gives "FROM x OR", and find_append("", "OR") gives " OR".
std::string find_append(std::string_view expression, std::string_view piece) {
  std::string out(expression);
  out += ' ';
  out += piece;
  return out;
}

namespace {

// Appends every checked box's "KEYWORD field", "OR" before all but the first;
// answers whether any box was checked.
bool append_checked(std::string& out, const bool checked[find_simple_count], std::string_view field) {
  bool any = false;
  for (int i = 0; i < find_simple_count; ++i) {
    if (!checked[i]) continue;
    // Checking FROM and SUBJECT with field bob gives " FROM bob OR SUBJECT bob".
    if (any) out = find_append(out, "OR");
    out = find_append(out, std::string(find_simple_keywords[i]) + " " + std::string(field));
    any = true;
  }
  return any;
}

}  // namespace

std::string find_simple_search(const bool checked[find_simple_count], std::string_view field) {
  std::string out;
  append_checked(out, checked, field);
  return out;
}

std::string find_simple_again(std::string_view current, const bool checked[find_simple_count],
                              std::string_view field) {
  std::string out(current);
  bool any = false;
  // The loop stops at the first checked box. When no box is checked, current comes back unchanged,
  // so no empty "( )" is appended.
  for (int i = 0; i < find_simple_count && !any; ++i) any = checked[i];
  if (!any) return out;
  // With current "FROM a", SUBJECT checked and field b, the result is "FROM a AND ( SUBJECT b )".
  // With an empty current it is " ( SUBJECT b )".
  out = find_append(out, current.empty() ? "(" : "AND (");
  append_checked(out, checked, field);
  return find_append(out, ")");
}

std::string find_keyword_piece(bool imap4, int line, std::string_view field, bool* needs_field) {
  // Cleared first, so that every return except the empty-field one leaves it false.
  if (needs_field) *needs_field = false;
  const std::vector<std::string>& list = find_keywords(imap4);
  // A line outside the list, such as -1 for no selection, yields an empty piece.
  if (line < 0 || line >= static_cast<int>(list.size())) return {};
  const std::string& keyword = list[static_cast<size_t>(line)];
  if (keyword == find_keyword_separator) return {};
  // Entries after the separator, such as NEW or ANSWERED, are appended bare.
  if (line >= find_keywords_with_field(imap4)) return keyword;
  if (field.empty()) {
    if (needs_field) *needs_field = true;
    return {};
  }
  if (keyword == "LARGER" || keyword == "SMALLER") return keyword + " " + std::string(field);
  return keyword + " \"" + std::string(field) + "\"";
}

std::string find_expression_text(std::string_view edit_text) {
  // Each double quote flips the quoted state, so an unmatched quote keeps the rest quoted. NOT !x
  // "a!b" becomes NOT ~x "a!b".
  std::string out = views_file_clean_expression(edit_text);
  bool quoted = false;
  for (char& c : out) {
    if (c == '"') quoted = !quoted;
    else if (c == '!' && !quoted) c = '~';
  }
  return out;
}

// ---- the operator buttons ----

void FindButtons::after_operand() {
  // Another operand or "(" may not follow an operand directly. ")" is offered only when a "(" is
  // open.
  add = false;
  not_op = false;
  and_op = true;
  or_op = true;
  close = inside_parentheses;
  open = false;
}

// After AND or OR only an operand may come: Add, NOT, or "(" when none is open, so parentheses
// never nest.
void FindButtons::operand_state() {
  and_op = false;
  or_op = false;
  not_op = true;
  add = true;
  open = !inside_parentheses;
  close = false;
}

// The other buttons keep their operand state, so Add and NOT stay enabled.
void FindButtons::after_open() {
  open = false;
  inside_parentheses = true;
}

// AND and OR keep the values left by after_operand.
void FindButtons::after_close() {
  close = false;
  inside_parentheses = false;
}

void FindButtons::after_not() { not_op = false; }

// inside_parentheses is cleared before operand_state because operand_state reads it to decide "(".
void FindButtons::reset() {
  inside_parentheses = false;
  operand_state();
}

// ---- view names ----

ViewNameCheck find_check_view_name(std::string_view name, const SavedViewList* views) {
  // Characters, not bytes: "Größenprüfung" is 13 of them.
  if (name.empty() || utf8_char_count(name) > view_name_max) return ViewNameCheck::bad_length;
  // Checks run in order: length, then control characters, then taken names.
  if (view_name_has_control(name)) return ViewNameCheck::bad_character;
  // Without a view list, only the two reserved names count as taken.
  if (views ? views->name_taken(name) : (name == not_in_views_name || name == new_view_name))
    return ViewNameCheck::taken;
  return ViewNameCheck::ok;
}

std::string find_view_name_message(ViewNameCheck check) {
  switch (check) {
    case ViewNameCheck::ok: return {};
    case ViewNameCheck::bad_length: {
      char text[80];
      std::snprintf(text, sizeof text, "Search Name must be 1 to %d characters.", static_cast<int>(view_name_max));
      return text;
    }
    case ViewNameCheck::taken: return "Search Name already exists. Please re-enter.\n";
    case ViewNameCheck::bad_character: return "Search Name must not hold control characters.\n";
  }
  // Reached only for a value outside the four enumerators.
  return {};
}
