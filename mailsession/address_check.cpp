/*
 * Checks the syntax of an address line one address at a time and stops at the first error.
 * check_address_syntax calls check_one_address repeatedly; each call scans to a delimiter with
 * scan_address_token and branches on it, into check_angle_address after "<" and check_host after
 * "@". One AddressLineState is shared by all calls on a line: in_group lasts across addresses
 * until the ";", while in_angle is cleared for each address. address_error_text turns a code into
 * its entry in the table.
 */
#include "mailsession/address_check.h"

#include <cstring>

#include "mailsession/mail_session.h"

// Indexed by code, so the order must match the enum values in the header. Codes 16 and 17 show the
// same words.
const char* address_error_table[ADDR_ERROR_COUNT] = {
    "no error",
    "Address syntax error: Missing \"",
    "Address syntax error: Missing ]",
    "Address syntax error: Missing host.\nExpected <mailbox@host>.",
    "Address syntax error: Missing )",
    "Address syntax error: Missing >.\nExpected <address>",
    "Address syntax error: Illegal escape sequence",
    "Address syntax error: Extra >. Expected <address>.",
    "Address syntax error: Missing <.\nExpected <address> here.",
    "Address syntax error: Missing (",
    "Address syntax error: Missing [",
    "Address syntax error: Missing group end, i.e. ;",
    "Address syntax error: Bad route specification or missing mailbox.\nExpected <mailbox@host>.",
    "Address syntax error: Missing field",
    "Address syntax error: Missing domain",
    "Address syntax error: Spurious delimiter",
    "Address syntax error: Missing address(Extra \",\"?)",
    "Address syntax error: Missing address(Extra \",\"?)",
    "Address syntax error: illegal Personal Name.\nExpected \"Personal Name\" <address>.\nIs there a missing comma?",
    "Address syntax error: Too many @'s found.",
    "Address syntax error",
};

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Unlike is_blank this also takes a newline, so skip_blanks stops at a newline while only_white
// and scan_address_token treat it as empty space.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

bool only_white(const char* from, const char* to) {
  for (; from < to; ++from)
    if (!is_white(*from)) return false;
  return true;
}

// After a group's closing ";": a "," that follows (blanks between) belongs to it.
const char* take_comma(const char* p) {
  const char* q = skip_blanks(p);
  // With no comma the original position is returned, not the one past the blanks.
  return *q == ',' ? q + 1 : p;
}

// Skips a run that closes with `close`, a backslash escaping the next character;
// answers the position after `close`, or null when the text ends first.
const char* skip_delimited(const char* p, char close) {
  // Starts past the opening character. A backslash just before the end of the text is not stepped
  // over, so the loop still stops at the terminator.
  for (++p; *p && *p != close; ++p)
    if (*p == '\\' && p[1]) ++p;
  return *p ? p + 1 : nullptr;
}

// What may follow a complete address: the end of the line or a ",", and inside
// a group also the closing ";".
const char* finish_address(const char* p, AddressLineState& state, int& code) {
  // Inside a group, the end of the line means the ";" never came.
  if (state.in_group) {
    if (!*p) {
      code = ADDR_MISSING_GROUP_END;
      return p;
    }
    if (*p == ';') {
      state.in_group = false;
      return take_comma(p + 1);
    }
  }
  if (!*p) return p;
  if (*p == ',') return p + 1;
  code = ADDR_SPURIOUS_DELIMITER;
  return p;
}

// The host after "@", up to the end of the address.
const char* check_host(const char* p, AddressLineState& state, int& code) {
  if (!*skip_blanks(p)) {
    code = ADDR_MISSING_HOST;
    return p;
  }
  // "@" is a stop so that a second one can be reported. Commas are allowed, so an empty host is
  // not reported as a missing address here; only_white catches it below.
  const char* stop = scan_address_token(p, "@>,;", true, code, true);
  if (code) return stop;
  // An empty host is missing wherever the address ends.
  const bool empty = only_white(p, stop);
  if (*stop == '@') {
    code = ADDR_TOO_MANY_ATS;
    return stop;
  }
  if (*stop == '>') {
    // A ">" after the host with no "<" opened in this address.
    if (!state.in_angle) {
      code = ADDR_EXTRA_ANGLE;
      return stop;
    }
    state.in_angle = false;
    if (empty) {
      code = ADDR_MISSING_HOST;
      return stop;
    }
    return finish_address(skip_blanks(stop + 1), state, code);
  }
  if (empty) {
    code = ADDR_MISSING_HOST;
    return stop;
  }
  // The host ended at ",", ";" or the end of the line while a "<" is still open.
  if (state.in_angle) {
    code = ADDR_MISSING_ANGLE;
    return stop;
  }
  return finish_address(stop, state, code);
}

// The inside of "<" ... ">": an optional route, the mailbox and the host.
const char* check_angle_address(const char* p, AddressLineState& state, int& code) {
  p = skip_blanks(p);
  if (!*p) {
    code = ADDR_MISSING_ANGLE;
    return p;
  }
  if (*p == '>') {
    code = ADDR_EMPTY_ANGLE;
    return p + 1;
  }
  bool routed = false;
  // A route such as "<@a,@b:box@host>": everything up to ":" is the route. A missing-address
  // result from that scan is cleared, so only unclosed quotes, comments, brackets or escapes fail
  // here.
  if (*p == '@') {
    routed = true;
    const char* colon = scan_address_token(p + 1, ":", true, code, true);
    if (code && code != ADDR_MISSING_ADDRESS) return colon;
    code = ADDR_OK;
    if (*colon != ':') {
      code = ADDR_BAD_ROUTE;
      return colon;
    }
    p = colon + 1;
    if (!*skip_blanks(p)) {
      code = ADDR_MISSING_ANGLE;
      return p;
    }
  }
  // Brackets are not allowed, so "[" in a mailbox is an ordinary character.
  const char* stop = scan_address_token(p, "@,;>", false, code, true);
  if (code) return stop;
  if (*stop == '@') return check_host(stop + 1, state, code);
  if (*stop != '>') {
    code = ADDR_MISSING_ANGLE;
    return stop;
  }
  // "<@a:>" is a route that leads to no mailbox.
  if (routed && only_white(p, stop)) {
    code = ADDR_BAD_ROUTE;  // a route must lead to a mailbox
    return stop;
  }
  // A bare mailbox without a host.
  state.in_angle = false;
  // Like finish_address, except that inside a group anything other than "," or ";" is reported as
  // a missing group end.
  const char* after = skip_blanks(stop + 1);
  if (!*after) return after;
  if (*after == ',') return after + 1;
  if (state.in_group) {
    if (*after == ';') {
      state.in_group = false;
      return take_comma(after + 1);
    }
    code = ADDR_MISSING_GROUP_END;
    return after;
  }
  code = ADDR_SPURIOUS_DELIMITER;
  return after;
}

}  // namespace

const char* scan_address_token(const char* position, const char* stops, bool brackets_allowed, int& code,
                               bool commas_allowed) {
  // seen records whether any address character came before the stop. Comments never count.
  code = ADDR_OK;
  bool seen = false;
  const char* p = position;
  while (*p) {
    const char c = *p;
    if (c == '"' || c == '(' || (c == '[' && brackets_allowed)) {
      const char close = c == '"' ? '"' : c == '(' ? ')' : ']';
      const char* after = skip_delimited(p, close);
      if (!after) {
        code = c == '"' ? ADDR_MISSING_QUOTE : c == '(' ? ADDR_MISSING_PAREN : ADDR_MISSING_BRACKET;
        // Answers the end of the text, so the caller checks no further.
        return p + std::strlen(p);
      }
      if (c != '(') seen = true;  // a comment is not part of the address
      p = after;
      continue;
    }
    if (c == '\\') {
      if (!p[1]) {
        code = ADDR_BAD_ESCAPE;
        return p + 1;
      }
      seen = true;
      p += 2;
      continue;
    }
    if (std::strchr(stops, c)) {
      // With commas not allowed, ", a" stops at the comma with nothing seen, which is a missing
      // address.
      if (c == ',' && !commas_allowed && !seen) code = ADDR_MISSING_ADDRESS;
      return p;
    }
    if (!is_white(c)) seen = true;
    ++p;
  }
  // Only white space or comments before the end.
  if (!seen) code = ADDR_MISSING_ADDRESS;
  return p;
}

// "John Smith" fails, because text remains after the first blank. A newline inside the word does
// not split it.
bool is_single_word(const char* start, const char* end) {
  const char* p = start;
  while (p < end && is_white(*p)) ++p;
  while (p < end && !is_blank(*p)) ++p;
  return only_white(p, end);
}

const char* check_one_address(const char* position, AddressLineState& state, int& code) {
  code = ADDR_OK;
  const char* start = skip_blanks(position);
  // At the end of the line, step back over blanks. For "a@b, " a comma is found, so the empty
  // address after it is an error; otherwise null ends the walk.
  if (!*start) {
    const char* back = start;
    while (back > state.line_start && is_blank(back[-1])) --back;
    if (back > state.line_start && back[-1] == ',') {
      code = ADDR_MISSING_ADDRESS;  // an empty address after a comma
      return start;
    }
    return nullptr;
  }
  // in_angle is cleared for each address, but in_group is kept.
  state.in_angle = false;
  const char* stop = scan_address_token(start, ">)]:<@,;", true, code, false);
  if (code) return stop;
  switch (*stop) {
    case ')': code = ADDR_MISSING_OPEN_PAREN; return stop + 1;
    case ']': code = ADDR_MISSING_OPEN_BRACKET; return stop + 1;
    case '>': code = ADDR_MISSING_OPEN_ANGLE; return stop + 1;
    // Opens a group. Its members are checked by the calls that follow, and the ";" closes it.
    case ':': state.in_group = true; return stop + 1;
    case '<': state.in_angle = true; return check_angle_address(stop + 1, state, code);
    default: break;  // ";", ",", "@" or the end
  }
  if (only_white(start, stop)) {
    if (*stop != ';') {
      code = ADDR_MISSING_FIELD;
      return stop;
    }
    // A group closed with nothing before the ";": go on to the next ",".
    state.in_group = false;
    // For "grp: ;" the scan goes on to the next comma; when the line ends instead, the empty group
    // is accepted.
    const char* comma = scan_address_token(stop + 1, ",", true, code, true);
    if (code == ADDR_MISSING_ADDRESS && !*comma) code = ADDR_OK;  // an empty group ends the line
    if (code) return comma;
    return *comma == ',' ? comma + 1 : comma;
  }
  if (*stop == ';') {
    state.in_group = false;
    return take_comma(stop + 1);
  }
  // Bare text before "," or "@" must be one word, so "a b@c" is a bad personal name.
  if (!is_single_word(start, stop)) {
    code = ADDR_BAD_PERSONAL_NAME;
    return stop;
  }
  if (*stop == '@') return check_host(stop + 1, state, code);
  // A single word without "@" is accepted as a local name.
  return *stop == ',' ? stop + 1 : stop;
}

int MailSession::check_address_syntax(const char* line, const char** rest) {
  // A null line is checked as an empty one and so gives a missing address.
  if (!line) line = "";
  if (rest) *rest = line;
  if (!*skip_blanks(line)) return ADDR_MISSING_ADDRESS;
  AddressLineState state;
  state.line_start = line;
  int code = ADDR_OK;
  // The walk ends when check_one_address returns null. On an error, rest points at the failing
  // address with its leading blanks skipped.
  for (const char* p = line; p;) {
    const char* start = skip_blanks(p);
    p = check_one_address(p, state, code);
    if (code) {
      if (rest) *rest = start;
      return code;
    }
  }
  return ADDR_OK;
}

const char* MailSession::address_error_text(int code) {
  // Out-of-range codes fall back to the general syntax error, so the table is never read out of
  // bounds.
  if (code < 0 || code >= ADDR_ERROR_COUNT) code = ADDR_SYNTAX_ERROR;
  return address_error_table[code];
}
