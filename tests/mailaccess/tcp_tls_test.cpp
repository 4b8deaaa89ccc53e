// TLS under the transport against a scripted server that speaks TLS with the
// test certificates: the checks, the verdicts in words, the trust of one
// fingerprint, dropped plain bytes, and a cut or a silence in the handshake.
#include "mailaccess/tcp/tcp_tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_hooks.h"
#include "tests/support/certificate_chain.h"
#include "tests/support/fast_silence.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"

namespace {

using mivo_test::ScriptedServer;
using mivo_test::ScriptedServerOptions;
using mivo_test::test_certificates;
using mivo_test::test_fingerprint;

ScriptedServerOptions tls_options() {
  ScriptedServerOptions options;
  options.tls_dir = test_certificates();
  return options;
}

class TcpTlsTest : public mivo_test::LibraryTest {
 protected:
  void SetUp() override { ASSERT_FALSE(test_certificates().empty()) << "openssl could not make the certificates"; }

  TCP_STREAM* open(const ScriptedServer& server) {
    return tcp_open(("127.0.0.1:" + std::to_string(server.port())).c_str(), "imap", 143);
  }
};

TEST_F(TcpTlsTest, CheckedCertificateCarriesLinesBothWays) {
  for (const char* host : {"127.0.0.1", "localhost", "[127.0.0.1]"}) {
    SCOPED_TRACE(host);
    tls_set_ca_file(test_certificates() + "/ca.pem");
    ScriptedServer server({"TLS: good", "S: * OK over TLS", "C: A1 NOOP", "S: A1 OK done"}, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(tcp_start_tls(stream, host), 1) << server.report();
    EXPECT_TRUE(tcp_is_tls(stream));
    const std::string bare = host[0] == '[' ? "127.0.0.1" : host;
    EXPECT_EQ(std::string(tcp_tls_summary(stream)), "TLS 1.3 to " + bare + " (certificate checked)");
    EXPECT_TRUE(callbacks.count("trace") >= 1);
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK over TLS");
    EXPECT_EQ(tcp_send_text(stream, "A1 NOOP\r\n"), 1);
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "A1 OK done");
    // The name goes in SNI; an address never does.
    EXPECT_EQ(server.tls_server_name(), bare == "localhost" ? "localhost" : "");
    tcp_close_stream(stream);
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

// A server that speaks nothing newer than TLS 1.1 is not talked to.
TEST_F(TcpTlsTest, ServerBelowTls12IsRefused) {
  tls_set_ca_file(test_certificates() + "/ca.pem");
  ScriptedServerOptions options = tls_options();
  options.tls_max_version = TLS1_1_VERSION;
  ScriptedServer server({"TLS: good", "EOF"}, options);
  TCP_STREAM* stream = open(server);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(tcp_start_tls(stream, "127.0.0.1"), 0);
  EXPECT_EQ(stream->socket, -1);
  EXPECT_FALSE(tcp_is_tls(stream));
  bool said = false;
  for (const std::string& t : callbacks.reports(MM_ERROR)) said = said || t.find("protocol version") != std::string::npos;
  EXPECT_TRUE(said);
  tcp_close_stream(stream);
  server.finish();
  EXPECT_TRUE(server.received_lines().empty());
}

// Each fault of a certificate is refused in words, with the fingerprint, and
// the client sends nothing at all over the connection.
TEST_F(TcpTlsTest, BadCertificatesAreRefusedInWordsWithNothingSent) {
  struct Case {
    const char* certificate;
    bool with_ca;
    const char* host;
    const char* reason;
  };
  const Case cases[] = {
      {"expired", true, "127.0.0.1", "it has expired"},
      {"other", true, "127.0.0.1", "it is for another host's name"},
      {"other", true, "localhost", "it is for another host's name"},
      {"self", true, "127.0.0.1", "it is self-signed"},
      {"good", false, "127.0.0.1", "it is not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
    tls_reset();
    if (c.with_ca) tls_set_ca_file(test_certificates() + "/ca.pem");
    callbacks.clear();
    ScriptedServer server({std::string("TLS: ") + c.certificate, "EOF"}, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(tcp_start_tls(stream, c.host), 0);
    EXPECT_EQ(stream->socket, -1);
    EXPECT_EQ(tcp_send_text(stream, "A1 LOGIN user secret\r\n"), 0);
    tcp_close_stream(stream);
    EXPECT_TRUE(server.finish()) << server.report();
    EXPECT_TRUE(server.received_lines().empty());
    const TLS_REFUSAL& refusal = tls_last_refusal();
    EXPECT_EQ(refusal.host, c.host);
    EXPECT_EQ(refusal.reason.rfind(c.reason, 0), 0u) << refusal.reason;
    EXPECT_EQ(refusal.fingerprint, test_fingerprint(c.certificate));
    // The user was asked, and the refusal reported with host, reason and fingerprint.
    ASSERT_EQ(callbacks.count("untrusted_certificate"), 1u);
    EXPECT_EQ(callbacks.of("untrusted_certificate")[0].text,
              std::string(c.host) + "|" + refusal.reason + "|" + refusal.fingerprint);
    EXPECT_TRUE(callbacks.reported(tls_refusal_text(refusal), 2));
    EXPECT_NE(tls_refusal_text(refusal).find(c.host), std::string::npos);
  }
}

// The fingerprint the user trusts stands for one certificate on one host only.
TEST_F(TcpTlsTest, TrustedFingerprintServesOnlyItsHost) {
  struct Case {
    const char* trusted_for;
    const char* fingerprint_of;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1", "self", true},
      {"localhost", "self", false},   // another host's trust
      {"127.0.0.1", "other", false},  // another certificate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trusted_for) + " " + c.fingerprint_of);
    tls_reset();
    tls_trust_fingerprint(c.trusted_for, test_fingerprint(c.fingerprint_of));
    std::vector<std::string> script = {"TLS: self"};
    if (c.accepted)
      script.insert(script.end(), {"S: * OK trusted", "CLOSE"});
    else
      script.push_back("EOF");
    ScriptedServer server(script, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(tcp_start_tls(stream, "127.0.0.1"), c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(std::string(tcp_tls_summary(stream)), "TLS 1.3 to 127.0.0.1 (certificate trusted by its fingerprint)");
      EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK trusted");
    }
    tcp_close_stream(stream);
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

// The user's yes in the box trusts that certificate for that host from then on.
TEST_F(TcpTlsTest, TrustGivenInTheBoxIsKeptForTheHost) {
  callbacks.certificate_answers = {true};
  for (int round = 0; round < 2; ++round) {
    ScriptedServer server({"TLS: self", "S: * OK hi", "CLOSE"}, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(tcp_start_tls(stream, "127.0.0.1"), 1);
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK hi");
    tcp_close_stream(stream);
    EXPECT_TRUE(server.finish()) << server.report();
  }
  EXPECT_EQ(callbacks.count("untrusted_certificate"), 1u);
  EXPECT_EQ(tls_trusted_fingerprint("127.0.0.1"), test_fingerprint("self"));
  EXPECT_EQ(tls_trusted_fingerprint("localhost"), "");
}

// Bytes that came in plain ahead of the handshake are never read as the server's.
TEST_F(TcpTlsTest, PlainBytesBeforeTheHandshakeAreDropped) {
  tls_set_ca_file(test_certificates() + "/ca.pem");
  ScriptedServer server({"RAW: A1 OK begin TLS\\r\\n* OK injected in plain\\r\\n", "TLS: good", "S: * OK after TLS",
                         "CLOSE"},
                        tls_options());
  TCP_STREAM* stream = open(server);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(tcp_read_line(stream).value_or("-"), "A1 OK begin TLS");
  ASSERT_EQ(tcp_start_tls(stream, "127.0.0.1"), 1) << server.report();
  EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK after TLS");
  tcp_close_stream(stream);
  EXPECT_TRUE(server.finish()) << server.report();
}

// A peer that closes, or goes silent, inside the handshake is a lost
// connection, as on a plain socket; garbage instead of a record fails it.
TEST_F(TcpTlsTest, CutSilenceAndGarbageInTheHandshakeLoseTheConnection) {
  mivo_test::FastSilence fast;
  const std::vector<std::vector<std::string>> scripts = {
      {"CLOSE"},
      {"PAUSE: 1500", "CLOSE"},
      {"RAW: \\x16\\x03\\x03\\x00\\x05hello garbage that is not a record\\r\\n", "CLOSE"},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script[0]);
    callbacks.clear();
    ScriptedServer server(script, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(tcp_start_tls(stream, "127.0.0.1"), 0);
    EXPECT_EQ(stream->socket, -1);
    EXPECT_FALSE(tcp_is_tls(stream));
    bool lost = false;
    for (const auto& e : callbacks.of("netwait")) lost = lost || e.extra == NETWAIT_LOST;
    EXPECT_TRUE(lost);
    EXPECT_EQ(callbacks.count("untrusted_certificate"), 0u);
    tcp_close_stream(stream);
    server.finish();
  }
}

// Over TLS a silent or vanished server ends the read as on a plain socket.
TEST_F(TcpTlsTest, SilenceAndCutAfterTheHandshakeLoseTheConnection) {
  mivo_test::FastSilence fast;
  tls_set_ca_file(test_certificates() + "/ca.pem");
  for (const char* end : {"PAUSE: 1500", "CLOSE"}) {
    SCOPED_TRACE(end);
    callbacks.clear();
    ScriptedServer server({"TLS: good", "RAW: * OK half a li", end}, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(tcp_start_tls(stream, "127.0.0.1"), 1);
    EXPECT_FALSE(tcp_read_line(stream).has_value());
    EXPECT_EQ(stream->socket, -1);
    bool lost = false;
    for (const auto& e : callbacks.of("netwait")) lost = lost || e.extra == NETWAIT_LOST;
    EXPECT_TRUE(lost);
    tcp_close_stream(stream);
    server.finish();
  }
}

// The socket under the transport as a slow link shows it: a few bytes per
// read, and each piece only after a wait found the socket readable. A read
// that comes back for more without waiting finds nothing; a client that keeps
// doing so spins, and after a few such reads the link reports an error.
struct RecordInPieces {
  static constexpr std::size_t piece = 7;
  static inline bool waited = false;
  static inline int reads_without_wait = 0;
  static inline int spins = 0;
  TCP_HOOKS hooks = tcp_default_hooks();
  const TCP_HOOKS* previous;
  RecordInPieces() {
    waited = false;
    reads_without_wait = spins = 0;
    hooks.wait_readable = [](int fd, int ms) {
      SockWait w = tcp_default_hooks().wait_readable(fd, ms);
      if (w == SockWait::ready) waited = true;
      reads_without_wait = 0;
      return w;
    };
    hooks.recv = [](int fd, char* buffer, std::size_t n) -> long {
      if (!waited) {
        if (++reads_without_wait > 3) {
          ++spins;
          errno = ECONNRESET;
          return -1;
        }
        errno = EAGAIN;
        return -1;
      }
      waited = false;
      return tcp_default_hooks().recv(fd, buffer, std::min(n, piece));
    };
    previous = tcp_install_hooks(&hooks);
  }
  ~RecordInPieces() { tcp_install_hooks(previous); }
};

// Records that come a few bytes at a time, the handshake's and a long line's
// of several records, are put together whole; a wait comes between pieces.
TEST_F(TcpTlsTest, RecordInPiecesIsReadRight) {
  tls_set_ca_file(test_certificates() + "/ca.pem");
  std::string line = "* OK ";
  while (line.size() < 40000) line += "record in pieces " + std::to_string(line.size()) + " ";
  ScriptedServer server({"TLS: good", "S: " + line, "S: * OK second", "C: A1 NOOP", "S: A1 OK done", "CLOSE"},
                        tls_options());
  TCP_STREAM* stream = open(server);
  ASSERT_NE(stream, nullptr);
  {
    RecordInPieces record_in_pieces;
    ASSERT_EQ(tcp_start_tls(stream, "127.0.0.1"), 1) << server.report();
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), line);
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK second");
    EXPECT_EQ(tcp_send_text(stream, "A1 NOOP\r\n"), 1);
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "A1 OK done");
    EXPECT_EQ(RecordInPieces::spins, 0);
  }
  tcp_close_stream(stream);
  EXPECT_TRUE(server.finish()) << server.report();
}

// The link under the transport stops inside a TLS record, once the given
// number of bytes came after the handshake: it goes silent, or it is cut.
// The clock moves a whole slice for each silent wait.
struct StopInsideARecord {
  static inline uint64_t clock = 0;
  static inline long delivered = 0;
  static inline long stop_at = -1;  // -1: not yet
  static inline bool cut = false;
  TCP_HOOKS hooks = tcp_default_hooks();
  const TCP_HOOKS* previous;
  explicit StopInsideARecord(bool cut_it) {
    clock = 1000000;
    delivered = 0;
    stop_at = -1;
    cut = cut_it;
    hooks.now_ms = [] { return clock; };
    hooks.wait_readable = [](int fd, int ms) {
      if (stopped()) {
        if (cut) return SockWait::ready;
        clock += static_cast<uint64_t>(ms);
        return SockWait::timeout;
      }
      SockWait w = tcp_default_hooks().wait_readable(fd, 1);
      if (w == SockWait::timeout) clock += static_cast<uint64_t>(ms);
      return w;
    };
    hooks.recv = [](int fd, char* buffer, std::size_t n) -> long {
      if (stopped()) {
        if (cut) return 0;
        errno = EAGAIN;
        return -1;
      }
      if (stop_at >= 0) n = std::min(n, static_cast<std::size_t>(stop_at - delivered));
      long got = tcp_default_hooks().recv(fd, buffer, n);
      if (got > 0 && stop_at >= 0) delivered += got;
      return got;
    };
    previous = tcp_install_hooks(&hooks);
  }
  ~StopInsideARecord() { tcp_install_hooks(previous); }
  static bool stopped() { return stop_at >= 0 && delivered >= stop_at; }
};

// A silence or a cut inside a record ends the read as on a plain socket: the
// connection is given up and reported lost, a silence after the usual 70 s.
TEST_F(TcpTlsTest, StallAndCutInsideARecordLoseTheConnection) {
  tls_set_ca_file(test_certificates() + "/ca.pem");
  const std::string line = "* OK " + std::string(20000, 'x');
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "stall");
    callbacks.clear();
    ScriptedServer server({"TLS: good", "S: " + line, "EOF"}, tls_options());
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    StopInsideARecord link(cut);
    ASSERT_EQ(tcp_start_tls(stream, "127.0.0.1"), 1) << server.report();
    const uint64_t start = StopInsideARecord::clock;
    StopInsideARecord::stop_at = 100;  // the first record's header and a little of its body
    EXPECT_FALSE(tcp_read_line(stream).has_value());
    EXPECT_EQ(stream->socket, -1);
    bool lost = false;
    for (const auto& e : callbacks.of("netwait")) lost = lost || e.extra == NETWAIT_LOST;
    EXPECT_TRUE(lost);
    const uint64_t waited = StopInsideARecord::clock - start;
    if (cut)
      EXPECT_LT(waited, 1000u);
    else
      EXPECT_GE(waited, 70000u);
    tcp_close_stream(stream);
    server.finish();
  }
}

// What the TLS layer itself does on a running connection is taken as the
// peer's plain socket would be: new keys or a new handshake in the middle of
// the talk go unnoticed, and a close_notify is the end of the connection.
TEST_F(TcpTlsTest, KeyUpdateRenegotiationAndCloseNotifyAreTakenInStride) {
  tls_set_ca_file(test_certificates() + "/ca.pem");
  struct Case {
    const char* step;
    int max_version;
    const char* version;
  };
  for (const Case& c : {Case{"KEYUPDATE", 0, "TLS 1.3"}, Case{"RENEGOTIATE", TLS1_2_VERSION, "TLS 1.2"}}) {
    SCOPED_TRACE(c.step);
    ScriptedServerOptions options = tls_options();
    options.tls_max_version = c.max_version;
    ScriptedServer server({"TLS: good", "S: * OK before", c.step, "S: * OK after", "C: A1 NOOP", "S: A1 OK done",
                           "CLOSE_NOTIFY"},
                          options);
    TCP_STREAM* stream = open(server);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(tcp_start_tls(stream, "127.0.0.1"), 1) << server.report();
    EXPECT_EQ(std::string(tcp_tls_summary(stream)), std::string(c.version) + " to 127.0.0.1 (certificate checked)");
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK before");
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "* OK after");
    EXPECT_EQ(tcp_send_text(stream, "A1 NOOP\r\n"), 1);
    EXPECT_EQ(tcp_read_line(stream).value_or("-"), "A1 OK done");
    callbacks.clear();
    EXPECT_FALSE(tcp_read_line(stream).has_value());
    EXPECT_EQ(stream->socket, -1);
    bool lost = false;
    for (const auto& e : callbacks.of("netwait")) lost = lost || e.extra == NETWAIT_LOST;
    EXPECT_TRUE(lost);
    tcp_close_stream(stream);
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

// A chain far longer than any authority's is refused, not followed: a hundred
// certificates, made here, under a root the client trusts.
TEST_F(TcpTlsTest, OverlongChainIsRefused) {
  mivo_test::TempDir dir("mivo-chain");
  ASSERT_TRUE(mivo_test::write_certificate_chain(dir.path(), 100));
  tls_set_ca_file(dir.file("chain-ca.pem"));
  ScriptedServerOptions options;
  options.tls_dir = dir.path();
  ScriptedServer server({"TLS: chain", "EOF"}, options);
  TCP_STREAM* stream = open(server);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(tcp_start_tls(stream, "127.0.0.1"), 0);
  tcp_close_stream(stream);
  EXPECT_TRUE(server.finish()) << server.report();
  EXPECT_TRUE(server.received_lines().empty());
  EXPECT_EQ(tls_last_refusal().reason, "its chain of certificates is too long");
}

TEST_F(TcpTlsTest, OverlongHostIsRefusedBeforeTheHandshake) {
  ScriptedServer server({"EOF"}, tls_options());
  TCP_STREAM* stream = open(server);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(tcp_start_tls(stream, std::string(300, 'a').c_str()), 0);
  tcp_close_stream(stream);
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
