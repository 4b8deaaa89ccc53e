// The imap4 driver's table and settings, the life of its connection (open
// with reuse, greeting, capabilities, login, SELECT or EXAMINE, close) and
// the simple per-mailbox commands.
#include "mailaccess/drivers/imap4/imap4_driver.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_tls.h"

namespace {

struct Settings {
  long login_trials = 3;
  long lookahead = 20;
  long port = 0;
  long prefetch = 20;
  long close_on_select_failure = 0;
  long uid_lookahead = 1000;
};
Settings settings;

// The connection bits of the announced authenticators (0x40 to 0x2000).
constexpr uint32_t imap_authenticator_bits = ((IMAP_AUTH_FIRST << IMAP_AUTHENTICATORS) - 1) & ~(IMAP_AUTH_FIRST - 1);

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void report_unless_silent(MAIL_STREAM* stream, const std::string& text) {
  if (!stream_flag(stream, STREAM_SILENT)) mm_report(text.c_str(), MM_INFO);
}

MAIL_STREAM* prototype() {
  MAIL_STREAM* stream = os_default_prototype();
  stream->driver = &imap4_driver;
  return stream;
}

// The port of IMAP over TLS from the first byte.
constexpr long implicit_tls_port = 993;

// The port a name without one goes to.
long default_port(const NETWORK_NAME& name) {
  if (settings.port) return settings.port;
  return name.ssl ? implicit_tls_port : 143;
}

// The connection's host and port as the stream's name shows them.
std::string host_port(MAIL_STREAM* stream, const NETWORK_NAME& name) {
  TCP_STREAM* tcp = imap_local(stream)->connection;
  long port = tcp ? tcp_remote_port(tcp) : -1;
  if (port <= 0) port = name.port ? name.port : default_port(name);
  return imap_format("{%s:%lu%s}", tcp ? tcp_remote_host(tcp) : name.host.c_str(), static_cast<unsigned long>(port),
                     name.ssl ? "/ssl" : "");
}

// The host text for tcp_open: the name's port first, then the default-port setting.
std::string connect_text(const NETWORK_NAME& name) {
  if (name.port) return imap_format("%s:%ld", name.host.c_str(), static_cast<long>(name.port));
  if (settings.port) return imap_format("%s:%ld", name.host.c_str(), settings.port);
  return name.host;
}

bool connected(MAIL_STREAM* stream) {
  return stream && stream->driver == &imap4_driver && imap_local(stream) && imap_local(stream)->connection;
}

// Refuses to go on with the connection, before anything more is sent: false.
bool refuse_connection(MAIL_STREAM* stream, const std::string& text) {
  tls_note_plain_refusal(text);
  mm_report(text.c_str(), MM_ERROR);
  imap_close_connection(stream);
  return false;
}

// A password may go only over TLS, or to this machine, or to a host the
// settings name for plain logins. False, the connection closed, otherwise.
bool login_allowed(MAIL_STREAM* stream, const NETWORK_NAME& name) {
  IMAP_CONNECTION* local = imap_local(stream);
  TCP_STREAM* tcp = local->connection;
  if (!tcp || tcp_is_tls(tcp) || tcp_is_loopback(tcp) || tls_plain_login_allowed(name.host)) return true;
  // A refused STARTTLS leaves the offer of the plain capabilities in place.
  const char* why = (local->flags & IMAP_HAS_STARTTLS) ? "the server refused STARTTLS" : "the server offers no STARTTLS";
  return refuse_connection(
      stream, imap_format("No password was sent to %s: the connection is not encrypted (%s). To log in over a "
                          "plain connection anyway, name the server in section [tls] of the settings: PlainLogin=%s",
                          name.host.c_str(), why, name.host.c_str()));
}

// One LOGIN with the user and password the application gives (or the
// anonymous ones); false when the application gave no password.
bool imap_login_command(MAIL_STREAM* stream, NETWORK_NAME& name, long& trials) {
  IMAP_CONNECTION* local = imap_local(stream);
  std::string user, password;
  if (name.anonymous || stream_flag(stream, STREAM_ANONYMOUS)) {
    user = "anonymous";
    password = tcp_local_host(local->connection);
    trials = 1;
  } else {
    mm_getlogin(stream, &name, user, password, trials);
  }
  if (password.empty()) {
    mm_report("Login aborted", MM_ERROR);
    imap_close_connection(stream);
    return false;
  }
  IMAP_REPLY* reply =
      imap_command(stream, "LOGIN", {imap_arg(ARG_ASTRING, user.c_str()), imap_arg(ARG_ASTRING, password.c_str())});
  os_wipe_text(password);
  if (imap_reply_ok(stream, reply)) {
    stream_set_flag(stream, STREAM_ANONYMOUS, user == "anonymous");
    trials = 0;
  } else {
    mm_report(reply->text, MM_WARNING);
  }
  return true;
}

// The login loop; leaves the connection closed when no login succeeded.
void imap_login(MAIL_STREAM* stream, NETWORK_NAME& name) {
  IMAP_CONNECTION* local = imap_local(stream);
  long trials = settings.login_trials;
  if (trials > 0 && !login_allowed(stream, name)) return;
  while (trials > 0 && local->connection) {
    bool anonymous = name.anonymous || stream_flag(stream, STREAM_ANONYMOUS);
    if (!anonymous && (local->flags & imap_authenticator_bits)) {
      imap_authenticate(stream, &name, trials);
      // Only a failed attempt asks: the user's cancel is what made it fail.
      if (trials && mm_logincancel("Check", 0) > 0) {
        mm_report("Login operation was cancelled.", MM_ERROR);
        mm_numbered(stream, "Login operation was cancelled.");
        imap_close_connection(stream);
        return;
      }
    } else if (local->flags & IMAP_LOGIN_DISABLED) {
      refuse_connection(stream,
                        imap_format("%s refuses logins on this connection (LOGINDISABLED) and offers no "
                                    "other way to log in",
                                    name.host.c_str()));
      return;
    } else if (!imap_login_command(stream, name, trials)) {
      return;
    }
    if (trials == 0) return;
    if (--trials == 0) {
      mm_report("Too many login failures", MM_ERROR);
      mm_numbered(stream, "148 Too many login failures");
      std::string u, p;
      mm_getlogin(stream, &name, u, p, -1);
      imap_close_connection(stream);
    }
  }
  if (settings.login_trials <= 0) imap_close_connection(stream);
}

// Reuses or drops an existing connection before a new open.
void reuse_or_drop(MAIL_STREAM* stream, const NETWORK_NAME& name) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local) return;
  const char* old_host = local->connection ? tcp_remote_host(local->connection) : "";
  long old_port = local->connection ? tcp_remote_port(local->connection) : -1;
  long want_port = name.port ? name.port : default_port(name);
  // The port counts too: another port is another server; and a name that asks
  // for TLS does not take over a plain connection.
  if (!local->connection || upper(old_host) != upper(name.host) || old_port != want_port ||
      (name.ssl && !tcp_is_tls(local->connection))) {
    if (local->connection) report_unless_silent(stream, imap_format("Closing connection to %s", old_host));
    imap4_close(stream, 0);
  } else {
    bool silent = stream_flag(stream, STREAM_SILENT);
    stream_set_flag(stream, STREAM_SILENT, true);
    tcp_set_quiet_abort(local->connection, 1);
    long alive = imap4_ping(stream);
    if (local->connection) tcp_set_quiet_abort(local->connection, 0);
    stream_set_flag(stream, STREAM_SILENT, silent);
    if (alive) {
      report_unless_silent(stream, imap_format("Reusing connection to %s", name.host.c_str()));
      imap4_gc(stream, 4);
    } else {
      imap4_close(stream, 0);
    }
  }
  mail_cache_release(stream);
}

// STARTTLS where the server offers it: what came before the handshake is
// dropped, and the capabilities are asked again, as those of the plain
// connection may have been another's. False when the connection was closed.
bool imap_starttls(MAIL_STREAM* stream, const NETWORK_NAME& name, uint32_t extension_before) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local->connection || tcp_is_tls(local->connection) || !(local->flags & IMAP_HAS_STARTTLS)) return true;
  IMAP_REPLY* reply = imap_command(stream, "STARTTLS", {});
  if (!local->connection) return false;
  if (!imap_reply_ok(stream, reply)) {
    mm_report(reply->text, MM_INFO);  // a warning would pass for the login's refusal
    return true;                      // still plain: the login's rule decides
  }
  if (!tcp_start_tls(local->connection, name.host.c_str())) {
    imap_close_connection(stream);
    return false;
  }
  local->flags = IMAP_INITIAL_FLAGS;
  stream->extension_active = extension_before;
  imap_command(stream, "CAPABILITY", {});
  return local->connection != nullptr;
}

// Greeting, capabilities, handshake and login on a new connection.
void imap_connect(MAIL_STREAM* stream, NETWORK_NAME& name) {
  IMAP_CONNECTION* local = imap_connection_create();
  stream->local = local;
  local->connection = tcp_open(connect_text(name).c_str(), "imap", default_port(name));
  if (!local->connection) return;
  tcp_set_owner_stream(local->connection, stream);
  const bool implicit_tls = name.ssl || tcp_remote_port(local->connection) == implicit_tls_port;
  if (implicit_tls && !tcp_start_tls(local->connection, name.host.c_str())) {
    imap_close_connection(stream);
    return;
  }
  IMAP_REPLY* greeting = imap_wait_reply(stream, nullptr);
  if (!greeting || !imap_reply_ok(stream, greeting)) {
    if (greeting) mm_report(greeting->text, MM_ERROR);
    imap_close_connection(stream);
    return;
  }
  // A preauthenticated connection is logged in already: LOGIN there is refused.
  bool preauth = std::strcmp(greeting->key, "PREAUTH") == 0;
  const uint32_t extension_before = stream->extension_active;
  imap_command(stream, "CAPABILITY", {});
  if (!preauth && !imap_starttls(stream, name, extension_before)) return;
  // PREAUTH on a plain connection may be a stranger's line that keeps TLS from starting.
  if (preauth && local->connection && !tcp_is_tls(local->connection) && !tcp_is_loopback(local->connection) &&
      !tls_plain_login_allowed(name.host)) {
    refuse_connection(stream,
                      imap_format("%s greeted as logged in already (PREAUTH) on a connection that is not "
                                  "encrypted; nothing more was sent. To accept it, name the server in "
                                  "section [tls] of the settings: PlainLogin=%s",
                                  name.host.c_str(), name.host.c_str()));
    return;
  }
  if (!local->connection) return;
  stream->server_imap4 = imap_is_imap4(stream) ? 1 : 0;
  imap4_version(stream);
  if (!stream->user_context) stream->user_context = mail_setting(nullptr, GET_USER_CONTEXT, nullptr);
  if (!preauth) imap_login(stream, name);
}

void imap_select(MAIL_STREAM* stream, NETWORK_NAME& name) {
  IMAP_CONNECTION* local = imap_local(stream);
  constexpr uint32_t permanent =
      STREAM_PERM_SEEN | STREAM_PERM_DELETED | STREAM_PERM_ANSWERED | STREAM_PERM_DRAFT | STREAM_KEYWORDS;
  bool imap4 = imap_is_imap4(stream);
  stream_set_flag(stream, permanent, !imap4);
  stream->perm_user_flags = imap4 ? 0 : 0xffffffffu;
  ++stream->sequence;
  // The UIDs held name the messages of the last selection only.
  mail_uid_map_clear(stream);
  local->uidnext = local->uidnext_count = 0;
  const uint32_t expunges_before = mail_uid_map_expunges(stream);
  // A large mailbox may take the server a while to select, but a silent one
  // must not hold the program for ever: a longer limit, with its countdown.
  tcp_set_wait_limit(local->connection, IMAP_SELECT_WAIT_SECONDS);
  bool was_half_open = stream_flag(stream, STREAM_HALF_OPEN);
  IMAP_REPLY* reply = nullptr;
  std::string box;
  // A name the server could not be given fails as a refused SELECT would.
  if (!was_half_open && !imap_wire_mailbox(name.mailbox, &box)) {
    reply = imap_unsendable_name_reply();
  } else if (!was_half_open) {
    bool read_only = stream_flag(stream, STREAM_READ_ONLY);
    // The answer lands in the stream's cache as it comes: its wait may be given up
    // only on a new stream, which a failed open drops, not on the reconnect of a
    // recording stream, whose cache and recorded changes stay.
    stream->wait_may_be_cut = !stream->record_stream;
    reply = imap_command(stream, read_only ? "EXAMINE" : "SELECT", {imap_arg(ARG_ASTRING, box.c_str())});
    stream->wait_may_be_cut = 0;
  }
  if (reply && imap_reply_ok(stream, reply)) {
    std::string full = host_port(stream, name) + name.mailbox;
    os_free(&stream->mailbox);
    stream->mailbox = text_copy(full.c_str());
    stream_set_flag(stream, STREAM_READ_ONLY, strncasecmp(reply->text, "[READ-ONLY]", 11) == 0);
    local->selected = true;
  } else {
    if (reply && settings.close_on_select_failure && !was_half_open) {
      imap_close_connection(stream);
      return;
    }
    std::string full = host_port(stream, name) + "<no_mailbox>";
    os_free(&stream->mailbox);
    stream->mailbox = text_copy(full.c_str());
    if (!was_half_open) {
      std::string text = imap_format("114 Can't select mailbox: %.80s", reply->text);
      mm_report(text.c_str(), MM_ERROR);
      mm_numbered(stream, text.c_str());
      stream_set_flag(stream, STREAM_HALF_OPEN, true);
    }
    if (stream->no_half_open) {
      imap_close_connection(stream);
      return;
    }
    stream->nmsgs = stream->recent = 0;
  }
  if (stream->nmsgs == 0 && !stream_flag(stream, STREAM_HALF_OPEN)) report_unless_silent(stream, "Mailbox is empty");
  // Every listed message with its UID from the open, so that a change names its
  // messages by UID without asking first: known from UIDNEXT, or owed and taken once
  // the first screen is there, since the server's search costs more than that screen.
  // The reconnect of a recording stream matches its cache to the server in the
  // resynchronisation instead.
  if (local->selected && imap4 && stream->nmsgs && !stream->record_stream && local->connection)
    imap_map_after_select(stream, expunges_before);
  if (local->connection) tcp_set_wait_limit(local->connection, 0);
}

}  // namespace

void imap4_reset() {
  settings = Settings{};
  imap4_driver.flags &= ~DR_DISABLED;  // a disconnect disables the table
}

long imap_lookahead_setting() { return settings.lookahead; }
long imap_prefetch_setting() { return settings.prefetch; }
long imap_uid_lookahead_setting() { return settings.uid_lookahead; }

IMAP_REPLY* imap_command(MAIL_STREAM* stream, const char* command, std::initializer_list<COMMAND_ARG> args) {
  std::vector<COMMAND_ARG> copies(args);
  std::vector<COMMAND_ARG*> pointers;
  for (COMMAND_ARG& a : copies) pointers.push_back(&a);
  pointers.push_back(nullptr);
  return imap_send(stream, command, copies.empty() ? nullptr : pointers.data());
}

bool imap_is_imap4(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  return local && (local->flags & IMAP_SPEAKS_IMAP4);
}

void imap_log_reply(IMAP_REPLY* reply, long level) { mm_report(reply->text, level); }

MAIL_DRIVER* imap4_accepts(const char* name) {
  return mail_accepts_network_name(name, &imap4_driver, nullptr, nullptr);
}

void* imap4_setting(int32_t code, void* value) {
  long v = mail_setting_value(value);
  switch (code) {
    case GET_LOGIN_TRIALS: return mail_setting_number(settings.login_trials);
    case SET_LOGIN_TRIALS: settings.login_trials = v; return value;
    case GET_LOOKAHEAD: return mail_setting_number(settings.lookahead);
    case SET_LOOKAHEAD:
      if (v >= 1) settings.lookahead = std::min(v, 409L);
      return value;
    case GET_IMAP_PORT: return mail_setting_number(settings.port);
    case SET_IMAP_PORT: settings.port = v; return value;
    case GET_PREFETCH: return mail_setting_number(settings.prefetch);
    case SET_PREFETCH: settings.prefetch = v; return value;
    case GET_CLOSE_ON_SELECT_FAILURE: return mail_setting_number(settings.close_on_select_failure);
    case SET_CLOSE_ON_SELECT_FAILURE: settings.close_on_select_failure = v; return value;
    case GET_UID_LOOKAHEAD: return mail_setting_number(settings.uid_lookahead);
    case SET_UID_LOOKAHEAD: settings.uid_lookahead = v; return value;
    default: return nullptr;
  }
}

MAIL_STREAM* imap4_open(MAIL_STREAM* stream) {
  if (!stream) return prototype();
  NETWORK_NAME name;
  if (!mail_parse_network_name(stream->mailbox, &name)) {
    mm_report(imap_format("Invalid remote mailbox name: %.80s", stream->mailbox).c_str(), MM_ERROR);
    return nullptr;
  }
  reuse_or_drop(stream, name);
  if (name.debug) stream_set_flag(stream, STREAM_DEBUG, true);
  if (!stream->local) {
    // Until the login completes, giving the connection up changes nothing the stream holds.
    stream->wait_may_be_cut = 1;
    imap_connect(stream, name);
    stream->wait_may_be_cut = 0;
  }
  if (!imap_local(stream)->connection) {
    imap4_close(stream, 0);
    return nullptr;
  }
  imap_select(stream, name);
  if (!imap_local(stream)->connection) {
    imap4_close(stream, 0);
    return nullptr;
  }
  return stream;
}

void imap4_close(MAIL_STREAM* stream, long options) {
  IMAP_CONNECTION* local = stream ? imap_local(stream) : nullptr;
  if (!local) return;
  if (local->connection && (options & 1)) imap_command(stream, "EXPUNGE", {});
  if (local->connection) {
    IMAP_REPLY* reply = imap_command(stream, "LOGOUT", {});
    if (!imap_reply_ok(stream, reply)) {
      mm_report(reply->text, MM_WARNING);
      mm_server_numbered(stream, reply->text);
    }
  }
  if (!stream->record_stream) imap4_gc(stream, 4);
  imap_connection_release(&local);
  stream->local = nullptr;
}

long imap4_ping(MAIL_STREAM* stream) {
  if (!connected(stream)) return 0;
  return imap_reply_ok(stream, imap_command(stream, "NOOP", {}));
}

namespace {
void simple_command(MAIL_STREAM* stream, const char* command) {
  if (imap_refused_without_connection(stream)) return;
  IMAP_REPLY* reply = imap_command(stream, command, {});
  mm_report(reply->text, imap_reply_ok(stream, reply) ? MM_INFO : MM_ERROR);
}
}  // namespace

void imap4_check(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  const uint32_t before = local ? local->untagged_no : 0;
  simple_command(stream, "CHECK");
  // A server that answers the check with a complaint of its own (a mailbox another
  // client deleted and made anew under this session) is no longer showing what the
  // cache holds: the caller reads the mailbox again.
  local = imap_local(stream);
  if (local && local->untagged_no != before && connected(stream)) stream->reread_wanted = 1;
}
void imap4_expunge(MAIL_STREAM* stream) { simple_command(stream, "EXPUNGE"); }

long imap4_version(MAIL_STREAM* stream) {
  if (imap_refused_without_connection(stream)) return 0;
  bool imap4 = imap_is_imap4(stream) && stream->extension_active;
  std::string command = std::string(imap4 ? "ZOVA4ROZERAREZI" : "OXAVERSION") + (stream->mime ? " MIME YES" : " MIME NO");
  IMAP_REPLY* reply = imap_command(stream, command.c_str(), {});
  if (imap_reply_ok(stream, reply)) {
    stream->extension_active = 1;
    return 1;
  }
  mm_report("\"Version du mirlak\" rejected!", MM_ERROR);
  return 0;
}

long imap4_isimap4(MAIL_STREAM* stream) {
  if (imap_local(stream)) return imap_is_imap4(stream) ? 1 : 0;
  return stream->server_imap4;
}

MAIL_DRIVER imap4_driver = {
    "imap4",
    DR_KIND_A | DR_KIND_B | DR_NAMESPACE | DR_LISTABLE,
    nullptr,
    imap4_accepts,
    imap4_setting,
    imap4_scan,
    imap4_list,
    imap4_lsub,
    imap4_subscribe,
    imap4_unsubscribe,
    imap4_create,
    imap4_delete,
    imap4_rename,
    imap4_status,
    imap4_open,
    imap4_close,
    imap4_fetchfast,
    imap4_fetchflags,
    imap4_fetchstructure,
    imap4_fetchheader,
    imap4_fetchtext,
    imap4_fetchbody,
    imap4_uid,
    imap4_setflag,
    imap4_clearflag,
    imap4_search,
    imap4_ping,
    imap4_check,
    imap4_expunge,
    imap4_copy,
    imap4_append,
    imap4_gc,
    dummy_fromsender,
    imap4_set1flag,
    imap4_clear1flag,
    imap4_version,
    map_checkpoing,
    map_disconned,
    imap4_echo,
    imap4_resetcount,
    imap4_urgent,
    imap4_fetchinfo,
    imap4_checksum,
    imap4_validchecksum,
    imap4_uidsync,
    imap4_isimap4,
    nullptr,
    imap4_fetchenvelope,
};
