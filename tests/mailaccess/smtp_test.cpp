// The SMTP client against a real server (aiosmtpd on loopback) and, for what
// a real server will not do on demand, against a scripted one.
#include "mailaccess/smtp/smtp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mailaccess/attachfmt/oxa_write.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/tcp/tcp.h"
#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/support/library_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/python_filter.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {
namespace {

std::string host_of(int port) { return "127.0.0.1:" + std::to_string(port); }

// Each test gets a freshly started peer and a stream already connected to it; SetUp stops the test
// if either fails.
class SmtpServerTest : public LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.start()) << peer.error();
    host = host_of(peer.port());
    const char* hosts[] = {host.c_str(), nullptr};
    stream = smtp_connect(hosts, 0);
    ASSERT_NE(stream, nullptr);
  }
  // stream may already hold what an earlier smtp_quit returned;
  // RefusalsAndDropsFailWithAReportableReply quits it itself after a dropped connection.
  void TearDown() override { stream = smtp_quit(stream); }

  // What the MIME writer means to send for a copy of the message.
  static std::string mime_text(OutgoingMessage& m) {
    // Encoding changes the body, so it is applied to a separate copy built the same way as the
    // message actually sent.
    rfc822_encode_body_7bit(m.env, m.body);
    std::string work, out;
    rfc822_write_message(work, m.env, m.body, collect_output, &out, false);
    return out;
  }

  SmtpPeer peer;
  std::string host;
  SMTP_STREAM* stream = nullptr;
  TempDir dir;
};

// Each line here must be changed on the wire or in the log. A lone "." would end DATA unless
// stuffed, leading dots gain one more, and the "From " line must be quoted in the mbox log.
const char awkward_body[] =
    ".\r\n"
    ".x\r\n"
    "..y\r\n"
    "From the start of a line\r\n"
    "a line\r\n"
    ".\r\n"
    "last\r\n";

TEST_F(SmtpServerTest, MimeMessageArrivesExactlyAsWrittenWithEveryRecipientAndNoBcc) {
  OutgoingMessage sent("to@example.org", "cc@example.org", "hidden@example.org");
  sent.body = text_body(awkward_body);
  OutgoingMessage copy("to@example.org", "cc@example.org", "hidden@example.org");
  copy.body = text_body(awkward_body);
  std::string log = dir.file("sent.log");

  ASSERT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, log.c_str(), SMTP_KIND_MIME, false), 1)
      << stream->reply;
  ASSERT_EQ(peer.message_count(), 1);
  std::string stored = peer.message(1);
  // Byte-for-byte equality shows the client undoes its dot-stuffing nowhere and adds nothing
  // beyond what the MIME writer produces.
  EXPECT_EQ(stored, mime_text(copy));
  EXPECT_EQ(stored.find("hidden"), std::string::npos);
  SmtpEnvelope env = peer.envelope(1);
  EXPECT_EQ(env.mail_from, "sender@example.org");
  // The envelope lists To, then Cc, then Bcc recipients; the Bcc one never appears in the stored
  // text.
  EXPECT_EQ(env.rcpt_tos, (std::vector<std::string>{"to@example.org", "cc@example.org", "hidden@example.org"}));
  // a fully qualified name: the machine's dotted name, else the address literal of this end
  const std::string own = tcp_local_host(stream->connection);
  EXPECT_EQ(env.helo, own.find('.') != std::string::npos ? own : std::string("[127.0.0.1]"));
  // A recipient the server accepted keeps a null error.
  EXPECT_EQ(sent.env->bcc->error, nullptr);
  // The second send goes to the same log, so the log must then hold two messages.
  ASSERT_EQ(smtp_send_message(stream, "MAIL", copy.env, copy.body, log.c_str(), SMTP_KIND_MIME, false), 1);

  // The log is a mailbox: Python's mailbox module finds both messages, the first with
  // single dots and the "From " body line quoted.
  auto listed = python_filter(
      "import mailbox,sys\n"
      "box = mailbox.mbox(sys.stdin.readline().strip())\n"
      "msgs = list(box)\n"
      "print(len(msgs))\n"
      "sys.stdout.write(msgs[0].get_payload())\n",
      log + "\n");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, "2\n.\n.x\n..y\n>From the start of a line\na line\n.\nlast\n\n");  // the writer ends the body with an empty line
}

// With no To or Cc, the header gets the empty group "undisclosed recipients: ;" while the Bcc
// address still receives the message through RCPT.
TEST_F(SmtpServerTest, BccOnlyMessageGoesToTheBccAddressUnderUndisclosedRecipients) {
  OutgoingMessage sent(nullptr, nullptr, "hidden@example.org");
  sent.body = text_body("hello\r\n");
  ASSERT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 1);
  std::string stored = peer.message(1);
  EXPECT_NE(stored.find("To: undisclosed recipients: ;\r\n"), std::string::npos);
  EXPECT_EQ(stored.find("hidden"), std::string::npos);
  EXPECT_EQ(peer.envelope(1).rcpt_tos, std::vector<std::string>{"hidden@example.org"});
}

TEST_F(SmtpServerTest, OxaMessagesArriveExactlyAsWritten) {
  // Built twice, once into the message sent and once into the copy given to oxa_write_message,
  // because sending may change the body.
  auto build = [](OutgoingMessage& m, bool attachments) {
    if (!attachments) {
      m.body = text_body(awkward_body);
      return;
    }
    m.body = mail_body_create();
    add_part(m.body, TYPE_TEXT, "PLAIN", ENC_7BIT, awkward_body);
    // The explicit length keeps the NUL byte. The ".\r\n" inside binary data must also survive
    // stuffing and unstuffing.
    BODY* bin = add_part(m.body, TYPE_APPLICATION, "OCTET-STREAM", ENC_BINARY, std::string("\0\x01\xff.\r\n", 6));
    add_parameter(bin, "NAME", "data.bin");
    add_message_part(m.body, "Subject: inner\r\n\r\n.inner body\r\n");
  };
  for (bool attachments : {false, true}) {
    SCOPED_TRACE(attachments ? "attachments" : "plain");
    OutgoingMessage sent("to@example.org", nullptr, "hidden@example.org");
    OutgoingMessage copy("to@example.org", nullptr, "hidden@example.org");
    build(sent, attachments);
    build(copy, attachments);
    ASSERT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_OXA, false), 1)
        << stream->reply;
    std::string work, expected;
    ASSERT_EQ(oxa_write_message(work, copy.env, copy.body, collect_output, &expected, false), 1);
    // Messages pile up across both loop passes, so the newest one is at message_count().
    std::string stored = peer.message(peer.message_count());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(stored.find("hidden"), std::string::npos);
    EXPECT_EQ(peer.envelope(peer.message_count()).rcpt_tos,
              (std::vector<std::string>{"to@example.org", "hidden@example.org"}));
  }
}

// The rule refuses one recipient with 550. The send returns 0 with a summary 554 reply, and the
// server's own refusal text goes only to that address's error field. Every recipient is still
// tried, then RSET is sent, and DATA never is.
TEST_F(SmtpServerTest, RefusedRecipientResetsAndFailsWithTheAddressMarked) {
  ASSERT_TRUE(peer.set_rules("rcpt bad@example.org 550 5.1.1 No such user\n"));
  OutgoingMessage sent("one@example.org, bad@example.org", "three@example.org");
  sent.body = text_body("hello\r\n");
  EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 0);
  EXPECT_EQ(stream->reply, "554 One or more recipients failed");
  EXPECT_EQ(sent.env->to->error, nullptr);
  ASSERT_NE(sent.env->to->next->error, nullptr);
  EXPECT_STREQ(sent.env->to->next->error, "550 5.1.1 No such user");
  EXPECT_EQ(sent.env->cc->error, nullptr);
  EXPECT_EQ(peer.message_count(), 0);
  std::string events = peer.events();
  std::size_t third = events.find("three@example.org");
  ASSERT_NE(third, std::string::npos);
  EXPECT_NE(events.find("RSET", third), std::string::npos);
  EXPECT_EQ(events.find("DATA"), std::string::npos);

  // The connection is clean: the next message goes out on it.
  ASSERT_TRUE(peer.set_rules(""));
  EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 1);
  // A successful resend clears the error left on the refused address.
  EXPECT_EQ(sent.env->to->next->error, nullptr);
}

struct RefusalCase {
  const char* rules;
  const char* reply;  // what stream->reply begins with
  bool connection_kept;
};

// A refusal at MAIL or DATA leaves the connection usable for a retry. A dropped connection, at
// RCPT or DATA, ends it, and the stream is quit here and reconnected at the top of the next pass.
TEST_F(SmtpServerTest, RefusalsAndDropsFailWithAReportableReply) {
  const RefusalCase cases[] = {
      {"mail * 553 5.7.1 Sender refused\n", "553 5.7.1 Sender refused", true},
      {"data * 554 5.6.0 Content refused\n", "554 5.6.0 Content refused", true},
      {"rcpt to@example.org drop\n", "554 One or more recipients failed", false},
      {"data * drop\n", "421 SMTP connection went away!", false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.rules);
    if (!stream) {
      const char* hosts[] = {host.c_str(), nullptr};
      stream = smtp_connect(hosts, 0);
      ASSERT_NE(stream, nullptr);
    }
    ASSERT_TRUE(peer.set_rules(c.rules));
    int before = peer.message_count();
    OutgoingMessage sent("to@example.org");
    sent.body = text_body("hello\r\n");
    EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 0);
    EXPECT_EQ(stream->reply.rfind(c.reply, 0), 0u) << stream->reply;
    EXPECT_EQ(peer.message_count(), before);
    // Rules are cleared before the retry, so the retry on a kept connection must succeed.
    ASSERT_TRUE(peer.set_rules(""));
    if (c.connection_kept) {
      EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 1)
          << stream->reply;
      EXPECT_EQ(peer.message_count(), before + 1);
    } else {
      stream = smtp_quit(stream);
    }
  }
}

// The log failure is reported at level 2, but the send still returns 1 and the server gets the
// message.
TEST_F(SmtpServerTest, UnopenableLogIsReportedAndTheMessageStillGoesOut) {
  OutgoingMessage sent("to@example.org");
  sent.body = text_body("hello\r\n");
  std::string log = dir.file("missing/sent.log");
  EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, log.c_str(), SMTP_KIND_MIME, false), 1);
  EXPECT_EQ(peer.message_count(), 1);
  EXPECT_EQ(callbacks.reports(2), std::vector<std::string>{"Open failed for outgoing mail logfile " + log});
}

TEST_F(SmtpServerTest, NoRecipientsIsRefusedBeforeAnyCommand) {
  OutgoingMessage sent(nullptr);
  EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 0);
  EXPECT_EQ(stream->reply, "554 No recipients specified");
  // No RSET reached the server, so the check for recipients happens before any command is written.
  EXPECT_EQ(peer.events().find("RSET"), std::string::npos);
}

// ---- scripted server ----

class SmtpScriptTest : public LibraryTest {};

TEST_F(SmtpScriptTest, SecondHostIsTriedWhenTheFirstGreetsBadly) {
  // The first host greets with 554, and the client answers QUIT and moves on to the next host. The
  // second host's greeting spans two 220 lines, and ANY takes whatever hello line the client
  // sends; received_lines holds its text for the check below.
  ScriptedServer bad({"S: 554 go away", "C: QUIT", "S: 221 bye", "CLOSE"});
  ScriptedServer good({"S: 220-welcome", "S: 220 ready", "ANY", "S: 250 hello", "C: QUIT", "S: 221 bye", "CLOSE"});
  std::string first = host_of(bad.port()), second = host_of(good.port());
  const char* hosts[] = {first.c_str(), second.c_str(), nullptr};
  SMTP_STREAM* stream = smtp_connect(hosts, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->reply, "250 hello");
  smtp_quit(stream);
  EXPECT_TRUE(bad.finish()) << bad.report();
  EXPECT_TRUE(good.finish()) << good.report();
  // a bare machine name is no fully qualified name: the address literal of this end stands in
  const std::string own = tcp_my_host_name();
  EXPECT_EQ(good.received_lines().front(),
            std::string("HELO ") + (own.find('.') != std::string::npos ? own : std::string("[127.0.0.1]")));
}

TEST_F(SmtpScriptTest, HeloNamesTheConfiguredMailHostWhenItIsFullyQualified) {
  // A configured name is used only when it has a dot and no space. "bare", one with a space, and
  // "" fall back to the same name as no configuration at all.
  const std::pair<const char*, const char*> cases[] = {{"mail.example.org", "mail.example.org"},
                                                       {"bare", nullptr},
                                                       {"bad name.example.org", nullptr},
                                                       {"", nullptr}};
  const std::string own = tcp_my_host_name();
  const std::string fallback = own.find('.') != std::string::npos ? own : "[127.0.0.1]";
  for (const auto& [configured, expected] : cases) {
    ScriptedServer server({"S: 220 ready", "ANY", "S: 250 hello", "C: QUIT", "S: 221 bye", "CLOSE"});
    const std::string host = host_of(server.port());
    const char* hosts[] = {host.c_str(), nullptr};
    SMTP_STREAM* stream = smtp_connect(hosts, 0, configured);
    ASSERT_NE(stream, nullptr) << configured;
    smtp_quit(stream);
    EXPECT_TRUE(server.finish()) << server.report();
    EXPECT_EQ(server.received_lines().front(), std::string("HELO ") + (expected ? expected : fallback.c_str()))
        << configured;
  }
}

TEST_F(SmtpScriptTest, MissingHostListIsReported) {
  const char* none[] = {nullptr};
  EXPECT_EQ(smtp_connect(none, 0), nullptr);
  EXPECT_TRUE(callbacks.reported("Missing MTP service host", 2));
}

TEST_F(SmtpScriptTest, EhloRecordsTheOfferedExtensions) {
  // Of these lines, 8BITMIME goes to flags, and SIZE, the lowercase "help" and EXPN go to
  // extensions along with EHLO itself. XUNKNOWN and the first line, the server's name, set
  // nothing. SIZE's argument becomes size_limit.
  ScriptedServer server({"S: 220 ready", "ANY", "S: 250-mx.example", "S: 250-8BITMIME", "S: 250-SIZE 1000000",
                         "S: 250-help", "S: 250-XUNKNOWN", "S: 250 EXPN", "C: QUIT", "S: 221 bye", "CLOSE"});
  std::string host = host_of(server.port());
  const char* hosts[] = {host.c_str(), nullptr};
  SMTP_STREAM* stream = smtp_connect(hosts, SMTP_OPTION_EHLO);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->flags, uint32_t{SMTP_8BITMIME});
  EXPECT_EQ(stream->extensions, uint32_t{SMTP_EXT_EHLO | SMTP_EXT_SIZE | SMTP_EXT_HELP | SMTP_EXT_EXPN});
  EXPECT_EQ(stream->size_limit, 1000000u);
  smtp_quit(stream);
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST_F(SmtpScriptTest, AddressWithALineBreakNeverReachesTheServer) {
  ScriptedServer server({"S: 220 ready", "ANY", "S: 250 hello", "C: RSET", "S: 250 ok",
                         "C: MAIL FROM:<sender@example.org>", "S: 250 ok", "C: RCPT TO:<good@example.org>",
                         "S: 250 ok", "C: RSET", "S: 250 ok", "C: QUIT", "S: 221 bye", "CLOSE"});
  std::string host = host_of(server.port());
  const char* hosts[] = {host.c_str(), nullptr};
  SMTP_STREAM* stream = smtp_connect(hosts, 0);
  ASSERT_NE(stream, nullptr);
  OutgoingMessage sent("good@example.org");
  ADDRESS* bad = mail_address_create();
  bad->mailbox = text_copy("x>\r\nDATA\r\n<y");
  bad->host = text_copy("example.org");
  sent.env->to->next = bad;
  sent.body = text_body("hello\r\n");
  EXPECT_EQ(smtp_send_message(stream, "MAIL", sent.env, sent.body, nullptr, SMTP_KIND_MIME, false), 0);
  ASSERT_NE(bad->error, nullptr);
  EXPECT_EQ(std::string(bad->error).rfind("501 ", 0), 0u);
  smtp_quit(stream);
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST_F(SmtpScriptTest, HeloNameWithALineBreakNeverReachesTheServer) {
  ScriptedServer server({"S: 220 ready", "ANY", "S: 250 hello", "C: QUIT", "S: 221 bye", "CLOSE"});
  std::string host = host_of(server.port());
  const char* hosts[] = {host.c_str(), nullptr};
  SMTP_STREAM* stream = smtp_connect(hosts, 0);
  ASSERT_NE(stream, nullptr);
  // Each call returns 501 without writing, for CR LF, a bare LF and a lone CR alike; stream->reply
  // then carries a 501 line.
  EXPECT_EQ(smtp_command(stream, "HELO", "evil.example\r\nRSET"), 501);
  EXPECT_EQ(smtp_send_ehlo(stream, "evil.example\nMAIL FROM:<x@example.org>"), 501);
  EXPECT_EQ(smtp_send_ehlo(stream, "evil.example\r"), 501);
  EXPECT_EQ(stream->reply.rfind("501 ", 0), 0u);
  smtp_quit(stream);
  // The script holds QUIT right after the greeting: nothing else may have arrived.
  EXPECT_TRUE(server.finish()) << server.report();
}

// ---- dot-stuffing and the log, chunk by chunk ----

// The text as the server must receive it: one more "." before every line that begins with one.
std::string stuffed(const std::string& text) {
  std::string out;
  bool start = true;
  for (char c : text) {
    if (start && c == '.') out += '.';
    out += c;
    // Only an LF starts a new line here. For ".a\r\n.." the result is "..a\r\n...", and a dot
    // after a lone CR is left alone.
    start = c == '\n';
  }
  return out;
}

// A socket pair stands in for the server. The stream writes on fds[0] and the test reads back from
// fds[1], so exact bytes can be checked without a real SMTP peer.
class DotStuffTest : public LibraryTest {
 protected:
  DotStuffTest() {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    stream.connection = new TCP_STREAM;
    stream.connection->socket = fds[0];
  }
  ~DotStuffTest() override {
    tcp_close_stream(stream.connection);
    ::close(fds[1]);
  }
  // Reads without blocking until the pair is empty, since everything written so far already sits
  // in the socket buffer.
  std::string received() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  // Sets the stream's data state as at the start of DATA (at a line start, no pending CR, CR LF
  // mode). The same stream is reused across loop passes, so this must run before each one.
  void begin(const std::string& log) {
    tcp_set_outgoing_log(stream.connection, log.c_str());
    stream.data_line_start = true;
    stream.data_after_cr = false;
    stream.data_crlf = true;
  }
  int fds[2] = {-1, -1};
  SMTP_STREAM stream;
  TempDir dir;
};

TEST_F(DotStuffTest, EveryLineStartingWithADotIsStuffedWhereverTheChunksSplit) {
  const std::string text = ".a\r\n..\r\n.\r\nFrom x\r\nb.\r\n.\r\nFrom\r\n";
  for (std::size_t first = 0; first <= text.size(); ++first) {
    // A second split close behind the first cuts CR LF "." apart in every way.
    for (std::size_t second = first; second <= std::min(text.size(), first + 3); ++second) {
      SCOPED_TRACE("split at " + std::to_string(first) + " and " + std::to_string(second));
      std::string log = dir.file("log" + std::to_string(first) + "_" + std::to_string(second));
      begin(log);
      for (const std::string& chunk :
           {text.substr(0, first), text.substr(first, second - first), text.substr(second)})
        ASSERT_EQ(smtp_dot_stuff_writer(&stream, chunk.c_str()), 1);
      ASSERT_EQ(smtp_end_data_line(&stream), 1);
      // smtp_log_end finishes the log entry, which starts with its own "From @stupid " line.
      smtp_log_end(&stream);
      ASSERT_EQ(received(), stuffed(text));
      std::string logged = read_file(log);
      std::size_t body = logged.find('\n') + 1;
      ASSERT_EQ(logged.rfind("From @stupid ", 0), 0u);
      // The log holds the text with LF line ends, dots unstuffed, and "From x" quoted; the bare
      // "From" with no following space stays unquoted. An empty line closes the entry.
      ASSERT_EQ(logged.substr(body), ".a\n..\n.\n>From x\nb.\n.\nFrom\n\n");
      ::unlink(log.c_str());
    }
  }
}

TEST_F(DotStuffTest, TextWithoutAFinalLineEndStillEndsOnALineOfItsOwn) {
  // Text without a final CR LF gets one. A trailing lone CR is completed to CR LF, but a bare LF
  // does not count as a line end, so CR LF follows it. Empty text sends nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"no end", "no end\r\n"}, {"cr only\r", "cr only\r\n"}, {"lf only\n", "lf only\n\r\n"},
      {"whole\r\n", "whole\r\n"}, {"", ""}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    begin(dir.file("log"));
    ASSERT_EQ(smtp_dot_stuff_writer(&stream, text), 1);
    ASSERT_EQ(smtp_end_data_line(&stream), 1);
    EXPECT_EQ(received(), expected);
  }
}

}  // namespace
}  // namespace mivo_test
