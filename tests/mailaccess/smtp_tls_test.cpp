// The SMTP client's greeting with TLS against a scripted server that speaks
// TLS with the test certificates: EHLO, STARTTLS and EHLO again, HELO where
// EHLO is refused, the setting that requires TLS, a refused certificate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/support/library_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"

namespace {

using mivo_test::ScriptedServer;

// Each test builds its own scripted server on the test certificate directory; SetUp points the
// client's CA file at that directory's ca.pem before any test body runs.
class SmtpTlsTest : public mivo_test::LibraryTest {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp skips the test body, so no TLS case runs without certificates.
    ASSERT_FALSE(mivo_test::test_certificates().empty());
    tls_set_ca_file(mivo_test::test_certificates() + "/ca.pem");
  }
  mivo_test::ScriptedServerOptions options() const {
    mivo_test::ScriptedServerOptions o;
    o.tls_dir = mivo_test::test_certificates();
    return o;
  }
  // The host list is a null-terminated array of "address:port" strings; "client.example.org" is
  // the name every script expects after EHLO or HELO.
  SMTP_STREAM* connect(const ScriptedServer& server) {
    host_ = "127.0.0.1:" + std::to_string(server.port());
    const char* hosts[] = {host_.c_str(), nullptr};
    return smtp_connect(hosts, SMTP_OPTION_STARTTLS, "client.example.org");
  }
  std::string host_;
};

// What came in plain behind STARTTLS's 220 is dropped; the extensions are
// those of the EHLO over TLS, and the message stays 7-bit.
TEST_F(SmtpTlsTest, StartTlsWhenOfferedThenEhloAgain) {
  // The RAW line sends the 220 and an extra 250 line together, before the handshake; the reply
  // checked below is the last line of the second EHLO, so the extra line never became the reply.
  ScriptedServer server({"S: 220 ready", "C: EHLO client.example.org", "S: 250-mx.example", "S: 250-8BITMIME",
                         "S: 250 STARTTLS", "C: STARTTLS", "RAW: 220 go ahead\\r\\n250 injected in plain\\r\\n",
                         "TLS: good", "C: EHLO client.example.org", "S: 250-mx.example", "S: 250-8BITMIME",
                         "S: 250 SIZE 1000", "C: QUIT", "S: 221 bye", "CLOSE"},
                        options());
  SMTP_STREAM* stream = connect(server);
  ASSERT_NE(stream, nullptr) << server.report();
  EXPECT_TRUE(tcp_is_tls(stream->connection));
  EXPECT_EQ(stream->reply, "250 SIZE 1000");
  // Taken from "250 SIZE 1000" in the second EHLO, which the first EHLO did not offer.
  EXPECT_EQ(stream->size_limit, 1000u);
  // The second EHLO lists no STARTTLS, so the bit reflects only the list read over TLS.
  EXPECT_FALSE(stream->extensions & SMTP_EXT_STARTTLS);
  EXPECT_FALSE(stream->flags & SMTP_8BITMIME);
  smtp_quit(stream);
  // GoogleTest evaluates the streamed report only when the assertion fails.
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST_F(SmtpTlsTest, HeloWhenEhloIsRefusedAndPlainWhereNoTlsIsOffered) {
  ScriptedServer refused({"S: 220 ready", "C: EHLO client.example.org", "S: 502 no such command",
                          "C: HELO client.example.org", "S: 250 hello", "C: QUIT", "S: 221 bye", "CLOSE"},
                         options());
  SMTP_STREAM* stream = connect(refused);
  ASSERT_NE(stream, nullptr) << refused.report();
  EXPECT_FALSE(tcp_is_tls(stream->connection));
  smtp_quit(stream);
  EXPECT_TRUE(refused.finish()) << refused.report();

  ScriptedServer plain({"S: 220 ready", "C: EHLO client.example.org", "S: 250 mx.example", "C: QUIT", "S: 221 bye",
                        "CLOSE"},
                       options());
  stream = connect(plain);
  ASSERT_NE(stream, nullptr) << plain.report();
  EXPECT_FALSE(tcp_is_tls(stream->connection));
  smtp_quit(stream);
  EXPECT_TRUE(plain.finish()) << plain.report();
}

// In each case the connection fails and some MM_ERROR report contains the case's text: a required
// TLS against a server without STARTTLS ends with QUIT, and a self-signed certificate ends at the
// handshake, where the script expects EOF rather than QUIT.
TEST_F(SmtpTlsTest, RequiredTlsAndRefusedCertificatesSendNoMail) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    bool required;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"no STARTTLS while TLS is required",
       {"S: 220 ready", "C: EHLO client.example.org", "S: 250 mx.example", "C: QUIT", "S: 221 bye", "CLOSE"},
       true,
       "SmtpTls=1"},
      {"self-signed certificate",
       {"S: 220 ready", "C: EHLO client.example.org", "S: 250-mx.example", "S: 250 STARTTLS", "C: STARTTLS",
        "S: 220 go ahead", "TLS: self", "EOF"},
       false,
       "it is self-signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's reports, so they cannot satisfy this case's search.
    callbacks.clear();
    // Set on every pass, so the second case runs with the setting off instead of keeping the first
    // case's true.
    tls_set_smtp_required(c.required);
    ScriptedServer server(c.script, options());
    EXPECT_EQ(connect(server), nullptr);
    EXPECT_TRUE(server.finish()) << server.report();
    bool reported = false;
    // Any one report containing the expected text is enough; once found, reported stays true.
    for (const std::string& text : callbacks.reports(MM_ERROR)) reported = reported || text.find(c.reported) != std::string::npos;
    EXPECT_TRUE(reported) << c.reported;
  }
}

// The two refusals of a required TLS name their cause: a server that offers
// no STARTTLS, or one that refused it; neither sends a message.
TEST_F(SmtpTlsTest, RequiredTlsRefusalSaysWhetherStartTlsWasMissingOrRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"no STARTTLS offered",
       {"S: 220 ready", "C: EHLO client.example.org", "S: 250 mx.example", "C: QUIT", "S: 221 bye", "CLOSE"},
       "the server offers no STARTTLS"},
      {"HELO only",
       {"S: 220 ready", "C: EHLO client.example.org", "S: 502 no", "C: HELO client.example.org", "S: 250 hi",
        "C: QUIT", "S: 221 bye", "CLOSE"},
       "the server offers no STARTTLS"},
      {"STARTTLS refused",
       {"S: 220 ready", "C: EHLO client.example.org", "S: 250-mx.example", "S: 250 STARTTLS", "C: STARTTLS",
        "S: 454 4.7.0 TLS not available now", "C: QUIT", "S: 221 bye", "CLOSE"},
       "the server refused STARTTLS (454 4.7.0 TLS not available now)"},
  };
  // Every case here requires TLS, so the setting is made once before the loop.
  tls_set_smtp_required(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callbacks.clear();
    ScriptedServer server(c.script, options());
    EXPECT_EQ(connect(server), nullptr);
    EXPECT_TRUE(server.finish()) << server.report();
    std::string reports;
    // Joining all reports lets one find() cover them and prints them all on failure; each must
    // name both the cause and the setting, for example the 454 reply quoted in parentheses.
    for (const std::string& text : callbacks.reports(MM_ERROR)) reports += text + "\n";
    EXPECT_NE(reports.find(c.reported), std::string::npos) << reports;
    EXPECT_NE(reports.find("SmtpTls=1"), std::string::npos) << reports;
  }
}

// TLS from the first byte on any port the host names with "/ssl", against the
// private SMTP server's TLS port.
class SmtpImplicitTlsTest : public mivo_test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(mivo_test::test_certificates().empty());
    peer.set_tls_dir(mivo_test::test_certificates());
    ASSERT_TRUE(peer.start()) << peer.error();
    // The "/ssl" suffix on the peer's TLS port asks for TLS from the first byte rather than
    // through STARTTLS.
    host = "127.0.0.1:" + std::to_string(peer.tls_port()) + "/ssl";
  }
  SMTP_STREAM* connect() {
    const char* hosts[] = {host.c_str(), nullptr};
    return smtp_connect(hosts, SMTP_OPTION_STARTTLS, "client.example.org");
  }
  mivo_test::SmtpPeer peer;
  std::string host;
};

TEST_F(SmtpImplicitTlsTest, MessageGoesOverTlsFromTheFirstByte) {
  // This test sets the CA file; the next one sets none and expects the same certificate to be
  // refused.
  tls_set_ca_file(mivo_test::test_certificates() + "/ca.pem");
  tls_set_smtp_required(true);
  SMTP_STREAM* stream = connect();
  ASSERT_NE(stream, nullptr) << peer.log();
  EXPECT_TRUE(tcp_is_tls(stream->connection));
  // rfind with position 0 is a prefix test: the summary must start with "TLS 1.".
  EXPECT_EQ(std::string(tcp_tls_summary(stream->connection)).rfind("TLS 1.", 0), 0u);
  mivo_test::OutgoingMessage sent("far@example.org");
  sent.body = mivo_test::text_body("Over TLS.\r\n");
  // The test expects 1 from the send; stream->reply is printed on failure.
  EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 1) << stream->reply;
  smtp_quit(stream);
  // ASSERT stops here, because message(1) and envelope(1) would index a message that is not there.
  ASSERT_EQ(peer.message_count(), 1);
  EXPECT_NE(peer.message(1).find("Over TLS."), std::string::npos);
  EXPECT_EQ(peer.envelope(1).rcpt_tos, std::vector<std::string>{"far@example.org"});
}

// The server's certificate is one this machine does not trust: the refusal
// names host, reason and fingerprint, and the server never sees a command.
TEST_F(SmtpImplicitTlsTest, BadCertificateIsRefusedWithNothingSent) {
  // With no CA file set, the peer's "good" certificate is refused, and the refusal is read back
  // through tls_last_refusal.
  EXPECT_EQ(connect(), nullptr);
  const TLS_REFUSAL& refusal = tls_last_refusal();
  EXPECT_EQ(refusal.host, "127.0.0.1");
  EXPECT_EQ(refusal.reason.rfind("it is not trusted", 0), 0u) << refusal.reason;
  EXPECT_EQ(refusal.fingerprint, mivo_test::test_fingerprint("good"));
  EXPECT_TRUE(callbacks.reported(tls_refusal_text(refusal), MM_ERROR));
  // An empty event log means no SMTP command reached the peer.
  EXPECT_EQ(peer.events(), "");
  EXPECT_EQ(peer.message_count(), 0);
}

}  // namespace
