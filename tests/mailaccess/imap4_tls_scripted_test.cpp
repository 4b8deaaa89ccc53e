// The imap4 driver's TLS rules against a scripted server that speaks TLS with
// the test certificates: STARTTLS with the plain bytes dropped and the
// capabilities asked again, TLS from the first byte, and the connections on
// which no password may go (stripped STARTTLS, PREAUTH in plain,
// LOGINDISABLED, a refused certificate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/uid_map.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"

namespace {

using mivo_test::ScriptedServer;

const std::vector<std::string> kLoginSelectLogout(int tag) {
  auto t = [](int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "A%05d", n);
    return std::string(buf);
  };
  return {"C: " + t(tag) + " LOGIN user secret",
          "S: " + t(tag) + " OK in",
          "C: " + t(tag + 1) + " SELECT INBOX",
          "S: * 2 EXISTS",
          "S: " + t(tag + 1) + " OK [READ-WRITE] selected",
          "C: " + t(tag + 2) + " UID SEARCH ALL",
          "S: * SEARCH 1 2",
          "S: " + t(tag + 2) + " OK done",
          "C: " + t(tag + 3) + " LOGOUT",
          "S: " + t(tag + 3) + " OK out",
          "EOF"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Imap4TlsScripted : public mivo_test::Imap4Test {
 protected:
  void SetUp() override {
    Imap4Test::SetUp();
    ASSERT_FALSE(mivo_test::test_certificates().empty());
    tls_set_ca_file(mivo_test::test_certificates() + "/ca.pem");
  }
  mivo_test::ScriptedServerOptions options() const {
    mivo_test::ScriptedServerOptions o;
    o.tls_dir = mivo_test::test_certificates();
    return o;
  }
  MAIL_STREAM* open(ScriptedServer& server, const std::string& name_options = "") {
    std::string name = "{127.0.0.1:" + std::to_string(server.port()) + name_options + "}INBOX";
    stream_ = mail_open(nullptr, name.c_str(), OP_DEBUG, nullptr);
    // The map the open left owed, taken as the window takes it once the first screen is drawn.
    if (stream_) mail_uid_map_take(stream_);
    return stream_;
  }
  bool login_sent(const ScriptedServer& server) const {
    for (const std::string& line : server.received_lines())
      if (line.find("LOGIN") != std::string::npos || line.find("AUTHENTICATE") != std::string::npos) return true;
    return false;
  }
  bool reported_containing(const std::string& part) const {
    for (const std::string& text : cb_.reports(MM_ERROR))
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
};

// The line slipped in behind STARTTLS's OK came in plain: it is dropped, and
// the capabilities of the plain connection (here LOGINDISABLED) give way to
// those asked for over TLS.
TEST_F(Imap4TlsScripted, StartTlsDropsWhatCameInPlainAndAsksTheCapabilitiesAgain) {
  tls_set_loopback_exempt(false);  // as for a server elsewhere
  ScriptedServer server(joined({"S: * OK ready", "C: A00000 CAPABILITY",
                                "S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED", "S: A00000 OK done",
                                "C: A00001 STARTTLS",
                                "RAW: A00001 OK begin TLS\\r\\n* BYE injected in plain\\r\\n", "TLS: good",
                                "C: A00002 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A00002 OK done",
                                "C: A00003 OXAVERSION MIME NO", "S: A00003 BAD unknown command"},
                               kLoginSelectLogout(4)),
                        options());
  cb_.logins = {{"user", "secret"}};
  ASSERT_NE(open(server), nullptr) << server.report();
  EXPECT_EQ(stream_->nmsgs, 2u);
  bool summary = false;
  for (const auto& e : cb_.of("trace")) {
    summary = summary || e.text == "TLS 1.3 to 127.0.0.1 (certificate checked)";
    EXPECT_EQ(e.text.find("injected"), std::string::npos);
    EXPECT_EQ(e.text.find("secret"), std::string::npos) << e.text;
  }
  EXPECT_TRUE(summary);
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST_F(Imap4TlsScripted, SslOptionSpeaksTlsFromTheFirstByte) {
  ScriptedServer server(joined({"TLS: good", "S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                "S: A00000 OK done", "C: A00001 OXAVERSION MIME NO", "S: A00001 BAD unknown command"},
                               kLoginSelectLogout(2)),
                        options());
  cb_.logins = {{"user", "secret"}};
  ASSERT_NE(open(server, "/ssl"), nullptr) << server.report();
  const std::string shown = stream_->mailbox;
  EXPECT_EQ(shown, "{127.0.0.1:" + std::to_string(server.port()) + "/ssl}INBOX");
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

// Connections on which the password must not go: the server is closed on with
// nothing more sent, and the report says why and which setting allows it.
TEST_F(Imap4TlsScripted, NoPasswordGoesWhereTheConnectionIsNotSafe) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    bool exempt_loopback;
    const char* reported;
  };
  const std::vector<std::string> caps_then_version = {"C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                                      "S: A00000 OK done", "C: A00001 OXAVERSION MIME NO",
                                                      "S: A00001 BAD unknown command", "EOF"};
  const std::vector<Case> cases = {
      // A proxy took STARTTLS out of the capabilities.
      {"stripped STARTTLS", joined({"S: * OK ready"}, caps_then_version), false, "PlainLogin=127.0.0.1"},
      // A stranger's PREAUTH would keep TLS from starting.
      {"PREAUTH in plain",
       {"S: * PREAUTH welcome", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS", "S: A00000 OK done",
        "EOF"},
       false,
       "PREAUTH"},
      {"LOGINDISABLED",
       {"S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1 LOGINDISABLED", "S: A00000 OK done",
        "C: A00001 OXAVERSION MIME NO", "S: A00001 BAD unknown command", "EOF"},
       true,
       "LOGINDISABLED"},
      {"refused certificate after STARTTLS",
       {"S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS", "S: A00000 OK done",
        "C: A00001 STARTTLS", "S: A00001 OK begin TLS", "TLS: self", "EOF"},
       true,
       "it is self-signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cb_.clear();
    tls_set_loopback_exempt(c.exempt_loopback);
    ScriptedServer server(c.script, options());
    cb_.logins = {{"user", "secret"}};
    EXPECT_EQ(open(server), nullptr);
    stream_ = nullptr;
    EXPECT_TRUE(server.finish()) << server.report();
    EXPECT_FALSE(login_sent(server));
    EXPECT_EQ(cb_.count("getlogin"), 0u);
    EXPECT_TRUE(reported_containing(c.reported)) << c.reported;
  }
}

// The setting that names a server for plain logins lets the password go there.
TEST_F(Imap4TlsScripted, PlainLoginSettingAllowsThatServerOnly) {
  tls_set_loopback_exempt(false);
  tls_allow_plain_login("127.0.0.1");
  ScriptedServer server(joined({"S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                "S: A00000 OK done", "C: A00001 OXAVERSION MIME NO", "S: A00001 BAD unknown command"},
                               kLoginSelectLogout(2)),
                        options());
  cb_.logins = {{"user", "secret"}};
  ASSERT_NE(open(server), nullptr) << server.report();
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
  EXPECT_TRUE(tls_plain_login_allowed("127.0.0.1"));
  EXPECT_FALSE(tls_plain_login_allowed("localhost"));
}

}  // namespace

// A server to set up for TLS, or one (or something on the way) that turned it
// down: the refusal tells which, and still sends no password.
TEST_F(Imap4TlsScripted, RefusalSaysWhetherStartTlsWasMissingOrRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    const char* reported;
    const char* not_reported;
  };
  const std::vector<Case> cases = {
      {"no STARTTLS offered",
       {"S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A00000 OK done",
        "C: A00001 OXAVERSION MIME NO", "S: A00001 BAD unknown command", "EOF"},
       "the server offers no STARTTLS",
       "refused"},
      {"STARTTLS refused",
       {"S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS", "S: A00000 OK done",
        "C: A00001 STARTTLS", "S: A00001 NO not now", "C: A00002 OXAVERSION MIME NO",
        "S: A00002 BAD unknown command", "EOF"},
       "the server refused STARTTLS",
       "offers no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cb_.clear();
    tls_set_loopback_exempt(false);
    ScriptedServer server(c.script, options());
    cb_.logins = {{"user", "secret"}};
    EXPECT_EQ(open(server), nullptr);
    stream_ = nullptr;
    EXPECT_TRUE(server.finish()) << server.report();
    EXPECT_FALSE(login_sent(server));
    EXPECT_TRUE(reported_containing(c.reported)) << c.reported;
    EXPECT_FALSE(reported_containing(c.not_reported)) << c.not_reported;
    EXPECT_TRUE(reported_containing("PlainLogin=127.0.0.1"));
  }
}

// A peer that turns hostile after the login: what comes beneath TLS and is not
// a sound record is a lost connection like a cut, never text for the parser,
// and no report carries the password.
TEST_F(Imap4TlsScripted, AForgedOrCutRecordAfterTheLoginIsALostConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> ending;  // after the client's NOOP
  };
  const std::vector<Case> cases = {
      {"record of garbage", {"UNDER_TLS: \\x17\\x03\\x03\\x00\\x20garbage-garbage-garbage-garbage!", "EOF"}},
      {"no record at all", {"UNDER_TLS: * 1 EXISTS\\r\\nA00005 OK done\\r\\n", "EOF"}},
      {"record longer than allowed", {"UNDER_TLS: \\x17\\x03\\x03\\xff\\xff\\x00\\x00\\x00", "EOF"}},
      {"record cut short", {"UNDER_TLS: \\x17\\x03\\x03\\x01\\x00\\x12\\x34\\x56", "PAUSE: 100", "CLOSE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cb_.clear();
    ScriptedServer server(joined({"TLS: good", "S: * OK ready", "C: A00000 CAPABILITY",
                                         "S: * CAPABILITY IMAP4rev1", "S: A00000 OK done",
                                         "C: A00001 OXAVERSION MIME NO", "S: A00001 BAD unknown command",
                                         "C: A00002 LOGIN user secret", "S: A00002 OK in", "C: A00003 SELECT INBOX",
                                         "S: * 2 EXISTS", "S: A00003 OK [READ-WRITE] selected",
                                         "C: A00004 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A00004 OK done",
                                         "C: A00005 NOOP"},
                                        c.ending),
                          options());
    cb_.logins = {{"user", "secret"}};
    ASSERT_NE(open(server, "/ssl"), nullptr) << server.report();
    EXPECT_EQ(stream_->driver->ping(stream_), 0);
    EXPECT_EQ(imap_local(stream_)->connection, nullptr);
    bool lost = false;
    for (const auto& e : cb_.of("netwait")) lost = lost || e.extra == NETWAIT_LOST;
    EXPECT_TRUE(lost);
    EXPECT_EQ(stream_->nmsgs, 2u);  // the forged EXISTS was not read as the server's
    for (const auto& e : cb_.events) EXPECT_EQ(e.text.find("secret"), std::string::npos) << e.name << ": " << e.text;
    mail_close_stream(stream_, 0);
    stream_ = nullptr;
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

// A host name longer than any the DNS holds, given as the server over TLS: the
// open is refused with the reason, before anything is asked or sent.
TEST_F(Imap4TlsScripted, AnOverlongServerNameIsRefusedCleanly) {
  const std::string name = "{" + std::string(300, 'a') + "/ssl}INBOX";
  cb_.logins = {{"user", "secret"}};
  EXPECT_EQ(mail_open(nullptr, name.c_str(), OP_DEBUG, nullptr), nullptr);
  EXPECT_TRUE(reported_containing("Host name too long: " + std::string(80, 'a') + "..."));
  EXPECT_EQ(cb_.count("getlogin"), 0u);
}
