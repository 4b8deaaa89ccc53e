// The imap4 driver's exact command forms against a scripted server: the
// handshake before login, look-ahead ranges, and moves by UID: one whose
// originals could not be marked, one refused for want of a UID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::RecordingCallbacks;
using mivo_test::ScriptedServer;

std::vector<std::string> opening(const std::string& handshake_answer) {
  return {"S: * OK ready", "C: A00000 CAPABILITY", "S: * CAPABILITY IMAP4 STATUS", "S: A00000 OK done",
          "C: A00001 OXAVERSION MIME NO", "S: A00001 " + handshake_answer, "C: A00002 LOGIN user secret",
          "S: A00002 OK in", "C: A00003 SELECT INBOX", "S: * 100 EXISTS",
          "S: A00003 OK [READ-WRITE] selected",
          // The UID map, which this server does not give.
          "C: A00004 UID SEARCH ALL", "S: A00004 OK done"};
}

class Imap4Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    mail_library_reset();
    imap4_reset();
    mail_register_driver(&imap4_driver);
    cb_.logins.push_back({"user", "secret"});
  }
  void TearDown() override {
    if (stream_) mail_close_stream(stream_, 0);
    mail_library_reset();
    imap4_reset();
    rfc822_reset_name_tables();
  }
  MAIL_STREAM* open(ScriptedServer& server) {
    std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
    stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
    // The map the open left owed, taken as the window takes it once the first screen is drawn.
    if (stream_) mail_uid_map_take(stream_);
    return stream_;
  }
  RecordingCallbacks cb_;
  MAIL_STREAM* stream_ = nullptr;
};

TEST_F(Imap4Scripted, LookAheadSkipsCachedMessagesAndMoveFailsWhenNotMarked) {
  std::vector<std::string> script = opening("BAD unknown command");
  for (const char* line : {"C: A00005 FETCH 5,7,9:24 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
                           "S: A00005 OK done", "C: A00006 FETCH 5,7,9:24 ALL", "S: A00006 OK done",
                           "C: A00007 FETCH 100 ALL", "S: A00007 NO gone",
                           // A move names its messages by UID, fetched first (with look-ahead).
                           "C: A00008 FETCH 3:100 UID", "S: * 3 FETCH (UID 30)", "S: A00008 OK done",
                           "C: A00009 UID COPY 30 Other", "S: A00009 OK copied",
                           "C: A00010 UID STORE 30 +Flags (\\Deleted)", "S: A00010 NO read-only",
                           // A UID the server does not give: nothing is copied.
                           "C: A00011 FETCH 4:100 UID", "S: A00011 OK done", "C: A00012 LOGOUT",
                           "S: * BYE bye", "S: A00012 OK out", "EOF"})
    script.push_back(line);
  ScriptedServer server(script);
  ASSERT_NE(open(server), nullptr);
  EXPECT_EQ(stream_->nmsgs, 100u);
  EXPECT_TRUE(cb_.reported("\"Version du mirlak\" rejected!", MM_ERROR));
  for (uint32_t n : {6u, 8u}) {
    LONG_CACHE_ELEMENT* lelt = mail_lelt(stream_, n);
    lelt->env = mail_envelope_create();
    lelt->body = mail_body_create();
  }
  BODY* body = nullptr;
  imap4_fetchstructure(stream_, 5, &body, 0);
  EXPECT_EQ(imap4_fetchstructure(stream_, 100, nullptr, 0), nullptr);
  EXPECT_EQ(imap4_copy(stream_, "3", "Other", 2), 0);
  EXPECT_EQ(imap4_copy(stream_, "4", "Other", 2), 0);
  EXPECT_TRUE(cb_.reported("Copy refused: the server did not give the messages' UIDs", MM_ERROR));
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

// A check the server answers with an untagged NO of its own (Dovecot's, for a mailbox another
// client deleted and made anew under the session) asks the caller to read the mailbox again;
// a plain one asks nothing.
TEST_F(Imap4Scripted, ACheckTheServerComplainsAboutAsksForTheMailboxToBeReadAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    uint32_t reread;
  };
  const std::vector<Case> cases = {
      {"a plain check", {"S: A00005 OK done"}, 0},
      {"a complaint", {"S: * NO Internal error occurred", "S: A00005 OK done"}, 1},
      {"new mail", {"S: * 101 EXISTS", "S: A00005 OK done"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases.front()) cb_.logins.push_back({"user", "secret"});
    std::vector<std::string> script = opening("BAD unknown command");
    script.push_back("C: A00005 CHECK");
    for (const std::string& line : c.answer) script.push_back(line);
    for (const char* line : {"C: A00006 LOGOUT", "S: * BYE bye", "S: A00006 OK out", "EOF"})
      script.push_back(line);
    ScriptedServer server(script);
    ASSERT_NE(open(server), nullptr);
    imap4_check(stream_);
    EXPECT_EQ(stream_->reread_wanted, c.reread);
    mail_close_stream(stream_, 0);
    stream_ = nullptr;
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

}  // namespace
