// The library's list of authenticators, in registration order.
#include "mailaccess/core/mail.h"

namespace {

AUTH_MECHANISM* authenticators = nullptr;

}  // namespace

AUTH_MECHANISM* mail_register_authenticator(AUTH_MECHANISM* auth) {
  AUTH_MECHANISM** tail = &authenticators;
  while (*tail) {
    if (*tail == auth) return auth;  // registered already: a second link would make a loop
    tail = &(*tail)->next;
  }
  auth->next = nullptr;
  *tail = auth;
  return auth;
}

AUTH_MECHANISM* mail_authenticators() {
  return authenticators;
}

void mail_records_reset() {
  authenticators = nullptr;
  mail_cache_hook = mm_cache;
}
