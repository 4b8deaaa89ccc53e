// Waiting, reading and writing on a connection.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_hooks.h"
#include "mailaccess/tcp/tcp_sockets.h"

namespace {

// Every socket wait lasts at most this long, so progress, the silence limits and a cut are looked
// at about ten times a second.
constexpr uint64_t SLICE_MS = 100;
// Once a wait has run this long, over_limit starts telling mm_netwait the seconds left before the
// limit.
constexpr uint64_t WARN_MS = 20000;
// The silence limit used while limit_ms is 0.
constexpr uint64_t LIMIT_MS = 70000;

// The time comes through the hooks so that tests can run the 20 s and 70 s limits on their own
// clock.
uint64_t now() { return tcp_hooks().now_ms(); }

// Set by the application from mm_netwait; belongs to the wait under way.
bool cut_requested = false;

// Reading the flag clears it, so one cut ends one wait. The transfer entry points also clear it
// when they start, so a cut that was not taken does not end the next wait.
bool take_cut() {
  bool cut = cut_requested;
  cut_requested = false;
  return cut;
}

// Reports the running byte count. The application uses it to show progress and keep its windows
// alive.
void progress(TCP_STREAM* stream) { mm_netwait(stream->owner, stream->byte_count, NETWAIT_PROGRESS); }

// Closes the connection after a failed transfer; later reads and writes answer 0.
int give_up(TCP_STREAM* stream, const char* why) {
  // The TLS state is dropped without close_notify. The socket goes to -1, so every later
  // tcpgetdata, tcpsout or read answers 0 at its socket check.
  mm_report(why, MM_INFO);
  tcp_tls_free(stream, false);
  tcp_close_socket(&stream->socket);
  // A quiet stream is closed all the same, but NETWAIT_LOST is not sent for it.
  if (!stream->quiet_abort) mm_netwait(stream->owner, stream->byte_count, NETWAIT_LOST);
  return 0;
}

// The silence limits: true when the wait must be given up.
bool over_limit(TCP_STREAM* stream, uint64_t start) {
  // With max_wait 0 there is no warning and no limit. Only data or a cut ends the wait.
  if (!stream->max_wait) return false;
  const uint64_t limit = stream->limit_ms ? stream->limit_ms : LIMIT_MS;
  // Elapsed time counts from the start given by the caller, not from the last byte. Example with
  // the usual limit: at 45500 ms elapsed, the report is (70000 - 45500) / 1000 = 24 s left. A
  // limit set under 20 s is never warned about.
  uint64_t elapsed = now() - start;
  if (elapsed > limit) return true;
  if (elapsed > WARN_MS)
    mm_netwait(stream->owner, static_cast<long>((limit - elapsed) / 1000), NETWAIT_SILENCE);
  return false;
}

// Reads over TLS: a record may come in pieces, and the peer may ask for a
// write (a renegotiation) before it can be read on.
int tls_getdata(TCP_STREAM* stream) {
  // One limit covers the whole call. Each round that moves no data checks it.
  const uint64_t start = now();
  bool wait_write = false;
  // Once a read found only part of a record, its rest must come from the
  // socket: the bytes the TLS state holds are not enough, and reading them
  // again without a wait would spin.
  bool record_in_part = false;
  for (;;) {
    // With decrypted bytes already held and no other reason to wait, SSL_read is tried at once.
    // Waiting on the socket here could block on data that has already arrived.
    if (wait_write || record_in_part || !tcp_tls_pending(stream)) {
      SockWait w = wait_write ? tcp_hooks().wait_writable(stream->socket, SLICE_MS)
                              : tcp_hooks().wait_readable(stream->socket, SLICE_MS);
      if (w == SockWait::error) return give_up(stream, "tcpgetdata winsock error abort");
      if (w != SockWait::ready) {
        progress(stream);
        if (over_limit(stream, start)) return give_up(stream, "tcpgetdata maxwait error abort");
        if (take_cut()) return give_up(stream, "tcpgetdata wait cut short");
        continue;
      }
    }
    // The three answers are handled below: bytes fill the input buffer, a negative answer gives
    // up, and 0 means nothing could be read yet.
    long n = tcp_tls_recv(stream, stream->input, TCP_BUFFER_SIZE, &wait_write);
    if (n < 0) return give_up(stream, "tcpgetdata receiving error abort");
    if (n > 0) {
      stream->bytes_left = static_cast<int32_t>(n);
      stream->read_position = stream->input;
      stream->byte_count += static_cast<uint32_t>(n);
      progress(stream);
      return 1;
    }
    // An answer of 0 with wait_write false is WANT_READ, a record still in pieces. An answer of 0
    // with wait_write true makes the next round wait for writability instead.
    record_in_part = !wait_write;
    if (over_limit(stream, start)) return give_up(stream, "tcpgetdata maxwait error abort");
    if (take_cut()) return give_up(stream, "tcpgetdata wait cut short");
  }
}

int tls_sout(TCP_STREAM* stream, const char* data, unsigned long n) {
  while (n > 0) {
    // A record holds at most 16 kB; the same piece is offered until it goes.
    const std::size_t piece = std::min<unsigned long>(n, 16384);
    // The start is set again for each piece, so the limit counts from the last piece that went
    // out.
    const uint64_t start = now();
    bool wait_read = false;
    for (;;) {
      // While OpenSSL needs a read to finish a write (wait_read), the socket is waited on for
      // reading instead.
      SockWait w = wait_read ? tcp_hooks().wait_readable(stream->socket, SLICE_MS)
                             : tcp_hooks().wait_writable(stream->socket, SLICE_MS);
      if (w == SockWait::error) return give_up(stream, "tcpsout winsock error abort");
      if (w == SockWait::ready) {
        long sent = tcp_tls_send(stream, data, piece, &wait_read);
        if (sent < 0) return give_up(stream, "tcpsout send error abort");
        if (sent > 0) {
          data += sent;
          n -= static_cast<unsigned long>(sent);
          stream->byte_count += static_cast<uint32_t>(sent);
          progress(stream);
          break;
        }
      } else {
        progress(stream);
      }
      // This check runs after every slice that moved nothing, whether it timed out or was ready
      // with a send of 0.
      if (over_limit(stream, start)) return give_up(stream, "tcpsout max wait error abort");
      if (take_cut()) return give_up(stream, "tcpsout wait cut short");
    }
  }
  return 1;
}

}  // namespace

// Only sets the flag. The wait under way sees it through take_cut at the end of its current slice.
void tcp_cut_wait() { cut_requested = true; }

// Lets the TLS code end a connection the same way a failed transfer does.
int tcp_give_up(TCP_STREAM* stream, const char* why) { return give_up(stream, why); }
void tcp_begin_wait() { cut_requested = false; }

// Answers 1 whether the socket became ready or the slice timed out. The caller retries its TLS
// step either way, and progress is reported after every slice.
int tcp_wait_slice(TCP_STREAM* stream, bool writable, uint64_t start) {
  SockWait w = writable ? tcp_hooks().wait_writable(stream->socket, SLICE_MS)
                        : tcp_hooks().wait_readable(stream->socket, SLICE_MS);
  if (w == SockWait::error) return give_up(stream, "tcp_start_tls winsock error abort");
  progress(stream);
  if (over_limit(stream, start)) return give_up(stream, "tcp_start_tls maxwait error abort");
  if (take_cut()) return give_up(stream, "tcp_start_tls wait cut short");
  return 1;
}

// A cut asked for before the connect started does not cancel it.
int tcp_wait_connected(int fd) {
  cut_requested = false;
  const uint64_t start = now();
  for (;;) {
    SockWait w = tcp_hooks().wait_writable(fd, SLICE_MS);
    // Writability ends the wait; the socket's pending error then gives 0 on success or the
    // connect's errno value.
    if (w == SockWait::ready) return sock_connect_error(fd);
    // Falls back to EIO so that an error is never reported as 0, which would mean success.
    if (w == SockWait::error) return errno ? errno : EIO;
    const uint64_t elapsed = now() - start;
    // Example: when a slice ends at 4300 ms, the countdown below tells (20000 - 4300) / 1000 = 15
    // s left.
    if (elapsed >= static_cast<uint64_t>(TCP_CONNECT_LIMIT_MS)) return ETIMEDOUT;
    // No stream owns the connection yet: the application finds the waiting
    // window itself. A connect that takes more than a moment counts down.
    if (elapsed >= static_cast<uint64_t>(TCP_CONNECT_WARN_MS))
      mm_netwait(nullptr, static_cast<long>((TCP_CONNECT_LIMIT_MS - elapsed) / 1000), NETWAIT_SILENCE);
    else
      mm_netwait(nullptr, 0, NETWAIT_PROGRESS);
    // ECANCELED turns into "Cut short" in tcp_open's message.
    if (take_cut()) return ECANCELED;
  }
}

int tcpgetdata(TCP_STREAM* stream) {
  cut_requested = false;
  // A connection already given up answers 0 without waiting.
  if (stream->socket < 0) return 0;
  stream->read_abort = 0;
  uint64_t last_progress = now();
  // Bytes still buffered are served without touching the socket. Progress is still reported.
  if (stream->bytes_left > 0) {
    progress(stream);
    return 1;
  }
  if (stream->tls) return tls_getdata(stream);
  const uint64_t start = now();
  for (;;) {
    SockWait w = tcp_hooks().wait_readable(stream->socket, SLICE_MS);
    if (w == SockWait::ready) {
      // While data keeps arriving, progress is reported at most once per slice rather than on
      // every read.
      if (now() - last_progress >= SLICE_MS) {
        progress(stream);
        last_progress = now();
        // A server that trickles its answer is cut as one that is silent.
        if (take_cut()) return give_up(stream, "tcpgetdata wait cut short");
      }
      long n = tcp_hooks().recv(stream->socket, stream->input, TCP_BUFFER_SIZE);
      // Readiness can still be followed by EAGAIN; that case simply waits again.
      bool nothing_yet = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (!nothing_yet) {
        // An answer of 0 (the peer closed) or a real error ends the connection.
        if (n <= 0) return give_up(stream, "tcpgetdata receiving error abort");
        stream->bytes_left = static_cast<int32_t>(n);
        stream->read_position = stream->input;
        stream->byte_count += static_cast<uint32_t>(n);
        progress(stream);
        return 1;
      }
    } else if (w == SockWait::timeout) {
      progress(stream);
      last_progress = now();
    } else if (w == SockWait::error) {
      return give_up(stream, "tcpgetdata winsock error abort");
    }
    if (over_limit(stream, start)) return give_up(stream, "tcpgetdata maxwait error abort");
    if (take_cut()) return give_up(stream, "tcpgetdata wait cut short");
    // The urgent flag is only reported here; it does not stop the wait.
    if (stream->urgent) mm_report("os_send_urgent called in tcpgetdata", MM_INFO);
  }
}

std::optional<std::string> tcp_read_line(TCP_STREAM* stream) {
  std::string line;
  for (;;) {
    // Refills only when the buffer is empty. A failed refill drops whatever part of the line was
    // gathered.
    if (stream->bytes_left <= 0 && !tcpgetdata(stream)) return std::nullopt;
    // A CR that ended the previous buffer pairs with an LF starting this one.
    if (!line.empty() && line.back() == '\r' && stream->read_position[0] == '\n') {
      line.pop_back();
      ++stream->read_position;
      --stream->bytes_left;
      return line;
    }
    const char* begin = stream->read_position;
    const char* end = begin + stream->bytes_left;
    // The search length leaves out the buffer's last byte, so p[1] is always readable. A CR in the
    // last byte is left for the check above on the next buffer.
    for (const char* p = begin; p + 1 < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p - 1)));
      if (!p) break;
      // A lone CR inside the line is kept in the answer, and a lone LF never ends a line.
      if (p[1] == '\n') {
        line.append(begin, p);
        stream->read_position += (p + 2 - begin);
        stream->bytes_left -= static_cast<int32_t>(p + 2 - begin);
        return line;
      }
    }
    // No CR LF is in the buffer, so all of it is taken and the next buffer is read.
    line.append(begin, end);
    stream->bytes_left = 0;
    // A peer that never ends its line must not exhaust memory.
    if (line.size() > TCP_LINE_LIMIT) {
      give_up(stream, "tcp_read_line line too long abort");
      return std::nullopt;
    }
  }
}

int tcp_read_bytes(TCP_STREAM* stream, unsigned long n, char* destination) {
  char* out = destination;
  while (n > 0) {
    if (stream->bytes_left <= 0) {
      if (!tcpgetdata(stream)) return 0;
      // stop is checked only after a refill. The bytes copied so far are kept and NUL-terminated,
      // but the answer is 0.
      if (stream->stop) {
        *out = '\0';
        return 0;
      }
    }
    unsigned long take = std::min<unsigned long>(n, static_cast<unsigned long>(stream->bytes_left));
    std::memcpy(out, stream->read_position, take);
    out += take;
    n -= take;
    stream->read_position += take;
    stream->bytes_left -= static_cast<int32_t>(take);
  }
  *out = '\0';
  // Only a read that got all n bytes clears urgent.
  stream->urgent = 0;
  return 1;
}

int tcpsout(TCP_STREAM* stream, const char* data, unsigned long n) {
  cut_requested = false;
  if (stream->socket < 0) return 0;
  // A send of nothing succeeds without touching the socket.
  if (n == 0) return 1;
  if (stream->tls) return tls_sout(stream, data, n);
  uint64_t last_progress = now();
  while (n > 0) {
    std::size_t piece = std::min<unsigned long>(n, sock_send_piece);
    // The silence limit counts from the start of the current piece. An inner loop runs until that
    // piece has gone out in full.
    const uint64_t start = now();
    while (piece > 0) {
      SockWait w = tcp_hooks().wait_writable(stream->socket, SLICE_MS);
      if (w == SockWait::ready) {
        if (now() - last_progress >= SLICE_MS) {
          progress(stream);
          last_progress = now();
        }
        long sent = tcp_hooks().send(stream->socket, data, piece);
        if (sent < 0) return give_up(stream, "tcpsout send error abort");
        data += sent;
        n -= static_cast<unsigned long>(sent);
        piece -= static_cast<std::size_t>(sent);
        stream->byte_count += static_cast<uint32_t>(sent);
        progress(stream);
        // After a send the loop goes back to the wait at once. The limit and the cut are looked at
        // only after a slice in which the socket was not ready.
        continue;
      }
      if (w == SockWait::timeout) {
        progress(stream);
        last_progress = now();
      } else if (w == SockWait::error) {
        // The errno value is reported on its own line before the usual abort message.
        char text[40];
        std::snprintf(text, sizeof text, "winsock error %d", errno);
        mm_report(text, MM_INFO);
        return give_up(stream, "tcpsout winsock error abort");
      }
      if (over_limit(stream, start)) return give_up(stream, "tcpsout max wait error abort");
      if (take_cut()) return give_up(stream, "tcpsout wait cut short");
    }
  }
  return 1;
}

namespace {

// The logged start of a sent text: its first 20 characters, cut after the
// command word when the command is LOGIN so that no password shows.
std::string logged_start(const char* text) {
  // Example: "A001 login user pass" gives the command word "login", which upper-cases to LOGIN, so
  // only "A001 LOGIN" is logged. A text with no space is logged as its first 20 characters.
  std::string start(text, strnlen(text, 20));
  std::size_t first = start.find(' ');
  if (first == std::string::npos) return start;
  std::size_t word = first + 1;
  std::size_t word_end = start.find(' ', word);
  std::string command =
      start.substr(word, word_end == std::string::npos ? std::string::npos : word_end - word);
  for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (command == "LOGIN") return start.substr(0, word) + "LOGIN";
  return start;
}

}  // namespace

int tcp_send_text(TCP_STREAM* stream, const char* text) {
  // The text is logged before it is sent, so the log shows the command even when the send fails.
  mm_report(logged_start(text).c_str(), MM_INFO);
  return tcpsout(stream, text, std::strlen(text));
}
