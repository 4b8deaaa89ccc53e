// The scripted line server, driven by a plain socket client.
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/support/line_client.h"

namespace mivo_test {
namespace {

// One row of the parameterised test: a script, the client side that plays against it, and the
// expected outcome.
struct Scenario {
  const char* name;
  std::vector<std::string> script;
  std::function<void(LineClient&)> client;  // talks to the server once connected
  bool passes;
  // Matched as a substring of the first mismatch only.
  const char* mismatch;  // part of the first mismatch, when it fails
};

// Lets gtest print a scenario by its name in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Plays the client side of kLogin line for line, then waits for the server's CLOSE step to end the
// connection.
void login_exchange(LineClient& c) {
  ASSERT_EQ(c.read_line(), "* OK ready");
  ASSERT_TRUE(c.send_line("A00001 LOGIN user secret"));
  ASSERT_EQ(c.read_line(), "A00001 OK done");
  EXPECT_TRUE(c.wait_closed());
}

// "S:" lines are sent by the server, "C:" lines are expected from the client, and "CLOSE" drops
// the connection.
const std::vector<std::string> kLogin = {"S: * OK ready", "C: A00001 LOGIN user secret", "S: A00001 OK done",
                                         "CLOSE"};

class ScriptedServerTest : public testing::TestWithParam<Scenario> {};

TEST_P(ScriptedServerTest, PlaysTheScript) {
  const Scenario& s = GetParam();
  ScriptedServerOptions options;
  // One second per step keeps the scenarios that fail by time-out short.
  options.step_timeout_ms = 1000;
  ScriptedServer server(s.script, options);
  LineClient client;
  ASSERT_TRUE(client.connect(server.port()));
  // The client runs to its end first, so finish judges the whole exchange.
  s.client(client);
  // finish tells whether the whole script played without a mismatch; the report is printed when
  // that differs from the expected outcome.
  EXPECT_EQ(server.finish(), s.passes) << server.report();
  EXPECT_TRUE(server.done());
  auto mismatches = server.mismatches();
  if (s.passes) {
    EXPECT_TRUE(mismatches.empty()) << server.report();
  } else {
    ASSERT_FALSE(mismatches.empty());
    // Only the first mismatch is checked, since play stops there.
    EXPECT_NE(mismatches.front().find(s.mismatch), std::string::npos) << server.report();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScriptedServerTest,
    testing::Values(Scenario{"matching_login", kLogin, login_exchange, true, ""},
                    Scenario{"wrong_line", kLogin,
                             [](LineClient& c) {
                               ASSERT_TRUE(c.read_line());
                               // The password differs from the script's "C:" line.
                               ASSERT_TRUE(c.send_line("A00001 LOGIN user wrong"));
                               // Play stops at the mismatch: no answer, the connection closes.
                               EXPECT_TRUE(c.wait_closed());
                             },
                             false, "expected \"A00001 LOGIN user secret\", got \"A00001 LOGIN user wrong\""},
                    Scenario{"bare_lf", kLogin,
                             [](LineClient& c) {
                               ASSERT_TRUE(c.read_line());
                               // The line ends with LF alone, which the server counts as a
                               // mismatch even though the text is right.
                               ASSERT_TRUE(c.send("A00001 LOGIN user secret\n"));
                               EXPECT_TRUE(c.wait_closed());
                             },
                             false, "bare LF"},
                    Scenario{"client_closes_early", kLogin, [](LineClient& c) { c.close(); }, false,
                             "client closed the connection"},
                    Scenario{"client_silent", kLogin,
                             [](LineClient& c) {
                               ASSERT_TRUE(c.read_line());
                             },  // sends nothing: the step times out
                             false, "timed out waiting for a client line"},
                    Scenario{"any_line_and_literal",
                             {"S: * OK", "ANY", "S: + go ahead", "LITERAL: 7", "C: ", "S: A2 OK"},
                             [](LineClient& c) {
                               ASSERT_TRUE(c.read_line());
                               ASSERT_TRUE(c.send_line("A2 APPEND INBOX {7}"));
                               ASSERT_EQ(c.read_line(), "+ go ahead");
                               // Nine bytes: "a\r\nb\r\nc" are the seven of the literal, and the
                               // last CRLF ends the empty line that "C: " expects.
                               ASSERT_TRUE(c.send("a\r\nb\r\nc\r\n"));
                               ASSERT_EQ(c.read_line(), "A2 OK");
                             },
                             true,
                             ""},
                    Scenario{"raw_bytes_then_close",
                             {"S: * OK", "RAW: * 1 FETCH (BODY[] {10}\\r\\nabc", "CLOSE"},
                             [](LineClient& c) {
                               ASSERT_TRUE(c.read_line());
                               ASSERT_EQ(c.read_line(), "* 1 FETCH (BODY[] {10}");
                               // A literal cut short: three bytes, then the end of the stream.
                               EXPECT_EQ(c.read_bytes(3), "abc");
                               // The stream has ended, so no byte arrives within the 1000 ms wait.
                               EXPECT_FALSE(c.read_bytes(1, 1000));
                             },
                             true,
                             ""},
                    Scenario{"pause_then_eof",
                             {"PAUSE: 50", "S: 220 hi", "C: QUIT", "EOF"},
                             [](LineClient& c) {
                               ASSERT_EQ(c.read_line(), "220 hi");
                               ASSERT_TRUE(c.send_line("QUIT"));
                               c.close();
                             },
                             true,
                             ""},
                    Scenario{"eof_expected_but_client_talks",
                             {"S: 220 hi", "EOF"},
                             [](LineClient& c) {
                               ASSERT_TRUE(c.read_line());
                               // NOOP arrives where the script waits for the client to close.
                               ASSERT_TRUE(c.send_line("NOOP"));
                               EXPECT_TRUE(c.wait_closed());
                             },
                             false,
                             "instead of closing"},
                    Scenario{"accept_without_reconnect",
                             {"S: * OK one", "CLOSE", "ACCEPT", "S: * OK two", "C: A1 LOGOUT"},
                             [](LineClient& c) {
                               ASSERT_EQ(c.read_line(), "* OK one");
                               EXPECT_TRUE(c.wait_closed());
                             },
                             false,
                             "no new connection"}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(ScriptedServerReconnectTest, AcceptsTheNextConnection) {
  // After CLOSE, ACCEPT takes the next connection and play goes on there.
  ScriptedServer server({"S: * OK one", "CLOSE", "ACCEPT", "S: * OK two", "C: A1 LOGOUT"});
  LineClient first;
  ASSERT_TRUE(first.connect(server.port()));
  ASSERT_EQ(first.read_line(), "* OK one");
  EXPECT_TRUE(first.wait_closed());
  LineClient second;
  ASSERT_TRUE(second.connect(server.port()));
  ASSERT_EQ(second.read_line(), "* OK two");
  ASSERT_TRUE(second.send_line("A1 LOGOUT"));
  EXPECT_TRUE(server.finish()) << server.report();
  // LOGOUT is the only client line of the whole run, so it is all that is recorded.
  EXPECT_EQ(server.received_lines(), std::vector<std::string>{"A1 LOGOUT"});
}

TEST(ScriptedServerRecordTest, RecordsEveryClientLineAndWhetherItMatched) {
  // Steps count from 0: ANY is step 1 and takes "A1 CAPABILITY", "C: A2 NOOP" is step 2, and "C:
  // A3 LOGOUT" is step 3.
  ScriptedServer server({"S: * OK", "ANY", "C: A2 NOOP", "C: A3 LOGOUT"});
  LineClient c;
  ASSERT_TRUE(c.connect(server.port()));
  ASSERT_TRUE(c.read_line());
  // All three lines go in a single send; the third is misspelled.
  ASSERT_TRUE(c.send("A1 CAPABILITY\r\nA2 NOOP\r\nA3 LOGUOT\r\n"));
  EXPECT_FALSE(server.finish());
  auto got = server.received();
  ASSERT_EQ(got.size(), 3u) << server.report();
  EXPECT_EQ(got[0].text, "A1 CAPABILITY");
  EXPECT_TRUE(got[0].matched);
  EXPECT_EQ(got[1].step, 2u);
  EXPECT_TRUE(got[1].matched);
  EXPECT_EQ(got[2].text, "A3 LOGUOT");
  EXPECT_FALSE(got[2].matched);
  EXPECT_EQ(server.steps_played(), 3u);
  // The report marks the line that failed at step 3 with "!".
  EXPECT_NE(server.report().find("! [step 3] A3 LOGUOT"), std::string::npos) << server.report();
}

TEST(ScriptedServerErrorsTest, BadStepIsReportedWithoutPlaying) {
  // "many" is not a count, so "LITERAL: many" is not a step, and "\q" is an unknown escape; both
  // are reported, and finish fails without any client.
  ScriptedServer server({"S: * OK", "LITERAL: many", "RAW: \\q"});
  EXPECT_FALSE(server.finish());
  ASSERT_EQ(server.mismatches().size(), 2u) << server.report();
  EXPECT_NE(server.mismatches()[0].find("not a step"), std::string::npos);
  EXPECT_NE(server.mismatches()[1].find("bad escape"), std::string::npos);
}

TEST(ScriptedServerErrorsTest, NoClientFailsAfterTheStepTimeout) {
  ScriptedServerOptions options;
  options.step_timeout_ms = 200;
  // No client ever connects, so the first step fails after 200 ms.
  ScriptedServer server({"S: * OK"}, options);
  EXPECT_FALSE(server.finish());
  ASSERT_FALSE(server.mismatches().empty());
  EXPECT_NE(server.mismatches()[0].find("no client connected"), std::string::npos);
}

TEST(ScriptedServerErrorsTest, DestroyingAServerThatStillWaitsReturns) {
  // The client connects and stays silent; the destructor must not wait for the step's time-out.
  LineClient c;
  {
    ScriptedServerOptions options;
    options.step_timeout_ms = 60000;
    ScriptedServer server({"C: never sent"}, options);
    ASSERT_TRUE(c.connect(server.port()));
    // finish(100) gives up after 100 ms and returns false while the step still waits, so done
    // stays false.
    EXPECT_FALSE(server.finish(100));
    EXPECT_FALSE(server.done());
  }
  // Leaving the scope destroyed the server, and the client sees the close within a second instead
  // of after the 60-second step time-out.
  EXPECT_TRUE(c.wait_closed(1000));
}

}  // namespace
}  // namespace mivo_test
