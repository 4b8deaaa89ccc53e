// The SMTP client's greeting with TLS against a scripted server that speaks
// TLS with the test certificates: EHLO, STARTTLS and EHLO again, HELO where
// EHLO is refused, the setting that requires TLS, a refused certificate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "tests/support/library_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"

namespace {

using mivo_test::ScriptedServer;

class SmtpTlsTest : public mivo_test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(mivo_test::test_certificates().empty());
    tls_set_ca_file(mivo_test::test_certificates() + "/ca.pem");
  }
  mivo_test::ScriptedServerOptions options() const {
    mivo_test::ScriptedServerOptions o;
    o.tls_dir = mivo_test::test_certificates();
    return o;
  }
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
  ScriptedServer server({"S: 220 ready", "C: EHLO client.example.org", "S: 250-mx.example", "S: 250-8BITMIME",
                         "S: 250 STARTTLS", "C: STARTTLS", "RAW: 220 go ahead\\r\\n250 injected in plain\\r\\n",
                         "TLS: good", "C: EHLO client.example.org", "S: 250-mx.example", "S: 250-8BITMIME",
                         "S: 250 SIZE 1000", "C: QUIT", "S: 221 bye", "CLOSE"},
                        options());
  SMTP_STREAM* stream = connect(server);
  ASSERT_NE(stream, nullptr) << server.report();
  EXPECT_TRUE(tcp_is_tls(stream->connection));
  EXPECT_EQ(stream->reply, "250 SIZE 1000");
  EXPECT_EQ(stream->size_limit, 1000u);
  EXPECT_FALSE(stream->extensions & SMTP_EXT_STARTTLS);
  EXPECT_FALSE(stream->flags & SMTP_8BITMIME);
  smtp_quit(stream);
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
    callbacks.clear();
    tls_set_smtp_required(c.required);
    ScriptedServer server(c.script, options());
    EXPECT_EQ(connect(server), nullptr);
    EXPECT_TRUE(server.finish()) << server.report();
    bool reported = false;
    for (const std::string& text : callbacks.reports(MM_ERROR)) reported = reported || text.find(c.reported) != std::string::npos;
    EXPECT_TRUE(reported) << c.reported;
  }
}

}  // namespace
