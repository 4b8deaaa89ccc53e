// What the search window builds, without the window: the keyword lists, the
// expressions of the simple mode's Search and Again, the advanced mode's pieces
// and the state of its operator buttons, the expression as the parser reads it,
// and the check of a new view's name.
#pragma once
#include <string>
#include <string_view>
#include <vector>

class SavedViewList;

// The advanced keyword list for a server: IMAP4 (19 lines) or IMAP2 (14); the
// entries that take a field come first, then the separator line.
const std::vector<std::string>& find_keywords(bool imap4);
// How many leading entries of that list take a field (14 or 9).
int find_keywords_with_field(bool imap4);
inline constexpr const char* find_keyword_separator = "-----------------------";

// The nine simple-mode check boxes, in order.
inline constexpr int find_simple_count = 9;
extern const char* const find_simple_keywords[find_simple_count];

// The pieces appended to the expression edit are each preceded by a blank.
std::string find_append(std::string_view expression, std::string_view piece);

// Simple mode's Search: "OR" between the checked boxes' "KEYWORD field"s
// (the field unquoted: the parser quotes it); empty when no box is checked.
std::string find_simple_search(const bool checked[find_simple_count], std::string_view field);
// Simple mode's Again: the current expression followed by "AND (" (or "(" when
// it is empty), the checked boxes' terms joined by "OR", and ")".
std::string find_simple_again(std::string_view current, const bool checked[find_simple_count],
                              std::string_view field);

// The piece Add Expression appends for the keyword on that line of the list:
// KEYWORD "field" (LARGER and SMALLER: KEYWORD field), a keyword without field
// alone, nothing for the separator line. Sets *needs_field when the keyword
// takes a field and field is empty (nothing is appended then).
std::string find_keyword_piece(bool imap4, int line, std::string_view field, bool* needs_field);

// The expression as the parser reads it: '!' outside double quotes becomes '~'
// (a quoted part runs to the next double quote or the end), and line ends and
// other control characters become blanks, so an expression stays one line.
std::string find_expression_text(std::string_view edit_text);

// The advanced mode's operator buttons and the parenthesis note.
struct FindButtons {
  bool add = true;       // Add Expression
  bool open = true;      // " ( "
  bool close = false;    // " ) "
  bool and_op = false;   // " AND "
  bool or_op = false;    // " OR "
  bool not_op = true;    // " NOT "
  bool inside_parentheses = false;

  // After an operand (Add Expression): AND and OR, ")" when inside parentheses.
  void after_operand();
  // After AND or OR, and the state to start from (Clear, Reset): the operand buttons.
  void operand_state();
  void after_open();   // " ( "
  void after_close();  // " ) "
  void after_not();    // " NOT "
  // Clear and Reset: the operand state without the parenthesis note.
  void reset();
};

// The answer to a name typed for a new view.
enum class ViewNameCheck { ok, bad_length, taken, bad_character };
ViewNameCheck find_check_view_name(std::string_view name, const SavedViewList* views);
// The refusal text of a check, or "" for ok.
std::string find_view_name_message(ViewNameCheck check);
