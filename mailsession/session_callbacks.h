// The session layer's handler of the library's callbacks.
//
// Each callback finds its session through the stream's user-context word
// (session_of); a stream without one reaches no session, and the callback then
// does only what needs none. The program installs the handler at start-up
// (session_install_callbacks); session tests install it the same way.
#pragma once
#include <string>

#include "mailaccess/core/callbacks.h"

class SessionCallbacks : public MailCallbacks {
 public:
  void report(const char* text, long level) override;
  void trace(MAIL_STREAM* stream, const char* text) override;
  void notice(MAIL_STREAM* stream, const char* text, long level) override;
  void numbered(MAIL_STREAM* stream, const char* text) override;
  // A server's own text is logged like any report; a code at its start selects nothing.
  void server_notice(MAIL_STREAM* stream, const char* text, long level) override;
  void server_numbered(MAIL_STREAM* stream, const char* text) override;
  void searchhit(MAIL_STREAM* stream, uint32_t number) override;
  void msgcount(MAIL_STREAM* stream, uint32_t count) override;
  void msgremoved(MAIL_STREAM* stream, uint32_t msgno) override;
  void getlogin(MAIL_STREAM* stream, NETWORK_NAME* name, std::string& user, std::string& password,
                long attempts_left) override;
  long logincancel(const char* text, long value) override;
  // Asks the application (its certificate box).
  bool untrusted_certificate(const char* host, const char* reason, const char* fingerprint) override;
  void fatalerror(const char* text) override;
  void netwait(MAIL_STREAM* stream, long value, int kind) override;
  // Each listed folder goes to the session's folder names: built with the folder listing.
  void folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) override;
  // Checkpoint progress and the file names of the checkpoint cache and the
  // recording: built with disconnect.
  void saveprogress(MAIL_STREAM* stream, long value, int done) override;
  void loadprogress(void* context, long value, long count) override;
  void cachefile(MAIL_STREAM* stream, std::string& destination) override;
  bool restorefile(const char* mailbox, std::string& destination) override;
  void recordfile(MAIL_STREAM* stream, std::string& destination) override;
};

// Installs the session handler as the library's callbacks; uninstall restores
// the library's quiet one.
void session_install_callbacks();
void session_uninstall_callbacks();

// The login question. user comes filled with the name to offer; answers true
// for OK with user and password filled, false for Cancel (both left alone).
// host is the server the login is for.
using SessionLoginPrompt = bool (*)(const char* host, std::string& user, std::string& password);
// Installs prompt (the program installs the login dialog; tests their answers);
// null: every login is cancelled.
void session_install_login_prompt(SessionLoginPrompt prompt);
SessionLoginPrompt session_login_prompt();

// The last warning or error the library reported (a refused SELECT before any
// other), cut to 300 characters.
const std::string& session_last_refusal();
void session_clear_refusal();
// The server refused to select the mailbox since the last clear, on a connection that held:
// the mailbox is not there (any more).
bool session_select_refused();

// The remembered login is kept in memory for the run and never written anywhere.
// Forgets it and the cancel latch (between tests).
void session_forget_login();
// True when a login typed for host is remembered (for tests).
bool session_login_remembered(const char* host);

// True while a network wait runs the application (its repaint and event pump):
// nothing may start another operation then.
bool session_network_wait_under_way();

// The text of a fatal library error as the box shows it, at most 255 characters.
std::string fatal_error_text(const char* text);
// "Waiting for server response... " and the seconds left, two places.
std::string server_wait_text(long seconds_left);
