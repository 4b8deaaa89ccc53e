// A relay on 127.0.0.1 in front of a real IMAP server that loses one answer:
// the first command line holding a given text reaches the server, which
// carries it out, and the connection is closed once the server's tagged answer
// to it comes, so the client never reads it.  Every other connection, before
// and after, passes through untouched.
//
//   CuttingProxy proxy(dovecot.port(), " UID COPY ");
//   ... the client talks to 127.0.0.1:proxy.port() ...
//   EXPECT_TRUE(proxy.cut());
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivo_test {

class CuttingProxy {
 public:
  CuttingProxy(int upstream_port, std::string command_text);
  ~CuttingProxy();  // closes every connection and joins the threads (bounded)
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int port() const { return port_; }
  // The command went out and its answer was swallowed.
  bool cut() const { return cut_; }
  // The command line the cut came after.
  std::string cut_line() const;

 private:
  void accept_loop();
  void relay(int client);

  int upstream_port_;
  std::string command_text_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{true};  // the next matching command is cut
  std::atomic<bool> cut_{false};
  mutable std::mutex mutex_;
  std::string cut_line_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace mivo_test
