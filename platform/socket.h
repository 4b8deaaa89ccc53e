// POSIX stream sockets for the mail transport: name resolution, a connect
// bounded in time, readiness waits, receive and send. IPv4, as the host texts
// of the settings are names or dotted addresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Largest single receive and largest single send the transport asks for.
constexpr std::size_t sock_receive_size = 8192;
constexpr std::size_t sock_send_piece = 1024;

enum class SockWait { ready, timeout, interrupted, error };

// Resolves a host name to its first IPv4 address (network order) and its
// canonical name. Answers 0, or the resolver's error code (never 0).
int sock_resolve(const std::string& host, uint32_t* address, std::string* canonical);

// Parses a dotted IPv4 address; false when it is not one.
bool sock_parse_dotted(const std::string& text, uint32_t* address);

// A new non-blocking stream socket, or -1 with errno set.
int sock_create_stream();

// Connects fd to address:port, waiting in slices of slice_ms and calling
// on_slice after each one, for at most timeout_ms. Answers 0 or an errno value
// (ETIMEDOUT when the time ran out).
int sock_connect(int fd, uint32_t address, uint16_t port, int timeout_ms, int slice_ms,
                 const std::function<void()>& on_slice);

// The two halves of a connect whose wait the caller runs itself: start answers
// 0 when connected at once, EINPROGRESS while it goes on, else the errno value;
// once fd is writable, sock_connect_error answers 0 or the connect's errno value.
int sock_connect_start(int fd, uint32_t address, uint16_t port);
int sock_connect_error(int fd);

// Waits up to timeout_ms for fd to become readable (or writable).
SockWait sock_wait_readable(int fd, int timeout_ms);
SockWait sock_wait_writable(int fd, int timeout_ms);

// Receives up to n bytes: the count, 0 when the peer closed, -1 on error
// (errno set). Interrupted calls are retried; a socket with nothing to read
// yet answers -1 with errno EAGAIN.
long sock_recv(int fd, char* buffer, std::size_t n);

// Sends up to n bytes without raising SIGPIPE: the count sent (0 when the
// socket's buffer is full), or -1 on error (errno set).
long sock_send(int fd, const char* data, std::size_t n);

void sock_close(int fd);

// errno of the last failed call.
int sock_last_error();

// This machine's host name; empty when it cannot be read.
std::string sock_host_name();

// The canonical name of a host; empty when resolution fails.
std::string sock_canonical_name(const std::string& host);

// The local address of a connected socket, dotted; empty on failure.
std::string sock_local_address(int fd);

// The local address a new datagram socket gets, dotted; empty on failure.
std::string sock_datagram_local_address();

// Monotonic milliseconds, for slices and silence limits.
uint64_t sock_now_ms();
