/*
 * Checks the socket wrappers against real loopback TCP connections: name and dotted-address
 * parsing, connecting with a timeout and a per-slice callback, readiness waits, receive and send,
 * and machine names. Listener opens a server socket on a kernel-chosen port, and connect_to opens
 * a client connection to it, so each test runs against its own pair of sockets and needs no fixed
 * port or outside network.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The address comes back in the same byte order that sock_parse_dotted writes, which
// ParsesDottedAddressesOnly shows is network order. It stays 0 if the parse fails.
uint32_t loopback() {
  uint32_t a = 0;
  sock_parse_dotted("127.0.0.1", &a);
  return a;
}

// A listening socket on 127.0.0.1 with a kernel-chosen port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  // The zeroed sockaddr_in leaves the port at 0, so bind lets the kernel pick one, and getsockname
  // then reads the chosen port back. The backlog bounds the queue of connections not yet accepted,
  // which ConnectGivesUp sets to 0.
  explicit Listener(int backlog = 4) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = loopback();
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(fd, backlog);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
  }
  // Closing the listening socket is what makes its port refuse connections afterwards, as the
  // refusal case needs.
  ~Listener() { ::close(fd); }
  int accept() { return ::accept(fd, nullptr, nullptr); }
};

// EXPECT rather than ASSERT lets a failed connect be reported while the fd is still returned to
// the caller.
int connect_to(uint16_t port) {
  int fd = sock_create_stream();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(sock_connect(fd, loopback(), port, 2000, 100, nullptr), 0);
  return fd;
}

TEST(Socket, ResolvesLoopbackNamesAndRefusesBadOnesWithoutAsking) {
  uint32_t a = 0;
  std::string canonical;
  // The canonical name must be filled in for a name that resolves.
  ASSERT_EQ(sock_resolve("localhost", &a, &canonical), 0);
  EXPECT_EQ(a, loopback());
  EXPECT_FALSE(canonical.empty());
  // An empty label is refused by the resolver itself, before any query.
  EXPECT_NE(sock_resolve("a..b", &a, &canonical), 0);
}

TEST(Socket, ParsesDottedAddressesOnly) {
  uint32_t a = 0;
  EXPECT_TRUE(sock_parse_dotted("127.0.0.1", &a));
  EXPECT_EQ(a, htonl(0x7f000001));
  // Three parts are not enough, and a host name is not parsed as an address here.
  EXPECT_FALSE(sock_parse_dotted("127.0.0", &a));
  EXPECT_FALSE(sock_parse_dotted("localhost", &a));
}

TEST(Socket, ConnectsAndReportsRefusal) {
  Listener l;
  int fd = connect_to(l.port);
  int peer = l.accept();
  EXPECT_GE(peer, 0);
  EXPECT_EQ(sock_local_address(fd), "127.0.0.1");
  // sock_close is used for sockets from sock_create_stream, and plain close for the accepted peer.
  sock_close(fd);
  ::close(peer);

  // The inner scope destroys the Listener, so its port is known to be closed when connect runs.
  uint16_t closed_port = 0;
  {
    Listener gone;
    closed_port = gone.port;
  }
  int fd2 = sock_create_stream();
  // A failed connect returns the errno value itself, not -1, and a success returns 0.
  EXPECT_EQ(sock_connect(fd2, loopback(), closed_port, 2000, 100, nullptr), ECONNREFUSED);
  sock_close(fd2);
}

TEST(Socket, ConnectGivesUpAfterItsTimeCallingBackEverySlice) {
  // A listener that never accepts and whose queue is full drops further
  // connection requests, so the connect can only time out.
  Listener l(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = sock_create_stream();
    // These results are ignored: the fillers only have to take up the listener's queue.
    sock_connect(f, loopback(), l.port, 200, 50, nullptr);
    fillers.push_back(f);
  }
  int fd = sock_create_stream();
  int slices = 0;
  uint64_t start = sock_now_ms();
  // With 300 ms in 50 ms slices there are up to six slices. At least four callbacks are required,
  // which leaves room for timing slack, and 2000 ms bounds the whole wait.
  int rc = sock_connect(fd, loopback(), l.port, 300, 50, [&] { ++slices; });
  uint64_t took = sock_now_ms() - start;
  if (rc == 0) GTEST_SKIP() << "this kernel queued the connection anyway";
  EXPECT_EQ(rc, ETIMEDOUT);
  EXPECT_GE(slices, 4);
  EXPECT_LT(took, 2000u);
  sock_close(fd);
  for (int f : fillers) sock_close(f);
}

TEST(Socket, WaitsReceivesAndSends) {
  Listener l;
  int fd = connect_to(l.port);
  int peer = l.accept();
  // A fresh connection has nothing to read, so the 50 ms wait ends in timeout, while its send
  // buffer is free at once.
  EXPECT_EQ(sock_wait_readable(fd, 50), SockWait::timeout);
  EXPECT_EQ(sock_wait_writable(fd, 50), SockWait::ready);

  ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
  ASSERT_EQ(sock_wait_readable(fd, 1000), SockWait::ready);
  char buf[sock_receive_size];
  EXPECT_EQ(sock_recv(fd, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  EXPECT_EQ(sock_send(fd, "abc", 3), 3);
  char got[3];
  EXPECT_EQ(::recv(peer, got, 3, MSG_WAITALL), 3);

  ::close(peer);
  ASSERT_EQ(sock_wait_readable(fd, 1000), SockWait::ready);
  // Once the peer has closed, the socket reports readable and a receive of 0 bytes marks the end
  // of the stream.
  EXPECT_EQ(sock_recv(fd, buf, sizeof buf), 0);
  sock_close(fd);
}

TEST(Socket, SendingToAClosedPeerFailsWithoutKillingTheProcess) {
  Listener l;
  int fd = connect_to(l.port);
  int peer = l.accept();
  ::close(peer);
  // The first sends may still be taken; after the reset every send fails,
  // and none of them may raise SIGPIPE.
  long r = 0;
  std::string block(sock_send_piece, 'x');
  // Each round sends one sock_send_piece-sized block, and the loop stops at the first negative
  // result or after 50 rounds.
  for (int i = 0; i < 50 && r >= 0; ++i) {
    sock_wait_writable(fd, 100);
    r = sock_send(fd, block.data(), block.size());
  }
  EXPECT_EQ(r, -1);
  sock_close(fd);
}

TEST(Socket, KnowsThisMachine) {
  EXPECT_FALSE(sock_host_name().empty());
  EXPECT_FALSE(sock_datagram_local_address().empty());
  // An empty name gives an empty canonical name.
  EXPECT_EQ(sock_canonical_name(""), "");
}

}  // namespace
