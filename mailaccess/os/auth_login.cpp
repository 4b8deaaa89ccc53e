/*
 * Implements the LOGIN mechanism. The client reads a challenge, sends the user name, reads a
 * second challenge, then sends the password, throwing each challenge's text away. The server asks
 * for both answers, frees them, and refuses.
 */
#include "mailaccess/os/auth_login.h"

#include <string>

#include "mailaccess/core/callbacks.h"

AUTH_MECHANISM auth_login = {"LOGIN", login_authenticator_client, login_authenticator_server, nullptr};

namespace {

// Reads a challenge and throws its text away; false when none came.
bool take_challenge(authchallenge_t challenger, MAIL_STREAM* stream) {
  uint32_t length = 0;
  char* challenge = challenger(stream, &length);
  if (!challenge) return false;
  os_free(&challenge);
  return true;
}

}  // namespace

int login_authenticator_client(authchallenge_t challenger, authrespond_t responder, NETWORK_NAME* mb,
                               MAIL_STREAM* stream, long attempts_left) {
  // Without a first challenge, nothing is asked of the application.
  if (!take_challenge(challenger, stream)) return 0;
  std::string user, password;
  mm_getlogin(stream, mb, user, password, attempts_left);
  int sent = 0;
  // Short-circuiting sends the password only if the user name went out and a second challenge
  // arrived; any earlier failure leaves sent at 0.
  if (!password.empty() && responder(stream, user.data(), static_cast<uint32_t>(user.size())) &&
      take_challenge(challenger, stream)) {
    sent = responder(stream, password.data(), static_cast<uint32_t>(password.size())) ? 1 : 0;
  }
  // Runs on every path, including when nothing was sent.
  os_wipe_text(password);  // in memory no longer than the login needs it
  return sent;
}

char* login_authenticator_server(authresponse_t responder) {
  static const char user_prompt[] = "User Name";
  static const char password_prompt[] = "Password";
  uint32_t length = 0;
  char* user = responder(user_prompt, sizeof user_prompt - 1, &length);
  os_free(&user);
  char* password = responder(password_prompt, sizeof password_prompt - 1, &length);
  os_free(&password);
  // Null for every login, whatever the answers were.
  return nullptr;
}
