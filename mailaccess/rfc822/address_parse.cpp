// The RFC 822 address-list parser: groups, route addresses, phrases and comments.
#include <cctype>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/text_out.h"

// Personal names quote on "." but not on a space; mailboxes quote on a space but not on ".".
const char rfc822_personal_specials[] = "()<>@,;:\\\".[]";
const char rfc822_mailbox_specials[] = " ()<>@,;:\\\"[]";
const char rfc822_mime_specials[] = " ()<>@,;:\\\"[]./?=";
const char rfc822_host_delimiters[] = " ()<>@,;:\\\"";

namespace {

// Words end where a mailbox would; tabs and line breaks count as blanks.
const char word_delimiters[] = " \t\r\n()<>@,;:\\\"[]";
// Unlike word_delimiters, this set lacks "[" and "]", so a bracketed domain stays one host word.
const char host_delimiters[] = " \t\r\n()<>@,;:\\\"";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void complain(const char* format, const std::string& a, const std::string& b = std::string()) {
  rfc822_report(rfc822_format(format, a.c_str(), b.c_str()), MM_PARSE);
}

// Appends at *tail, the list's end, and moves tail past what was appended, so
// a long list is built in time proportional to its length.
void append_node(ADDRESS**& tail, ADDRESS* node) {
  *tail = node;
  while (*tail) tail = &(*tail)->next;
}

// A null name makes a group end node, with neither mailbox nor host.
ADDRESS* group_node(const char* name) {
  ADDRESS* node = mail_address_create();
  if (name) node->mailbox = rfc822_new_text(name);
  return node;
}

}  // namespace

const char* rfc822_word_end(const char* text, const char* delimiters) {
  const char* s = text;
  while (*s) {
    if (*s == '"') {
      // Skips a quoted string whole; inside it, a backslash also skips the next character, so an
      // escaped quote does not close the string.
      for (s++; *s != '"'; s++) {
        if (!*s) return nullptr;  // quoted string not closed
        if (*s == '\\' && s[1]) s++;
      }
      s++;
    } else if (*s == '\\' && s[1]) {
      s += 2;
    } else if (std::strchr(delimiters, *s)) {
      break;
    } else {
      s++;
    }
  }
  // Null when the first character is a delimiter, for example text that starts at "<".
  return s == text ? nullptr : s;
}

// Extends across blanks and comments between words. Example: "John (x) Smith <a@b>" ends after
// "Smith", and the comment stays inside the phrase.
const char* rfc822_phrase_end(const char* text) {
  const char* end = rfc822_word_end(text, word_delimiters);
  if (!end) return nullptr;
  for (;;) {
    const char* next = end;
    rfc822_skip_blanks(&next);
    const char* word = *next ? rfc822_word_end(next, word_delimiters) : nullptr;
    if (!word) return end;
    end = word;
  }
}

// Loops because a comment may be followed by more blanks or another comment.
void rfc822_skip_blanks(const char** position) {
  for (;;) {
    while (is_blank(**position)) (*position)++;
    if (**position != '(') return;
    rfc822_skip_parenthesised(position, false);
  }
}

char* rfc822_skip_parenthesised(const char** position, bool want_text) {
  const char* start = *position;
  const char* s = start + 1;
  int depth = 1;
  while (depth > 0) {
    if (!*s) {
      complain("Unterminated comment: %.80s", start);
      *position = s;  // the text is cut where the comment began
      return nullptr;
    }
    // An escaped parenthesis changes no depth.
    if (*s == '\\' && s[1]) {
      s += 2;
      continue;
    }
    if (*s == '(') depth++;
    if (*s == ')') depth--;
    s++;
  }
  *position = s;
  // Drops both parentheses. Example: "(ab)" leaves s four past start, so two characters, "ab", are
  // copied.
  return want_text ? text_copy_n(start + 1, static_cast<std::size_t>(s - start - 2)) : nullptr;
}

char* rfc822_copy_unquoted(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; i++) {
    if (text[i] == '"') continue;
    // A trailing lone backslash is kept as it is.
    if (text[i] == '\\' && i + 1 < length) i++;
    out += text[i];
  }
  return rfc822_new_text(out);
}

// Works in place, which is possible because the result is never longer than the input.
char* rfc822_unquote(char* text) {
  char* to = text;
  for (const char* s = text; *s; s++) {
    if (*s == '"') continue;
    if (*s == '\\' && s[1]) s++;
    *to++ = *s;
  }
  *to = '\0';
  return text;
}

ADDRESS* rfc822_parse_mailbox_spec(const char** position, const char* default_host) {
  const char* s = *position;
  rfc822_skip_blanks(&s);
  const char* end = rfc822_word_end(s, word_delimiters);
  if (!end) return nullptr;
  ADDRESS* address = mail_address_create();
  address->mailbox = rfc822_copy_unquoted(s, static_cast<std::size_t>(end - s));
  s = end;
  rfc822_skip_blanks(&s);
  if (*s == '@') {
    s++;
    rfc822_skip_blanks(&s);
    const char* host_end = rfc822_word_end(s, host_delimiters);
    if (host_end) {
      address->host = rfc822_copy_unquoted(s, static_cast<std::size_t>(host_end - s));
      s = host_end;
    } else {
      rfc822_report("Missing or invalid host name after @", MM_PARSE);
    }
  }
  // The default host also fills in when the text after "@" gave no host word.
  if (!address->host && default_host) address->host = rfc822_new_text(default_host);
  // A comment after the address names its owner when nothing else did.
  const char* t = s;
  while (is_blank(*t)) t++;
  // Only one comment directly after the address is examined, and it is used only when nonempty and
  // no personal name is set.
  if (*t == '(') {
    char* comment = rfc822_skip_parenthesised(&t, true);
    if (comment && *comment && !address->personal) {
      address->personal = comment;
    } else {
      os_free(&comment);
    }
    // The position moves past the comment even when its text is discarded.
    s = t;
  }
  *position = s;
  return address;
}

ADDRESS* rfc822_parse_route_address(const char** position, const char* default_host) {
  const char* s = *position;
  rfc822_skip_blanks(&s);
  if (*s != '<') return nullptr;
  s++;
  rfc822_skip_blanks(&s);
  char* route = nullptr;
  // The route runs from "@" to the first ":" anywhere in the rest of the text, excluding the colon
  // itself.
  if (*s == '@') {
    const char* colon = std::strchr(s, ':');
    if (!colon) return nullptr;
    route = text_copy_n(s, static_cast<std::size_t>(colon - s));
    s = colon + 1;
  }
  ADDRESS* address = rfc822_parse_mailbox_spec(&s, default_host);
  if (!address) {
    os_free(&route);
    return nullptr;
  }
  address->adl = route;
  rfc822_skip_blanks(&s);
  // A missing ">" is reported, but the address is kept.
  if (*s == '>') {
    s++;
  } else {
    const char* host = address->host;
    complain("Unterminated mailbox: %.80s@%.80s", address->mailbox ? address->mailbox : "",
             !host || *host == '@' ? "<null>" : host);
  }
  *position = s;
  return address;
}

// Tries a bare route address first, then a phrase followed by a route address, and finally a plain
// mailbox.
ADDRESS* rfc822_parse_one_address(const char** position, const char* default_host) {
  const char* s = *position;
  rfc822_skip_blanks(&s);
  if (!*s) {
    *position = s;
    return nullptr;
  }
  ADDRESS* address = nullptr;
  if (*s == '<') {
    address = rfc822_parse_route_address(&s, default_host);
  } else if (const char* phrase_end = rfc822_phrase_end(s)) {
    const char* t = phrase_end;
    rfc822_skip_blanks(&t);
    if (*t == '<' && (address = rfc822_parse_route_address(&t, default_host))) {
      // A personal name taken from a trailing comment gives way to the phrase. Example: "Ann
      // <a@b>" gets the personal name "Ann".
      os_free(&address->personal);
      address->personal = rfc822_copy_unquoted(s, static_cast<std::size_t>(phrase_end - s));
      s = t;
    }
  }
  if (!address) address = rfc822_parse_mailbox_spec(&s, default_host);
  if (!address) {
    *position = s;
    return nullptr;
  }
  rfc822_skip_blanks(&s);
  if (*s == ',') {
    s++;
  } else if (*s && *s != ';') {
    // An alphanumeric character suggests a forgotten comma between addresses.
    complain(std::isalnum(static_cast<unsigned char>(*s)) ? "Must use comma to separate addresses: %.80s"
                                                           : "Unexpected characters at end of address: %.80s",
             s);
    s += std::strlen(s);  // the rest of the text is dropped
  }
  *position = s;
  return address;
}

// Each time, a phrase followed by ":" opens a group; depth counts the groups still open.
void rfc822_parse_address_list(ADDRESS** list, const char* text, const char* default_host) {
  if (!text) return;
  const char* s = text;
  int depth = 0;
  ADDRESS** tail = list;
  while (*tail) tail = &(*tail)->next;
  for (;;) {
    rfc822_skip_blanks(&s);
    if (!*s) break;
    // Extra commas produce no nodes.
    if (*s == ',') {  // an empty list element
      s++;
      continue;
    }
    if (const char* phrase_end = rfc822_phrase_end(s)) {
      const char* t = phrase_end;
      rfc822_skip_blanks(&t);
      if (*t == ':') {
        char* name = rfc822_copy_unquoted(s, static_cast<std::size_t>(phrase_end - s));
        append_node(tail, group_node(name));
        os_free(&name);
        depth++;
        s = t + 1;
        continue;
      }
    }
    // A ";" with no open group falls through to parse_one_address, which fails on it, and parsing
    // stops.
    if (*s == ';' && depth > 0) {
      append_node(tail, group_node(nullptr));
      depth--;
      s++;
      rfc822_skip_blanks(&s);
      if (*s == ',') {
        s++;
      } else if (*s && *s != ';') {
        complain("Unexpected characters at end of group: %.80s", s);
      }
      continue;
    }
    ADDRESS* address = rfc822_parse_one_address(&s, default_host);
    if (!address) {
      // Parsing stops at the first bad address, and what was appended before it stays in the list.
      if (*s) complain("Bad mailbox: %.80s", s);
      break;
    }
    append_node(tail, address);
  }
  // Unclosed groups get end nodes here, so every group start has a matching end.
  for (; depth > 0; depth--) append_node(tail, group_node(nullptr));
}
