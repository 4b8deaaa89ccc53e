// The connection record: closing, accessors and setters, and the hooks.
#include <algorithm>

#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_hooks.h"
#include "mailaccess/tcp/tcp_sockets.h"
#include "platform/socket.h"

namespace {

// Raised for each connection that tcp_open completes and lowered by tcp_close_socket. It never
// goes below zero.
int open_sockets = 0;

const TCP_HOOKS platform_hooks = {sock_now_ms, sock_wait_readable, sock_wait_writable, sock_recv,
                                  sock_send};
// The pointer is stored, not the hooks themselves, so hooks given by a caller must outlive their
// installation.
const TCP_HOOKS* installed = &platform_hooks;

}  // namespace

const TCP_HOOKS& tcp_default_hooks() { return platform_hooks; }

// Answering the previous hooks lets a test put them back afterwards.
const TCP_HOOKS* tcp_install_hooks(const TCP_HOOKS* hooks) {
  const TCP_HOOKS* previous = installed;
  installed = hooks ? hooks : &platform_hooks;
  return previous;
}

const TCP_HOOKS& tcp_hooks() { return *installed; }

void tcp_count_socket_opened() { ++open_sockets; }
int tcp_open_socket_count() { return open_sockets; }

// Calling this again on the same socket does nothing, because the socket is set to -1 once closed.
void tcp_close_socket(int32_t* socket) {
  if (!socket || *socket < 0) return;
  sock_close(*socket);
  *socket = -1;
  if (open_sockets > 0) --open_sockets;
}

void tcp_close_stream(TCP_STREAM* stream) {
  if (!stream) return;
  // The TLS state is freed first, while the socket is still open, so that close_notify can still
  // be sent on it.
  tcp_tls_free(stream, true);
  tcp_close_socket(&stream->socket);
  delete stream;
}

const char* tcp_remote_host(TCP_STREAM* stream) { return stream->remote_host.c_str(); }
const char* tcp_local_host(TCP_STREAM* stream) { return stream->local_host.c_str(); }
long tcp_remote_port(TCP_STREAM* stream) { return stream->port; }
const char* tcp_outgoing_log(TCP_STREAM* stream) {
  return stream->outgoing_log ? stream->outgoing_log->c_str() : nullptr;
}

void tcp_set_quiet_abort(TCP_STREAM* stream, int value) { stream->quiet_abort = value ? 1 : 0; }
void tcp_set_max_wait(TCP_STREAM* stream, int value) {
  if (stream) stream->max_wait = value ? 1 : 0;
}
void tcp_set_wait_limit(TCP_STREAM* stream, long seconds) {
  // Limits are capped at 3600 s, so the milliseconds fit in 32 bits (for example 600 gives
  // 600000). Zero or a negative value brings back the usual 70 s.
  if (stream) stream->limit_ms = seconds > 0 ? static_cast<uint32_t>(std::min(seconds, 3600L) * 1000) : 0;
}
void tcp_set_owner_stream(TCP_STREAM* stream, MAIL_STREAM* owner) { stream->owner = owner; }

void tcp_set_outgoing_log(TCP_STREAM* stream, const char* path) {
  if (path)
    stream->outgoing_log = path;
  else
    stream->outgoing_log.reset();
  // Resetting the flag makes the next message's first DATA chunk begin a new log entry.
  stream->from_line_written = 0;
}

// Answers 0 only on the first call after the reset; every later call answers 1.
int tcp_test_and_set_from_line(TCP_STREAM* stream) {
  int previous = stream->from_line_written ? 1 : 0;
  stream->from_line_written = 1;
  return previous;
}

void tcp_reset_byte_count(TCP_STREAM* stream) { stream->byte_count = 0; }
uint32_t tcp_read_abort_flag(TCP_STREAM* stream) { return stream->read_abort; }
void tcp_clear_urgent(TCP_STREAM* stream) { stream->urgent = 0; }
// Counts the requests. tcpgetdata only reports it, and a completed tcp_read_bytes clears it.
void os_send_urgent(TCP_STREAM* stream) { ++stream->urgent; }
