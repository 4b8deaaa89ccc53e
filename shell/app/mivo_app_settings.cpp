// The settings: the record and the file functions are the settings layer's;
// the application validates the server and in-box names and answers what the
// session layer reads.
#include <strings.h>

#include <cstring>
#include <string>

#include "platform/user_full_name.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings_mime.h"
#include "shell/app/settings_tls.h"
#include "shell/tools/debug_window.h"

// settings_unreadable_ stays set for the whole run, and both save_settings and ensure_mail_server
// test it before writing. The TLS settings are loaded from the same path whatever settings_load
// answered.
void MivoApp::load_settings() {
  settings_unreadable_ = !settings_load(settings_path(), &settings_);
  tls_settings_load(settings_path());
  // Writing the defaults back would lose whatever the file holds.
  if (settings_unreadable_)
    ::error_box(text_hook("Could not read the settings in \"" + settings_path() +
                          "\".\nThe defaults are used, and the file is left as it is."));
}

// This must run after load_settings: until then the working copies are empty, and the full-name
// offer compares against the value read from the file.
void MivoApp::apply_settings() {
  settings_apply(&settings_);
  settings_offer_full_name(&settings_, user_full_name());
}

void MivoApp::save_settings() {
  // After a failed load this returns silently; otherwise settings_save rereads the file and
  // rewrites only section "init".
  if (settings_unreadable_) return;
  if (!settings_save(settings_path(), settings_))
    ::error_box(text_hook("Could not save the settings in \"" + settings_path() + "\"."));
}

// Yes alone answers true, even when storing the fingerprint fails: the connection goes ahead for
// this run and only the failure to save it is shown.
bool MivoApp::trust_certificate(const char* host, const char* reason, const char* fingerprint) {
  if (message_box(text_hook(tls_trust_question(host, reason, fingerprint)), BoxKind::stop_yes_no) != BoxAnswer::yes)
    return false;
  if (!tls_settings_trust(settings_path(), host, fingerprint))
    ::error_box(text_hook("Could not save the trusted certificate in \"" + settings_path() + "\"."));
  return true;
}

void MivoApp::load_mime_table() { mime_table_load(settings_path(), &mime_table_); }

void MivoApp::save_mime_table() { mime_table_save(settings_path(), mime_table_); }

std::string MivoApp::settings_path() { return settings_file_path(); }

// Every rejection shows a box, answers false and leaves the working copy unchanged. Example:
// "imap.host:993" is stored, while ":993" (colon first), "host:" (empty port), "host:1:2" (a colon
// in the port) and "host:70000" are all refused.
bool MivoApp::set_mail_server(const char* text) {
  if (!text || !*text) {
    error_box(text_hook("Mail server : User must supply server name."));
    return false;
  }
  // Braces would end the "{server}" part of a mailbox name; blanks never belong in a host name.
  if (std::strpbrk(text, "{} \t\r\n")) {
    error_box(text_hook("\"{}\" and blanks Illegal in server name."));
    return false;
  }
  // "host:port" for a server on another port.
  if (const char* colon = std::strchr(text, ':')) {
    const std::string port = colon + 1;
    long number = 0;
    // At most five digits keeps std::stol from overflowing; "00993" passes with the value 993.
    bool digits = colon != text && !port.empty() && port.size() <= 5 &&
                  port.find_first_not_of("0123456789") == std::string::npos;
    if (digits) number = std::stol(port);
    if (!digits || number < 1 || number > 65535) {
      error_box(text_hook("Server name: \"host\" or \"host:port\", port 1 to 65535."));
      return false;
    }
  }
  settings_.mail_server.working = text;
  return true;
}

bool MivoApp::set_in_box(const char* text) {
  if (!text || !*text) {
    error_box(text_hook("In Box : empty name illegal"));
    return false;
  }
  // "INBOX" matches in any case and is stored as typed, so "inbox" is kept in lower case.
  if (strcasecmp(text, "INBOX") != 0) {
    if (text[0] != '/') {
      error_box(text_hook("In Box: full directory path must begin with a '/'"));
      return false;
    }
    // The name is at least one byte long here, since empty text was refused above; "/" alone
    // starts with '/' but also ends with it, so it is refused.
    if (text[std::strlen(text) - 1] == '/') {
      error_box(text_hook("In Box: Filename must not end with a '/'"));
      return false;
    }
  }
  settings_.in_box.working = text;
  return true;
}

// These return the working copies, which are empty before apply_settings.
std::string MivoApp::mail_server() const { return settings_.mail_server.working; }
std::string MivoApp::in_box() const { return settings_.in_box.working; }

// The range checks are done in the settings layer; a false answer means the old value is kept.
bool MivoApp::set_mv_width(uint32_t width) { return settings_set_mv_width(&settings_, width); }
bool MivoApp::set_mv_height(uint32_t height) { return settings_set_mv_height(&settings_, height); }
bool MivoApp::set_mv_x(int16_t x) { return settings_set_mv_x(&settings_, x); }
bool MivoApp::set_mv_y(int16_t y) { return settings_set_mv_y(&settings_, y); }

// Flags test the stored byte against zero, and that byte holds only the low 8 bits of the file's
// number, so KeepMime=256 reads as false.
bool MivoApp::keep_mime() { return settings_.keep_mime != 0; }
bool MivoApp::display_deleted() { return settings_.display_deleted != 0; }
bool MivoApp::delete_on_copy() { return settings_.delete_on_copy != 0; }
bool MivoApp::display_personal() { return settings_.display_personal != 0; }
bool MivoApp::fast_net() { return settings_.fast_net != 0; }
bool MivoApp::debug() { return settings_.debug != 0; }
// An empty SmtpServer falls back to the host part of the working MailServer.
std::string MivoApp::smtp_server() { return settings_smtp_server(settings_); }
std::string MivoApp::mail_host() { return settings_mail_host(settings_); }
std::string MivoApp::log_file() { return settings_.log_file.working; }
std::string MivoApp::included_text() { return settings_.included_text.working; }
std::string MivoApp::user_name() { return settings_.user_name; }
// A null name is stored as an empty string.
void MivoApp::set_user_name(const char* name) { settings_.user_name = name ? name : ""; }
std::string MivoApp::full_name() { return settings_.full_name; }
void MivoApp::set_full_name(const char* name) { settings_.full_name = name ? name : ""; }

void MivoApp::error_box(const char* text) { ::error_box(text ? text : ""); }

// Nothing is logged before the debug window exists or after it is destroyed, since debug_view_ is
// null then.
void MivoApp::debug_append(const char* text) {
  if (!debug_view_ || !text) return;
  // Each logged text is a line of its own.
  debug_view_->queue_text(text);
  debug_view_->queue_text("\r\n");
}
