// A move from a server mailbox names its messages by UID, against a scripted
// server that shows what a real one will not do on demand: a UID it does not
// give, and an expunge announced in the middle of the transfer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "tests/support/scripted_server.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::preauth_select_inbox;
using mivo_test::RecordingSessionWindow;
using mivo_test::ScriptedServer;

// Greeting, capabilities and select of a mailbox of three messages, then steps.
std::vector<std::string> script_of(const std::vector<std::string>& steps) {
  std::vector<std::string> script = preauth_select_inbox(3);
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

class SessionCopyUid : public mivo_test::SessionLibraryTest {
 protected:
  void open(ScriptedServer& server) {
    name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
    session = std::make_unique<MailSession>(&window, name.c_str());
    session->remote = true;
    session->offline_state.assume_offline(false);
    session->stream = mail_open(nullptr, name.c_str(), 0, &session->context);
    ASSERT_NE(session->stream, nullptr) << server.report();
    session->offline_state.assume_stream_open(true);
    ASSERT_EQ(session->stream->nmsgs, 3u);
  }
  std::string name;
  RecordingSessionWindow window;
  std::unique_ptr<MailSession> session;
};

// A server that does not give a message's UID: nothing is copied, a box says so.
TEST_F(SessionCopyUid, AMoveWhoseUidTheServerDoesNotGiveIsRefusedWithABox) {
  ScriptedServer server(script_of({"C: A00003 FETCH 2:3 UID", "S: * 3 FETCH (UID 13)", "S: A00003 OK done",
                                   "C: A00004 LOGOUT", "S: * BYE bye", "S: A00004 OK out", "EOF"}));
  open(server);
  bool recorded = true;
  const std::string archive = "{127.0.0.1:" + std::to_string(server.port()) + "}Archive";
  EXPECT_FALSE(session->move("2", archive.c_str(), recorded));
  EXPECT_FALSE(recorded);
  EXPECT_EQ(app.boxes, std::vector<std::string>{MailSession::transfer_unnamed_text});
  EXPECT_FALSE(elt_get(mail_elt(session->stream, 2), ELT_DELETED));
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// Moved into a local file by fetch and append: the server announces an expunge
// while it sends the text (against the rules, but it happens); the original is
// then marked by its UID, not by the number that now names the next message.
TEST_F(SessionCopyUid, AMoveByAppendMarksTheOriginalByUidAfterAnExpungeMidway) {
  mivo_test::TempDir dir{"mivo-copy-uid"};
  const std::string local = dir.file("saved.mbox");
  mivo_test::write_file(local, "");
  ScriptedServer server(script_of({
      "C: A00003 FETCH 2:3 UID", "S: * 2 FETCH (UID 12)", "S: * 3 FETCH (UID 13)", "S: A00003 OK done",
      "C: A00004 FETCH 2:3 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
      "S: * 2 FETCH (FLAGS () INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" RFC822.SIZE 40 ENVELOPE (NIL \"m2\" NIL NIL "
      "NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 6 1 NIL NIL NIL))",
      "S: A00004 OK done",
      "C: A00005 FETCH 2 RFC822.HEADER", "S: * 2 FETCH (RFC822.HEADER {14}", "RAW: Subject: m2\\r\\n)\\r\\n",
      "S: A00005 OK done",
      "C: A00006 FETCH 2 BODY.PEEK[1]", "S: * 2 FETCH (BODY[1] {6}", "RAW: body\\r\\n)\\r\\n", "S: * 1 EXPUNGE",
      "S: A00006 OK done",
      "C: A00007 UID STORE 12 +Flags (\\DELETED)", "S: * 1 FETCH (FLAGS (\\Deleted))", "S: A00007 OK stored",
      "C: A00008 LOGOUT", "S: * BYE bye", "S: A00008 OK out", "EOF"}));
  open(server);
  bool recorded = true;
  EXPECT_TRUE(session->move("2", local.c_str(), recorded)) << server.report();
  EXPECT_NE(mivo_test::read_file(local).find("Subject: m2"), std::string::npos);
  EXPECT_EQ(session->stream->nmsgs, 2u);
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 1), ELT_DELETED));  // m2, now message 1
  EXPECT_FALSE(elt_get(mail_elt(session->stream, 2), ELT_DELETED));
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
