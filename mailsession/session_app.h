// What the session layer asks of the application object.
//
// The application (MivoApp) implements these; the session layer reaches the one
// installed through session_app(). Until one is installed (and in tests that
// install none) a quiet default answers: settings at their defaults, empty
// names, no outbox, boxes that nobody sees.
#pragma once
#include <string>

#include "mailsession/header_charset.h"

class MailSession;
class RWMailFileManager;
struct STRING_LIST;

class SessionApp {
 public:
  virtual ~SessionApp() = default;

  // ---- the mailbox queue: every live session, oldest first ----
  virtual void enqueue_mailbox(MailSession* session) { (void)session; }
  virtual void dequeue_mailbox(MailSession* session) { (void)session; }
  // The head of the queue (the session mail is sent through), or null.
  virtual MailSession* send_session() { return nullptr; }
  // True when every session of the queue records (true for an empty queue).
  virtual bool all_sessions_recording() { return true; }

  // ---- settings of section "init" the session layer reads ----
  virtual bool keep_mime() { return true; }         // "KeepMime"
  virtual bool display_deleted() { return true; }   // "DisplayDeleted"
  virtual bool delete_on_copy() { return true; }    // "DeleteOnCopy"
  virtual bool display_personal() { return true; }  // "DisplayPersonal"
  virtual bool fast_net() { return true; }          // "FastNet"
  virtual bool debug() { return false; }            // "Debug"
  // "SmtpServer", else "MailServer"; "MailHost", else "MailServer". Never null.
  virtual std::string smtp_server() { return {}; }
  virtual std::string mail_host() { return {}; }
  virtual std::string log_file() { return "mivolog.log"; }  // "LogFile"
  virtual std::string included_text() { return "> "; }     // "IncludedText"
  // The settings file, for the sections the session keeps itself ("CACHE", "RECORD").
  virtual std::string settings_path() { return {}; }

  // ---- the user: "Username" and "Fullname", replaced by a typed login ----
  virtual std::string user_name() { return {}; }
  virtual void set_user_name(const char* name) { (void)name; }
  virtual std::string full_name() { return {}; }
  virtual void set_full_name(const char* name) { (void)name; }

  // ---- flags shared with start-up, Connect and the busy guard ----
  virtual bool open_aborted() { return false; }
  virtual void set_open_aborted(bool on) { (void)on; }
  virtual bool lost_connection() { return false; }
  virtual void set_lost_connection(bool on) { (void)on; }
  // Each session whose connection was lost goes into recording, after the box
  // that says so; a change that found its connection gone asks for it at once.
  virtual void process_lost_connection() {}
  virtual bool reattach_outbox() { return false; }
  virtual void set_reattach_outbox(bool on) { (void)on; }
  virtual bool connected() { return false; }
  virtual void set_connected(bool on) { (void)on; }

  // ---- the outbox queue file (null when it could not be opened) and its path ----
  virtual RWMailFileManager* outbox() { return nullptr; }
  virtual std::string outbox_path() { return {}; }
  // Truncates the queue file and starts it empty.
  virtual void reset_outgoing_queue() {}
  // The Outbox window shows the queue anew.
  virtual void refresh_outbox_window() {}
  // ---- outbox window ----
  // Shows the Outbox window (and it reloads its list).
  virtual void show_outbox_window() {}
  // The queue file could not be read or changed: it is moved aside (never
  // emptied), the user is told where it went, and queueing goes on in a fresh
  // file. False when no fresh queue could be started.
  virtual bool set_aside_outgoing_queue() { return false; }
  // ---- end outbox window ----

  // ---- header character-set state, fixed for the run ----
  virtual const char* header_charset() { return default_header_charset; }
  virtual int header_mode() { return 1; }
  virtual bool header_decoding() { return true; }

  // Header rows fetched ahead of the visible ones: 25 on a fast network, else 5.
  virtual long read_ahead() { return 25; }
  // "Date", "From", "Subject", "To", "Cc": the headers shown when full headers are off.
  virtual STRING_LIST* abbreviated_headers() { return nullptr; }

  // Session from copied messages into destination (a full mailbox name): a
  // window showing that mailbox lists them soon.
  virtual void messages_copied_into(const char* destination, MailSession* from) {
    (void)destination;
    (void)from;
  }

  // ---- what the user sees outside any window ----
  // A stop-icon box with OK; returns when the user has closed it.
  virtual void error_box(const char* text) { (void)text; }
  // Appends a line to the debug window.
  virtual void debug_append(const char* text) { (void)text; }
  // A server's certificate failed its checks: the box with host, reason and
  // fingerprint; true when the user trusts exactly this certificate for host
  // (the application then keeps that in the settings).
  virtual bool trust_certificate(const char* host, const char* reason, const char* fingerprint) {
    (void)host, (void)reason, (void)fingerprint;
    return false;
  }
};

// The installed application, or the quiet default.
SessionApp& session_app();
// Installs app (not owned); null restores the quiet default.
void session_install_app(SessionApp* app);
