// Running a search: here over the cache, or through the stream's driver.
#include <chrono>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"

namespace {

constexpr long busy_report_ms = 5000;

// Clears the searched bit of every message and notes whether every message's
// short info is cached.
void begin_search(MAIL_STREAM* stream) {
  // On a short-cache stream all_short starts false, so search_locally is 0. Otherwise the first
  // message whose short info lacks a date clears it. With no messages it stays true.
  bool all_short = !stream_flag(stream, STREAM_SHORT_CACHE);
  for (uint32_t i = 1; i <= stream->nmsgs; i++) {
    CACHE_ELEMENT* elt = mail_elt(stream, i);
    elt_set(elt, ELT_SEARCHED, 0);
    if (all_short && !mail_long_of(elt)->short_info.date) all_short = false;
  }
  stream->search_locally = all_short ? 1 : 0;
}

// With SE_UID the hit is reported by UID and the message's searched bit is left clear. Otherwise
// the bit is set before the callback runs.
void report_hit(MAIL_STREAM* stream, uint32_t msgno, long options) {
  if (options & SE_UID) {
    mm_searchhit(stream, mail_uid(stream, msgno));
    return;
  }
  elt_set(mail_elt(stream, msgno), ELT_SEARCHED, 1);
  mm_searchhit(stream, msgno);
}

void search_here(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options, bool busy) {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  for (uint32_t i = 1; i <= stream->nmsgs; i++) {
    if (mail_message_matches(stream, i, charset, program)) report_hit(stream, i, options);
    // Runs only when busy is set. last is reset after each report, so reports come at most about
    // once per busy_report_ms.
    if (busy && clock::now() - last > std::chrono::milliseconds(busy_report_ms - 1)) {
      mm_report("131 Server busy[SEARCHING]", MM_PARSE);
      last = clock::now();
    }
  }
}

// These criteria need header or body text, or sent dates, so any one of them rules out a search
// over the cache.
bool any_nonlocal(const SEARCH_PROGRAM* p) {
  return p->bcc || p->body || p->cc || p->to || p->text || p->keyword || p->unkeyword || p->header ||
         p->sent_before || p->sent_on || p->sent_since;
}

}  // namespace

// Recurses into both branches of every OR node and into every NOT node. One nonlocal criterion at
// any depth makes the whole program nonlocal.
int mail_search_is_local(const SEARCH_PROGRAM* program) {
  if (any_nonlocal(program)) return 0;
  for (const SEARCH_OR* o = program->or_list; o; o = o->next)
    if (!mail_search_is_local(o->first) || !mail_search_is_local(o->second)) return 0;
  for (const SEARCH_NOT* n = program->not_list; n; n = n->next)
    if (!mail_search_is_local(n->pgm)) return 0;
  return 1;
}

int mail_search_locally(MAIL_STREAM* stream, const SEARCH_PROGRAM* program) {
  if (!program) return 0;
  if (stream->search_locally) return mail_search_is_local(program);
  // When the cache lacks dates, only a program carrying the SEARCH_ALL bit counts as local.
  return (program->criteria & SEARCH_ALL) ? 1 : 0;
}

void mail_search_by_criteria(MAIL_STREAM* stream, const char* criteria, const char* charset, long options) {
  // The checkpoint check comes before begin_search, so a refused search leaves every searched bit
  // as it was.
  if (mail_checkpoint_refused(stream)) return;
  begin_search(stream);
  SEARCH_PROGRAM* program = mail_read_search_criteria(criteria);
  if (!program) return;
  if (!stream->driver || !stream->driver->search || mail_search_locally(stream, program)) {
    search_here(stream, charset, program, options, false);
  } else {
    stream->driver->search(stream, charset, program, options | SE_NOPREFETCH);
  }
  // callers never see this program, so it is freed whatever the options say
  mail_search_program_release(&program);
}

void mail_search_by_program(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options) {
  if (!program) return;
  // With SE_FREE the program is the search's own, refused or not.
  if (!stream->driver || mail_checkpoint_refused(stream)) {
    if (options & SE_FREE) mail_search_program_release(&program);
    return;
  }
  begin_search(stream);
  if (!stream->driver->search || mail_search_locally(stream, program)) {
    search_here(stream, charset, program, options, (options & SE_BUSY) != 0);
  } else {
    stream->driver->search(stream, charset, program, options);
  }
  if (options & SE_FREE) mail_search_program_release(&program);
}
