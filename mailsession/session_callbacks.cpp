// What the session layer does in each library callback.
#include "mailsession/session_callbacks.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"
#include "mailaccess/tcp/tcp.h"
#include "mailsession/followed_msgnos.h"
#include "mailsession/mail_session.h"
#include "mailsession/numbered_messages.h"
#include "mailsession/session_app.h"
#include "mailsession/session_offline.h"
#include "mailsession/session_window.h"

namespace {

SessionCallbacks session_handler;
SessionLoginPrompt login_prompt = nullptr;

// Each remembered text holds at most this many characters; longer input is cut.
constexpr size_t login_text_limit = 99;

// The first login typed with OK, kept for the run, and the server it was typed for.
struct RememberedLogin {
  std::string server;  // host and port as the library parsed them
  std::string user;
  std::string password;
};
RememberedLogin remembered;

long cancel_latch = 0;
bool in_netwait = false;
// The last warning or error reported (a server's refusal of a login or a
// SELECT arrives so), shown with the failure it explains.
std::string last_refusal;
std::string login_refusal;  // the server's answer to the last LOGIN refused
std::string select_refusal;  // the library's "114" text with the server's answer to SELECT
bool link_lost_since_clear = false;  // a SELECT that failed with its connection was not refused
constexpr size_t refusal_text_limit = 300;

std::string server_key(const NETWORK_NAME* name) {
  if (!name) return {};
  std::string key = name->host;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + ":" + std::to_string(name->port);
}

std::string cut(const std::string& text) { return text.substr(0, login_text_limit); }

std::string login_failed_text(const std::string& refusal) {
  return refusal.empty() ? std::string("Login failed") : "Login failed\n" + refusal;
}

}  // namespace

// ---- reports and traces ---------------------------------------------------------------

void SessionCallbacks::report(const char* text, long level) {
  if ((level == MM_WARNING || level == MM_ERROR) && text && *text) {
    const std::string_view whole(text);
    last_refusal = std::string(whole.substr(0, utf8_cut_bytes(whole, refusal_text_limit)));
    // The library reports a refused LOGIN as a warning, and its own words after it as errors.
    if (level == MM_WARNING) login_refusal = last_refusal;
    if (last_refusal.rfind("114 ", 0) == 0) select_refusal = last_refusal;
  }
  if (level == MM_ERROR) trace(nullptr, text);
}

bool session_select_refused() { return !select_refusal.empty() && !link_lost_since_clear; }
const std::string& session_last_refusal() { return select_refusal.empty() ? last_refusal : select_refusal; }
void session_clear_refusal() {
  last_refusal.clear();
  login_refusal.clear();
  select_refusal.clear();
  link_lost_since_clear = false;
}

void SessionCallbacks::trace(MAIL_STREAM*, const char* text) { session_app().debug_append(text ? text : ""); }

void SessionCallbacks::notice(MAIL_STREAM* stream, const char* text, long level) {
  report(text, level);
  numbered(stream, text);
}

void SessionCallbacks::numbered(MAIL_STREAM* stream, const char* text) { show_numbered_message(stream, text); }

void SessionCallbacks::server_notice(MAIL_STREAM*, const char* text, long level) { report(text, level); }

void SessionCallbacks::server_numbered(MAIL_STREAM*, const char*) {}

// ---- counts, hits, expunges --------------------------------------------------------------

void SessionCallbacks::searchhit(MAIL_STREAM* stream, uint32_t number) {
  if (MailSession* session = session_of(stream)) session->mark_found(number);
}

void SessionCallbacks::msgcount(MAIL_STREAM* stream, uint32_t count) {
  if (MailSession* session = session_of(stream)) session->message_count = static_cast<int32_t>(count);
}

void SessionCallbacks::msgremoved(MAIL_STREAM* stream, uint32_t msgno) {
  if (MailSession* session = session_of(stream)) session->message_expunged(msgno);
}

void MailSession::message_expunged(long msgno) {
  for (FollowedMsgnos* follower : followers_) follower->expunged(msgno);
  if (window) window->expunge_msgno(msgno);
  // A message announced after the last check and expunged before the next one
  // was never listed: the listed total stays, or the next check would list
  // the last listed message once more.
  if (msgno <= listed_total)
    count_expunged();
  else if (stream)
    message_count = static_cast<int32_t>(stream->nmsgs);
  if (stream && listed_total > message_count) listed_total = message_count;
}

void MailSession::follow(FollowedMsgnos* follower) {
  if (follower) followers_.push_back(follower);
}

void MailSession::unfollow(FollowedMsgnos* follower) { std::erase(followers_, follower); }

void MailSession::count_expunged() {
  listed_total = listed_total > 0 ? listed_total - 1 : 0;
  if (stream) message_count = static_cast<int32_t>(stream->nmsgs);
}

bool SessionCallbacks::untrusted_certificate(const char* host, const char* reason, const char* fingerprint) {
  return session_app().trust_certificate(host, reason, fingerprint);
}

// ---- login -----------------------------------------------------------------------------

void SessionCallbacks::getlogin(MAIL_STREAM*, NETWORK_NAME* name, std::string& user, std::string& password,
                                long attempts_left) {
  long trials = mail_setting_value(mail_setting(nullptr, GET_LOGIN_TRIALS, nullptr));
  if (trials <= 0) trials = 3;  // no network driver answered: the library's default
  const std::string server = server_key(name);
  // A remembered login serves only the first attempt of a login to the server it was typed for.
  const bool same_server = !remembered.password.empty() && remembered.server == server &&
                           (user.empty() || user == remembered.user);
  if (same_server && attempts_left >= trials) {
    user = remembered.user;
    password = remembered.password;
    return;
  }
  SessionApp& app = session_app();
  // The failures are used up: the library asks only to tell the user, and an
  // answer typed now would be thrown away.
  if (attempts_left < 0) {
    app.error_box(login_failed_text(login_refusal).c_str());
    login_refusal.clear();
    app.set_open_aborted(true);
    user.clear();
    password.clear();
    return;
  }
  // A refused attempt: the user sees why before typing again.
  if (attempts_left < trials && !login_refusal.empty()) app.error_box(login_failed_text(login_refusal).c_str());
  login_refusal.clear();
  app.set_open_aborted(false);
  std::string typed_user = remembered.server == server ? remembered.user : app.user_name();
  std::string typed_password;
  const bool ok = login_prompt && login_prompt(name ? name->host.c_str() : "", typed_user, typed_password);
  if (!ok) {
    app.set_open_aborted(true);
    mm_logincancel("", 1);
    user.clear();
    password.clear();
    return;
  }
  remembered = {server, cut(typed_user), cut(typed_password)};
  user = remembered.user;
  password = remembered.password;
  app.set_user_name(remembered.user.c_str());
  if (app.full_name().empty()) app.set_full_name(remembered.user.c_str());
}

long SessionCallbacks::logincancel(const char* text, long value) {
  if (text && std::string(text) == "Check") {
    const long answer = cancel_latch;
    cancel_latch = 0;
    return answer;
  }
  cancel_latch = value;
  return value;
}

void session_install_login_prompt(SessionLoginPrompt prompt) { login_prompt = prompt; }
SessionLoginPrompt session_login_prompt() { return login_prompt; }

void session_forget_login() {
  remembered = {};
  session_clear_refusal();
  cancel_latch = 0;
}

bool session_login_remembered(const char* host) {
  if (!host || remembered.password.empty()) return false;
  const std::string key = remembered.server;
  std::string wanted = host;
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key.compare(0, wanted.size() + 1, wanted + ":") == 0;
}

// ---- fatal errors and network waits --------------------------------------------------------

std::string fatal_error_text(const char* text) {
  char box[256];
  std::snprintf(box, sizeof box, "?FATAL ERROR IN V_KORBAN, %s\n Program Aborting", text ? text : "");
  return box;
}

std::string server_wait_text(long seconds_left) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %2ld", "Waiting for server response... ", seconds_left);
  return line;
}

void SessionCallbacks::fatalerror(const char* text) { session_app().error_box(fatal_error_text(text).c_str()); }

bool session_network_wait_under_way() { return in_netwait; }

void SessionCallbacks::netwait(MAIL_STREAM* stream, long value, int kind) {
  // Repainting inside the wait can run code that waits again.
  if (in_netwait) return;
  in_netwait = true;
  MailSession* session = session_of(stream);
  // A connect has no stream yet: its wait shows in the window being opened.
  if (!stream && (kind == NETWAIT_PROGRESS || kind == NETWAIT_SILENCE)) session = session_opening();
  SessionWindow* window = session ? session->window : nullptr;
  switch (kind) {
    case NETWAIT_PROGRESS:
    case NETWAIT_SILENCE:
      if (session) {
        session->note_wait(stream);
        // A cut asked while the wait was between its checks is not lost.
        if (session->cut_pending()) tcp_cut_wait();
      }
      if (window) {
        window->blink_cursor();
        window->repaint_now();
        if (kind == NETWAIT_SILENCE) {
          window->set_status(server_wait_text(value).c_str());
        } else {
          window->progress_tick();
          window->set_progress_count(value);
        }
      }
      break;
    case NETWAIT_LOST:
      link_lost_since_clear = true;
      session_app().set_lost_connection(true);
      if (session) session->offline_state.move(OfflineMove::link_lost);
      break;
    default:
      break;
  }
  in_netwait = false;
}

// ---- folders and the offline files ----------------------------------------------------

// The folder listing (session_folders.cpp) takes each listed name.
void session_folder_listed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes);
void SessionCallbacks::folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) {
  session_folder_listed(stream, delimiter, name, attributes);
}

// The offline files: their names come from the settings (session_offline.h). A
// stream without a session gets no file, so no two such streams share one.
void SessionCallbacks::saveprogress(MAIL_STREAM* stream, long value, int done) {
  if (MailSession* session = session_of(stream)) session->checkpoint_progress(value, done != 0);
}
void SessionCallbacks::loadprogress(void* context, long value, long count) {
  auto* session_context = static_cast<SessionContext*>(context);
  MailSession* session = session_context && session_context->valid == 1 ? session_context->session : nullptr;
  SessionWindow* window = session ? session->window : nullptr;
  if (!window) return;
  if (value != 0) {
    window->set_status(os_format_c("Restoring cache: %4.2f bytes ...", static_cast<double>(value) * 0.001).c_str());
    window->begin_busy_with_total(count);
    window->end_busy();
  } else {
    window->progress_tick();
    window->set_progress_count(count);
  }
}
// The files of disconnected work are the offline state's: it finds or makes them.
void SessionCallbacks::cachefile(MAIL_STREAM* stream, std::string& destination) {
  MailSession* session = session_of(stream);
  destination = session ? session->offline_state.cache_file_to_write() : std::string();
}
bool SessionCallbacks::restorefile(const char* mailbox, std::string& destination) {
  destination = OfflineState::stored_cache_file(mailbox ? mailbox : "");
  return !destination.empty();
}
void SessionCallbacks::recordfile(MAIL_STREAM* stream, std::string& destination) {
  MailSession* session = session_of(stream);
  destination = session ? session->offline_state.recording_file_to_write() : std::string();
}

// ---- installation -------------------------------------------------------------------------

void session_install_callbacks() {
  init_message_tables();
  mm_install_callbacks(&session_handler);
}

void session_uninstall_callbacks() {
  if (mm_installed_callbacks() == &session_handler) mm_install_callbacks(nullptr);
}
