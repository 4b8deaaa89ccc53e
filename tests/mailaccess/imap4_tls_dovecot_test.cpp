// The imap4 driver over TLS against the private Dovecot with TLS required:
// TLS from the first byte and STARTTLS, with Python's imaplib over TLS as the
// second client; and an untrusted certificate, on which no login is made.
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_certificates.h"

namespace {

const char* const kInbox =
    "From jo@example.org Mon Jan  1 10:00:00 2024\n"
    "From: jo@example.org\nTo: you@example.net\nSubject: one\n\nfirst\n\n"
    "From ann@example.com Tue Feb 13 08:30:00 2024\n"
    "From: ann@example.com\nTo: you@example.net\nSubject: two\n\nsecond\n";

// The flags of INBOX's messages as imaplib over TLS sees them, "1 (\Flagged)" per line.
std::string flags_over_tls(int port, const std::string& ca_file) {
  const std::string code =
      "import imaplib, ssl, sys\n"
      "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
      "m = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[1]), ssl_context=ctx)\n"
      "m.login('testuser', 'testpass')\n"
      "m.select('INBOX', readonly=True)\n"
      "typ, data = m.fetch('1:*', '(FLAGS)')\n"
      "for d in data: print(d.decode().replace(' \\\\Recent', '').replace('(FLAGS ', '').replace('))', ')'))\n"
      "m.logout()\n";
  mivo_test::ProcessResult r = mivo_test::run_python(code, {std::to_string(port), ca_file});
  return r.exit_code == 0 ? r.out : "failed: " + r.err;
}

class Imap4TlsDovecot : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    ASSERT_FALSE(mivo_test::test_certificates().empty());
    mivo_test::DovecotOptions options;
    options.tls_dir = mivo_test::test_certificates();
    options.files = {{"", "inbox", kInbox}};
    start(options);
    ca_ = mivo_test::test_certificates() + "/ca.pem";
  }
  MAIL_STREAM* open_name(const std::string& name) {
    login();
    stream_ = mail_open(nullptr, name.c_str(), OP_DEBUG, nullptr);
    return stream_;
  }
  bool traced(const std::string& text) const {
    for (const auto& e : cb_.of("trace"))
      if (e.text == text) return true;
    return false;
  }
  std::string ca_;
};

TEST_F(Imap4TlsDovecot, SessionOverTlsFromTheFirstByteAndOverStartTls) {
  struct Case {
    const char* name;
    bool implicit;
    const char* flagged;
  };
  for (const Case c : {Case{"TLS from the first byte", true, "1"}, Case{"STARTTLS", false, "2"}}) {
    SCOPED_TRACE(c.name);
    tls_set_ca_file(ca_);
    tls_set_loopback_exempt(false);  // as for a server elsewhere: no password without TLS
    cb_.clear();
    const std::string name = c.implicit ? "{127.0.0.1:" + std::to_string(peer_->tls_port()) + "/ssl}INBOX"
                                        : "{127.0.0.1:" + std::to_string(peer_->port()) + "}INBOX";
    ASSERT_NE(open_name(name), nullptr);
    EXPECT_EQ(stream_->nmsgs, 2u);
    EXPECT_TRUE(traced("TLS 1.3 to 127.0.0.1 (certificate checked)"));
    EXPECT_EQ(traced_containing("STARTTLS") > 0, !c.implicit);
    EXPECT_EQ(traced_containing("testpass"), 0u);
    stream_->driver->setflag(stream_, c.flagged, "\\Flagged", 0);
    mail_close_stream(stream_, 0);
    stream_ = nullptr;
  }
  EXPECT_EQ(flags_over_tls(peer_->tls_port(), ca_), "1 (\\Flagged)\n2 (\\Flagged)\n");
}

// Without the test CA the server's certificate is not trusted: refused with
// its fingerprint, and the server never sees a login.
TEST_F(Imap4TlsDovecot, UntrustedCertificateIsRefusedBeforeAnyLogin) {
  for (int port : {peer_->tls_port(), peer_->port()}) {
    SCOPED_TRACE(port);
    cb_.clear();
    const std::string name = "{127.0.0.1:" + std::to_string(port) + (port == peer_->tls_port() ? "/ssl" : "") + "}INBOX";
    EXPECT_EQ(open_name(name), nullptr);
    stream_ = nullptr;
    EXPECT_EQ(cb_.count("getlogin"), 0u);
    EXPECT_EQ(tls_last_refusal().fingerprint, mivo_test::test_fingerprint("good"));
    EXPECT_EQ(tls_last_refusal().reason.rfind("it is not trusted", 0), 0u);
  }
  EXPECT_EQ(peer_->log().find("Login: user=<testuser>"), std::string::npos) << peer_->log();
}

}  // namespace
