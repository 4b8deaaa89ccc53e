// The imap4 driver's login exchanges in their exact wire forms against a
// scripted server: AUTHENTICATE with challenges and cancelled extra rounds,
// an authenticator refused before its first challenge, anonymous LOGIN, and
// a preauthenticated greeting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap_connection.h"
#include "mailaccess/os/auth_login.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::ScriptedServer;

// Greeting, capabilities and the refused handshake.
std::vector<std::string> opening(const std::string& greeting, const std::string& capabilities) {
  // In a script, "S:" lines are sent by the server and "C:" lines must match what the client
  // sends. This opening uses tags A00000 and A00001, so the login starts at A00002.
  return {"S: " + greeting,
          "C: A00000 CAPABILITY",
          "S: * CAPABILITY " + capabilities,
          "S: A00000 OK done",
          "C: A00001 OXAVERSION MIME NO",
          "S: A00001 BAD unknown command"};
}

// Appends the lines in order, so scripts can be built from shared parts such as kSelectAndLogout.
void append(std::vector<std::string>& script, std::initializer_list<const char*> lines) {
  for (const char* line : lines) script.push_back(line);
}

class Imap4LoginScripted : public mivo_test::Imap4Test {
 protected:
  void SetUp() override {
    Imap4Test::SetUp();
    // Registering auth_login lets the driver answer an AUTH-LOGIN or AUTH=LOGIN capability with
    // AUTHENTICATE LOGIN.
    mail_register_authenticator(&auth_login);
  }
  MAIL_STREAM* open(ScriptedServer& server, const std::string& options = "") {
    // Options such as "/anonymous" go inside the braces, after the port.
    std::string name = "{127.0.0.1:" + std::to_string(server.port()) + options + "}INBOX";
    stream_ = mail_open(nullptr, name.c_str(), OP_DEBUG, nullptr);
    // The map the open left owed, taken as the window takes it once the first screen is drawn.
    if (stream_) mail_uid_map_take(stream_);
    return stream_;
  }
  void close() {
    mail_close_stream(stream_, 0);
    stream_ = nullptr;
  }
};

// Starts at tag A00005, after three login trials have used A00002 to A00004; "EOF" marks the end
// of the script.
const std::initializer_list<const char*> kSelectAndLogout = {"C: A00005 SELECT INBOX",
                                                             "S: * 2 EXISTS",
                                                             "S: A00005 OK [READ-WRITE] selected",
                                                             "C: A00006 UID SEARCH ALL",
                                                             "S: A00006 OK done",
                                                             "C: A00007 LOGOUT",
                                                             "S: * BYE bye",
                                                             "S: A00007 OK out",
                                                             "EOF"};

TEST_F(Imap4LoginScripted, AuthenticateExchangesWithRefusedExtraRoundsAndEarlyRefusals) {
  std::vector<std::string> script = opening("* OK ready", "IMAP4 AUTH-LOGIN");
  // When the server sends more challenges than the authenticator has answers for, the client
  // answers "*" to cancel, and the server's NO ends that trial.
  append(script, {// First trial: the server asks once more than the authenticator answers.
                  "C: A00002 AUTHENTICATE LOGIN", "S: + VXNlciBOYW1l", "C: dXNlcg==", "S: + UGFzc3dvcmQ=",
                  "C: c2VjcmV0", "S: + bW9yZT8=", "C: *", "S: A00002 NO cancelled",
                  // Second: refused before any challenge.
                  "C: A00003 AUTHENTICATE LOGIN", "S: A00003 NO not now",
                  // Third: an untagged line in between, then success.
                  "C: A00004 AUTHENTICATE LOGIN", "S: * OK still here", "S: + VXNlciBOYW1l", "C: dXNlcg==",
                  "S: + UGFzc3dvcmQ=", "C: c2VjcmV0", "S: A00004 OK in"});
  append(script, kSelectAndLogout);
  ScriptedServer server(script);
  // Two answers are queued: the trial refused before any challenge never asks for a password.
  cb_.logins = {{"user", "secret"}, {"user", "secret"}};
  ASSERT_NE(open(server), nullptr) << server.report();
  EXPECT_EQ(stream_->nmsgs, 2u);
  auto logins = cb_.of("getlogin");
  ASSERT_EQ(logins.size(), 2u);
  // The values are 3 and then 1: the refused second trial used up a trial without calling the
  // login callback.
  EXPECT_EQ(logins[0].value, 3);
  EXPECT_EQ(logins[1].value, 1);
  // A refusal before any challenge shows up as a warning and not as an error.
  EXPECT_TRUE(cb_.reported("not now", MM_WARNING));
  // The base64 answers sent to the challenges must never show up in the trace.
  for (const auto& e : cb_.of("trace")) {
    EXPECT_EQ(e.text.find("c2VjcmV0"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("dXNlcg=="), std::string::npos) << e.text;
  }
  close();
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST_F(Imap4LoginScripted, AuthenticatorsAnnouncedWithAnEqualsSignAndEmptyChallenges) {
  std::vector<std::string> script = opening("* OK ready", "IMAP4rev1 AUTH=PLAIN AUTH=LOGIN");
  // An empty challenge with or without a space after the "+" is still answered, and with no extra
  // rounds the later tags move down by two.
  append(script,
         {"C: A00002 AUTHENTICATE LOGIN", "S: + ", "C: dXNlcg==", "S: +", "C: c2VjcmV0", "S: A00002 OK in",
          "C: A00003 SELECT INBOX", "S: * 2 EXISTS", "S: A00003 OK [READ-WRITE] selected",
          "C: A00004 UID SEARCH ALL", "S: A00004 OK done", "C: A00005 LOGOUT", "S: A00005 OK out", "EOF"});
  ScriptedServer server(script);
  cb_.logins = {{"user", "secret"}};
  ASSERT_NE(open(server), nullptr) << server.report();
  close();
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST_F(Imap4LoginScripted, AnonymousNamesLogInOnceWithoutAuthenticating) {
  std::vector<std::string> script = opening("* OK ready", "IMAP4 AUTH-LOGIN");
  // "ANY" accepts any single client line, and its text is read back below from received_lines.
  append(script, {"ANY", "S: A00002 NO no guests", "EOF"});
  ScriptedServer server(script);
  EXPECT_EQ(open(server, "/anonymous"), nullptr);
  EXPECT_TRUE(server.finish()) << server.report();
  std::vector<std::string> lines = server.received_lines();
  ASSERT_GE(lines.size(), 3u);
  // The third line received is one LOGIN with the name "anonymous", sent without any AUTHENTICATE.
  EXPECT_EQ(lines[2].rfind("A00002 LOGIN anonymous ", 0), 0u) << lines[2];
  // After the one refused anonymous trial, no password is asked for, and the only callback is the
  // closing call with -1.
  EXPECT_EQ(cb_.count("getlogin"), 1u);  // only the closing call after the one trial
  EXPECT_EQ(cb_.of("getlogin")[0].value, -1);
  EXPECT_TRUE(cb_.reported("Too many login failures", MM_ERROR));
}

// A refused password must not stay behind in the command buffer, where later
// shorter commands would leave its tail readable.
TEST_F(Imap4LoginScripted, ARefusedPasswordIsWipedFromTheCommandBuffer) {
  // The wrong password is longer than the later commands, so without wiping, its tail would still
  // sit past their end in the buffer.
  const std::string wrong = "wrong-password-that-is-long-0123456789";
  std::vector<std::string> script = opening("* OK ready", "IMAP4rev1");
  script.push_back("C: A00002 LOGIN user " + wrong);
  append(script, {"S: A00002 NO wrong", "C: A00003 LOGIN user ok", "S: A00003 OK in",
                  "C: A00004 SELECT INBOX", "S: * 1 EXISTS", "S: A00004 OK [READ-WRITE] selected",
                  "C: A00005 UID SEARCH ALL", "S: A00005 OK done"});
  ScriptedServer server(script);
  cb_.logins = {{"user", wrong}, {"user", "ok"}};
  ASSERT_NE(open(server), nullptr) << server.report();
  const std::string& work = imap_local(stream_)->work;
  // Reading up to the capacity, not the size, also sees the bytes past the current end that
  // earlier commands left behind.
  std::string buffer(work.data(), work.capacity());
  EXPECT_EQ(buffer.find("0123456789"), std::string::npos);
  // The password " ok" from the accepted login must be gone as well.
  EXPECT_EQ(buffer.find(" ok"), std::string::npos);
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
}

TEST_F(Imap4LoginScripted, APreauthenticatedGreetingSkipsTheLogin) {
  // A PREAUTH greeting means the session is already logged in, so after the opening the SELECT
  // gets the next tag, A00002.
  std::vector<std::string> script = opening("* PREAUTH welcome back", "IMAP4rev1 AUTH=LOGIN");
  append(script,
         {"C: A00002 SELECT INBOX", "S: * 2 EXISTS", "S: A00002 OK [READ-WRITE] selected",
          "C: A00003 UID SEARCH ALL", "S: A00003 OK done", "C: A00004 LOGOUT", "S: A00004 OK out", "EOF"});
  ScriptedServer server(script);
  ASSERT_NE(open(server), nullptr) << server.report();
  EXPECT_EQ(stream_->nmsgs, 2u);
  // No password is asked for when the greeting says the session is preauthenticated.
  EXPECT_EQ(cb_.count("getlogin"), 0u);
  close();
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
