/*
 * Drives the LOGIN authenticator's client and server sides through scripted callbacks. The fixture
 * points the global channel at its own Channel, so challenge pops queued challenges and respond
 * records each response or fails on demand. RecordingCallbacks supplies the queued logins and
 * records each getlogin. Registration is checked against the global authenticator list, reset
 * around that test.
 */
#include "mailaccess/os/auth_login.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/recording_callbacks.h"

namespace {

// A scripted connection for the authenticator: the challenges it gives and the responses it got.
struct Channel {
  std::deque<std::string> challenges;
  std::vector<std::string> sent;
  bool send_ok = true;
};
Channel* channel = nullptr;

char* challenge(MAIL_STREAM*, uint32_t* length) {
  // An empty queue yields null, which makes the client's run return 0.
  if (channel->challenges.empty()) return nullptr;
  std::string c = channel->challenges.front();
  channel->challenges.pop_front();
  *length = static_cast<uint32_t>(c.size());
  return text_copy(c.c_str());
}

int respond(MAIL_STREAM*, const char* data, uint32_t length) {
  if (!channel->send_ok) return 0;
  channel->sent.emplace_back(data, length);
  return 1;
}

class AuthLogin : public ::testing::Test {
 protected:
  void SetUp() override { channel = &chan; }
  void TearDown() override { channel = nullptr; }
  // The final 3 reaches the getlogin callback, where the first test reads it back as value.
  int run() { return login_authenticator_client(challenge, respond, nullptr, &stream, 3); }
  Channel chan;
  mivo_test::RecordingCallbacks callbacks;
  MAIL_STREAM stream{};
};

TEST_F(AuthLogin, SendsUserThenPasswordAfterEachChallenge) {
  chan.challenges = {"VXNlcm5hbWU6", "UGFzc3dvcmQ6"};
  callbacks.logins.push_back({"fred", "secret"});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(chan.sent, (std::vector<std::string>{"fred", "secret"}));
  auto asked = callbacks.of("getlogin");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].stream, &stream);
  EXPECT_EQ(asked[0].value, 3);
}

TEST_F(AuthLogin, EmptyPasswordSendsNothing) {
  chan.challenges = {"a", "b"};
  callbacks.logins.push_back({"fred", ""});
  // An empty password stops the exchange before any response, so not even the user name goes out.
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(chan.sent.empty());
}

TEST_F(AuthLogin, MissingChallengesFail) {
  // With no challenges at all, the client fails before asking for a login.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(callbacks.count("getlogin"), 0u);
  chan.challenges = {"a"};
  callbacks.logins.push_back({"fred", "secret"});
  EXPECT_EQ(run(), 0);  // no second challenge: the password is not sent
  EXPECT_EQ(chan.sent, (std::vector<std::string>{"fred"}));
}

TEST_F(AuthLogin, FailedSendFails) {
  chan.challenges = {"a", "b"};
  chan.send_ok = false;
  callbacks.logins.push_back({"fred", "secret"});
  EXPECT_EQ(run(), 0);
}

TEST_F(AuthLogin, ServerSideAsksAndRefuses) {
  // Static because a captureless lambda is passed as a plain function; cleared so a repeated run
  // starts empty.
  static std::vector<std::string> prompts;
  prompts.clear();
  auto responder = [](const char* challenge, uint32_t length, uint32_t* response_length) -> char* {
    prompts.emplace_back(challenge, length);
    *response_length = 1;
    return text_copy("x");
  };
  // The server prompts for both fields and still returns null, refusing this login.
  EXPECT_EQ(login_authenticator_server(responder), nullptr);
  EXPECT_EQ(prompts, (std::vector<std::string>{"User Name", "Password"}));
}

TEST_F(AuthLogin, RegistrationAppendsOnce) {
  mail_records_reset();
  AUTH_MECHANISM other = {"OTHER", nullptr, nullptr, nullptr};
  mail_register_authenticator(&auth_login);
  mail_register_authenticator(&other);
  mail_register_authenticator(&auth_login);  // already there: no loop
  EXPECT_EQ(mail_authenticators(), &auth_login);
  EXPECT_EQ(auth_login.next, &other);
  EXPECT_EQ(other.next, nullptr);
  mail_records_reset();
  EXPECT_EQ(mail_authenticators(), nullptr);
  // Registration left auth_login linked to other through next; cleared so later tests start from a
  // detached mechanism.
  auth_login.next = nullptr;
}

}  // namespace
