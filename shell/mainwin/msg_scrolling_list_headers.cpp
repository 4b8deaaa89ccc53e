/*
 * Gives the abbreviated header names: the application's list when it has one, else a five-name
 * list built on first use and kept for good.
 */
#include "shell/mainwin/msg_scrolling_list_headers.h"

#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"

STRING_LIST* abbreviated_header_names() {
  if (STRING_LIST* names = session_app().abbreviated_headers()) return names;
  static STRING_LIST* fallback = [] {
    STRING_LIST* list = nullptr;
    for (const char* name : {"Date", "From", "Subject", "To", "Cc"}) MailSession::append_string_list(&list, name);
    return list;
  }();
  return fallback;
}

