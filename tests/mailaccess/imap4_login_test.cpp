// The imap4 driver's login through the LOGIN authenticator against Dovecot,
// which announces it as "AUTH=LOGIN": good and wrong passwords, a login the
// user cancels, an authenticator that gives up, and secrets kept out of every
// trace and report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailaccess/os/auth_login.h"
#include "mailaccess/rfc822/codecs.h"
#include "tests/mailaccess/imap4_test_fixture.h"

namespace {

using mivo_test::DovecotOptions;

class Imap4Login : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    mail_register_authenticator(&auth_login);
  }
  MAIL_STREAM* open() {
    stream_ = mail_open(nullptr, name("INBOX").c_str(), OP_DEBUG, nullptr);
    return stream_;
  }
  std::vector<std::string> traced() const {
    std::vector<std::string> out;
    for (const auto& e : cb_.of("trace")) out.push_back(e.text);
    return out;
  }
  // No callback text of any kind shows the secret, plainly or in base64.
  void expect_never_shown(const std::string& secret) const {
    std::string encoded = rfc822_base64_encode_string(secret);
    encoded.resize(encoded.find('\r'));
    for (const auto& e : cb_.events) {
      EXPECT_EQ(e.text.find(secret), std::string::npos) << e.name << ": " << e.text;
      EXPECT_EQ(e.text.find(encoded), std::string::npos) << e.name << ": " << e.text;
    }
  }
};

TEST_F(Imap4Login, AuthenticatesWithTheAnnouncedAuthenticator) {
  start();
  login();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(stream_->nmsgs, 0u);
  EXPECT_EQ(traced_containing(" AUTHENTICATE LOGIN"), 1u);
  EXPECT_EQ(traced_containing(" LOGIN "), 0u);  // no LOGIN command
  EXPECT_EQ(cb_.count("getlogin"), 1u);
  EXPECT_EQ(cb_.count("logincancel"), 0u);
  expect_never_shown(peer_->password());
  EXPECT_EQ(imap4_ping(stream_), 1);
}

TEST_F(Imap4Login, WrongPasswordThreeTrialsThenFailure) {
  start();
  for (int i = 0; i < 3; ++i) cb_.logins.push_back({peer_->user(), "wrong-secret"});
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(traced_containing(" AUTHENTICATE LOGIN"), 3u);
  auto logins = cb_.of("getlogin");
  ASSERT_EQ(logins.size(), 4u);
  EXPECT_EQ(logins[0].value, 3);
  EXPECT_EQ(logins[1].value, 2);
  EXPECT_EQ(logins[2].value, 1);
  EXPECT_EQ(logins[3].value, -1);
  EXPECT_EQ(cb_.count("logincancel"), 3u);
  EXPECT_TRUE(cb_.reported("Too many login failures", MM_ERROR));
  bool numbered = false;
  for (const auto& e : cb_.of("numbered")) numbered |= e.text == "148 Too many login failures";
  EXPECT_TRUE(numbered);
  expect_never_shown("wrong-secret");
}

TEST_F(Imap4Login, WrongPasswordThenTheRightOne) {
  start();
  cb_.logins.push_back({peer_->user(), "wrong-secret"});
  cb_.logins.push_back({peer_->user(), peer_->password()});
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(traced_containing(" AUTHENTICATE LOGIN"), 2u);
  EXPECT_FALSE(cb_.reported("Too many login failures"));
}

TEST_F(Imap4Login, CancelledLoginIsReportedAndTheOpenFails) {
  start();
  cb_.cancel_answers.push_back(1);  // the user pressed Cancel: no password, the latch set
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(cb_.count("getlogin"), 1u);
  EXPECT_TRUE(cb_.reported("Login operation was cancelled.", MM_ERROR));
  bool numbered = false;
  for (const auto& e : cb_.of("numbered")) numbered |= e.text == "Login operation was cancelled.";
  EXPECT_TRUE(numbered);
  EXPECT_FALSE(cb_.reported("Too many login failures"));
  auto cancels = cb_.of("logincancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].text, "Check");
}

// Without the latch, an empty password only ends this attempt: the exchange
// is cancelled with "*" and the next trial runs on the same connection.
TEST_F(Imap4Login, AnAuthenticatorThatGivesUpLeavesTheConnectionUsable) {
  start();
  cb_.logins.push_back({peer_->user(), ""});
  cb_.logins.push_back({peer_->user(), peer_->password()});
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(cb_.count("getlogin"), 2u);
  std::vector<std::string> lines = traced();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "*"), lines.end());
  EXPECT_EQ(traced_containing(" AUTHENTICATE LOGIN"), 2u);
  EXPECT_EQ(traced_containing("A00000 CAPABILITY"), 1u);  // one connection
}

// A response longer than one base64 line of a message body still goes as one line.
TEST_F(Imap4Login, ALongPasswordIsSentAsOneResponseLine) {
  const std::string secret(150, 'k');
  DovecotOptions options;
  options.users = {{"longuser", secret + "Z9"}};
  start(options);
  cb_.logins.push_back({"longuser", secret + "Z9"});
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(cb_.count("getlogin"), 1u);
  expect_never_shown(secret + "Z9");
}

}  // namespace
