/*
 * Gives the session doubles their out-of-line parts. A file-level pointer lets the installed login
 * prompt answer from whichever LoginAnswers object is alive. A fixture resets the library's
 * globals around each test and registers the drivers in a fixed order.
 */
#include "tests/support/session_doubles.h"

#include <algorithm>

#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/os/auth_login.h"
#include "mailaccess/rfc822/mime.h"
#include "mailsession/mail_session.h"

namespace mivo_test {

void RecordingSessionApp::dequeue_mailbox(MailSession* session) {
  // Only the first matching entry is removed, and a session not in the queue is ignored.
  auto it = std::find(queue.begin(), queue.end(), session);
  if (it != queue.end()) queue.erase(it);
}

bool RecordingSessionApp::all_sessions_recording() {
  // An empty queue counts as all recording.
  for (MailSession* session : queue)
    if (!session->is_recording()) return false;
  return true;
}

namespace {

LoginAnswers* current_answers = nullptr;

bool answer_login(const char* host, std::string& user, std::string& password) {
  if (!current_answers) return false;
  // Every prompt is recorded, even one the empty queue then cancels.
  current_answers->asked.emplace_back(host ? host : "", user);
  if (current_answers->answers.empty()) return false;
  LoginAnswers::Answer answer = current_answers->answers.front();
  current_answers->answers.pop_front();
  if (!answer.ok) return false;
  user = answer.user;
  password = answer.password;
  return true;
}

}  // namespace

LoginAnswers::LoginAnswers() {
  // The pointer is set before the prompt is installed, and the destructor clears it only after
  // removing the prompt, so the installed prompt finds this object.
  current_answers = this;
  session_forget_login();
  session_install_login_prompt(&answer_login);
}

LoginAnswers::~LoginAnswers() {
  session_install_login_prompt(nullptr);
  session_forget_login();
  current_answers = nullptr;
}

namespace {

void reset_library() {
  mail_library_reset();
  imap4_reset();
  record_reset();
  berkeley_reset();
  rfc822_reset_name_tables();
}

}  // namespace

SessionLibraryTest::SessionLibraryTest() {
  reset_library();
  mail_register_driver(&record_driver);
  mail_register_driver(&imap4_driver);
  mail_register_driver(&berkeley_driver);
  mail_register_driver(&dummy_driver);
  mail_register_authenticator(&auth_login);
}

SessionLibraryTest::~SessionLibraryTest() { reset_library(); }

}  // namespace mivo_test
