/*
 * Tests the TCP transport: opening from host text, the wait loop with its silence countdown and
 * give-up, line and byte reads, chunked sends and the per-stream setters. Real connections use
 * Listener on loopback. Scripted ones pair FakeNet, which installs TCP_HOOKS with a fake
 * millisecond clock, queued receives and recorded sends, with FakeStream, whose TCP_STREAM wraps
 * one end of a socketpair. FakeNet puts the previous hooks back when it is destroyed, so its
 * lifetime bounds the scripting. RecordingCallbacks captures reports and netwait events, and
 * netwaits() filters the netwait events by kind.
 */
#include "mailaccess/tcp/tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "mailaccess/tcp/tcp_hooks.h"
#include "mailaccess/tcp/tcp_sockets.h"
#include "tests/support/fast_silence.h"
#include "tests/support/never_accepting_listener.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::CallbackEvent;
using mivo_test::RecordingCallbacks;

// A listening socket on 127.0.0.1 with a kernel-chosen port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialised, so sin_port is 0, which asks bind for any free port; the real port is
    // read back with getsockname.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(fd, 4);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
  }
  ~Listener() { ::close(fd); }
  int accept() { return ::accept(fd, nullptr, nullptr); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};


// The listener closes when it goes out of scope, leaving a port with nothing listening, so a
// connect to it is refused.
uint16_t unused_port() {
  Listener l;
  return l.port;
}

// A scripted socket under the transport: a clock that moves 100 ms per
// empty wait, receives taken from a queue, and every send recorded.
struct FakeNet {
  // Static so the capture-less lambdas, which become plain function pointers in TCP_HOOKS, can
  // reach the live instance; a second FakeNet would take it over.
  static inline FakeNet* current = nullptr;
  // Tests measure against this base, e.g. 1000000 + 600000 for ten minutes of silence.
  uint64_t clock = 1000000;
  std::deque<std::string> incoming;  // each entry is one receive; "" means the peer closed
  bool data_ready = true;            // false: every wait times out
  std::vector<std::size_t> sends;
  std::string sent;
  TCP_HOOKS hooks{};
  const TCP_HOOKS* previous = nullptr;

  FakeNet() {
    current = this;
    hooks.now_ms = [] { return current->clock; };
    hooks.wait_readable = [](int, int ms) {
      // The wait is ready only while data is queued and data_ready holds; otherwise the fake clock
      // advances by the requested ms, so a 100 ms slice costs no real time.
      if (current->data_ready && !current->incoming.empty()) return SockWait::ready;
      current->clock += static_cast<uint64_t>(ms);
      return SockWait::timeout;
    };
    hooks.wait_writable = [](int, int) { return SockWait::ready; };
    // Each recv takes one whole queue entry, which must fit the caller's buffer. An empty entry
    // returns 0, which the transport takes as the peer closing.
    hooks.recv = [](int, char* buffer, std::size_t n) -> long {
      std::string chunk = current->incoming.front();
      current->incoming.pop_front();
      EXPECT_LE(chunk.size(), n);
      chunk.copy(buffer, n);
      return static_cast<long>(chunk.size());
    };
    hooks.send = [](int, const char* data, std::size_t n) -> long {
      // Each call's size is kept apart so the chunking can be checked, and the whole length is
      // reported as sent.
      current->sends.push_back(n);
      current->sent.append(data, n);
      return static_cast<long>(n);
    };
    // The previous hooks are kept so the destructor can reinstall them.
    previous = tcp_install_hooks(&hooks);
  }
  ~FakeNet() {
    tcp_install_hooks(previous);
    current = nullptr;
  }
};

// A connection record over one end of a socket pair, for the scripted socket.
struct FakeStream {
  TCP_STREAM* stream = new TCP_STREAM;
  int other = -1;
  FakeStream() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    stream->socket = fds[0];
    // The socket did not come from tcp_open, so it is counted here to keep tcp_open_socket_count
    // balanced when tcp_close_stream closes it.
    tcp_count_socket_opened();
    other = fds[1];
  }
  ~FakeStream() {
    tcp_close_stream(stream);
    ::close(other);
  }
};

// The netwait kind is kept in each event's extra field; the events are returned in recording
// order.
std::vector<CallbackEvent> netwaits(const RecordingCallbacks& cb, int kind) {
  std::vector<CallbackEvent> out;
  for (const auto& e : cb.of("netwait"))
    if (e.extra == kind) out.push_back(e);
  return out;
}

TEST(TcpOpen, RefusesBadHostTextsWithTheirReports) {
  // A port with nothing listening, for the refused-connect case.
  std::string closed = "127.0.0.1:" + std::to_string(unused_port());
  struct Case {
    std::string host;
    std::string report;
  } cases[] = {
      {"127.0.0.1:143x", "Junk after port number: x"},
      {"[127.0.0.1", "Bad format domain-literal: [127.0.0.1"},
      {"[127.0.0]", "Bad format domain-literal: [127.0.0]"},
      {"a..b", "Host not found (#-2): a..b"},
      // Longer than any name in the DNS: refused before the resolver is asked.
      {std::string(300, 'a') + ":143", "Host name too long: " + std::string(80, 'a') + "..."},
      {std::string(300, 'a') + "." + std::string(5000, 'b'), "Host name too long: " + std::string(80, 'a') + "..."},
      {"127.0.0.1:0", "Bad port argument to tcp_open"},
      {"127.0.0.1:70000", "Bad port argument to tcp_open"},
      {"127.0.0.1:99999999999999999999", "Bad port argument to tcp_open"},
      {closed, "Can't connect to 127.0.0.1," + closed.substr(10) + ": Refused (111)"},
  };
  for (const auto& c : cases) {
    // Each case gets its own recorder, so only that case's single MM_ERROR report is compared.
    RecordingCallbacks cb;
    EXPECT_EQ(tcp_open(c.host.c_str(), "imap", 143), nullptr) << c.host;
    EXPECT_EQ(cb.reports(MM_ERROR), std::vector<std::string>{c.report}) << c.host;
  }
  // No failed open leaves a socket counted as open.
  EXPECT_EQ(tcp_open_socket_count(), 0);
}

TEST(TcpOpen, ConnectsByNameOrBracketedLiteral) {
  RecordingCallbacks cb;
  Listener l;
  std::string literal = "[127.0.0.1]:" + std::to_string(l.port);
  TCP_STREAM* s = tcp_open(literal.c_str(), "imap", 143);
  ASSERT_NE(s, nullptr);
  // The bracketed literal is kept as given, brackets included.
  EXPECT_STREQ(tcp_remote_host(s), "[127.0.0.1]");
  EXPECT_EQ(tcp_remote_port(s), l.port);
  EXPECT_NE(std::string(tcp_local_host(s)), "");
  EXPECT_EQ(tcp_open_socket_count(), 1);
  tcp_close_stream(s);
  EXPECT_EQ(tcp_open_socket_count(), 0);

  // Without a port in the text, the default port is used.
  TCP_STREAM* by_name = tcp_open("LOCALHOST", "imap", l.port);
  ASSERT_NE(by_name, nullptr);
  // The name given as "LOCALHOST" is reported in lower case.
  EXPECT_STREQ(tcp_remote_host(by_name), "localhost");
  tcp_close_stream(by_name);
  EXPECT_TRUE(cb.reports().empty());
}

// A connect nobody takes: after its first second the wait reports the seconds
// left, falling to 0 at the limit; a cut (closing the waiting window) ends it.
TEST(TcpOpen, APendingConnectCountsTheSecondsDownAndEndsAtItsLimitOrWhenCut) {
  struct CutAt : RecordingCallbacks {
    // The default -1 never matches a shown value, so the first case runs on to the limit.
    long cut_at = -1;  // seconds left at which the user ends the wait
    void netwait(MAIL_STREAM* stream, long value, int kind) override {
      RecordingCallbacks::netwait(stream, value, kind);
      if (kind == NETWAIT_SILENCE && value == cut_at) tcp_cut_wait();
    }
  };
  struct Case {
    long cut_at;
    long last_shown;
    const char* reason;
  } cases[] = {{-1, 0, "Timed out (110)"}, {15, 15, "Cut short (125)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    mivo_test::NeverAcceptingListener l;
    CutAt cb;
    cb.cut_at = c.cut_at;
    mivo_test::FastSilence fast;
    TCP_STREAM* s = tcp_open(l.address().c_str(), "imap", 143);
    // If the kernel completes the connect anyway, the waiting path cannot be reached, so the case
    // is skipped.
    if (s) {
      tcp_close_stream(s);
      GTEST_SKIP() << "this kernel queued the connection anyway";
    }
    EXPECT_EQ(cb.reports(MM_ERROR),
              std::vector<std::string>{"Can't connect to 127.0.0.1," + std::to_string(l.port) + ": " + c.reason});
    std::vector<long> shown;
    for (const CallbackEvent& e : netwaits(cb, NETWAIT_SILENCE)) {
      EXPECT_EQ(e.stream, nullptr);  // no stream owns the connection yet
      // Runs of equal values collapse into one, since several events may show the same second.
      if (shown.empty() || shown.back() != e.value) shown.push_back(e.value);
    }
    // Every second from 19 down, none skipped, none going back up.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 19);
    EXPECT_EQ(shown.back(), c.last_shown);
    // Each later value is exactly one below the one before.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] - 1);
    // The first second shows progress only.
    EXPECT_NEAR(static_cast<double>(netwaits(cb, NETWAIT_PROGRESS).size()), 10.0, 1.0);
    EXPECT_EQ(tcp_open_socket_count(), 0);
  }
}

TEST(TcpWait, SilentServerWarnsFromTwentySecondsAndGivesUpAtSeventy) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  // With nothing queued each wait costs 100 ms of fake clock, so the read runs the full 70 s and
  // returns 0.
  EXPECT_EQ(tcpgetdata(fs.stream), 0);

  auto silence = netwaits(cb, NETWAIT_SILENCE);
  ASSERT_FALSE(silence.empty());
  // The countdown shown during the silence starts at 49 and falls, never rising, to 0.
  EXPECT_EQ(silence.front().value, 49);
  EXPECT_EQ(silence.back().value, 0);
  for (std::size_t i = 1; i < silence.size(); ++i) EXPECT_LE(silence[i].value, silence[i - 1].value);
  // One progress call per 100 ms slice over the 70 s.
  EXPECT_NEAR(static_cast<double>(netwaits(cb, NETWAIT_PROGRESS).size()), 700.0, 2.0);
  EXPECT_TRUE(cb.reported("tcpgetdata maxwait error abort", MM_INFO));
  ASSERT_EQ(netwaits(cb, NETWAIT_LOST).size(), 1u);
  // The single NETWAIT_LOST is the very last event, after the MM_INFO report.
  EXPECT_EQ(cb.events.back().name, "netwait");
  EXPECT_EQ(cb.events.back().extra, NETWAIT_LOST);
  // Giving up closes the socket and leaves -1 in the record.
  EXPECT_EQ(fs.stream->socket, -1);

  // Every later read or write answers 0 at once.
  cb.clear();
  EXPECT_EQ(tcpgetdata(fs.stream), 0);
  EXPECT_FALSE(tcp_read_line(fs.stream).has_value());
  EXPECT_EQ(tcpsout(fs.stream, "x", 1), 0);
  EXPECT_TRUE(cb.events.empty());
}

TEST(TcpWait, QuietAbortGivesUpWithoutReportingALostConnection) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  // With quiet abort the read still gives up and logs the MM_INFO line, but no NETWAIT_LOST is
  // raised.
  tcp_set_quiet_abort(fs.stream, 1);
  EXPECT_EQ(tcpgetdata(fs.stream), 0);
  EXPECT_TRUE(cb.reported("tcpgetdata maxwait error abort", MM_INFO));
  EXPECT_TRUE(netwaits(cb, NETWAIT_LOST).empty());
}

TEST(TcpWait, WithoutMaxWaitASilentServerIsWaitedFor) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  tcp_set_max_wait(fs.stream, 0);
  // The limit is set to 0 both on this stream and through a null stream.
  tcp_set_max_wait(nullptr, 0);
  net.incoming.push_back("late\r\n");
  // data_ready false alone would make every wait time out; the Later wait turns ready once the
  // fake clock passes 600000 ms after FakeNet's start of 1000000.
  net.data_ready = false;
  // Let ten minutes of silence pass, then the data arrives.
  struct Later {
    static SockWait wait(int, int ms) {
      FakeNet* n = FakeNet::current;
      n->clock += static_cast<uint64_t>(ms);
      return n->clock > 1000000 + 600000 ? SockWait::ready : SockWait::timeout;
    }
  };
  net.hooks.wait_readable = Later::wait;
  auto line = tcp_read_line(fs.stream);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "late");
  // Ten minutes pass with no silence or lost event: with a max wait of 0 there is neither warning
  // nor give-up.
  EXPECT_TRUE(netwaits(cb, NETWAIT_SILENCE).empty());
  EXPECT_TRUE(netwaits(cb, NETWAIT_LOST).empty());
}

// The user may end a wait from the wait's own callback: the connection is
// given up at once, reading or sending, and the next wait is not affected.
TEST(TcpWait, AWaitCutShortFromTheCallbackGivesTheConnectionUp) {
  struct CutAfterThreeSeconds : RecordingCallbacks {
    int slices = 0;
    void netwait(MAIL_STREAM* stream, long value, int kind) override {
      RecordingCallbacks::netwait(stream, value, kind);
      // 30 progress slices of 100 ms are three seconds into the wait.
      if (kind == NETWAIT_PROGRESS && ++slices == 30) tcp_cut_wait();
    }
  };
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "sending" : "reading");
    CutAfterThreeSeconds cb;
    FakeNet net;
    FakeStream fs;
    // When sending, the write wait always times out, so the send can only end by the cut or the
    // limit.
    if (sending) net.hooks.wait_writable = [](int, int ms) {
      FakeNet::current->clock += static_cast<uint64_t>(ms);
      return SockWait::timeout;
    };
    const uint64_t start = net.clock;
    EXPECT_EQ(sending ? tcpsout(fs.stream, "x", 1) : tcpgetdata(fs.stream), 0);
    // Less than 10 s of fake time passed, far short of the 70 s limit, so the cut ended it.
    EXPECT_LT(net.clock - start, 10000u);
    EXPECT_TRUE(cb.reported(sending ? "tcpsout wait cut short" : "tcpgetdata wait cut short", MM_INFO));
    EXPECT_EQ(netwaits(cb, NETWAIT_LOST).size(), 1u);
    EXPECT_EQ(fs.stream->socket, -1);
  }
  // A request left over from an earlier wait does not end the next one.
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  tcp_cut_wait();
  net.incoming.push_back("late\r\n");
  EXPECT_EQ(tcp_read_line(fs.stream).value_or(""), "late");
}

TEST(TcpRead, JoinsLinesAcrossBuffersAndKeepsTheRest) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  // Lines split between CR and LF and in mid-text are joined. "xyz" after the last line stays
  // buffered, and "ab" comes with the next receive.
  net.incoming = {"* OK one\r", "\n* two", " parts\r\nA1 OK", " done\r\nxyz", "ab"};
  EXPECT_EQ(tcp_read_line(fs.stream).value(), "* OK one");
  EXPECT_EQ(tcp_read_line(fs.stream).value(), "* two parts");
  EXPECT_EQ(tcp_read_line(fs.stream).value(), "A1 OK done");
  char bytes[6];
  ASSERT_EQ(tcp_read_bytes(fs.stream, 5, bytes), 1);
  EXPECT_STREQ(bytes, "xyzab");
  // Every received byte is counted: 9 + 6 + 13 + 10 + 2 = 40 over the five receives.
  EXPECT_EQ(fs.stream->byte_count, 40u);
  // A lone CR stays in the line.
  net.incoming = {"a\rb\r\n"};
  // Only CR LF ends a line; a CR followed by anything else is part of the text.
  EXPECT_EQ(tcp_read_line(fs.stream).value(), "a\rb");
}

TEST(TcpRead, ByteReadClearsTheUrgentCounterAndStopsWhenStopped) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  os_send_urgent(fs.stream);
  net.incoming = {"abc"};
  char buf[4];
  ASSERT_EQ(tcp_read_bytes(fs.stream, 3, buf), 1);
  // A byte read that completes sets the urgent counter raised by os_send_urgent back to 0.
  EXPECT_EQ(fs.stream->urgent, 0u);

  // With stop set the read answers 0 even though data is queued.
  fs.stream->stop = 1;
  net.incoming = {"def"};
  EXPECT_EQ(tcp_read_bytes(fs.stream, 3, buf), 0);
}

TEST(TcpRead, AnEndlessLineGivesTheConnectionUp) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  std::string block(TCP_BUFFER_SIZE, 'x');
  // floor(TCP_LINE_LIMIT / TCP_BUFFER_SIZE) + 2 blocks with no line end, more bytes than the limit
  // allows.
  for (std::size_t i = 0; i <= TCP_LINE_LIMIT / TCP_BUFFER_SIZE + 1; ++i) net.incoming.push_back(block);
  EXPECT_FALSE(tcp_read_line(fs.stream).has_value());
  EXPECT_EQ(fs.stream->socket, -1);
  EXPECT_EQ(netwaits(cb, NETWAIT_LOST).size(), 1u);
}

TEST(TcpWrite, SendsInPiecesOfAtMost1024Bytes) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  std::string data(2500, 'd');
  ASSERT_EQ(tcpsout(fs.stream, data.data(), data.size()), 1);
  // 2500 bytes go out as 1024 + 1024 + 452.
  EXPECT_EQ(net.sends, (std::vector<std::size_t>{1024, 1024, 452}));
  EXPECT_EQ(net.sent, data);
  EXPECT_EQ(fs.stream->byte_count, 2500u);
  // A zero-length send reports success.
  EXPECT_EQ(tcpsout(fs.stream, "", 0), 1);
}

TEST(TcpWrite, SendTextLogsItsStartButNeverALoginPassword) {
  RecordingCallbacks cb;
  FakeNet net;
  FakeStream fs;
  ASSERT_EQ(tcp_send_text(fs.stream, "MAIL FROM:<someone@example.org>\r\n"), 1);
  ASSERT_EQ(tcp_send_text(fs.stream, "A00001 LOGIN user secret\r\n"), 1);
  ASSERT_EQ(tcp_send_text(fs.stream, "A00002 login u s\r\n"), 1);
  // The log shows at most the first 20 characters of a line ("MAIL FROM:<someone@e" is 20). A
  // LOGIN command in either case shows only its tag and LOGIN in capitals.
  EXPECT_EQ(cb.reports(MM_INFO),
            (std::vector<std::string>{"MAIL FROM:<someone@e", "A00001 LOGIN", "A00002 LOGIN"}));
  // The password is left out of the log only; it still goes over the wire.
  EXPECT_EQ(net.sent.find("secret") != std::string::npos, true);
}

TEST(TcpReal, PeerClosingMidReadIsALostConnectionAndSendsDoNotRaiseSigpipe) {
  RecordingCallbacks cb;
  Listener l;
  TCP_STREAM* s = tcp_open(l.address().c_str(), "imap", 143);
  ASSERT_NE(s, nullptr);
  int peer = l.accept();
  std::string big(20000, 'y');
  // A 20000-byte line, then a partial line with no CR LF after it.
  big += "\r\n* OK partial";
  ASSERT_EQ(::send(peer, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  auto line = tcp_read_line(s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), 20000u);
  ::close(peer);
  // The peer closing while the partial line waits is a lost connection; the socket count is 0 even
  // before tcp_close_stream.
  EXPECT_FALSE(tcp_read_line(s).has_value());
  EXPECT_TRUE(cb.reported("tcpgetdata receiving error abort", MM_INFO));
  EXPECT_EQ(netwaits(cb, NETWAIT_LOST).size(), 1u);
  EXPECT_EQ(tcp_open_socket_count(), 0);
  // After the loss a send answers 0 at once.
  EXPECT_EQ(tcpsout(s, "x", 1), 0);
  tcp_close_stream(s);

  // A send into a connection the peer has closed fails instead of killing us.
  TCP_STREAM* s2 = tcp_open(l.address().c_str(), "imap", 143);
  ASSERT_NE(s2, nullptr);
  ::close(l.accept());
  std::string block(4096, 'z');
  int ok = 1;
  // Sends into a connection the peer has closed can succeed for a while, until the peer's reset
  // comes back, so up to 100 blocks are tried, stopping at the first 0.
  for (int i = 0; i < 100 && ok; ++i) ok = tcpsout(s2, block.data(), block.size());
  EXPECT_EQ(ok, 0);
  tcp_close_stream(s2);
}

TEST(TcpRecord, SettersAndFlags) {
  FakeStream fs;
  TCP_STREAM* s = fs.stream;
  EXPECT_EQ(tcp_outgoing_log(s), nullptr);
  tcp_set_outgoing_log(s, "/tmp/sent.log");
  EXPECT_STREQ(tcp_outgoing_log(s), "/tmp/sent.log");
  EXPECT_EQ(tcp_test_and_set_from_line(s), 0);
  // The flag reads 0 the first time and 1 after that; setting a new outgoing log clears it again.
  EXPECT_EQ(tcp_test_and_set_from_line(s), 1);
  tcp_set_outgoing_log(s, "/tmp/other.log");
  EXPECT_EQ(tcp_test_and_set_from_line(s), 0);
  s->byte_count = 7;
  tcp_reset_byte_count(s);
  EXPECT_EQ(s->byte_count, 0u);
  EXPECT_EQ(tcp_read_abort_flag(s), 0u);
  EXPECT_STRNE(tcp_my_host_name(), "");
  // EXPECT_EQ on const char* compares pointers, so both calls return the same stored name.
  EXPECT_EQ(tcp_my_host_name(), tcp_my_host_name());
}

}  // namespace
