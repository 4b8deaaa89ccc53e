// Create and release of search programs and their nodes.
#include "mailaccess/core/mail.h"
#include "mailaccess/core/record_alloc.h"

// Returns the record straight from mail_new_record with nothing set; every list field starts as
// that allocator leaves it.
SEARCH_PROGRAM* mail_search_program_create() {
  return mail_new_record<SEARCH_PROGRAM>();
}
SEARCH_SET* mail_search_set_create() {
  return mail_new_record<SEARCH_SET>();
}

// Both child programs are attached at creation, so a parser can fill node->first and node->second
// at once; mail_search_or_release frees both.
SEARCH_OR* mail_search_or_create() {
  SEARCH_OR* node = mail_new_record<SEARCH_OR>();
  node->first = mail_search_program_create();
  node->second = mail_search_program_create();
  return node;
}

SEARCH_NOT* mail_search_not_create() {
  SEARCH_NOT* node = mail_new_record<SEARCH_NOT>();
  node->pgm = mail_search_program_create();
  return node;
}

SEARCH_HEADER* mail_search_header_create(const char* line) {
  SEARCH_HEADER* node = mail_new_record<SEARCH_HEADER>();
  node->line = text_copy(line);
  return node;
}

// The per-node callback is empty because a SEARCH_SET node holds nothing that this file allocates.
void mail_search_set_release(SEARCH_SET** set) {
  mail_release_list(set, [](SEARCH_SET*) {});
}

// Each node's two child programs are freed in full, and they may hold further OR and NOT lists, so
// the release goes as deep as the nesting.
void mail_search_or_release(SEARCH_OR** node) {
  mail_release_list(node, [](SEARCH_OR* n) {
    mail_search_program_release(&n->first);
    mail_search_program_release(&n->second);
  });
}

void mail_search_not_release(SEARCH_NOT** node) {
  mail_release_list(node, [](SEARCH_NOT* n) { mail_search_program_release(&n->pgm); });
}

// Both line and text are freed per node, although only line is set by mail_search_header_create.
void mail_search_header_release(SEARCH_HEADER** hdr) {
  mail_release_list(hdr, [](SEARCH_HEADER* h) {
    os_free(&h->line);
    os_free(&h->text);
  });
}

// Frees every list the program holds but keeps the SEARCH_PROGRAM record itself;
// mail_search_program_release calls this and then frees the record.
void mail_search_program_release_contents(SEARCH_PROGRAM* pgm) {
  mail_search_set_release(&pgm->msgno);
  mail_search_set_release(&pgm->uid);
  mail_search_or_release(&pgm->or_list);
  mail_search_not_release(&pgm->not_list);
  mail_search_header_release(&pgm->header);
  mail_stringlist_release(&pgm->bcc);
  mail_stringlist_release(&pgm->body);
  mail_stringlist_release(&pgm->cc);
  mail_stringlist_release(&pgm->from);
  mail_stringlist_release(&pgm->keyword);
  mail_stringlist_release(&pgm->unkeyword);
  mail_stringlist_release(&pgm->subject);
  mail_stringlist_release(&pgm->text);
  mail_stringlist_release(&pgm->to);
}

void mail_search_program_release(SEARCH_PROGRAM** pgm) {
  // A null program is a no-op, so a child program that was never filled can be passed here.
  if (!*pgm) return;
  mail_search_program_release_contents(*pgm);
  os_free(pgm);
}
