// The process-wide count of open connections (internal to the transport).
#pragma once
#include <cstddef>
#include <cstdint>

struct TCP_STREAM;

void tcp_count_socket_opened();
// Number of connections open now; tests use it to see that none is left behind.
int tcp_open_socket_count();

// Waits for a started connect (sock_connect_start) to finish, in slices, with
// mm_netwait after each: 0, the connect's errno value, ETIMEDOUT after
// TCP_CONNECT_LIMIT_MS, or ECANCELED when the wait was cut (tcp_cut_wait).
int tcp_wait_connected(int fd);

// Gives the connection up after a failed transfer (reported as lost unless
// quiet): always 0.
int tcp_give_up(TCP_STREAM* stream, const char* why);
// Forgets a cut asked for before the wait that begins now.
void tcp_begin_wait();
// One slice of a wait inside a TLS exchange, for the socket to become
// writable or readable, with the silence limits and the cut counted from
// start: 1 to go on, 0 when the connection was given up.
int tcp_wait_slice(TCP_STREAM* stream, bool writable, uint64_t start);

// TLS transfers (tcp_tls.cpp): the bytes moved, 0 when nothing could move yet
// (*wait_other: the socket must become writable for a read, readable for a
// write), -1 when the connection is over.
long tcp_tls_recv(TCP_STREAM* stream, char* buffer, std::size_t n, bool* wait_other);
long tcp_tls_send(TCP_STREAM* stream, const char* data, std::size_t n, bool* wait_other);
// Decrypted or raw bytes held inside the TLS state, readable without a wait.
bool tcp_tls_pending(TCP_STREAM* stream);
// Frees the TLS state; notify sends close_notify once, without waiting.
void tcp_tls_free(TCP_STREAM* stream, bool notify);
