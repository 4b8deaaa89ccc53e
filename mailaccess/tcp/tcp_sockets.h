// The process-wide count of open connections (internal to the transport).
#pragma once

void tcp_count_socket_opened();
// Number of connections open now; tests use it to see that none is left behind.
int tcp_open_socket_count();
