// Opening a connection and finding this machine's name.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_hooks.h"
#include "mailaccess/tcp/tcp_sockets.h"
#include "platform/socket.h"

namespace {

// The longest name the DNS can hold.
constexpr std::size_t kHostNameLimit = 253;

// Every tcp_open failure is reported at the error level.
void report_error(const std::string& text) { mm_report(text.c_str(), MM_ERROR); }

// The pattern's precision, such as %.80s, bounds the argument, and the whole message is cut at 255
// characters.
std::string format(const char* pattern, const std::string& a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, pattern, a.c_str());
  return buf;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* connect_reason(int error) {
  switch (error) {
    case ENOBUFS:
    case ENOMEM:
      return "Insufficient system resources";
    case ETIMEDOUT:
      return "Timed out";
    case ECONNREFUSED:
      return "Refused";
    case ECANCELED:
      return "Cut short";
    default:
      return "Unknown error";
  }
}

// Splits "host:port" off the host text. Answers false after reporting.
bool split_port(const std::string& text, std::string* host, long* port) {
  // The host is everything before the first colon. With no colon, *port keeps the caller's
  // default.
  std::size_t colon = text.find(':');
  *host = text.substr(0, colon);
  if (colon == std::string::npos) return true;
  std::size_t i = colon + 1;
  long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Anything past 65535 is no port; stop counting before it can overflow.
    if (value <= 65535) value = value * 10 + (text[i] - '0');
    ++i;
  }
  // A non-digit after the port is refused. "host:" with nothing after the colon gives port 0,
  // which tcp_open then refuses.
  if (i < text.size()) {
    report_error(format("Junk after port number: %.80s", text.substr(i)));
    return false;
  }
  *port = value;
  return true;
}

// The resolved canonical name of this machine, the plain name, or empty.
std::string canonical_host_name() {
  std::string name = sock_host_name();
  if (name.empty()) return {};
  std::string canonical = sock_canonical_name(name);
  // The canonical name is capped at 1023 characters. An empty answer from the resolver falls back
  // to the plain name.
  if (canonical.size() > 1023) canonical.resize(1023);
  return canonical.empty() ? name : canonical;
}

std::string bracketed(const std::string& address) { return "[" + address + "]"; }

}  // namespace

TCP_STREAM* tcp_open(const char* host_text, const char* /*service*/, long default_port) {
  std::string host;
  long port = default_port;
  // A null host is treated as empty text.
  if (!split_port(host_text ? host_text : "", &host, &port)) return nullptr;

  uint32_t address = 0;
  std::string remote;
  if (!host.empty() && host.front() == '[') {
    // A lone "[" or text without a closing "]" is refused before any parse.
    bool closed = host.size() >= 2 && host.back() == ']';
    if (!closed || !sock_parse_dotted(host.substr(1, host.size() - 2), &address)) {
      report_error(format("Bad format domain-literal: %.80s", host));
      return nullptr;
    }
    // remote_host keeps the brackets of a literal; a name is replaced by the resolver's canonical
    // name.
    remote = host;
  } else if (host.size() > kHostNameLimit) {
    // No name in the DNS is longer: nothing is asked of the resolver.
    report_error(format("Host name too long: %.80s...", host));
    return nullptr;
  } else {
    std::string canonical;
    // The name is resolved in lower case. given_host below keeps it as the user typed it, without
    // the port.
    int rc = sock_resolve(lower(host), &address, &canonical);
    if (rc != 0) {
      char buf[256];
      std::snprintf(buf, sizeof buf, "Host not found (#%d): %s", rc, host.substr(0, 200).c_str());
      report_error(buf);
      return nullptr;
    }
    remote = canonical;
  }

  // A port of 0 or beyond 65535 comes from the settings; refuse it instead of
  // ending the program.
  if (port <= 0 || port > 65535) {
    report_error("Bad port argument to tcp_open");
    return nullptr;
  }

  int fd = sock_create_stream();
  if (fd < 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unable to create TCP socket (%d)", sock_last_error());
    report_error(buf);
    return nullptr;
  }
  // An EINPROGRESS answer is followed by a sliced wait; any other nonzero answer is a failure
  // straight away.
  int rc = sock_connect_start(fd, address, static_cast<uint16_t>(port));
  if (rc == EINPROGRESS) rc = tcp_wait_connected(fd);
  if (rc != 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Can't connect to %.80s,%ld: %s (%d)", remote.c_str(), port,
                  connect_reason(rc), rc);
    report_error(buf);
    // The failed socket is closed without being counted, since only a connected socket is counted.
    sock_close(fd);
    return nullptr;
  }

  tcp_count_socket_opened();
  auto* stream = new TCP_STREAM;
  stream->remote_host = remote;
  stream->given_host = host;
  stream->address = address;
  stream->port = static_cast<int32_t>(port);
  stream->socket = fd;
  // The fallbacks are the canonical name, then the socket's own address in brackets, then
  // "random-pc".
  stream->local_host = canonical_host_name();
  if (stream->local_host.empty()) {
    std::string local = sock_local_address(fd);
    stream->local_host = local.empty() ? "random-pc" : bracketed(local);
  }
  return stream;
}

const char* tcp_my_host_name() {
  // Computed on the first call only; the returned pointer stays valid for the life of the process.
  // With no connection to ask, the local address comes from a datagram socket.
  static const std::string name = [] {
    std::string n = canonical_host_name();
    if (!n.empty()) return n;
    std::string local = sock_datagram_local_address();
    return local.empty() ? std::string("random-pc") : bracketed(local);
  }();
  return name.c_str();
}
