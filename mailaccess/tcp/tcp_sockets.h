// The process-wide count of open connections (internal to the transport).
#pragma once

void tcp_count_socket_opened();
// Number of connections open now; tests use it to see that none is left behind.
int tcp_open_socket_count();

// Waits for a started connect (sock_connect_start) to finish, in slices, with
// mm_netwait after each: 0, the connect's errno value, ETIMEDOUT after
// TCP_CONNECT_LIMIT_MS, or ECANCELED when the wait was cut (tcp_cut_wait).
int tcp_wait_connected(int fd);
