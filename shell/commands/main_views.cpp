/*
 * Turns the mailbox window's named views into session searches. The view name becomes the
 * criteria, with Today becoming an ON date. The session's found set is then copied into the
 * window's view set. size_window_sets keeps the window's view and match sets as many bits as the
 * session has messages. find_deleted_messages collects the deleted messages into a set the caller
 * frees.
 */
#include "shell/commands/main_views.h"

#include <strings.h>

#include <cstdio>

#include "mailsession/mail_session.h"
#include "mailsession/msg_bit_vector.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  return now;
}

}  // namespace

std::string named_view_criteria(const char* name, const std::tm& now, bool* is_today) {
  const char* text = name ? name : "";
  const bool today = strcasecmp(text, "Today") == 0;
  if (is_today) *is_today = today;
  if (!today) return text;
  // A month outside 0 to 11 falls back to January rather than reading past the table; tm_mon 2
  // picks "Mar", and tm_year counts years since 1900.
  const int month = now.tm_mon >= 0 && now.tm_mon < 12 ? now.tm_mon : 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "ON %d-%s-%d", now.tm_mday, month_names[month], now.tm_year + 1900);
  return buffer;
}

void size_window_sets(MivoMenuWindow* window, MailSession* session) {
  const int32_t count = session->message_count;
  MsgBitVector& view = window->view_set();
  MsgBitVector& match = window->match_set();
  // The first sizing always reallocates; later calls reallocate only when either set's bit count
  // differs from the message count.
  if (window->sets_unsized()) {
    window->set_sets_unsized(false);
  } else if (view.bit_count == count && match.bit_count == count) {
    return;
  }
  bitvec_free(&view);
  bitvec_free(&match);
  bitvec_init(&view, count);
  bitvec_init(&match, count);
}

MsgBitVector* list_named_view(MivoMenuWindow* window, MailSession* session, const char* name) {
  size_window_sets(window, session);
  window->set_search_expression(nullptr);
  window->set_current_saved_view(nullptr, nullptr);
  bool is_today = false;
  const std::string criteria = named_view_criteria(name, local_now(), &is_today);
  window->set_view_filter(criteria.c_str());
  session->run_view(criteria.c_str(), name, is_today, true);
  MsgBitVector& view = window->view_set();
  bitvec_zero(&view);
  bitvec_copy(&view, &session->found);
  return &view;
}

void find_deleted_messages(MailSession* session, MsgBitVector* deleted) {
  const long saved_options = session->search_options;
  // The options are cleared for this search only and restored afterwards.
  session->search_options = 0;
  session->run_view("DELETED", "Undeleted", true, false);
  session->search_options = saved_options;
  // The caller's set is freed and remade at the found set's size before the copy.
  bitvec_free(deleted);
  bitvec_init(deleted, session->found.bit_count);
  bitvec_copy(deleted, &session->found);
}
