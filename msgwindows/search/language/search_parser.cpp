// The parser: an expression's text into its list of predicates, in a fixed
// pipeline (blanks for control characters, upper case by characters, '~' runs,
// white space and parentheses, the parenthesis check, then the tokens in two
// states).
#include <cstring>
#include <string_view>

#include "mailaccess/os/utf8_text.h"
#include "msgwindows/search/language/search_filter.h"

namespace {

constexpr std::size_t max_predicate = 256;
constexpr std::size_t shown_prefix = 252;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Control characters would break a views file line or an IMAP command line.
std::string blanks_for_controls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

// An odd run of '~' becomes one '~' stuck to the next token; an even run goes.
std::string collapse_tildes(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      const std::size_t close = in.find('"', i + 1);
      const std::size_t end = close == std::string::npos ? in.size() : close + 1;
      out.append(in, i, end - i);
      i = end;
      continue;
    }
    if (c != '~') {
      out += c;
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i < in.size() && in[i] == '~') ++run, ++i;
    if (run % 2 == 1) {
      out += '~';
      while (i < in.size() && is_blank(in[i])) ++i;
    }
  }
  return out;
}

// Runs of blanks become one blank, leading blanks go; answers the parentheses seen.
int squeeze_blanks(std::string& text) {
  std::string out;
  out.reserve(text.size());
  int parentheses = 0;
  for (char c : text) {
    if (c == '(' || c == ')') ++parentheses;
    if (is_blank(c)) {
      if (out.empty() || out.back() == ' ') continue;
      out += ' ';
      continue;
    }
    out += c;
  }
  text = std::move(out);
  return parentheses;
}

// Sticks parentheses outside quotes to their tokens; answers how many there are.
int attach_parentheses(std::string& text) {
  std::string out;
  out.reserve(text.size());
  int parentheses = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      const std::size_t end = close == std::string::npos ? text.size() : close + 1;
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    if (c == '(') {
      ++parentheses;
      out += c;
      ++i;
      if (i < text.size() && text[i] == ' ') ++i;
      continue;
    }
    if (c == ')') {
      ++parentheses;
      if (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += c;
    ++i;
  }
  text = std::move(out);
  return parentheses;
}

// One level of parentheses, never empty, always closed.
bool parentheses_well_placed(const std::string& text) {
  int depth = 0;
  char previous = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      i = close == std::string::npos ? text.size() : close + 1;
      previous = '"';
      continue;
    }
    if (c == '(') {
      if (++depth > 1) return false;
    } else if (c == ')') {
      if (--depth < 0) return false;
      if (previous == '(' || previous == ')') return false;
    }
    previous = c;
    ++i;
  }
  return depth == 0;
}

std::string shortened(std::string_view text) {
  return std::string(text.substr(0, utf8_cut_bytes(text, shown_prefix))) + " ...";
}

const FilterKeyword* find_keyword(std::string_view name) {
  for (const FilterKeyword* k = filter_keywords; k->name; ++k)
    if (name == k->name) return k;
  return nullptr;
}

int32_t find_operator(std::string_view token) {
  for (const FilterOperator* o = filter_operators; o->name; ++o)
    if (token == o->name) return o->conjunction;
  return TERM_FIRST;
}

// A decimal integer above 0 that fits the library's 32-bit size.
bool positive_number(std::string_view field) {
  if (!field.empty() && field.front() == '"') field.remove_prefix(1);
  if (!field.empty() && field.back() == '"') field.remove_suffix(1);
  if (field.empty() || field.size() > 10) return false;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0 && value <= 0xffffffffu;
}

// HEADER's field names a header and the text it must hold: NAME:TEXT.
bool header_field(std::string_view field) {
  if (!field.empty() && field.front() == '"') field.remove_prefix(1);
  if (!field.empty() && field.back() == '"') field.remove_suffix(1);
  const std::size_t colon = field.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : field.substr(0, colon))
    if (c <= ' ' || c > '~') return false;
  return true;
}

// The fields of DURING that stand for a period: the compound rows.
bool during_period(const std::string& text) {
  for (const CompoundTerm& row : compound_terms)
    if (text == row.text) return true;
  return false;
}

// What one keyword token says about itself.
struct KeywordToken {
  const FilterKeyword* keyword = nullptr;
  std::string name;
  int parenthesis = 0;  // 0 none, 1 '(' only, 2 ')' only, 3 both
  bool lead_tilde = false;
  bool inner_tilde = false;
  int32_t negation = NEGATION_PLAIN;
  int32_t group_negation = NEGATION_PLAIN;
};

KeywordToken read_keyword_token(std::string_view token) {
  KeywordToken k;
  std::string_view rest = token;
  const bool lead_tilde = !rest.empty() && rest.front() == '~';
  if (lead_tilde) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '(') {
    k.parenthesis |= 1;
    rest.remove_prefix(1);
  }
  if (!rest.empty() && rest.back() == ')') {
    k.parenthesis |= 2;
    rest.remove_suffix(1);
  }
  const bool inner_tilde = !rest.empty() && rest.front() == '~';
  if (inner_tilde) rest.remove_prefix(1);
  k.name = std::string(rest);
  k.keyword = find_keyword(rest);
  k.lead_tilde = lead_tilde;
  k.inner_tilde = inner_tilde;
  if (lead_tilde && k.parenthesis == 1) {
    k.group_negation = NEGATION_GROUP;
    k.negation = inner_tilde ? NEGATION_NOT : NEGATION_PLAIN;
  } else if (lead_tilde && k.parenthesis == 3) {
    k.negation = inner_tilde ? NEGATION_PLAIN : NEGATION_NOT;
  } else if (lead_tilde || inner_tilde) {
    k.negation = NEGATION_NOT;
  }
  return k;
}

}  // namespace

void SearchFilter::fail(int32_t code, std::string text) {
  error_ = code;
  const std::size_t tilde = text.find('~');
  if (tilde != std::string::npos) text[tilde] = '!';
  error_text_ = std::move(text);
}

bool SearchFilter::parse() {
  conjunction_ = TERM_FIRST;
  // A failed parse must not leave a list that belongs to an earlier expression.
  terms_.reset();
  error_ = PARSE_OK;
  error_text_.clear();

  std::string text = collapse_tildes(utf8_upper(blanks_for_controls(expression_ ? *expression_ : "")));
  if (squeeze_blanks(text) > 0 && attach_parentheses(text) > 0 && !parentheses_well_placed(text)) {
    fail(PARSE_PARENTHESIS, "");
    return false;
  }

  FilterTermList list;
  FilterTerm* tail = nullptr;
  bool any_token = false;
  bool keyword_expected = true;
  bool group_open = false;
  std::size_t position = 0;
  const std::size_t n = text.size();
  auto skip_one_blank = [&](std::size_t at) { return at < n && is_blank(text[at]) ? at + 1 : at; };

  for (;;) {
    if (position >= n) {
      if (!any_token) {
        fail(PARSE_MISSING_FILTER, "");
        return false;
      }
      if (keyword_expected) {
        fail(PARSE_TRAILING_OPERATOR, "");
        return false;
      }
      break;
    }
    std::size_t token_end = position;
    while (token_end < n && !is_blank(text[token_end])) ++token_end;
    const std::string_view token(text.data() + position, token_end - position);
    any_token = true;
    if (token.size() > max_predicate) {
      fail(PARSE_TOO_LONG, shortened(token));
      return false;
    }

    if (!keyword_expected) {
      const int32_t conjunction = find_operator(token);
      if (conjunction == TERM_FIRST) {
        fail(PARSE_MISSING_OPERATOR, std::string(token));
        return false;
      }
      conjunction_ = conjunction;
      keyword_expected = true;
      position = skip_one_blank(token_end);
      continue;
    }

    KeywordToken k = read_keyword_token(token);
    if (!k.keyword) {
      fail(PARSE_UNKNOWN_TOKEN, std::string(token));
      return false;
    }
    if (k.keyword->takes_field && (k.parenthesis & 2)) {
      fail(PARSE_CLOSE_AFTER_KEYWORD, k.name);
      return false;
    }
    // REMAILED names no flag a server keeps, so no search can answer it.
    if (std::strcmp(k.keyword->name, "REMAILED") == 0) {
      fail(PARSE_INVALID_FILTER, k.name);
      return false;
    }

    std::string field;
    int field_parenthesis = 0;
    position = token_end;
    if (k.keyword->takes_field) {
      const std::size_t start = skip_one_blank(token_end);
      if (start >= n) {
        fail(PARSE_NEEDS_FIELD, k.name);
        return false;
      }
      std::size_t i = start;
      if (text[i] == '(') ++i;
      std::size_t end;
      if (i < n && text[i] == '"') {
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string::npos) {
          fail(PARSE_MISSING_QUOTE, k.name);
          return false;
        }
        end = close + 1;
        if (end < n && text[end] == ')') ++end;
      } else {
        end = i;
        while (end < n && !is_blank(text[end]) && text[end] != ')') ++end;
        // A stray quote inside a bare field would end the search text early.
        if (std::string_view(text.data() + i, end - i).find('"') != std::string_view::npos) {
          fail(PARSE_MISSING_QUOTE, k.name);
          return false;
        }
        if (end < n && text[end] == ')') {
          ++end;
          if (end < n && !is_blank(text[end])) {
            fail(PARSE_CLOSE_TERMINATED, k.name);
            return false;
          }
        }
      }
      std::string_view raw(text.data() + start, end - start);
      const bool opens = !raw.empty() && raw.front() == '(';
      const bool closes = raw.size() > (opens ? 1u : 0u) && raw.back() == ')';
      if (opens && !closes) {
        fail(PARSE_OPEN_IN_FIELD, k.name);
        return false;
      }
      if (opens) raw.remove_prefix(1), field_parenthesis |= 1;
      if (closes) raw.remove_suffix(1), field_parenthesis |= 2;
      if (raw.size() > max_predicate) {
        fail(PARSE_TOO_LONG, shortened(raw));
        return false;
      }
      field = std::string(raw);
      if (k.keyword->kind == KeywordKind::number && !positive_number(field)) {
        fail(PARSE_NUMERIC_FIELD, field);
        return false;
      }
      position = end;
    }
    position = skip_one_blank(position);

    auto term = std::make_unique<FilterTerm>();
    if (!k.keyword->takes_field) {
      term->text = k.keyword->name;
    } else if (field.front() != '"' && k.keyword->kind != KeywordKind::flag &&
               k.keyword->kind != KeywordKind::number) {
      term->text = std::string(k.keyword->name) + " \"" + field + "\"";
    } else {
      term->text = std::string(k.keyword->name) + " " + field;
    }
    // A DURING that names no period, and a HEADER without its NAME:TEXT, have
    // no search that answers them.
    if (std::strcmp(k.keyword->name, "DURING") == 0 && !during_period(term->text)) {
      fail(PARSE_INVALID_FILTER, field);
      return false;
    }
    if (std::strcmp(k.keyword->name, "HEADER") == 0 && !header_field(field)) {
      fail(PARSE_INVALID_FILTER, field);
      return false;
    }
    term->conjunction = tail ? conjunction_ : TERM_FIRST;
    if (k.parenthesis == 1)
      term->group_position = field_parenthesis == 2 ? GROUP_PLAIN : GROUP_OPENS;
    else if (k.parenthesis == 2)
      term->group_position = GROUP_CLOSES;
    else
      term->group_position = field_parenthesis == 2 ? GROUP_CLOSES : GROUP_PLAIN;
    if (group_open && term->group_position != GROUP_CLOSES) term->group_position = GROUP_INSIDE;
    if (term->group_position == GROUP_OPENS) group_open = true;
    if (term->group_position == GROUP_CLOSES) group_open = false;
    term->negation = k.negation;
    term->group_negation = k.group_negation;
    if (k.parenthesis == 1 && field_parenthesis == 2) {
      // ~(FROM x): the parentheses hold this one predicate, so the '~' before
      // them negates it, as for a keyword without field in its own parentheses;
      // a group negation would be lost here and land on a later group.
      term->negation = k.lead_tilde != k.inner_tilde ? NEGATION_NOT : NEGATION_PLAIN;
      term->group_negation = NEGATION_PLAIN;
    }
    term->argument_kind = !k.keyword->takes_field           ? ARGUMENT_NONE
                          : k.keyword->kind == KeywordKind::date ? ARGUMENT_DATE
                                                                 : ARGUMENT_FIELD;
    term->imap_level = k.keyword->imap_level;
    FilterTerm* added = term.release();
    if (tail)
      tail->next = added;
    else
      list.reset(added);
    tail = added;
    keyword_expected = false;
  }
  terms_ = std::move(list);
  error_ = PARSE_OK;
  error_text_.clear();
  return true;
}
