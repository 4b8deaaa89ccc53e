// What the criteria reader knows of the language's words, for the evaluation.
#pragma once

struct SEARCH_PROGRAM;
class MailSession;

// The header line a header keyword searches ("SENDER" -> "Sender"), or null.
const char* header_keyword_line(const char* word);
// True when the criteria text's keyword is one the library's own criteria
// reader does not know (the header keywords and HEADER): such a predicate is
// searched with a program built here.
bool criteria_needs_program(const char* criteria);
// Moves every criterion of from into to (from is released); where both hold
// the same single-valued criterion, from goes under NOT NOT instead.
void merge_search_program(MailSession* session, SEARCH_PROGRAM* to, SEARCH_PROGRAM* from);
