// The relay's server faults, by hand before the private Dovecot: a NO or BAD in
// the server's stead reaches the client and the server never carries the
// command out; a BYE for a command's answer ends the link after the server
// carried it out; a held-back answer comes late and whole.  Python's imaplib
// reads what the server holds.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/support/cutting_proxy.h"
#include "tests/support/line_client.h"
#include "tests/support/peers.h"
#include "tests/support/second_client.h"

using mivo_test::ByteCutProxy;

namespace {

std::string mbox_of(const std::string& subject) {
  return "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: " + subject +
         "\n\nbody of " + subject + "\n\n";
}

struct AnswerCase {
  const char* name;
  const char* command;  // sent as "a3 <command>" after login and select
  ByteCutProxy::Answer answer;
  const char* reply;  // the start of the line the client reads
  bool link_ends;     // the connection closes after it
  const char* held;   // what the server holds after it
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class ServerAnswerProxy : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ServerAnswerProxy, GivesItsAnswerAndTheServerHoldsWhatItSays) {
  const AnswerCase& c = GetParam();
  mivo_test::DovecotOptions options;
  options.files = {{"", "inbox", mbox_of("m1")}, {"", "Archive", ""}};
  mivo_test::DovecotPeer peer(std::move(options));
  ASSERT_TRUE(peer.start()) << peer.error();
  ByteCutProxy proxy(peer.port());
  ASSERT_NE(proxy.port(), 0);
  proxy.answer_next(std::string(" ") + std::string(c.command).substr(0, std::string(c.command).find(' ')) + " ",
                    c.answer, 300);
  mivo_test::LineClient client;
  ASSERT_TRUE(client.connect(proxy.port()));
  ASSERT_TRUE(client.read_line().has_value());  // the greeting
  ASSERT_TRUE(client.send_line("a1 LOGIN " + peer.user() + " " + peer.password()));
  for (std::optional<std::string> line; (line = client.read_line()) && line->rfind("a1 ", 0) != 0;) {
  }
  ASSERT_TRUE(client.send_line("a2 SELECT INBOX"));
  for (std::optional<std::string> line; (line = client.read_line()) && line->rfind("a2 ", 0) != 0;) {
  }
  EXPECT_FALSE(proxy.answered());
  ASSERT_TRUE(client.send_line(std::string("a3 ") + c.command));
  std::optional<std::string> line;
  while ((line = client.read_line(10000)) && line->rfind(c.reply, 0) != 0 && line->rfind("* BYE", 0) != 0) {
  }
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind(c.reply, 0), 0u) << *line;
  EXPECT_TRUE(proxy.answered());
  EXPECT_EQ(proxy.answered_line(), std::string("a3 ") + c.command);
  EXPECT_EQ(proxy.cut(), c.link_ends);
  if (c.link_ends) {
    EXPECT_TRUE(client.wait_closed());
  } else {
    // The link goes on, and a second such command passes untouched.
    ASSERT_TRUE(client.send_line("a4 NOOP"));
    while ((line = client.read_line()) && line->rfind("a4 ", 0) != 0) {
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("a4 OK", 0), 0u) << *line;
  }
  client.close();
  const auto held = mivo_test::run_other_client(peer.port(), peer.user(), peer.password(), "dump INBOX Archive\n", false);
  EXPECT_EQ(held.out, c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServerAnswerProxy,
    ::testing::Values(
        AnswerCase{"NoToCopy", "COPY 1 Archive", ByteCutProxy::Answer::no, "a3 NO", false, "INBOX m1\n"},
        AnswerCase{"BadToStore", "STORE 1 +FLAGS (\\Flagged)", ByteCutProxy::Answer::bad, "a3 BAD", false,
                   "INBOX m1\n"},
        AnswerCase{"ByeForCopy", "COPY 1 Archive", ByteCutProxy::Answer::bye, "* BYE", true,
                   "INBOX m1\nArchive m1\n"},
        AnswerCase{"PauseBeforeStore", "STORE 1 +FLAGS (\\Flagged)", ByteCutProxy::Answer::pause, "a3 OK", false,
                   "INBOX m1 \\Flagged\n"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
