// The SMTP client's commands: connecting over a list of hosts, the command
// and reply exchange, EHLO, and the submission of one message.
#include "mailaccess/smtp/smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "mailaccess/attachfmt/oxa_write.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_tls.h"

namespace {

constexpr const char went_away[] = "SMTP connection went away!";

void trace(SMTP_STREAM* stream, const std::string& line) {
  if (stream->flags & SMTP_DEBUG) mm_trace(nullptr, line.c_str());
}

// Whether the reply line continues on the next one ("250-...").
bool continues(const std::string& line) { return line.size() > 3 && line[3] == '-'; }

// A line break or another control character in a command would end it early
// and let the rest be read as a command of its own.
bool safe_command_text(const std::string& line) {
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Reads reply lines while they continue → the last code.
long read_full_reply(SMTP_STREAM* stream) {
  long code;
  do code = smtp_read_reply(stream);
  while (stream->connection && continues(stream->reply) && code != 421);
  return code;
}

long send_line(SMTP_STREAM* stream, const std::string& line, const char* broken) {
  if (!safe_command_text(line)) return smtp_set_reply(stream, 501, "Command holds a line break or control character");
  trace(stream, line);
  std::string wire = line + "\r\n";
  if (!stream->connection || !tcp_send_text(stream->connection, wire.c_str()))
    return smtp_set_reply(stream, 421, broken);
  return 0;
}

// The single-address form of the envelope commands: "<route:mailbox@host>".
std::string envelope_address(const ADDRESS* address) {
  std::string text;
  if (address && address->host) rfc822_format_address(text, address);
  return "<" + text + ">";
}

// EHLO names that stand alone and set one bit.
struct EhloWord {
  const char* word;
  uint32_t bit;
};
constexpr EhloWord ehlo_words[] = {{"SEND", SMTP_EXT_SEND}, {"SOML", SMTP_EXT_SOML}, {"SAML", SMTP_EXT_SAML},
                                   {"EXPN", SMTP_EXT_EXPN}, {"HELP", SMTP_EXT_HELP}, {"TURN", SMTP_EXT_TURN}};

void ehlo_keyword(SMTP_STREAM* stream, std::string word) {
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word == "STARTTLS") {
    stream->extensions |= SMTP_EXT_STARTTLS;
  } else if (word == "8BITMIME") {
    stream->flags |= SMTP_8BITMIME;
  } else if (word == "SIZE") {
    stream->extensions |= SMTP_EXT_SIZE;
  } else if (word.compare(0, 5, "SIZE ") == 0) {
    stream->extensions |= SMTP_EXT_SIZE;
    const char* digits = word.c_str() + 5;
    char* end = nullptr;
    unsigned long limit = std::strtoul(digits, &end, 10);
    if (end != digits && !*end && limit <= UINT32_MAX) stream->size_limit = static_cast<uint32_t>(limit);
  } else {
    for (const EhloWord& w : ehlo_words)
      if (word == w.word) stream->extensions |= w.bit;
  }
}

// A name that can stand in HELO: dotted, of letters, digits, "-" and ".".
bool fully_qualified(const std::string& name) {
  if (name.empty() || name.find('.') == std::string::npos || name.front() == '.' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// The name HELO gives: servers ask for a fully qualified one, so the configured
// mail host, else the machine's name when it is one, else the address literal
// of this end of the connection.
std::string helo_name(SMTP_STREAM* stream, const char* configured) {
  if (configured && fully_qualified(configured)) return configured;
  const std::string own = tcp_local_host(stream->connection);
  if (fully_qualified(own) || (own.size() > 2 && own.front() == '[')) return own;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char text[INET6_ADDRSTRLEN] = {};
  if (getsockname(stream->connection->socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    if (address.ss_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text))
      return std::string("[") + text + "]";
    if (address.ss_family == AF_INET6 &&
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text))
      return std::string("[IPv6:") + text + "]";
  }
  return own;
}

// The port of SMTP over TLS from the first byte.
constexpr long implicit_tls_port = 465;

// Takes a trailing "/ssl" off the host text ("host/ssl", "host:587/ssl"):
// true when it was there, and the connection then speaks TLS from the first byte.
bool take_ssl_option(std::string& host) {
  constexpr std::size_t length = 4;
  if (host.size() <= length || strcasecmp(host.c_str() + host.size() - length, "/ssl") != 0) return false;
  host.resize(host.size() - length);
  return true;
}

// EHLO, for its extensions only: the message stays 7-bit → the reply code.
long ehlo_for_extensions(SMTP_STREAM* stream, const char* name) {
  stream->extensions = 0;
  stream->size_limit = 0;
  const uint32_t eight_bit = stream->flags & SMTP_8BITMIME;
  long code = smtp_send_ehlo(stream, name);
  stream->flags = (stream->flags & ~SMTP_8BITMIME) | eight_bit;
  if (code == 250) stream->extensions |= SMTP_EXT_EHLO;
  return code;
}

// EHLO, STARTTLS where offered and EHLO again over TLS; HELO when the
// server refuses EHLO → true when the server took the greeting.
bool greet_with_tls(SMTP_STREAM* stream, const char* name) {
  long code = ehlo_for_extensions(stream, name);
  if (!stream->connection || stream->connection->socket < 0) return false;
  if (code != 250) return smtp_command(stream, "HELO", name) == 250;
  if (tcp_is_tls(stream->connection) || !(stream->extensions & SMTP_EXT_STARTTLS)) return true;
  if (smtp_command(stream, "STARTTLS", nullptr) != 220) return true;  // still plain: the caller's rule decides
  if (!tcp_start_tls(stream->connection, stream->connection->given_host.c_str())) {
    smtp_set_reply(stream, 421, tls_last_refusal().host.empty() ? "TLS handshake failed"
                                                                : tls_refusal_text(tls_last_refusal()).c_str());
    return false;
  }
  return ehlo_for_extensions(stream, name) == 250;
}

// Greeting and HELO (or EHLO) on a new connection → true when the server took them.
bool greet(SMTP_STREAM* stream, const char* configured_name, long options) {
  if (read_full_reply(stream) != 220) return false;
  const std::string helo = helo_name(stream, configured_name);
  const char* name = helo.c_str();
  if (options & SMTP_OPTION_STARTTLS) {
    if (!greet_with_tls(stream, name)) return false;
    if (!tcp_is_tls(stream->connection) && tls_smtp_required()) {
      // A server still to be set up for TLS, or one (or something on the way) that turned it down.
      const std::string why = (stream->extensions & SMTP_EXT_STARTTLS)
                                  ? "the server refused STARTTLS (" + stream->reply.substr(0, 120) + ")"
                                  : std::string("the server offers no STARTTLS");
      const std::string text = "No mail was sent to " + stream->connection->given_host.substr(0, 80) + ": " + why +
                               ", and SmtpTls=1 in section [tls] of the settings requires TLS";
      mm_report(text.c_str(), MM_ERROR);
      smtp_set_reply(stream, 530, text.c_str());
      return false;
    }
    return true;
  }
  if ((options & SMTP_OPTION_EHLO) && smtp_send_ehlo(stream, name) == 250) {
    stream->extensions |= SMTP_EXT_EHLO;
    return true;
  }
  return smtp_command(stream, "HELO", name) == 250;
}

bool has_recipients(const ENVELOPE* env) { return env->to || env->cc || env->bcc; }

}  // namespace

long smtp_set_reply(SMTP_STREAM* stream, long code, const char* text) {
  stream->reply = std::to_string(code) + " " + text;
  return code;
}

long smtp_read_reply(SMTP_STREAM* stream) {
  std::optional<std::string> line;
  if (stream->connection) line = tcp_read_line(stream->connection);
  if (!line) return smtp_set_reply(stream, 421, went_away);
  stream->reply = *line;
  trace(stream, stream->reply);
  return std::strtol(stream->reply.c_str(), nullptr, 10);
}

long smtp_command(SMTP_STREAM* stream, const char* command, const char* argument) {
  std::string line = command;
  if (argument) line = line + " " + argument;
  if (long failed = send_line(stream, line, "SMTP connection broken (command)")) return failed;
  return read_full_reply(stream);
}

long smtp_send_ehlo(SMTP_STREAM* stream, const char* host) {
  if (long failed = send_line(stream, std::string("EHLO ") + host, "SMTP connection broken (EHLO)")) return failed;
  long code;
  do {
    code = smtp_read_reply(stream);
    if (code == 250 && stream->reply.size() > 4) ehlo_keyword(stream, stream->reply.substr(4));
  } while (code != 421 && continues(stream->reply));
  return code;
}

SMTP_STREAM* smtp_connect(const char* const* hosts, long options, const char* helo_host) {
  if (!hosts || !*hosts) {
    mm_report("Missing MTP service host", MM_ERROR);
    return nullptr;
  }
  for (; *hosts; ++hosts) {
    std::string host = *hosts;
    const bool ssl = take_ssl_option(host);
    TCP_STREAM* connection = tcp_open(host.c_str(), "smtp", ssl ? implicit_tls_port : 25);
    if (!connection) continue;
    SMTP_STREAM* stream = new SMTP_STREAM;
    stream->connection = connection;
    if (options & SMTP_OPTION_DEBUG) stream->flags |= SMTP_DEBUG;
    const bool implicit_tls = ssl || tcp_remote_port(connection) == implicit_tls_port;
    if (implicit_tls && !tcp_start_tls(connection, connection->given_host.c_str())) {
      smtp_quit(stream);
      continue;
    }
    if (greet(stream, helo_host, options)) return stream;
    smtp_quit(stream);
  }
  return nullptr;
}

SMTP_STREAM* smtp_quit(SMTP_STREAM* stream) {
  if (!stream) return nullptr;
  if (stream->connection && stream->connection->socket >= 0) smtp_command(stream, "QUIT", nullptr);
  tcp_close_stream(stream->connection);
  delete stream;
  return nullptr;
}

void smtp_send_recipients(SMTP_STREAM* stream, ADDRESS* list, int* failed) {
  for (ADDRESS* address = list; address; address = address->next) {
    os_free(&address->error);
    if (!address->host) continue;  // a group's name or end
    std::string argument = "TO:" + envelope_address(address);
    if (smtp_command(stream, "RCPT", argument.c_str()) != 250) {
      *failed = 1;
      address->error = text_copy(stream->reply.c_str());
    }
  }
}

int smtp_send_message(SMTP_STREAM* stream, const char* command, ENVELOPE* env, BODY* body, const char* log_path,
                      long kind, bool return_receipt) {
  if (!has_recipients(env)) {
    smtp_set_reply(stream, 554, "No recipients specified");
    return 0;
  }
  smtp_command(stream, "RSET", nullptr);

  std::string from = "FROM:" + envelope_address(env->return_path);
  if (kind != SMTP_KIND_OXA && (stream->flags & SMTP_8BITMIME)) from += " BODY=8BITMIME";
  if (smtp_command(stream, command, from.c_str()) != 250) return 0;

  int failed = 0;
  smtp_send_recipients(stream, env->to, &failed);
  smtp_send_recipients(stream, env->cc, &failed);
  smtp_send_recipients(stream, env->bcc, &failed);
  if (failed) {
    smtp_command(stream, "RSET", nullptr);
    smtp_set_reply(stream, 554, "One or more recipients failed");
    return 0;
  }

  if (smtp_command(stream, "DATA", nullptr) != 354) return 0;
  smtp_set_reply(stream, 421, went_away);

  if (kind != SMTP_KIND_OXA && body) {
    if (stream->flags & SMTP_8BITMIME)
      rfc822_encode_body_8bitmime(env, body);
    else
      rfc822_encode_body_7bit(env, body);
  }
  tcp_set_outgoing_log(stream->connection, log_path);
  stream->data_line_start = true;
  stream->data_after_cr = false;
  stream->data_crlf = true;

  std::string work;
  int written = kind == SMTP_KIND_OXA
                    ? oxa_write_message(work, env, body, smtp_dot_stuff_writer, stream, return_receipt)
                    : rfc822_write_message(work, env, body, smtp_dot_stuff_writer, stream, return_receipt);
  // The log keeps what was sent, accepted or not, as a whole mailbox message.
  if (tcp_test_and_set_from_line(stream->connection)) smtp_log_end(stream);
  tcp_set_outgoing_log(stream->connection, nullptr);
  if (!written || !smtp_end_data_line(stream)) {
    smtp_set_reply(stream, 421, went_away);
    return 0;
  }
  return smtp_command(stream, ".", nullptr) == 250 ? 1 : 0;
}
