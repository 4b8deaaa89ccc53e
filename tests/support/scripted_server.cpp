/*
 * Runs a fake TCP server on a loopback port that plays a line-based script against one client on
 * its own thread. The constructor parses each script string into a Step, binds a port the system
 * picks, and starts play, which accepts a client and runs the steps in order, stopping at the
 * first that fails. read_more gathers client bytes in buffer_, through OpenSSL once a TLS step has
 * run. Failures go to mismatches_ and client text to received_, both guarded by mutex_ because the
 * test thread reads them. finish waits for play to end and succeeds only when every step played
 * without a mismatch; the destructor sets stop_, which every wait loop checks at least once per
 * kSliceMs.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/support/monotonic.h"

namespace mivo_test {

namespace {

// Buffered bytes without a newline beyond 1 MiB fail the step instead of growing forever.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kMaxLiteral = 64 << 20;
// The longest single poll, so stop_ is seen within about 100 ms.
constexpr int kSliceMs = 100;

// Shown in reports: control characters as escapes, long texts cut.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // The cut is checked before each character is added, so output can run a few characters past
    // 300 (an escape adds four) before "..." is appended.
    if (out.size() > 300) return out + "...";
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      // A byte 0x01 shows as \x01, and DEL as \x7f.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool decode_escapes(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // Two characters must follow the x: "\x4" at the end of the string fails here.
        if (i + 2 >= in.size()) return false;
        std::string hex = in.substr(i + 1, 2);
        if (hex.size() != 2 || !isxdigit(static_cast<unsigned char>(hex[0])) ||
            !isxdigit(static_cast<unsigned char>(hex[1])))
          return false;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// "PREFIX: rest" or "PREFIX:" -> rest; false when step does not start with the prefix.
bool take_argument(const std::string& step, const char* prefix, std::string& rest) {
  size_t n = std::strlen(prefix);
  // The prefix must be followed directly by ':', so "SEND: x" does not match "S" because its
  // second character is 'E'.
  if (step.compare(0, n, prefix) != 0 || step.size() < n + 1 || step[n] != ':') return false;
  rest = step.substr(n + 1);
  // Only one space is dropped: "S:  x" sends " x".
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return true;
}

bool parse_count(const std::string& text, size_t limit, size_t& value) {
  // Nine digits at most, so stoul cannot overflow, and only digits are allowed, so signs and
  // spaces fail. "0" is accepted.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::stoul(text);
  return value <= limit;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<std::string> script, ScriptedServerOptions options)
    : options_(options), script_(std::move(script)) {
  // A bad script opens no socket and starts no thread; done_ lets finish return at once, and the
  // recorded mismatches make it return false.
  if (!parse(script_)) {
    done_ = true;
    return;
  }
  // Non-blocking, so accept4 never stalls and accept_client waits through poll, where stop_ is
  // checked.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the system picks a free port
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    done_ = true;
    return;
  }
  // The port is known only after getsockname, because bind asked for port 0.
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once every field play reads has been set.
  thread_ = std::thread([this] { play(); });
}

ScriptedServer::~ScriptedServer() {
  // stop_ is set before joining so that any wait in play returns within one slice.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // The connection is closed only after the join, because play uses it until it returns.
  close_client();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool ScriptedServer::parse(const std::vector<std::string>& script) {
  bool ok = true;
  for (size_t i = 0; i < script.size(); ++i) {
    const std::string& s = script[i];
    Step step{Kind::send, "", 0};
    std::string arg;
    size_t count = 0;
    if (take_argument(s, "S", arg)) {
      step = {Kind::send, arg, 0};
    } else if (take_argument(s, "C", arg)) {
      step = {Kind::expect, arg, 0};
    } else if (s == "ANY") {
      step = {Kind::any, "", 0};
    } else if (take_argument(s, "RAW", arg) || take_argument(s, "UNDER_TLS", arg)) {
      std::string bytes;
      if (!decode_escapes(arg, bytes)) {
        fail("step " + std::to_string(i) + ": bad escape in \"" + s + "\"");
        ok = false;
      }
      // rfind at position 0 tests whether the string starts with "RAW".
      step = {s.rfind("RAW", 0) == 0 ? Kind::raw : Kind::under_tls, bytes, 0};
    } else if (take_argument(s, "LITERAL", arg) && parse_count(arg, kMaxLiteral, count)) {
      step = {Kind::literal, "", 0};
      step.number = count;
    } else if (take_argument(s, "PAUSE", arg) && parse_count(arg, 600000, count)) {
      step = {Kind::pause, "", 0};
      step.number = count;
    } else if (s == "CLOSE") {
      step = {Kind::close, "", 0};
    } else if (s == "ACCEPT") {
      step = {Kind::accept, "", 0};
    } else if (s == "EOF") {
      step = {Kind::eof, "", 0};
    } else if (take_argument(s, "TLS", arg)) {
      step = {Kind::tls, arg, 0};
    } else if (s == "KEYUPDATE") {
      step = {Kind::key_update, "", 0};
    } else if (s == "RENEGOTIATE") {
      step = {Kind::renegotiate, "", 0};
    } else if (s == "CLOSE_NOTIFY") {
      step = {Kind::close_notify, "", 0};
    } else {
      fail("step " + std::to_string(i) + ": not a step: \"" + s + "\"");
      ok = false;
    }
    // Every script string adds exactly one step, so step indices equal script_ indices, which the
    // failure messages rely on through script_[step].
    steps_.push_back(step);
  }
  return ok;
}

void ScriptedServer::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  mismatches_.push_back(why);
}

void ScriptedServer::record(size_t step, const std::string& text, bool matched) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back({step, text, matched});
}

// True when fd can be read; false on the deadline, on stop_, or on a poll error other than EINTR.
bool ScriptedServer::wait_readable(int fd, long long deadline_ms) {
  // Bytes a TLS record brought beyond the last read wait inside the SSL, not on the socket.
  if (tls_ && fd == client_fd_ && SSL_pending(static_cast<SSL*>(tls_)) > 0) return true;
  while (!stop_) {
    long long left = deadline_ms - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits at most one slice at a time: with 250 ms left it polls for 100, 100 and then 50 ms,
    // checking stop_ in between.
    int ready = poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool ScriptedServer::accept_client() {
  // Any earlier connection is dropped first, which ACCEPT relies on to start over.
  close_client();
  long long deadline = monotonic_ms() + options_.step_timeout_ms;
  // accept4 can still fail after poll reported the socket readable, so it is retried until the
  // deadline.
  while (wait_readable(listen_fd_, deadline)) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      client_fd_ = fd;
      return true;
    }
  }
  return false;
}

void ScriptedServer::close_client() {
  // The SSL is freed before its socket is closed, and leftover bytes are discarded so they cannot
  // leak into the next connection.
  if (tls_) SSL_free(static_cast<SSL*>(tls_));
  tls_ = nullptr;
  if (client_fd_ >= 0) close(client_fd_);
  client_fd_ = -1;
  buffer_.clear();
}

// True only when every byte went out; the time-out covers this whole call, not each write.
bool ScriptedServer::send_all(const std::string& bytes) {
  size_t done = 0;
  long long deadline = monotonic_ms() + options_.step_timeout_ms;
  while (client_fd_ >= 0 && done < bytes.size() && !stop_) {
    ssize_t n;
    if (tls_) {
      int w = SSL_write(static_cast<SSL*>(tls_), bytes.data() + done, static_cast<int>(bytes.size() - done));
      n = w;
      int e = w > 0 ? SSL_ERROR_NONE : SSL_get_error(static_cast<SSL*>(tls_), w);
      // SSL retry results are turned into EAGAIN so they take the same wait-and-retry path as
      // plain sockets; other SSL failures become EPIPE and end the send.
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) errno = EAGAIN;
      else if (w <= 0) errno = EPIPE;
      n = w > 0 ? w : -1;
    } else {
      // MSG_NOSIGNAL keeps a departed client from raising SIGPIPE on this plain-socket path.
      n = send(client_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (monotonic_ms() > deadline) return false;
      pollfd p{client_fd_, POLLOUT, 0};
      poll(&p, 1, kSliceMs);
      continue;
    }
    return false;
  }
  return done == bytes.size();
}

// Reads more client bytes into buffer_: 1 data, 0 end of stream, -1 error, time-out or stop.
int ScriptedServer::read_more() {
  char buf[8192];
  if (tls_) {
    SSL* ssl = static_cast<SSL*>(tls_);
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      return 1;
    }
    int e = SSL_get_error(ssl, n);
    ERR_clear_error();
    // A TLS record with no application data, such as a handshake message, counts as progress with
    // nothing appended; callers then loop back to wait_readable.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 1;
    // SSL_ERROR_SYSCALL is treated as end of stream, covering a client that dropped the socket
    // without sending close_notify.
    return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ? 0 : -1;
  }
  ssize_t n = recv(client_fd_, buf, sizeof buf, 0);
  if (n > 0) {
    buffer_.append(buf, static_cast<size_t>(n));
    return 1;
  }
  if (n == 0) return 0;
  // EAGAIN returns 1 with nothing appended, as with TLS above.
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : -1;
}

std::string ScriptedServer::tls_server_name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_name_;
}

// A step of the TLS layer itself on the running connection.
bool ScriptedServer::tls_step(size_t step, Kind kind) {
  const std::string what = "step " + std::to_string(step) + " (" + script_[step] + "): ";
  SSL* ssl = static_cast<SSL*>(tls_);
  if (!ssl) {
    fail(what + "no TLS on the connection");
    return false;
  }
  bool ok = true;
  if (kind == Kind::close_notify) {
    // A renegotiation asked for earlier must have been through by now.
    if (SSL_renegotiate_pending(ssl)) {
      fail(what + "the renegotiation never finished");
      ok = false;
    }
    // close_notify is sent without waiting for the client's reply, and the connection is dropped
    // right away.
    SSL_shutdown(ssl);
    close_client();
  } else {
    // The request goes out at once; its answer comes with the client's next bytes.
    ok = (kind == Kind::key_update ? SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) : SSL_renegotiate(ssl)) == 1;
    if (ok) {
      int rc = SSL_do_handshake(ssl);
      // WANT_READ is accepted because the client's part of the exchange arrives only with its next
      // bytes.
      ok = rc == 1 || SSL_get_error(ssl, rc) == SSL_ERROR_WANT_READ;
    }
  }
  ERR_clear_error();
  if (!ok) fail(what + "OpenSSL refused it");
  return ok;
}

// The server's half of a handshake; false when the client left it (as it does
// after refusing the certificate) or it timed out.
bool ScriptedServer::start_tls(size_t step, const std::string& name) {
  const std::string what = "step " + std::to_string(step) + " (" + script_[step] + "): ";
  // Each handshake builds a new context and loads name.pem and name.key from tls_dir.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const std::string base = options_.tls_dir + "/" + name;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (base + ".pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (base + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ctx) SSL_CTX_free(ctx);
    ERR_clear_error();
    fail(what + "cannot load the certificate " + base);
    return false;
  }
  if (options_.tls_max_version) {
    SSL_CTX_set_max_proto_version(ctx, options_.tls_max_version);
    // Versions before TLS 1.2 are refused at OpenSSL's default security level.
    if (options_.tls_max_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL holds its own reference
  // The SSL runs over the socket that is already connected; from now on read_more and send_all go
  // through it.
  SSL_set_fd(ssl, client_fd_);
  tls_ = ssl;
  long long deadline = monotonic_ms() + options_.step_timeout_ms;
  for (;;) {
    int rc = SSL_accept(ssl);
    if (rc == 1) {
      // The server name the client sent, if any, is stored under the mutex so tls_server_name can
      // read it from the test thread.
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      std::lock_guard<std::mutex> lock(mutex_);
      server_name_ = name ? name : "";
      return true;
    }
    int e = SSL_get_error(ssl, rc);
    ERR_clear_error();
    // Any error other than a retry request, such as the client aborting, ends the handshake.
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
    if (e == SSL_ERROR_WANT_READ && !wait_readable(client_fd_, deadline)) break;
    if (e == SSL_ERROR_WANT_WRITE) {
      pollfd p{client_fd_, POLLOUT, 0};
      poll(&p, 1, kSliceMs);
      if (monotonic_ms() > deadline) break;
    }
  }
  fail(what + "the handshake did not complete");
  return false;
}

// Returns one CRLF-terminated line without its CRLF; bytes after the line stay in buffer_ for the
// next step.
bool ScriptedServer::read_line(size_t step, std::string& line) {
  const std::string& what = script_[step];
  if (client_fd_ < 0) {
    fail("step " + std::to_string(step) + " (" + what + "): no connection");
    return false;
  }
  long long deadline = monotonic_ms() + options_.step_timeout_ms;
  for (;;) {
    // The buffer is searched before reading, because one earlier read may have brought several
    // lines.
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // "A1 NOOP\n" fails here; it is recorded as unmatched so report shows what the client sent.
      if (line.empty() || line.back() != '\r') {
        record(step, line, false);
        fail("step " + std::to_string(step) + " (" + what + "): line ends in a bare LF: \"" +
             printable(line) + "\"");
        return false;
      }
      line.pop_back();
      return true;
    }
    if (buffer_.size() > kMaxLine) {
      fail("step " + std::to_string(step) + " (" + what + "): line longer than " + std::to_string(kMaxLine) +
           " bytes");
      return false;
    }
    if (!wait_readable(client_fd_, deadline)) {
      fail("step " + std::to_string(step) + " (" + what + "): " + (stop_ ? "stopped" : "timed out") +
           " waiting for a client line" + (buffer_.empty() ? "" : ", have \"" + printable(buffer_) + "\""));
      return false;
    }
    int r = read_more();
    if (r <= 0) {
      fail("step " + std::to_string(step) + " (" + what + "): client closed the connection" +
           (buffer_.empty() ? "" : " after \"" + printable(buffer_) + "\""));
      return false;
    }
  }
}

// Takes exactly n bytes and leaves the rest: for "LITERAL: 5" with "hello\r\n" buffered, "\r\n"
// stays for the next step.
bool ScriptedServer::read_exact(size_t step, size_t n, std::string& bytes) {
  const std::string& what = script_[step];
  long long deadline = monotonic_ms() + options_.step_timeout_ms;
  while (buffer_.size() < n) {
    if (client_fd_ < 0 || !wait_readable(client_fd_, deadline) || read_more() <= 0) {
      fail("step " + std::to_string(step) + " (" + what + "): got only " + std::to_string(buffer_.size()) +
           " bytes: \"" + printable(buffer_) + "\"");
      return false;
    }
  }
  bytes = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return true;
}

void ScriptedServer::play() {
  // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client that
  // left (as one does after refusing the certificate) must not end the test program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // If no client connects, no step runs and played_ stays 0.
  bool ok = accept_client();
  if (!ok) fail("no client connected within " + std::to_string(options_.step_timeout_ms) + " ms");
  // Stops at the first failing step; played_ counts only the steps that succeeded.
  for (size_t i = 0; ok && i < steps_.size(); ++i) {
    const Step& step = steps_[i];
    std::string got;
    switch (step.kind) {
      case Kind::send:
      case Kind::raw:
        // S steps get CRLF appended; RAW bytes go out exactly as decoded.
        ok = send_all(step.kind == Kind::send ? step.text + "\r\n" : step.text);
        if (!ok) fail("step " + std::to_string(i) + " (" + script_[i] + "): cannot send, client gone");
        break;
      case Kind::expect:
        ok = read_line(i, got);
        if (ok) {
          // The comparison is exact and made after the CRLF is stripped.
          ok = got == step.text;
          record(i, got, ok);
          if (!ok)
            fail("step " + std::to_string(i) + ": expected \"" + printable(step.text) + "\", got \"" +
                 printable(got) + "\"");
        }
        break;
      case Kind::any:
        ok = read_line(i, got);
        if (ok) record(i, got, true);
        break;
      case Kind::literal:
        ok = read_exact(i, step.number, got);
        if (ok) record(i, got, true);
        break;
      case Kind::pause: {
        // Sleeps in slices so a destructor waiting on stop_ is not held up for the whole pause.
        long long until = monotonic_ms() + static_cast<long long>(step.number);
        while (!stop_ && monotonic_ms() < until) {
          long long left = until - monotonic_ms();
          poll(nullptr, 0, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        }
        ok = !stop_;
        if (!ok) fail("step " + std::to_string(i) + " (" + script_[i] + "): stopped");
        break;
      }
      case Kind::under_tls:
        // Writes the decoded bytes straight to the socket beneath the TLS session, so the client
        // receives them outside any TLS record.
        ok = tls_ && ::send(client_fd_, step.text.data(), step.text.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(step.text.size());
        if (!ok) fail("step " + std::to_string(i) + " (" + script_[i] + "): not over TLS, or cannot send");
        break;
      case Kind::close: close_client(); break;
      case Kind::tls:
        ok = start_tls(i, step.text);
        break;
      case Kind::key_update:
      case Kind::renegotiate:
      case Kind::close_notify:
        ok = tls_step(i, step.kind);
        break;
      case Kind::accept:
        ok = accept_client();
        if (!ok) fail("step " + std::to_string(i) + " (ACCEPT): no new connection");
        break;
      case Kind::eof: {
        long long deadline = monotonic_ms() + options_.step_timeout_ms;
        int r = 1;
        // Reads until the client closes, sends something, fails or runs out of time; a time-out
        // leaves r at 1, which counts as a failure below.
        while (client_fd_ >= 0 && buffer_.empty() && r > 0 && wait_readable(client_fd_, deadline)) {
          r = read_more();
        }
        ok = r <= 0 && buffer_.empty();
        if (!ok) {
          if (!buffer_.empty()) record(i, buffer_, false);
          fail("step " + std::to_string(i) + " (EOF): " +
               (buffer_.empty() ? std::string("client did not close the connection")
                                : "client sent \"" + printable(buffer_) + "\" instead of closing"));
        }
        // The connection is closed whether or not the client closed first.
        close_client();
        break;
      }
    }
    if (ok) ++played_;
  }
  close_client();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // done_ is set under the mutex before notifying, so finish cannot miss the wake-up between
    // checking and waiting.
    done_ = true;
  }
  done_cv_.notify_all();
}

bool ScriptedServer::finish(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On time-out this returns false and the server keeps playing until the destructor stops it.
  if (!done_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_.load(); })) {
    return false;
  }
  // With no mismatches, played_ equal to the number of steps means every step ran and succeeded.
  return mismatches_.empty() && played_ == steps_.size();
}

std::vector<std::string> ScriptedServer::mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mismatches_;
}

std::vector<ScriptedServer::Received> ScriptedServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedServer::received_lines() const {
  std::vector<std::string> out;
  // Includes unmatched lines and LITERAL bytes, in the order they were received.
  for (const auto& r : received()) out.push_back(r.text);
  return out;
}

std::string ScriptedServer::report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  out << "scripted server: " << played_ << " of " << steps_.size() << " steps played"
      << (done_ ? "" : ", still playing") << "\n";
  for (const auto& m : mismatches_) out << "  mismatch: " << m << "\n";
  out << "  client sent:\n";
  for (const auto& r : received_) {
    // A "! " marks text that did not match its step.
    out << "    " << (r.matched ? "  " : "! ") << "[step " << r.step << "] " << printable(r.text) << "\n";
  }
  return out.str();
}

// For tag "A00003" and UIDs {11, 12} this gives "C: A00003 UID SEARCH ALL", "S: * SEARCH 11 12"
// and "S: A00003 OK done".
std::vector<std::string> uid_map_exchange(const std::string& tag, const std::vector<long>& uids) {
  std::string hits = "S: * SEARCH";
  for (long uid : uids) hits += " " + std::to_string(uid);
  return {"C: " + tag + " UID SEARCH ALL", hits, "S: " + tag + " OK done"};
}

// A PREAUTH greeting and a CAPABILITY exchange, then one client line of any content answered with
// BAD, then SELECT INBOX reporting exists messages.
std::vector<std::string> preauth_select_inbox(long exists) {
  std::vector<std::string> lines{"S: * PREAUTH ready",
                                 "C: A00000 CAPABILITY",
                                 "S: * CAPABILITY IMAP4rev1",
                                 "S: A00000 OK done",
                                 "ANY",
                                 "S: A00001 BAD unknown command",
                                 "C: A00002 SELECT INBOX",
                                 "S: * " + std::to_string(exists) + " EXISTS",
                                 "S: A00002 OK [READ-WRITE] selected"};
  // An empty mailbox gets no UID exchange.
  if (exists <= 0) return lines;
  std::vector<long> uids;
  // Message m gets UID 10 + m: with 3 messages the UIDs are 11, 12 and 13.
  for (long m = 1; m <= exists; ++m) uids.push_back(10 + m);
  const std::vector<std::string> map = uid_map_exchange("A00003", uids);
  lines.insert(lines.end(), map.begin(), map.end());
  return lines;
}

}  // namespace mivo_test
