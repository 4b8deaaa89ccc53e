// Flags of a session's messages, and the views and searches that answer into
// its found set.
#include <strings.h>

#include <cstdio>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"
#include "mailaccess/offline/record_file.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"

// ---- flags ------------------------------------------------------------------------

bool MailSession::store_flag(const char* sequence, const char* flag, bool set) {
  if (!stream || !sequence) return false;
  // Named once: a change recorded after the connection died names the messages the
  // server was told, whatever an expunge told meanwhile renumbered.
  std::string names;
  long uid_option = 0;
  return change_or_record([&] {
    if (names.empty() && !names_of_rows(sequence, names, uid_option, change_unnamed_text)) return false;
    const long options = flag_options | uid_option;
    return (set ? mail_set_one_flag(stream, names.c_str(), flag, options)
                : mail_clear_one_flag(stream, names.c_str(), flag, options)) != 0;
  });
}

void MailSession::save_cache_for_recording() {
  // The recording's message numbers are this cache's: without it on disk a restart could
  // never play them back.
  if (is_recording() && offline_state.recording_needs_cache()) checkpoint(false);
}

bool MailSession::change_or_record(const std::function<bool()>& change, const InFlight* in_flight) {
  save_cache_for_recording();
  {
    RecordOutcome outcome(this);
    if (change()) return true;
  }
  // The connection turned out to be gone during the change: neither lost nor
  // left for the next operation to find.
  if (stream_open || offline || !remote) return false;
  session_app().process_lost_connection();
  if (!is_recording()) return false;
  save_cache_for_recording();
  RecordOutcome outcome(this);
  // Made again at playback, a copy or a new mailbox the server already has would land twice.
  if (in_flight && in_flight->possible) record_set_in_doubt(stream, true, in_flight->uidnext);
  const bool recorded = change();
  record_set_in_doubt(stream, false, 0);
  return recorded;
}

bool MailSession::expunge_deleted() {
  if (!stream) return false;
  // A loss found earlier (by a listing) and handled as the command began left the window
  // recording: nothing can be removed there.
  if (is_recording()) {
    session_app().error_box(expunge_not_recorded_text);
    return false;
  }
  mail_expunge_deleted(stream);
  if (stream_open || offline || !remote) return true;
  session_app().process_lost_connection();
  session_app().error_box(expunge_not_recorded_text);
  return false;
}

bool MailSession::delete_messages(const char* sequence) { return store_flag(sequence, "\\DELETED", true); }
bool MailSession::undelete_messages(const char* sequence) { return store_flag(sequence, "\\DELETED", false); }
void MailSession::mark_seen(const char* sequence) { store_flag(sequence, "\\SEEN", true); }

void MailSession::mark_unread(long msgno) {
  char sequence[24];
  std::snprintf(sequence, sizeof sequence, "%ld", msgno);
  store_flag(sequence, "\\SEEN", false);
}

void MailSession::mark_answered(long msgno) {
  char sequence[24];
  std::snprintf(sequence, sizeof sequence, "%ld", msgno);
  store_flag(sequence, "\\ANSWERED", true);
}

// ---- the found set ------------------------------------------------------------------

void MailSession::prepare_found_set() {
  if (found.bit_count == message_count) {
    bitvec_zero(&found);
    return;
  }
  // The listed total stays: a search is not a listing (counts, the deleted
  // set and the filter of new mail search too), and mail that came in since
  // the last listing is the new-mail check's to list. The window moves the
  // total when it lists a view.
  bitvec_free(&found);
  bitvec_init(&found, message_count);
}

void MailSession::clear_found() { bitvec_zero(&found); }

void MailSession::mark_found(long number) {
  if (number > 0 && number <= INT32_MAX) bitvec_set(&found, static_cast<int32_t>(number));
}


void MailSession::mark_cached_messages() {
  for (int32_t msgno = 1; msgno <= message_count; ++msgno)
    if (is_message_cached(msgno)) bitvec_set(&found, msgno);
}

// ---- views and searches ----------------------------------------------------------------

void MailSession::run_view(const char* criteria, const char* label, bool use_label, bool remember) {
  if (!criteria) return;
  if (remember) view_name = std::string(use_label && label ? label : criteria);
  prepare_found_set();
  if (strcasecmp(criteria, "cached") == 0) {
    mark_cached_messages();
    return;
  }
  if (stream) mail_search_by_criteria(stream, criteria, nullptr, search_options);
}

void MailSession::search(SEARCH_PROGRAM* program) {
  view_name.reset();
  prepare_found_set();
  if (stream) {
    mail_search_by_program(stream, nullptr, program, search_options + SE_NOPREFETCH);
  } else if (search_options & SE_FREE) {
    // The library would have released it after the search.
    mail_search_program_release(&program);
  }
}

SEARCH_PROGRAM* MailSession::new_search_program() { return mail_search_program_create(); }

void MailSession::free_search_program(SEARCH_PROGRAM* program) {
  if (program) mail_search_program_release(&program);
}

SEARCH_OR* MailSession::new_search_or() { return mail_search_or_create(); }
SEARCH_NOT* MailSession::new_search_not() { return mail_search_not_create(); }
SEARCH_HEADER* MailSession::new_search_header(const char* line) { return mail_search_header_create(line); }
SEARCH_SET* MailSession::new_search_set() { return mail_search_set_create(); }
