// The library's network layer: one blocking TCP connection, used by the
// IMAP4 driver and the SMTP client.
//
// The program has one thread, so every wait happens here, in slices of
// 100 ms; after each slice and each transfer mm_netwait is called so that the
// application can show progress and keep its windows alive. After 20 s without
// progress it is told the seconds left, and at 70 s the connection is given up:
// closed at once and reported as lost (mm_netwait kind 1). A connect lasts at
// most 20 s and tells the seconds left after its first one, with a null stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct MAIL_STREAM;
struct ssl_st;

constexpr std::size_t TCP_BUFFER_SIZE = 8192;

struct TCP_STREAM {
  std::string remote_host;  // canonical name from resolution, or the bracketed literal as given
  std::string local_host;   // this machine's name as seen at connect time
  int32_t port = 0;
  int32_t socket = -1;      // -1 once closed
  int32_t bytes_left = 0;   // unread bytes in the input buffer
  char* read_position = nullptr;
  char input[TCP_BUFFER_SIZE];
  MAIL_STREAM* owner = nullptr;  // handed to mm_netwait
  uint32_t quiet_abort = 0;      // giving up then does not report a lost connection
  std::optional<std::string> outgoing_log;  // the SMTP client's sent-mail log
  uint32_t from_line_written = 0;
  uint32_t byte_count = 0;  // bytes received and sent since the last reset
  uint32_t urgent = 0;      // raised by os_send_urgent, cleared after every completed byte read
  uint32_t stop = 0;        // a byte read stops taking bytes once it is set
  uint32_t read_abort = 0;  // cleared at the start of every input wait
  uint32_t max_wait = 1;    // the 20 s warning and the silence limit apply
  uint32_t limit_ms = 0;    // the silence limit; 0: the usual 70 s
  std::string given_host;   // the host as the user gave it, for the certificate check
  uint32_t address = 0;     // the peer's IPv4 address, network order
  ssl_st* tls = nullptr;    // set while the connection runs over TLS (tcp_tls.h)
  std::string tls_summary;  // what the handshake found, for the trace
};

// host may be "name", "name:port" or "[dotted]:port"; service is not used.
// Answers null after reporting the failure at level 2.
TCP_STREAM* tcp_open(const char* host, const char* service, long default_port);

// One line up to CR LF, without it; nothing when the connection failed.
std::optional<std::string> tcp_read_line(TCP_STREAM* stream);
// Exactly n bytes into destination, which must hold n + 1: a NUL follows them.
int tcp_read_bytes(TCP_STREAM* stream, unsigned long n, char* destination);
// Makes input available, waiting as needed: 1, or 0 when the connection is gone.
int tcpgetdata(TCP_STREAM* stream);
// Called from mm_netwait when the user ends the wait under way (closing the
// waiting window, Stop): the wait gives its connection up at the end of the
// slice, as at the silence limit, so no half-read answer is left on it; a
// connect under way fails ("Cut short").
void tcp_cut_wait();

// Logs the start of the text at level 0 and sends it all. The log never
// shows a LOGIN command's arguments; other credentials go through tcpsout,
// which logs nothing.
int tcp_send_text(TCP_STREAM* stream, const char* text);
int tcpsout(TCP_STREAM* stream, const char* data, unsigned long n);

void tcp_close_stream(TCP_STREAM* stream);
void tcp_close_socket(int32_t* socket);

const char* tcp_remote_host(TCP_STREAM* stream);
const char* tcp_local_host(TCP_STREAM* stream);
long tcp_remote_port(TCP_STREAM* stream);
const char* tcp_outgoing_log(TCP_STREAM* stream);  // null when none is set

void tcp_set_quiet_abort(TCP_STREAM* stream, int value);
void tcp_set_max_wait(TCP_STREAM* stream, int value);  // a null stream is ignored
// A longer silence limit for one slow command (0 restores the usual 70 s); the
// warning still starts after 20 s and counts down to the new limit.
void tcp_set_wait_limit(TCP_STREAM* stream, long seconds);  // a null stream is ignored
void tcp_set_owner_stream(TCP_STREAM* stream, MAIL_STREAM* owner);
void tcp_set_outgoing_log(TCP_STREAM* stream, const char* path);
int tcp_test_and_set_from_line(TCP_STREAM* stream);
void tcp_reset_byte_count(TCP_STREAM* stream);
uint32_t tcp_read_abort_flag(TCP_STREAM* stream);
void tcp_clear_urgent(TCP_STREAM* stream);
void os_send_urgent(TCP_STREAM* stream);

// This machine's name, computed once per process.
const char* tcp_my_host_name();
