// RFC 822 address lists: the parser and the writers.
//
// A group is a node with a mailbox (the group name) and no host, then its
// members, then a node with neither mailbox nor host.
#pragma once
#include <string>

struct ADDRESS;

// Characters that make a text be written between double quotes.
extern const char rfc822_personal_specials[];  // personal names and group names
extern const char rfc822_mailbox_specials[];   // the mailbox part of an address
extern const char rfc822_mime_specials[];      // MIME parameter values
// Word delimiters while parsing: a host name ends at one of these.
extern const char rfc822_host_delimiters[];

// ---- writing ----

// Appends the list as one unfolded line (group members included).
void rfc822_format_address_list(std::string& buffer, const ADDRESS* list);
// Appends route, mailbox and host of one address; nothing when the host is absent.
void rfc822_format_address(std::string& buffer, const ADDRESS* address);
// Appends text, in double quotes with backslashes before "\" and "\"" when it holds one of specials.
void rfc822_quote_into(std::string& buffer, const char* text, const char* specials);
// A copy of every node's personal name, route, mailbox and host (not the error text).
ADDRESS* rfc822_copy_address_list(const ADDRESS* list);

// ---- parsing ----
// Parse positions point into a NUL-terminated text; each function advances the
// position past what it read (to the NUL at the end of the text, never beyond).

// Appends the addresses of text to the end of *list; a mailbox without a host gets
// a copy of default_host. Complaints go to mm_report at level 3; what parsed is kept.
void rfc822_parse_address_list(ADDRESS** list, const char* text, const char* default_host);
ADDRESS* rfc822_parse_one_address(const char** position, const char* default_host);
ADDRESS* rfc822_parse_route_address(const char** position, const char* default_host);
ADDRESS* rfc822_parse_mailbox_spec(const char** position, const char* default_host);

// End of a phrase (words with blanks between) or of one word; quoted strings and
// backslash pairs count as part of the word. Null when the word is empty or a
// quoted string is not closed. rfc822_word_end stops at any character of delimiters.
const char* rfc822_phrase_end(const char* text);
const char* rfc822_word_end(const char* text, const char* delimiters);
// Skips blanks, line breaks and comments.
void rfc822_skip_blanks(const char** position);
// *position is at "(": skips the comment, nested ones included; answers a new copy of
// its inner text when want_text is set (else null). An unclosed comment is reported
// and the position moves to the end of the text.
char* rfc822_skip_parenthesised(const char** position, bool want_text);
// Without double quotes, each backslash pair turned into its second character.
char* rfc822_copy_unquoted(const char* text, std::size_t length);
char* rfc822_unquote(char* text);
