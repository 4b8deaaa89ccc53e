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
#include <functional>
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

namespace mivo_test {

// A relay on 127.0.0.1 in front of a real IMAP server that cuts one connection
// at a byte offset: once armed, the first connection whose client sends a line
// holding the trigger text counts the bytes that pass in one direction from
// there, and after offset of them it resets the connection, closes it, or goes
// silent (nothing more passes either way, the sockets stay open until the
// client gives up).  Every connection passes untouched otherwise.  The bytes
// that pass each way after the trigger's line are counted, cut or not, so a
// test can aim the next cut inside what a whole exchange sent.
// A loopback port held for as long as this lives: bound and not listening, so no
// connection's own port and no other listener takes it between the proxies that
// listen on it in turn (the lives of one seed, each a process of its own).
class PortHold {
 public:
  PortHold();
  ~PortHold();
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

class ByteCutProxy {
 public:
  enum class Fault { reset, close, stall };
  enum class Direction { to_server, to_client };

  // listen_port 0: any free port; else that port, shared with a PortHold that holds it.
  explicit ByteCutProxy(int upstream_port, int listen_port = 0);
  ~ByteCutProxy();
  ByteCutProxy(const ByteCutProxy&) = delete;
  ByteCutProxy& operator=(const ByteCutProxy&) = delete;

  int port() const { return port_; }
  void arm(const std::string& trigger, Direction direction, size_t offset, Fault fault);
  // As arm, without a trigger (bytes under TLS have no text to find): counting from
  // the client's first bytes on the next connection it opens and speaks on, or
  // from its next bytes on the connection it opened last and holds open.
  void arm_next_connection(Direction direction, size_t offset, Fault fault);
  void arm_open_connection(Direction direction, size_t offset, Fault fault);
  // No cut is made after this, not even one whose bytes are being counted down.
  void disarm();
  // Where the armed cut would land, this is called on the relay's thread instead, and the
  // bytes go on passing (a test that kills its process there, in the middle of an exchange).
  // Empty: cuts are made again.
  void set_cut_call(std::function<void()> call);
  // The bytes that passed the given way after the trigger's line, on the connection that saw it.
  size_t counted(Direction direction) const;
  // The armed cut was made; and how many connections were opened after it.
  bool cut() const { return cut_; }
  int connections_after_cut() const { return after_cut_; }
  // The connections accepted so far, and which of them (counted from 1) the last cut ended.
  int connections() const { return connections_; }
  int cut_connection() const { return cut_on_; }

  // The server's own faults, for the next command line holding trigger on any connection:
  // no and bad answer it in the server's stead (the server never sees it); bye passes it on
  // and puts an untagged BYE in place of its tagged answer, then closes the connection (a cut,
  // as cut() tells); pause holds back what the server sends for pause_ms from the command on,
  // then lets it pass (a slow server, not a cut).
  enum class Answer { no, bad, bye, pause };
  void answer_next(const std::string& trigger, Answer answer, int pause_ms = 0);
  // The answer armed and not given yet is not given.
  void take_back_answer() { answer_armed_ = false; }
  // The armed answer was given (or the pause begun).
  bool answered() const { return answered_; }
  // The line of the command it was given to, without its line end.
  std::string answered_line() const;

 private:
  enum class From { trigger, next_connection, open_connection };
  void arm_from(From from, const std::string& trigger, Direction direction, size_t offset, Fault fault);
  void accept_loop();
  void relay(int client, int id);

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<From> from_{From::trigger};
  std::atomic<int> connections_{0};  // accepted so far; a relay's id is its number
  std::atomic<int> armed_after_{0};  // a next_connection cut is for the relays past this
  std::atomic<bool> armed_{false};    // the next connection that sends the trigger counts down
  std::atomic<bool> pending_{false};  // a cut is wanted still
  std::atomic<bool> cut_{false};
  std::atomic<int> after_cut_{0};
  std::atomic<int> cut_on_{0};
  std::atomic<size_t> counted_[2] = {0, 0};  // to the server, to the client
  mutable std::mutex mutex_;
  std::string trigger_;
  std::function<void()> cut_call_;
  Direction direction_ = Direction::to_client;
  size_t offset_ = 0;
  Fault fault_ = Fault::close;
  std::atomic<bool> answer_armed_{false};
  std::atomic<bool> answered_{false};
  std::string answer_trigger_;  // under mutex_, with the answer's kind, pause and line
  Answer answer_ = Answer::no;
  int pause_ms_ = 0;
  std::string answered_line_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace mivo_test
