// The private Dovecot of the message-access tests: one server for the suite,
// its INBOX filled through Python's imaplib with the MIME fixtures and the
// messages below, and a session opened on it for each test. Python's email
// package answers what each part decodes to.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "tests/support/peers.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

struct AppendedMessage {
  std::string name;  // how tests find it
  std::string text;  // CR LF line ends
  std::string date;  // internal date for APPEND ("" = now)
};

// What Python's email package makes of one leaf part.
struct OraclePart {
  std::string encoding;   // the transfer encoding, lower case ("" for none)
  std::string main_type;  // "text", "image", ...
  std::string payload;    // decoded bytes
};

class MessageAccessDovecot : public SessionLibraryTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The messages of the INBOX, in message-number order.
  static const std::vector<AppendedMessage>& messages();
  static long msgno_of(const std::string& name);
  static const std::string& text_of(const std::string& name);
  // The leaf parts of a message by section, as Python's email decodes them.
  static std::map<std::string, OraclePart> oracle_parts(const std::string& name);

  std::string mailbox_name() const;
  // A new session on the INBOX, opened online.
  std::unique_ptr<MailSession> open_session();
  // Takes an open session's stream offline into recording, keeping its cache.
  void go_offline(MailSession& session);

  RecordingSessionWindow window;
  std::unique_ptr<LoginAnswers> logins;

 private:
  // The session's callbacks, naming the recording file of a stream taken offline.
  struct OfflineCallbacks : SessionCallbacks {
    void recordfile(MAIL_STREAM*, std::string& destination) override { destination = path; }
    std::string path;
  };
  static std::unique_ptr<DovecotPeer>& peer();
  std::unique_ptr<OfflineCallbacks> offline_callbacks_;
  MailCallbacks* previous_callbacks_ = nullptr;
  TempDir record_dir_{"mivo-access-record"};
};

}  // namespace mivo_test
