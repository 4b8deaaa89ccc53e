// Searching a mailbox: the criteria parser, the choice between answering here
// from the cache and asking the driver, the matcher of one message, and the
// header-line filter every driver's header fetch uses.
#pragma once
#include <cstdint>

struct ADDRESS;
struct CACHE_ELEMENT;
struct MAIL_STREAM;
struct SEARCH_PROGRAM;
struct STRING_LIST;
struct SEARCH_SET;

// Search options.
enum : long {
  SE_UID = 0x1,         // report UIDs instead of message numbers
  SE_FREE = 0x2,        // free the program after the search
  SE_NOPREFETCH = 0x4,  // for the driver: do not prefetch the hits' data
  SE_BUSY = 0x8,        // busy reports while a search is answered here (by program only)
};

// mail_filter_header_lines options.
enum : long {
  FH_NOT = 0x4,  // drop the named lines instead of keeping them
};

// Parses criteria and searches; hits go to mm_searchhit. The program parsed here is
// always freed.
void mail_search_by_criteria(MAIL_STREAM* stream, const char* criteria, const char* charset, long options);
// Searches with a ready-made program (freed with SE_FREE).
void mail_search_by_program(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options);

// The criteria parser: a new program, or null (after "Unknown search criterion: %.30s").
SEARCH_PROGRAM* mail_read_search_criteria(const char* criteria);
// Read the argument of a criterion at *position (past it on success) → 0/1: a date
// key (never 0), or a string appended to *list.
int mail_read_criteria_date(uint16_t* key, const char** position);
int mail_read_criteria_string(STRING_LIST** list, const char** position);

// Whether a program can be answered from cached short info alone.
int mail_search_is_local(const SEARCH_PROGRAM* program);
// Whether to answer the search here instead of through the driver.
int mail_search_locally(MAIL_STREAM* stream, const SEARCH_PROGRAM* program);

// One message against a program → 0/1.
int mail_message_matches(MAIL_STREAM* stream, uint32_t msgno, const char* charset, SEARCH_PROGRAM* program);
// Every keyword names a user flag set on the message.
int mail_match_keywords(MAIL_STREAM* stream, const CACHE_ELEMENT* elt, const STRING_LIST* keywords);
// The list written as one line contains every string.
int mail_match_address_list(const ADDRESS* list, const char* charset, const STRING_LIST* strings);
// An absent or empty text gives 0; else the text contains every string.
int mail_match_text_string(const char* text, const char* charset, const STRING_LIST* strings);
// Every string occurs in the length bytes of text, without regard to case.
int mail_match_text_buffer(const char* text, uint32_t length, const char* charset, const STRING_LIST* strings);

// Keeps (with FH_NOT drops) the header lines named in names, with their continuation
// lines, moving them to the front of header → the new length. A NUL follows the kept
// text when it is shorter than length (header must be NUL-terminated otherwise).
uint32_t mail_filter_header_lines(char* header, uint32_t length, const STRING_LIST* names, long options);

// Pieces of the matcher that every search over a cache shares.
// Whether n lies in one of the set's numbers or ranges (a range in either order).
bool mail_search_set_holds(const SEARCH_SET* set, uint32_t n);
// Whether the element's system flags meet the SEARCH_ flag criteria.
bool mail_search_flags_match(const CACHE_ELEMENT* elt, uint32_t criteria);
// Whether a date key meets the before, on and since keys that are not 0.
bool mail_search_date_match(uint16_t key, uint16_t before, uint16_t on, uint16_t since);
