// A message text that could not be kept whole (a part holding NUL bytes, as a
// server sending a block of zeros gives) is neither shown cut short nor taken
// for cached: the next fetch asks the server again and gets the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "tests/support/scripted_server.h"
#include "tests/support/session_doubles.h"

namespace {

using mivo_test::preauth_select_inbox;
using mivo_test::RecordingSessionWindow;
using mivo_test::ScriptedServer;

// One message of two parts whose text is 12 bytes long.
std::vector<std::string> script(const std::string& first_answer) {
  std::vector<std::string> script = preauth_select_inbox(1);
  script.insert(
      script.end(),
      {
          "ANY",
          "S: * 1 FETCH (FLAGS () INTERNALDATE \"05-Jan-2026 10:00:00 +0000\" RFC822.SIZE 300 "
          "ENVELOPE (\"Mon, 5 Jan 2026 10:00:00 +0000\" \"zeros\" NIL NIL NIL NIL NIL NIL NIL NIL) "
          "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL)"
          "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"BASE64\" 8 NIL NIL NIL) \"MIXED\"))",
          "S: A00004 OK done",
          "C: A00005 FETCH 1 BODY[1]",
          "RAW: " + first_answer,
          "S: A00005 OK done",
          "C: A00006 FETCH 1 BODY[1]",
          "RAW: * 1 FETCH (BODY[1] {12}\\r\\nHello there.)\\r\\n",
          "S: A00006 OK done",
          "C: A00007 LOGOUT",
          "S: * BYE bye",
          "S: A00007 OK out",
          "EOF",
      });
  return script;
}

class SessionTextNotWhole : public mivo_test::SessionLibraryTest {};

TEST_F(SessionTextNotWhole, IsNotCachedAndIsFetchedAgain) {
  const char* answers[] = {
      "* 1 FETCH (BODY[1] {12}\\r\\n\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00)\\r\\n",
      "* 1 FETCH (BODY[1] {12}\\r\\nHello\\x00there.)\\r\\n",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    ScriptedServer server(script(answer));
    RecordingSessionWindow window;
    const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
    {
      MailSession session(&window, name.c_str());
      session.offline_state.assume_remote(true);
      session.offline_state.assume_offline(false);
      session.stream = mail_open(nullptr, name.c_str(), 0, &session.context);
      ASSERT_NE(session.stream, nullptr) << server.report();
      session.offline_state.assume_stream_open(true);
      // The map the open left owed, taken as the window takes it once the first screen is drawn.
      session.take_uid_map();

      std::optional<std::string> text = session.message_text(1, nullptr);
      EXPECT_EQ(text, std::nullopt);
      EXPECT_FALSE(session.is_message_cached(1));
      text = session.message_text(1, nullptr);
      ASSERT_TRUE(text) << server.report();
      EXPECT_EQ(*text, "Hello there.");
      EXPECT_TRUE(session.is_message_cached(1));
    }
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

}  // namespace
