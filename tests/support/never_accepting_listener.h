// A listener on 127.0.0.1 that never accepts, its queue filled: the kernel
// drops further connection requests, so a connect to it stays pending until
// the connecting side gives up. Nothing leaves the machine.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mivo_test {

struct NeverAcceptingListener {
  int fd = -1;
  uint16_t port = 0;
  std::vector<int> fillers;

  NeverAcceptingListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(fd, 0);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    for (int i = 0; i < 4; ++i) {
      int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
      fillers.push_back(f);
    }
    ::usleep(50000);  // the first requests are taken into the queue
  }
  ~NeverAcceptingListener() {
    for (int f : fillers) ::close(f);
    ::close(fd);
  }
  NeverAcceptingListener(const NeverAcceptingListener&) = delete;
  NeverAcceptingListener& operator=(const NeverAcceptingListener&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

}  // namespace mivo_test
