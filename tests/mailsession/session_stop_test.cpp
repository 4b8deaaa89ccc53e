// Stop during a text fetch from a server that stalls in the middle of its
// answer: the wait ends at once, the fetch says it was stopped, the
// connection is given up and reported lost, and no part of the text is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/tcp/tcp_sockets.h"
#include "mailsession/mail_session.h"
#include "tests/support/fast_silence.h"
#include "tests/support/scripted_server.h"
#include "tests/support/session_doubles.h"

namespace {

using mivo_test::FastSilence;
using mivo_test::preauth_select_inbox;
using mivo_test::RecordingSessionWindow;
using mivo_test::ScriptedServer;

const char* const kText = "The first line of the text.\r\nThe second.\r\n";  // 42 bytes

std::vector<std::string> stalling_script() {
  std::vector<std::string> script = preauth_select_inbox(1);
  script.insert(
      script.end(),
      {
          "ANY",
          "S: * 1 FETCH (FLAGS () INTERNALDATE \"05-Jan-2026 10:00:00 +0000\" RFC822.SIZE 120 "
          "ENVELOPE (\"Mon, 5 Jan 2026 10:00:00 +0000\" \"stalled\" NIL NIL NIL NIL NIL NIL NIL NIL) "
          "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 42 2 NIL NIL NIL))",
          "S: A00004 OK done",
          "ANY",
          // Half of the text, then nothing more: the server stalls mid-answer.
          "RAW: * 1 FETCH (BODY[1] {42}\\r\\nThe first line of t",
          "EOF",
      });
  return script;
}

class SessionStop : public mivo_test::SessionLibraryTest {};

TEST_F(SessionStop, StopDuringAStalledTextFetchEndsTheWaitAndKeepsNothingOfIt) {
  ScriptedServer server(stalling_script(), {.step_timeout_ms = 20000});
  RecordingSessionWindow window;
  const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MailSession session(&window, name.c_str());
  session.offline_state.assume_remote(true);
  session.offline_state.assume_offline(false);
  session.stream = mail_open(nullptr, name.c_str(), 0, &session.context);
  ASSERT_NE(session.stream, nullptr) << server.report();
  session.offline_state.assume_stream_open(true);
  // The map the open left owed, taken as the window takes it once the first screen is drawn.
  session.take_uid_map();
  ASSERT_EQ(session.stream->nmsgs, 1u);

  FastSilence fast;
  // Stop two seconds into the fetch's wait, while Stop is offered.
  uint64_t stopped_at = 0;
  int slices_offered = 0;
  FastSilence::on_silent_slice = [&] {
    if (window.commands.empty() || window.commands.back() != "+Stop" || ++slices_offered != 20) return;
    stopped_at = FastSilence::elapsed();
    session.stop_fetch();
  };
  window.commands.clear();
  EXPECT_EQ(session.message_text(1, nullptr), std::nullopt);
  ASSERT_NE(stopped_at, 0u) << server.report();
  // Ended at the next slice, long before the silence warning.
  EXPECT_LE(FastSilence::elapsed(), stopped_at + 100);
  for (const std::string& status : window.statuses)
    EXPECT_EQ(status.find("Waiting for server response"), std::string::npos) << status;
  EXPECT_EQ(window.last_status(), "Fetch aborted");
  EXPECT_TRUE(session.fetch_was_aborted);
  EXPECT_EQ(window.commands, (std::vector<std::string>{"+Stop", "-Stop"}));
  // The connection is given up and reported lost.
  EXPECT_TRUE(app.lost);
  EXPECT_FALSE(session.stream_open);
  EXPECT_EQ(tcp_open_socket_count(), 0);
  EXPECT_TRUE(server.finish()) << server.report();
  // No half of the text was kept as if it were the whole.
  EXPECT_FALSE(session.is_message_cached(1));
  EXPECT_EQ(mail_fetchbody(session.stream, 1, "1", nullptr, 0), nullptr);

  // A Stop outside a fetch does nothing, and a later fetch starts unstopped.
  session.stop_fetch();
  EXPECT_FALSE(session.stop_pending());
  session.begin_fetch();
  EXPECT_FALSE(session.fetch_aborted());
  session.end_fetch();
}

}  // namespace
