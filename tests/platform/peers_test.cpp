// The real peers that integration tests rely on start, answer and stop cleanly.
#include "tests/support/peers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/line_client.h"
#include "tests/support/process.h"

namespace mivo_test {
namespace {

// Sends one tagged IMAP command and returns the lines up to and including its tagged answer.
std::vector<std::string> imap_command(LineClient& client, const std::string& tag,
                                      const std::string& command) {
  // An empty result comes from a failed send or from a connection that ends before any line.
  std::vector<std::string> lines;
  if (!client.send_line(tag + " " + command)) return lines;
  while (auto line = client.read_line()) {
    lines.push_back(*line);
    // rfind with position 0 is a prefix test: the tagged answer starts with the tag and a space,
    // and untagged "*" lines before it are collected too.
    if (line->rfind(tag + " ", 0) == 0) break;
  }
  return lines;
}

// Compares whole lines exactly, not prefixes.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l == text) return true;
  }
  return false;
}

TEST(DovecotPeerTest, LoginSucceedsKickDropsTheSessionAndStopLeavesNoProcess) {
  DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  // The process group id is saved now so it can still be checked after stop has run.
  pid_t group = imap.pid();
  EXPECT_TRUE(imap.running());

  LineClient client;
  ASSERT_TRUE(client.connect(imap.port()));
  auto greeting = client.read_line();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->rfind("* OK ", 0), 0u) << *greeting;
  auto login = imap_command(client, "a1", "LOGIN " + imap.user() + " " + imap.password());
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(login.back().rfind("a1 OK", 0), 0u) << login.back();

  // kick ends the session from the server's side. The client reads until the stream ends, then
  // expects the BYE line among what arrived.
  ASSERT_TRUE(imap.kick()) << imap.error();
  std::vector<std::string> rest;
  while (auto line = client.read_line()) rest.push_back(*line);
  EXPECT_TRUE(has_line(rest, "* BYE Server shutting down.")) << testing::PrintToString(rest);
  EXPECT_TRUE(client.wait_closed(2000));

  EXPECT_TRUE(imap.stop()) << imap.error();
  // stop must leave no process of the saved group alive.
  EXPECT_FALSE(process_group_alive(group));
  EXPECT_FALSE(imap.running());
}

TEST(DovecotPeerTest, WrongPasswordIsRefused) {
  DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  LineClient client;
  ASSERT_TRUE(client.connect(imap.port()));
  ASSERT_TRUE(client.read_line());
  auto login = imap_command(client, "a1", "LOGIN " + imap.user() + " wrong");
  ASSERT_FALSE(login.empty());
  // The wrong password gets a tagged NO.
  EXPECT_EQ(login.back().rfind("a1 NO", 0), 0u) << login.back();
}

// A hand-written Berkeley mailbox placed before start, and one put in while the server runs.
TEST(DovecotPeerTest, ServesFixtureMailboxesOfEveryUser) {
  // Each copy starts with a "From " separator line and ends with a blank line, so two copies make
  // two messages.
  const std::string message =
      "From sender@example.org Mon Jan  6 10:00:00 2025\n"
      "From: sender@example.org\nSubject: fixture\n\nbody line\n\n";
  DovecotOptions options;
  options.users = {{"alice", "pw1"}, {"bob", "pw2"}};
  // Each file entry names a user, a mailbox and its content; bob's inbox gets two messages before
  // the server starts.
  options.files = {{"bob", "inbox", message + message}};
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  // put_file adds a mailbox while the server is already running.
  ASSERT_TRUE(imap.put_file("bob", "Archive", message)) << imap.error();
  EXPECT_EQ(imap.inbox_path("bob"), imap.dir() + "/home/bob/mail/inbox");

  LineClient client;
  ASSERT_TRUE(client.connect(imap.port()));
  ASSERT_TRUE(client.read_line());
  ASSERT_EQ(imap_command(client, "a1", "LOGIN bob pw2").back().rfind("a1 OK", 0), 0u);
  // SELECT reports the message counts: 2 in bob's INBOX and 1 in the Archive added later.
  EXPECT_TRUE(has_line(imap_command(client, "a2", "SELECT INBOX"), "* 2 EXISTS"));
  EXPECT_TRUE(has_line(imap_command(client, "a3", "SELECT Archive"), "* 1 EXISTS"));
  EXPECT_EQ(imap_command(client, "a4", "LOGOUT").back().rfind("a4 OK", 0), 0u);

  LineClient other;
  ASSERT_TRUE(other.connect(imap.port()));
  ASSERT_TRUE(other.read_line());
  ASSERT_EQ(imap_command(other, "b1", "LOGIN alice pw1").back().rfind("b1 OK", 0), 0u);
  // alice has no fixture file, so her INBOX is empty and the users' mail stays apart.
  EXPECT_TRUE(has_line(imap_command(other, "b2", "SELECT INBOX"), "* 0 EXISTS"));
}

TEST(DovecotPeerTest, MaildirFormatStarts) {
  DovecotOptions options;
  options.format = MailFormat::maildir;
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  EXPECT_EQ(imap.mail_dir(), imap.dir() + "/home/testuser/Maildir");
  LineClient client;
  ASSERT_TRUE(client.connect(imap.port()));
  ASSERT_TRUE(client.read_line());
  ASSERT_EQ(imap_command(client, "a1", "LOGIN testuser testpass").back().rfind("a1 OK", 0), 0u);
  // Creating a mailbox must work in the maildir layout as well.
  auto created = imap_command(client, "a2", "CREATE Drafts");
  EXPECT_EQ(created.back().rfind("a2 OK", 0), 0u) << created.back();
}

TEST(DovecotPeerTest, UnusableUserNameIsAClearError) {
  DovecotOptions options;
  options.users = {{"a:b", "pw"}};
  DovecotPeer imap(options);
  // The colon makes start fail, and the error text names the offending user.
  EXPECT_FALSE(imap.start());
  EXPECT_NE(imap.error().find("a:b"), std::string::npos) << imap.error();
}

TEST(SmtpPeerTest, StoresAMessageByteExactWithItsEnvelope) {
  SmtpPeer smtp;
  ASSERT_TRUE(smtp.start()) << smtp.error();
  pid_t group = smtp.pid();
  LineClient client;
  ASSERT_TRUE(client.connect(smtp.port()));
  // Reads lines until the final reply of code: "250-..." continues and "250 ..." ends. Any other
  // code, a short line or the end of the stream gives false.
  auto expect_reply = [&](const std::string& code) {
    // Multi-line replies ("250-...") end with the line "code text".
    while (auto line = client.read_line()) {
      if (line->size() >= 4 && line->compare(0, 3, code) == 0 && (*line)[3] == ' ') return true;
      if (line->size() < 4 || line->compare(0, 3, code) != 0 || (*line)[3] != '-') return false;
    }
    return false;
  };
  ASSERT_TRUE(expect_reply("220"));
  ASSERT_TRUE(client.send_line("EHLO client.example"));
  ASSERT_TRUE(expect_reply("250"));
  ASSERT_TRUE(client.send_line("MAIL FROM:<me@example.org>"));
  ASSERT_TRUE(expect_reply("250"));
  ASSERT_TRUE(client.send_line("RCPT TO:<you@example.net>"));
  ASSERT_TRUE(expect_reply("250"));
  ASSERT_TRUE(client.send_line("DATA"));
  ASSERT_TRUE(expect_reply("354"));
  // A dot-stuffed line and a bare LF inside a line: stored unstuffed, bytes kept.
  ASSERT_TRUE(client.send("Subject: test\r\n\r\n..leading dot\r\nodd\nline\r\n.\r\n"));
  ASSERT_TRUE(expect_reply("250"));
  ASSERT_TRUE(client.send_line("QUIT"));
  ASSERT_TRUE(expect_reply("221"));

  ASSERT_EQ(smtp.message_count(), 1);
  // The doubled leading dot comes back single, the terminating "." line is gone, and the bare LF
  // inside "odd\nline" is kept as is.
  EXPECT_EQ(smtp.message(1), "Subject: test\r\n\r\n.leading dot\r\nodd\nline\r\n");
  SmtpEnvelope env = smtp.envelope(1);
  ASSERT_TRUE(env.ok);
  EXPECT_EQ(env.mail_from, "me@example.org");
  // The envelope holds the addresses without angle brackets, and the name given with EHLO.
  EXPECT_EQ(env.rcpt_tos, std::vector<std::string>{"you@example.net"});
  EXPECT_EQ(env.helo, "client.example");
  // The event log records each command, here the quoted "QUIT".
  EXPECT_NE(smtp.events().find("\"QUIT\""), std::string::npos);

  EXPECT_TRUE(smtp.stop()) << smtp.error();
  EXPECT_FALSE(process_group_alive(group));
}

TEST(SmtpPeerTest, RulesRefuseARecipient) {
  SmtpPeer smtp;
  ASSERT_TRUE(smtp.start()) << smtp.error();
  // A rule line gives the command, the address, and the reply code and text to send back.
  ASSERT_TRUE(smtp.set_rules("rcpt bad@example.org 550 5.1.1 No such user\n"));
  LineClient client;
  ASSERT_TRUE(client.connect(smtp.port()));
  ASSERT_TRUE(client.read_line());
  ASSERT_TRUE(client.send_line("HELO client.example"));
  ASSERT_TRUE(client.read_line());
  ASSERT_TRUE(client.send_line("MAIL FROM:<me@example.org>"));
  ASSERT_TRUE(client.read_line());
  // The address differs in case from the rule and is still refused, so rule addresses match
  // without case.
  ASSERT_TRUE(client.send_line("RCPT TO:<Bad@Example.org>"));
  auto reply = client.read_line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "550 5.1.1 No such user");
  EXPECT_EQ(smtp.message_count(), 0);
  // No message was stored, so there is no first envelope to read.
  EXPECT_FALSE(smtp.envelope(1).ok);
}

}  // namespace
}  // namespace mivo_test
