// A scripted line server on 127.0.0.1 for protocol tests: it plays the server
// side of a conversation from a table of steps, in a thread of its own, and
// records what the client sent.
//
//   ScriptedServer server({
//       "S: * OK ready",
//       "C: A00001 LOGIN user secret",
//       "S: A00001 OK done",
//       "CLOSE",
//   });
//   ... let the client under test talk to 127.0.0.1:server.port() ...
//   EXPECT_TRUE(server.finish()) << server.report();
//
// Steps:
//   "S: text"     send text and CR LF
//   "C: text"     the client's next line must be exactly text (without its CR LF)
//   "ANY"         read the client's next line, whatever it is
//   "RAW: bytes"  send bytes as they are, no CR LF added; \r \n \t \\ and \xHH escapes
//   "LITERAL: n"  read exactly n bytes from the client (a literal), recorded as one item
//   "PAUSE: ms"   wait before the next step
//   "CLOSE"       close the connection
//   "ACCEPT"      wait for the client's next connection (after CLOSE or a lost one)
//   "EOF"         the client must close the connection
//   "TLS: name"   the server side of a TLS handshake with the certificate
//                 options.tls_dir/name.pem and its key name.key (tests/peers/make-certs.sh);
//                 what follows goes over TLS until the connection closes
//   "KEYUPDATE"   (over TLS 1.3) new keys, the client asked to update its own too
//   "RENEGOTIATE" (over TLS 1.2, see options.tls_max_version) a new handshake on the connection
//   "CLOSE_NOTIFY" (over TLS) close_notify, then the connection is closed
//   "UNDER_TLS: bytes" (over TLS) bytes on the socket beneath TLS, escapes as RAW's: a
//                 forged or cut record, as a hostile peer or a broken path sends one
// The first connection is accepted before the first step.  A client line must end
// in CR LF.  Play stops at the first mismatch, and the connection is closed then
// and at the end of the script.  Every wait is bounded by step_timeout_ms.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivo_test {

struct ScriptedServerOptions {
  int step_timeout_ms = 5000;  // longest wait for a connection, a line or a literal
  std::string tls_dir;         // where the certificates of "TLS:" steps are
  int tls_max_version = 0;     // the newest TLS "TLS:" speaks (e.g. TLS1_2_VERSION); 0: OpenSSL's newest
};

class ScriptedServer {
 public:
  // One thing the client sent: a line (without CR LF) or a literal.
  struct Received {
    size_t step;  // index of the step that read it
    std::string text;
    bool matched;
  };

  explicit ScriptedServer(std::vector<std::string> script, ScriptedServerOptions options = {});
  ~ScriptedServer();  // stops play and joins the thread (bounded)
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

  // Waits for the end of play; true when every step was played and matched.
  bool finish(int timeout_ms = 15000);
  bool done() const { return done_; }

  // Readable once finish() has returned (or while play goes on, as a snapshot).
  std::vector<std::string> mismatches() const;
  std::vector<Received> received() const;
  std::vector<std::string> received_lines() const;  // the texts only
  size_t steps_played() const { return played_; }
  // The host name the client's last handshake named (SNI); empty when it named none.
  std::string tls_server_name() const;
  // Mismatches, the step play stopped at and what the client sent: for failure messages.
  std::string report() const;

 private:
  enum class Kind { send, expect, any, raw, literal, pause, close, accept, eof, tls, key_update, renegotiate, close_notify,
                    under_tls };
  struct Step {
    Kind kind;
    std::string text;
    size_t number = 0;  // bytes of a literal, milliseconds of a pause
  };

  bool parse(const std::vector<std::string>& script);
  void play();
  bool accept_client();
  bool read_line(size_t step, std::string& line);
  bool read_exact(size_t step, size_t n, std::string& bytes);
  bool wait_readable(int fd, long long deadline_ms);
  bool send_all(const std::string& bytes);
  void close_client();
  bool start_tls(size_t step, const std::string& name);
  bool tls_step(size_t step, Kind kind);
  int read_more();
  void fail(const std::string& why);
  void record(size_t step, const std::string& text, bool matched);

  ScriptedServerOptions options_;
  std::vector<std::string> script_;
  std::vector<Step> steps_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  void* tls_ = nullptr;  // the SSL of the connection once a "TLS:" step ran
  int port_ = 0;
  std::string buffer_;  // client bytes read but not yet consumed
  std::string server_name_;  // guarded by mutex_

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  std::vector<std::string> mismatches_;
  std::vector<Received> received_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<size_t> played_{0};
  std::thread thread_;
};

// The opening of a session with a plain IMAP4rev1 server: PREAUTH, the
// capabilities, the client's next command refused, INBOX selected with exists
// messages, and the UID map fetched: message m has UID 10 + m (A00003).
std::vector<std::string> preauth_select_inbox(long exists);
// The UID map's exchange after a select (UID SEARCH ALL): tag answering uids[m - 1]
// for message m.
std::vector<std::string> uid_map_exchange(const std::string& tag, const std::vector<long>& uids);

}  // namespace mivo_test
