// Real peers for integration tests: a private Dovecot IMAP server and a private
// SMTP server (aiosmtpd) on 127.0.0.1, each in a fresh temporary directory,
// started by the scripts in tests/peers/ and stopped by process group.
//
//   DovecotPeer imap;                         // mbox, user testuser / testpass
//   ASSERT_TRUE(imap.start()) << imap.error();
//   connect to 127.0.0.1:imap.port() ...; imap.kick() drops the sessions
//
//   SmtpPeer smtp;
//   ASSERT_TRUE(smtp.start()) << smtp.error();
//   send to smtp.port(); then smtp.message(1), smtp.envelope(1)
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mivo_test {

enum class MailFormat { mbox, maildir };

struct PeerUser {
  std::string name;
  std::string password;
};

// A file put into a user's mail directory (mbox: home/USER/mail, INBOX is
// "inbox" there; maildir: home/USER/Maildir) before the server starts.
struct MailFile {
  std::string user;  // empty: the first user
  std::string path;  // relative to the mail directory, e.g. "inbox" or "Archive/2024"
  std::string content;
};

struct DovecotOptions {
  MailFormat format = MailFormat::mbox;
  std::vector<PeerUser> users = {{"testuser", "testpass"}};
  std::vector<MailFile> files;
  std::string separator;  // hierarchy separator; empty: the format's ("/" for mbox, "." for maildir)
  bool rawlog = false;    // raw IMAP traffic per session under dir()/rawlog/USER/
  // Certificates of tests/peers/make-certs.sh: TLS required, STARTTLS on port(),
  // TLS from the first byte on tls_port(). Empty: a plain server.
  std::string tls_dir;
};

class DovecotPeer {
 public:
  explicit DovecotPeer(DovecotOptions options = {});
  ~DovecotPeer();  // stops the server
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  // Returns once the server greets; false with error() when it did not start.
  bool start();
  // Ends the master and every process it started; true when none is left.
  bool stop();
  bool running() const;
  // The server sends "* BYE Server shutting down." to the user's sessions and
  // closes them.  False when the user had no session.
  bool kick(const std::string& user = "");
  // Puts a file into a user's mail directory of the running server, owned by the
  // user the mail processes run as.
  bool put_file(const std::string& user, const std::string& path, const std::string& content);

  const std::string& error() const { return error_; }
  int port() const { return port_; }
  int tls_port() const;  // 0 without tls_dir
  pid_t pid() const { return pid_; }
  const std::string& user() const;      // the first user's name
  const std::string& password() const;  // the first user's password
  const std::string& dir() const { return dir_.path(); }
  std::string home(const std::string& user = "") const;
  std::string mail_dir(const std::string& user = "") const;
  std::string inbox_path(const std::string& user = "") const;  // mbox file or Maildir directory
  std::string log() const;

 private:
  const std::string& name_of(const std::string& user) const;

  DovecotOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// The envelope aiosmtpd recorded for one accepted message.
struct SmtpEnvelope {
  bool ok = false;  // false when the record is missing or unreadable
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::vector<std::string> mail_options;
  std::vector<std::string> rcpt_options;
  std::string helo;
};

class SmtpPeer {
 public:
  SmtpPeer();
  ~SmtpPeer();  // stops the server
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  // Before start: certificates of tests/peers/make-certs.sh; the server then
  // offers STARTTLS on port() and TLS from the first byte on tls_port().
  void set_tls_dir(const std::string& dir) { tls_dir_ = dir; }
  int tls_port() const;  // 0 without TLS

  bool start();
  bool stop();
  bool running() const;

  // Replaces the rules file, which the server reads again at every command,
  // e.g. "rcpt bad@example.org 550 5.1.1 No such user\n" (tests/peers/smtp-test.sh lists them).
  bool set_rules(const std::string& rules);

  int message_count() const;
  // Message n (from 1) exactly as received after dot-unstuffing; empty when absent.
  std::string message(int n) const;
  SmtpEnvelope envelope(int n) const;
  std::string events() const;  // one JSON line per command, with the reply sent

  const std::string& error() const { return error_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_.path(); }
  std::string mail_dir() const { return dir_.file("mail"); }
  std::string log() const;

 private:
  std::string message_base(int n) const;

  TempDir dir_;
  std::string tls_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// Where the peer scripts are (tests/peers of the source tree).
std::string peers_dir();

}  // namespace mivo_test
