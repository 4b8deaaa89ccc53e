// The session object: construction and destruction, opening the mailbox, hosts,
// the status line, the new-mail check and the stoppable-fetch bracket.
#include "mailsession/mail_session.h"

#include "mailsession/session_callbacks.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/record_file.h"
#include "mailaccess/tcp/tcp.h"
#include "mailsession/followed_msgnos.h"
#include "mailsession/session_app.h"
#include "mailsession/session_folders.h"
#include "mailsession/session_offline.h"
#include "mailsession/session_window.h"

namespace {

// The session lets a stream go for good: a checkpoint it still carries (its
// switch into recording failed) will never be used, and the library does not
// close a checkpointed stream that does not record.
void close_for_good(MAIL_STREAM* stream, long options) {
  mail_clear_checkpointed(stream);
  mail_close_stream(stream, options);
}

MailSession* opening = nullptr;

// Marks the session whose open is under way for one scope, and puts back the
// one before it (an open inside another's wait).
class OpeningScope {
 public:
  explicit OpeningScope(MailSession* session) : previous_(opening) { opening = session; }
  ~OpeningScope() { opening = previous_; }
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;

 private:
  MailSession* previous_;
};

}  // namespace

MailSession* session_opening() { return opening; }

MailSession* session_of(MAIL_STREAM* stream) {
  if (!stream || !stream->user_context) return nullptr;
  auto* context = static_cast<SessionContext*>(stream->user_context);
  return context->valid == 1 ? context->session : nullptr;
}

MailSession::MailSession(SessionWindow* owner, const char* mailbox_name)
    : window(owner),
      mailbox(mailbox_name ? mailbox_name : ""),
      construction_name_(mailbox_name ? mailbox_name : "") {
  context.session = this;
  SessionApp& app = session_app();
  refresh_smtp_hosts();
  folder_names.reserve(64);
  outbox = app.outbox();
  outbox_path = app.outbox_path();
  header_charset = app.header_charset();
  header_mode = app.header_mode();
  header_decoding = app.header_decoding();
  bitvec_reset(&found);
  app.enqueue_mailbox(this);
}

MailSession::~MailSession() {
  for (FollowedMsgnos* follower : followers_) follower->session_gone();
  followers_.clear();
  host_.reset();
  free_smtp_hosts();
  view_name.reset();
  if (stream) close_for_good(stream, close_options);
  stream = nullptr;
  // No callback may reach this session once it is gone: a stream made later with
  // no context of its own would otherwise carry this one.
  if (mail_setting(nullptr, GET_USER_CONTEXT, nullptr) == &context) mail_setting(nullptr, SET_USER_CONTEXT, nullptr);
  if (opening == this) opening = nullptr;
  context.session = nullptr;
  context.valid = 0;
  bitvec_free(&found);
  if (collected) mail_stringlist_release(&collected);
  session_app().dequeue_mailbox(this);
  if (remove_on_close_ && !remove_path_.empty()) ::unlink(remove_path_.c_str());
}

// ---- hosts --------------------------------------------------------------------

void MailSession::set_mailbox(const char* name) {
  if (name) mailbox = name;
  if (!host()) set_local_host();
}

const char* MailSession::host() {
  if (!host_) host_ = host_of(mailbox.c_str());
  return host_ ? host_->c_str() : nullptr;
}

std::optional<std::string> MailSession::host_of(const char* mailbox_name) {
  if (mailbox_name && mailbox_name[0] == '{') {
    const char* close = std::strchr(mailbox_name, '}');
    if (!close || close == mailbox_name + 1) return std::nullopt;
    return std::string(mailbox_name + 1, close);
  }
  return std::string(set_local_host());
}

const char* MailSession::set_local_host() {
  host_ = "LOCALHOST";
  return host_->c_str();
}

void MailSession::set_host(const char* name) {
  if (name) host_ = name;
  else host_.reset();
}

void MailSession::refresh_smtp_hosts() {
  smtp_host_ = session_app().smtp_server();
  smtp_hosts_[0] = smtp_host_.c_str();
}

void MailSession::free_smtp_hosts() {
  smtp_host_.clear();
  for (const char*& entry : smtp_hosts_) entry = nullptr;
}

void MailSession::set_remove_on_close(const char* path) {
  remove_on_close_ = true;
  remove_path_ = path ? path : mailbox;
}

// ---- state --------------------------------------------------------------------

bool MailSession::is_recording() const { return stream && stream->record_stream; }

bool MailSession::is_cache_only() const { return stream && offline && remote && !stream->record_stream; }

void MailSession::offer_cache_only() {
  if (!window) return;
  for (const char* name : cache_only_disabled_commands()) window->disable_command(name);
}

void MailSession::snapshot_today() {
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &today);
}

void MailSession::attach_stream() {
  message_count = listed_total = stream ? static_cast<int32_t>(stream->nmsgs) : 0;
  bitvec_free(&found);
  bitvec_init(&found, message_count);
  if (stream) stream->user_context = &context;
}

void MailSession::prepare_context() {
  context.session = this;
  context.reserved = 0;
  context.valid = 1;
}

void MailSession::bind_stream_context(MAIL_STREAM* target) {
  prepare_context();
  if (target) target->user_context = &context;
}

void MailSession::refresh_outbox() { outbox = session_app().outbox(); }

long MailSession::lookahead() {
  return stream ? mail_setting_value(mail_setting(stream, GET_LOOKAHEAD, nullptr)) : 0;
}

void MailSession::set_lookahead(long count) {
  if (stream) mail_setting(stream, SET_LOOKAHEAD, mail_setting_number(count));
}

void MailSession::set_status(const char* text) {
  if (window && text) window->set_status(text);
}

// ---- open and close -----------------------------------------------------------

long MailSession::open_option_word(bool debug_wanted) {
  long options = 0;
  if (remote && stream && stream->record_stream) options = OP_RECONNECT;
  if (debug_wanted || (stream && stream_flag(stream, STREAM_DEBUG))) options += OP_DEBUG;
  if ((window && !window->is_primary()) || (whole_open_ && !(options & OP_RECONNECT))) options += OP_NO_HALFOPEN;
  if (session_app().keep_mime()) options |= OP_MIME;
  return options;
}

bool MailSession::open(bool debug_wanted, bool whole, bool primary_window) {
  opening_ = true;
  open_cut_requested_ = open_wait_cuttable_ = false;
  whole_open_ = whole;
  const bool opened = open_mailbox(debug_wanted, primary_window);
  whole_open_ = false;
  // An open the user cut short ends as one whose login was cancelled: not tried again.
  if (!opened && open_cut_requested_) session_app().set_open_aborted(true);
  opening_ = open_cut_requested_ = open_wait_cuttable_ = false;
  return opened;
}

bool MailSession::open_mailbox(bool debug_wanted, bool primary_window) {
  OpeningScope opening_scope(this);
  error_shown = false;
  session_clear_refusal();  // what is reported from here on explains this open
  offline_state.move(OfflineMove::aimed, !mailbox.empty() && mailbox[0] == '{');
  if (window) {
    if (remote) window->set_status("Contacting your mail server...");
    window->begin_busy();
  }
  snapshot_today();
  // No port of our own: the driver's default applies.
  mail_setting(nullptr, SET_IMAP_PORT, mail_setting_number(0));

  if (remote) {
    if (const char* server = host()) {
      char probe[NETMAXHOST + 3];
      std::snprintf(probe, sizeof probe, "{%s}", server);
      if (!mail_echo_server(probe)) {
        if (window) window->end_busy();
        return false;
      }
      std::snprintf(scratch_, sizeof scratch_, "%s %s%s %s", "Mail server ", server, "", " contacted");
      set_status(scratch_);
    }
  } else if (!host()) {
    set_local_host();
  }
  const long options = open_option_word(debug_wanted);

  set_status("Opening your mailbox...");
  prepare_context();
  mail_setting(nullptr, SET_USER_CONTEXT, &context);
  MAIL_STREAM* opened = nullptr;
  if (!stream || (options & OP_RECONNECT)) {
    // A reconnect of a recording stream: on failure the library keeps it recording.
    opened = mail_open(stream, mailbox.c_str(), options, &context);
    if (opened) stream = opened;
  } else {
    // Another mailbox (or the same again) on a live stream: open it on a stream of
    // its own, so that a failure leaves the old stream and its cache as they were.
    opened = mail_open(nullptr, mailbox.c_str(), options, &context);
    // Half open, the SELECT refused, it holds no mailbox: the old stream and its cache stay.
    if (opened && stream_flag(opened, STREAM_HALF_OPEN)) {
      close_for_good(opened, close_options);
      opened = nullptr;
    }
    if (opened) {
      close_for_good(stream, close_options);
      stream = opened;
    }
  }

  if ((options & OP_RECONNECT) && opened && opened->record_stream) {
    if (window) window->end_busy();
    return false;
  }
  if (opened) {
    offline_state.move(OfflineMove::opened, remote);
    primary = primary_window;
    attach_stream();
    extension_server = mail_version_handshake(stream) != 0;
    if (!extension_server) set_status("Not using Oxa's version of IMAP");
    server_imap4 = mail_server_is_imap4(stream) != 0;
    if (remote) {
      if (session_app().reattach_outbox()) {
        refresh_outbox();
        session_app().set_reattach_outbox(false);
      }
    } else if (window) {
      window->disable_command("Disconnect");
    }
  }
  if (window) window->end_busy();
  return opened != nullptr;
}

void MailSession::close() {
  if (stream) close_for_good(stream, close_options);
  stream = nullptr;
  offline_state.move(OfflineMove::closed);
}

// ---- status line ----------------------------------------------------------------

std::string MailSession::status_text() {
  const long shown = window ? window->shown_lines() : 0;
  std::ostringstream text;
  // First, where a narrow window still shows it: changes are not kept now.
  const bool stopped = stream && record_refused(stream);
  if (stopped) text << "Recording stopped   ";
  text << "** Total messages: " << listed_total << "   Viewing: ";
  auto is = [this](const char* name) { return strcasecmp(view_name->c_str(), name) == 0; };
  if (view_name) {
    if (is("Today")) text << shown << " " << "Messages for today";
    else if (is("Cached")) text << shown << " " << "Cached messages";
    else if (is("Unseen")) text << shown << " " << "Unread messages";
    else if (is("All"))
      text << "All" << " (" << shown << ") "
           << (session_app().display_deleted() ? "messages" : "Undeleted messages");
    else if (is("Deleted")) text << shown << " " << "Deleted messages";
    else if (is("Undeleted")) text << shown << " " << "Undeleted messages";
    else if (is("New")) text << shown << " " << "New messages";
    else if (is("Unread")) text << shown << " " << "Unread messages";
    else if (is("Answered")) text << shown << " " << "Answered messages";
  } else if (const char* saved = window ? window->saved_view_name() : nullptr) {
    text << shown << " " << "messages from " << '"' << saved << '"' << " " << "View";
  } else if (const char* expression = window ? window->view_expression() : nullptr) {
    text << shown << " " << "messages" << " " << expression;
  } else {
    text << shown << " " << "Messages";
  }
  if (stream && stream->record_stream && !stopped) text << "   Recording";
  if (stream && stream_flag(stream, STREAM_READ_ONLY)) text << "   Read Only";
  return text.str();
}

void MailSession::show_status() {
  if (window) window->set_status(status_text().c_str());
}

void MailSession::status_if_online(const char* text) {
  if (!offline) set_status(text);
}

void MailSession::status_if_offline(const char* text) {
  if (offline) set_status(text);
}

// ---- new mail -------------------------------------------------------------------

void MailSession::check() {
  snapshot_today();
  if (!stream || stream_flag(stream, STREAM_LOCKED)) return;
  if (window) window->begin_busy();
  if (stream_open) mail_check_mailbox(stream);
  if (window) window->end_busy();
  // The server complained at the check, or a local file's read gave up on what another
  // program did to it (made it anew, took messages out): the mailbox is read again, as
  // Connect reads it, rather than left listed with nothing behind it.
  if (stream && stream->reread_wanted) {
    stream->reread_wanted = 0;
    const bool local_file = !remote && is_local_folder_name(mailbox.c_str());
    if (stream_open && (local_file || (remote && !offline))) reread_ = open(debug, false, primary);
  }
}

bool MailSession::take_reread() {
  const bool reread = reread_;
  reread_ = false;
  return reread;
}

// ---- stoppable fetches ----------------------------------------------------------

bool MailSession::stop_allowed() const { return !offline && window; }

void MailSession::begin_fetch() {
  if (stream) stream->literal_failed = 0;
  fetch_was_aborted = false;
  stop_requested_ = false;
  fetching_ = true;
  if (stop_allowed()) window->enable_command("Stop");
}

void MailSession::end_fetch() {
  fetching_ = false;
  if (stop_allowed()) window->disable_command("Stop");
}

void MailSession::stop_fetch() {
  if (!fetching_) return;
  stop_requested_ = true;
  tcp_cut_wait();
}

// ---- waits the user can end ----------------------------------------------------

bool MailSession::wait_can_be_cut() const { return (fetching_ && stop_allowed()) || (opening_ && open_wait_cuttable_); }

void MailSession::cut_wait() {
  if (!wait_can_be_cut()) return;
  if (fetching_) {
    stop_fetch();
    return;
  }
  open_cut_requested_ = true;
  tcp_cut_wait();
}

bool MailSession::cut_pending() const { return stop_pending() || (open_cut_requested_ && wait_can_be_cut()); }

void MailSession::note_wait(const MAIL_STREAM* waiting) {
  // A connection being made has no stream yet; the library marks the rest.
  if (opening_) open_wait_cuttable_ = !waiting || waiting->wait_may_be_cut;
}

bool MailSession::fetch_aborted() {
  // A failed literal is a stop only where the server's extension stops fetches.
  const bool literal_stop = extension_server && stop_allowed() && stream && stream->literal_failed;
  if (!stop_requested_ && !literal_stop) return false;
  fetch_was_aborted = true;
  if (window) window->set_status("Fetch aborted");
  return true;
}
