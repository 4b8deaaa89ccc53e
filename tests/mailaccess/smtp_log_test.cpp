// The log of sent mail is a mailbox like any other: written under the
// mailbox lock by the local driver's appender, and read back by our driver and
// by Python's mailbox module with the messages exactly as they went out.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"
#include "platform/clock.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/mailaccess/outgoing_message_util.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;

// The text as a mailbox keeps it: every line that begins "From " quoted.
std::string quoted(const std::string& text) {
  std::string out;
  bool start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (start && text.compare(i, 5, "From ") == 0) out += '>';
    out += text[i];
    start = text[i] == '\n';
  }
  return out;
}

class SentMailLog : public mivo_test::LocalMailboxTest {
 protected:
  ~SentMailLog() override {
    if (own.connection) tcp_close_stream(own.connection);
  }

  // Logs one message's text as the SMTP writer does, without a server.
  void log_message(const std::string& log, const std::string& text) {
    if (!own.connection) own.connection = new TCP_STREAM;
    tcp_set_outgoing_log(own.connection, log.c_str());
    smtp_log_from_line(&own);
    smtp_log_text(&own, text.c_str());
    smtp_log_end(&own);
    tcp_set_outgoing_log(own.connection, nullptr);
  }

  // How many messages our driver finds in the file.
  uint32_t messages_in(const std::string& file) {
    MAIL_STREAM* box = mail_open(nullptr, file.c_str(), 0, nullptr);
    uint32_t count = box ? box->nmsgs : 0;
    close(box);
    return count;
  }

  SMTP_STREAM own;
};

TEST_F(SentMailLog, MessagesSentAreReadBackByOurDriverAndByPython) {
  mivo_test::SmtpPeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  std::string host = "127.0.0.1:" + std::to_string(peer.port());
  const char* hosts[] = {host.c_str(), nullptr};
  SMTP_STREAM* stream = smtp_connect(hosts, 0);
  ASSERT_NE(stream, nullptr);
  std::string log = path("sent");

  const char* bodies[] = {
      "First line\r\nFrom the start of a line\r\n.\r\n..two dots\r\n",
      "From here on\r\nFrom x@y Sun Dec 14 09:05:03 1997\r\nend\r\n",
      "plain text in the attachment format\r\nFrom me\r\n",
  };
  for (int i = 0; i < 3; ++i) {
    mivo_test::OutgoingMessage m("to@example.org");
    os_free(&m.env->subject);
    m.env->subject = text_copy(("message " + std::to_string(i + 1)).c_str());
    m.body = mivo_test::text_body(bodies[i]);
    long kind = i == 2 ? SMTP_KIND_OXA : SMTP_KIND_MIME;
    ASSERT_EQ(smtp_send_message(stream, "MAIL", m.env, m.body, log.c_str(), kind, false), 1) << stream->reply;
  }
  stream = smtp_quit(stream);
  ASSERT_EQ(peer.message_count(), 3);

  // Python's mailbox module splits it as the server got it (before our driver
  // puts its own first message into the file).
  mivo_test::ProcessResult r = mivo_test::run_python(
      "import mailbox,sys\n"
      "for m in mailbox.mbox(sys.argv[1]):\n"
      "    print(m['Subject'], m.get_from().split()[0], repr(m.get_payload()))\n",
      {log});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Python keeps the line that separates a message from the next one in its payload.
  EXPECT_EQ(r.out,
            "message 1 @stupid 'First line\\n>From the start of a line\\n.\\n..two dots\\n\\n'\n"
            "message 2 @stupid '>From here on\\n>From x@y Sun Dec 14 09:05:03 1997\\nend\\n\\n'\n"
            "message 3 @stupid 'plain text in the attachment format\\n>From me\\n'\n");

  // Our driver: the same three messages, header and body as the server got them.
  // Read-only, so that the message in the attachment format stays as it is.
  MAIL_STREAM* box = mail_open(nullptr, log.c_str(), OP_READONLY, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->nmsgs, 3u);
  std::vector<std::string> texts;
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::string received = peer.message(int(n));
    std::size_t split = received.find("\r\n\r\n") + 4;
    uint32_t length = 0;
    char* header = mail_fetchheader(box, n, nullptr, &length, 0);
    EXPECT_EQ(std::string(header, length), received.substr(0, split));
    char* text = mail_fetchtext(box, n, &length, BERKELEY_FT_PEEK);
    texts.emplace_back(text, length);
    EXPECT_EQ(texts.back(), quoted(received.substr(split)));
  }
  close(box);
  EXPECT_EQ(read_file(log).rfind("From @stupid ", 0), 0u);  // nothing written

  // Opened for writing it becomes one of our mailboxes with the same messages.
  box = mail_open(nullptr, log.c_str(), 0, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->nmsgs, 3u);
  for (uint32_t n = 1; n <= 3; ++n) {
    uint32_t length = 0;
    char* text = mail_fetchtext(box, n, &length, BERKELEY_FT_PEEK);
    EXPECT_EQ(std::string(text, length), texts[n - 1]) << n;
  }
  close(box);
}

TEST_F(SentMailLog, AnEntryStartsOnANewLineAfterAnUnfinishedFile) {
  std::string log = path("sent");
  std::string other = mivo_test::foreign_message(1);
  other.resize(other.size() - 2);  // written elsewhere, its last line left without a line end
  write_file(log, other);
  time_set_fixed(881827503);
  log_message(log, "Subject: logged\r\n\r\nFrom me\r\nlone\rcarriage return\r\n");
  time_set_fixed(0);
  std::string from = "From @stupid " + time_ctime(881827503) + "\n";
  EXPECT_EQ(read_file(log), other + "\n" + from + "Subject: logged\n\n>From me\nlone\rcarriage return\n\n");

  EXPECT_EQ(messages_in(log), 2u);
}

TEST_F(SentMailLog, TheLogWaitsForAnotherWriterHoldingTheMailboxLock) {
  std::string log = path("sent");
  write_file(log, "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another writer appends a message in two halves under the lock.
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    std::string message = mivo_test::foreign_message(1);
    std::size_t half = message.size() / 2;
    if (::write(fd, message.data(), half) != ssize_t(half)) _exit(1);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300000);
    if (::write(fd, message.data() + half, message.size() - half) != ssize_t(message.size() - half)) _exit(1);
    _exit(0);  // the lock goes with the process
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  log_message(log, "Subject: logged\r\n\r\nbody\r\n");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::string text = read_file(log);
  EXPECT_EQ(text.rfind(mivo_test::foreign_message(1) + "From @stupid ", 0), 0u);
  EXPECT_EQ(messages_in(log), 2u);
}

TEST_F(SentMailLog, AFailedWriteIsReportedAndLeavesTheLogAsItWas) {
  std::string log = path("sent");
  std::string before = mivo_test::foreign_message(1);
  write_file(log, before);
  {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = before.size() + 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    log_message(log, "Subject: big\r\n\r\n" + std::string(5000, 'x') + "\r\n");
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(callbacks.reports(MM_ERROR), std::vector<std::string>{"Message append failed: File too large"});
  EXPECT_EQ(read_file(log), before);
}

TEST_F(SentMailLog, ALogThatCannotBeOpenedIsReported) {
  std::string log = path("missing/sent");
  log_message(log, "Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(callbacks.reports(MM_ERROR), std::vector<std::string>{"Open failed for outgoing mail logfile " + log});
}

}  // namespace
