// The session's callback handler: numbered library messages, reports and
// traces, counts and hits, network waits, fatal errors and the login question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/utf8_text.h"
#include "mailsession/mail_session.h"
#include "mailsession/numbered_messages.h"
#include "mailsession/session_callbacks.h"
#include "tests/support/scripted_server.h"
#include "tests/support/session_doubles.h"

namespace {

using mivo_test::InstalledSessionCallbacks;
using mivo_test::LoginAnswers;
using mivo_test::RecordingSessionApp;
using mivo_test::RecordingSessionWindow;

// Each test's callbacks reach the session through the stream: its user_context points at the
// session's context, and session.stream points back at the stream.
class SessionCallbackTest : public ::testing::Test {
 protected:
  SessionCallbackTest() {
    stream.user_context = &session.context;
    session.stream = &stream;
  }
  // Members are destroyed in reverse order, so the stream goes before the session; clearing the
  // pointer first means the session never holds a pointer to a destroyed stream.
  ~SessionCallbackTest() override { session.stream = nullptr; }

  RecordingSessionApp app;
  InstalledSessionCallbacks callbacks;
  // The window is declared before the session because the session is built with a pointer to it.
  RecordingSessionWindow window;
  MailSession session{&window, "{127.0.0.1}INBOX"};
  MAIL_STREAM stream{};  // only its context word, flags and count are read
};

// One library text with the statuses, message boxes and error_shown value it must produce.
struct NumberedCase {
  const char* library_text;
  std::vector<std::string> statuses;
  std::vector<std::string> boxes;
  bool error_shown;
};

TEST_F(SessionCallbackTest, NumberedTextsShowTheApplicationsWords) {
  // The cases show the rule: a code is exactly three digits followed by a blank, between 100 and
  // 144. Codes 126 and 127 open a box instead of a status, while 107, 108, 126 and 127 set
  // error_shown. Any other form or code, even 146 with a real library text, shows nothing.
  const NumberedCase cases[] = {
      {"100 mail_create: no permission", {"Can't create mailbox"}, {}, false},
      {"107 Lock held by pid 4711", {"Mailbox is open by another process, access is readonly"}, {}, true},
      {"108 can't write", {"Can't get write access to mailbox, access is readonly"}, {}, true},
      {"122 rewrite: x", {"Unable to rewrite mailbox"}, {}, false},
      {"123 rewrite: y", {"Unable to rewrite mailbox"}, {}, false},
      {"126 whatever the library said", {}, {"Fatal condition exists. Please open a different mailbox"}, true},
      {"127 killed", {}, {"BYE server process killed by another process"}, true},
      {"130 copying", {"Copying. Please wait  ..."}, {}, false},
      {"144 read only", {"Mailbox READ only! Playback FAILED"}, {}, false},
      {"099 below the range", {}, {}, false},
      {"145 above the range", {}, {}, false},
      {"146 Directory scan not supported on server", {}, {}, false},
      {"12 two digits", {}, {}, false},
      {"126: no blank after the code", {}, {}, false},
      {"1260 four digits", {}, {}, false},
      {"no code at all", {}, {}, false},
      {"", {}, {}, false},
  };
  for (const NumberedCase& c : cases) {
    SCOPED_TRACE(c.library_text);
    // Everything is reset for each case, so each case is judged on its own output.
    window.statuses.clear();
    app.boxes.clear();
    session.error_shown = false;
    mm_numbered(&stream, c.library_text);
    EXPECT_EQ(window.statuses, c.statuses);
    EXPECT_EQ(app.boxes, c.boxes);
    EXPECT_EQ(session.error_shown, c.error_shown);
  }
  // A null text must show nothing and must not crash.
  mm_numbered(&stream, nullptr);
  EXPECT_TRUE(window.statuses.empty());
}

TEST_F(SessionCallbackTest, TheTableHoldsEveryCodeFrom100To144) {
  // The tables are built before they are read.
  init_message_tables();
  for (int code = NUMBERED_FIRST; code <= NUMBERED_LAST; ++code) {
    ASSERT_NE(numbered_message(code), nullptr) << code;
    EXPECT_NE(numbered_message(code)->text, nullptr) << code;
  }
  // Codes just outside 100 to 144 have no entry, which matches the numbered callback ignoring 099
  // and 145.
  EXPECT_EQ(numbered_message(99), nullptr);
  EXPECT_EQ(numbered_message(145), nullptr);
  EXPECT_STREQ(numbered_message(136)->text, "Server succesfully disconnected");
  EXPECT_EQ(numbered_message(111)->kind, NUMBERED_READ_ONLY);
}

// The read-only flag follows only a "[" that appears before the first ":", because the text is cut
// at the colon before the search.
TEST_F(SessionCallbackTest, CheckCompletedSetsReadOnlyByABracketBeforeTheColon) {
  struct Case {
    const char* text;
    bool read_only;
  } cases[] = {
      {"111 Check [READ-ONLY] done: ok", true},
      {"111 Check done", false},
      {"111 Check done: [READ-ONLY]", false},  // the cut removes the bracket
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    stream.flags = c.read_only ? 0 : STREAM_READ_ONLY;  // starts the other way
    window.statuses.clear();
    mm_numbered(&stream, c.text);
    // Since every case starts with the flag the other way, a passing case shows that the flag was
    // both set and cleared.
    EXPECT_EQ(stream_flag(&stream, STREAM_READ_ONLY), c.read_only);
    // The status is the same whether or not the flag changes.
    EXPECT_EQ(window.statuses, (std::vector<std::string>{"Check completed"}));
  }
  // Also for a stream that leads to no session.
  MAIL_STREAM lone{};
  // A stream with no context still gets its flag set from the text.
  mm_numbered(&lone, "111 [x] check");
  EXPECT_TRUE(stream_flag(&lone, STREAM_READ_ONLY));
  mm_numbered(nullptr, "111 [x] check");  // nothing to change
}

// With no window, even the fatal code 126 opens no box and leaves error_shown false.
TEST_F(SessionCallbackTest, WithoutAWindowNothingIsShown) {
  session.window = nullptr;
  mm_numbered(&stream, "126 fatal");
  mm_numbered(&stream, "100 create");
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_FALSE(session.error_shown);
}

TEST_F(SessionCallbackTest, AServersOwnTextNeverSelectsANumberedMessage) {
  // A server saying "NO 126 ..." or "BYE 127 ..." is logged, never taken for the library's codes.
  mm_server_notice(&stream, "126 go away", MM_WARNING);
  // The level is passed as a bare number; whatever it is, the server's text stays unnumbered.
  mm_server_notice(&stream, "127 killed", 4);
  mm_server_numbered(&stream, "107 locked");
  mm_server_notice(&stream, "111 [READ-ONLY] checked", MM_INFO);
  mm_server_notice(&stream, "100 error text", MM_ERROR);
  EXPECT_TRUE(window.statuses.empty());
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_FALSE(session.error_shown);
  EXPECT_FALSE(stream_flag(&stream, STREAM_READ_ONLY));
  // Only the server text at MM_ERROR is logged, and it is logged as text, not as a numbered
  // message.
  EXPECT_EQ(app.debug_lines, (std::vector<std::string>{"100 error text"}));
  // The library's own notice with a code is numbered.
  mm_notice(&stream, "107 held by another process", MM_WARNING);
  // The same code through mm_notice comes from the library itself, so it selects the numbered
  // status.
  EXPECT_EQ(window.statuses, (std::vector<std::string>{"Mailbox is open by another process, access is readonly"}));
}

// Reports below MM_ERROR are dropped. Traces are always logged, and a null trace is logged as an
// empty line.
TEST_F(SessionCallbackTest, OnlyErrorsReachTheDebugWindow) {
  mm_report("info", MM_INFO);
  mm_report("warning", MM_WARNING);
  mm_report("parse", MM_PARSE);
  mm_report("error", MM_ERROR);
  mm_trace(&stream, "A00001 NOOP");
  mm_trace(nullptr, nullptr);
  EXPECT_EQ(app.debug_lines, (std::vector<std::string>{"error", "A00001 NOOP", ""}));
}

// A server's refusal is kept to a bound for the box that explains a failure,
// cut between two characters so the box gets UTF-8.
TEST_F(SessionCallbackTest, AKeptRefusalIsCutBetweenCharacters) {
  // A dash of three bytes at bytes 299 to 301.
  const std::string refusal = "NO " + std::string(296, 'x') + "\xE2\x80\x93 Zugriff verweigert";
  // "NO " plus 296 x's is 299 bytes, so the dash begins at byte 299. The bound falls inside the
  // dash, so the kept text stops before it rather than splitting it.
  mm_report(refusal.c_str(), MM_ERROR);
  const std::string kept = session_last_refusal();
  EXPECT_EQ(kept, refusal.substr(0, 299));
  EXPECT_TRUE(utf8_is_valid(kept)) << kept;
  // The refusal is held outside the session, so it is cleared here before another test reads it.
  session_clear_refusal();
}

TEST_F(SessionCallbackTest, CountsHitsAndExpungesReachTheSession) {
  mm_msgcount(&stream, 9);
  EXPECT_EQ(session.message_count, 9);
  // Hits are only recorded in a set of the right size; here the set holds numbers 1 to 9.
  bitvec_init(&session.found, 9);
  mm_searchhit(&stream, 4);
  mm_searchhit(&stream, 9);
  mm_searchhit(&stream, 10);  // outside the set: ignored
  EXPECT_TRUE(bitvec_test(&session.found, 4));
  EXPECT_TRUE(bitvec_test(&session.found, 9));
  EXPECT_EQ(bitvec_count(&session.found), 2);

  session.listed_total = 9;
  stream.nmsgs = 8;
  // The window is told which message was expunged, and both counts end at 8, which matches the
  // stream's nmsgs.
  mm_msgremoved(&stream, 2);
  EXPECT_EQ(window.expunged, (std::vector<long>{2}));
  EXPECT_EQ(session.listed_total, 8);
  EXPECT_EQ(session.message_count, 8);

  // Streams that lead to no session are answered without one.
  MAIL_STREAM lone{};
  mm_msgcount(&lone, 3);
  mm_searchhit(&lone, 1);
  mm_msgremoved(&lone, 1);
  mm_msgcount(nullptr, 3);
  // The calls without a session left this session's count alone.
  EXPECT_EQ(session.message_count, 8);
}

TEST_F(SessionCallbackTest, NetworkWaitsBlinkRepaintAndTellTheSecondsLeft) {
  // The seconds are right-aligned three wide after a blank: 50 gives "  50" and 5 gives "   5".
  mm_netwait(&stream, 50, NETWAIT_SILENCE);
  mm_netwait(&stream, 5, NETWAIT_SILENCE);
  EXPECT_EQ(window.statuses, (std::vector<std::string>{"Waiting for server response...  50",
                                                       "Waiting for server response...   5"}));
  // The two silent waits and this progress wait each blink and repaint once, which is where the
  // counts of 3 come from; only the progress wait adds a tick and a progress count.
  mm_netwait(&stream, 2048, NETWAIT_PROGRESS);
  EXPECT_EQ(window.progress_counts, (std::vector<long>{2048}));
  EXPECT_EQ(window.ticks, 1);
  EXPECT_EQ(window.blinks, 3);
  EXPECT_EQ(window.repaints, 3);
  // A checkpoint changes nothing, and a wait with no session changes nothing either.
  mm_netwait(&stream, 1, NETWAIT_CHECKPOINT);  // nothing
  mm_netwait(nullptr, 1, NETWAIT_SILENCE);     // no session: nothing
  EXPECT_EQ(window.blinks, 3);
  EXPECT_EQ(window.statuses.size(), 2u);
}

TEST_F(SessionCallbackTest, ALostConnectionIsFlaggedForTheApplication) {
  // The stream counts as open and the session is online, so losing the stream here is a lost
  // connection.
  session.offline_state.assume_stream_open(true);
  session.offline_state.assume_offline(false);
  mm_netwait(&stream, 0, NETWAIT_LOST);
  EXPECT_TRUE(app.lost);
  EXPECT_FALSE(session.stream_open);
  EXPECT_TRUE(session.connection_lost);
  app.lost = false;
  // Even with no stream the application is still told that the connection was lost.
  mm_netwait(nullptr, 0, NETWAIT_LOST);
  EXPECT_TRUE(app.lost);
}

// A connection given up while it was being made (a first open, or the
// reconnect of a recording stream) is no lost connection of the session: its
// open says it failed.
TEST_F(SessionCallbackTest, AConnectionNeverMadeIsNotLost) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording);
    session.offline_state.assume_stream_open(recording);  // a recording stream counts as open
    // While offline, a lost stream only tells the application; the session is not marked as having
    // lost its connection.
    session.offline_state.assume_offline(true);
    mm_netwait(&stream, 0, NETWAIT_LOST);
    EXPECT_TRUE(app.lost);
    EXPECT_FALSE(session.connection_lost);
  }
}

// A window whose repaint waits on the network again.
class ReenteringWindow : public RecordingSessionWindow {
 public:
  MAIL_STREAM* stream = nullptr;
  void repaint_now() override {
    RecordingSessionWindow::repaint_now();
    mm_netwait(stream, 7, NETWAIT_SILENCE);
  }
};

TEST_F(SessionCallbackTest, ANetworkWaitInsideOneReturnsAtOnce) {
  ReenteringWindow reentering;
  reentering.stream = &stream;
  session.window = &reentering;
  // The inner wait returns at once, so there is a single repaint and the inner wait's 7 seconds
  // are never shown.
  mm_netwait(&stream, 30, NETWAIT_SILENCE);
  EXPECT_EQ(reentering.repaints, 1);
  EXPECT_EQ(reentering.statuses, (std::vector<std::string>{"Waiting for server response...  30"}));
  // The window is restored because this local window is destroyed while the session still lives.
  session.window = &window;
}

TEST_F(SessionCallbackTest, FatalErrorBoxIsBounded) {
  mm_fatalerror("disk on fire");
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0], "?FATAL ERROR IN V_KORBAN, disk on fire\n Program Aborting");
  const std::string long_text(1000, 'x');
  // However long the text, the box text is cut to 255 characters.
  EXPECT_EQ(fatal_error_text(long_text.c_str()).size(), 255u);
  // A null text leaves an empty gap between the fixed prefix and suffix.
  EXPECT_EQ(fatal_error_text(nullptr), "?FATAL ERROR IN V_KORBAN, \n Program Aborting");
}

TEST_F(SessionCallbackTest, LoginCancelLatchIsReadOnceByCheck) {
  LoginAnswers answers;  // forgets the latch
  // "Check" reads the latch and clears it. Any other text stores the value it is given, so the
  // latch reads 1 once and then 0.
  EXPECT_EQ(mm_logincancel("Check", 0), 0);
  EXPECT_EQ(mm_logincancel("", 1), 1);
  EXPECT_EQ(mm_logincancel("Check", 0), 1);
  EXPECT_EQ(mm_logincancel("Check", 0), 0);
}

class SessionLogin : public SessionCallbackTest {
 protected:
  // One call of the login callback for a server, as the library makes it.
  std::pair<std::string, std::string> ask(const std::string& host, long attempts_left, uint32_t port = 143) {
    NETWORK_NAME name;
    name.host = host;
    name.port = port;
    std::string user, password;
    mm_getlogin(&stream, &name, user, password, attempts_left);
    return {user, password};
  }
  LoginAnswers answers;
};

TEST_F(SessionLogin, FirstLoginPromptsThenTheRememberedOneServesTheNextFirstAttempt) {
  app.user = "myusername";
  answers.ok("testuser", "testpass");
  // With attempts left at 3, the prompt suggests app.user. The typed name then replaces app.user,
  // and it also fills the full name because that was empty.
  EXPECT_EQ(ask("imap.example.org", 3), std::make_pair(std::string("testuser"), std::string("testpass")));
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0], std::make_pair(std::string("imap.example.org"), std::string("myusername")));
  EXPECT_EQ(app.user, "testuser");
  EXPECT_EQ(app.full, "testuser");  // the full name was empty
  EXPECT_FALSE(app.aborted);

  // A second mailbox window logs in without a prompt.
  EXPECT_EQ(ask("imap.example.org", 3), std::make_pair(std::string("testuser"), std::string("testpass")));
  EXPECT_EQ(answers.asked.size(), 1u);

  // A rejected password: the next attempt of that login prompts with the name filled in.
  answers.ok("testuser", "better");
  // A lower attempt count means the last password was rejected, so the prompt comes back with the
  // remembered name filled in.
  EXPECT_EQ(ask("imap.example.org", 2), std::make_pair(std::string("testuser"), std::string("better")));
  ASSERT_EQ(answers.asked.size(), 2u);
  EXPECT_EQ(answers.asked[1].second, "testuser");
}

TEST_F(SessionLogin, TheRememberedLoginIsOfferedOnlyToItsServer) {
  app.user = "myusername";
  app.full = "Kept Name";
  answers.ok("testuser", "testpass");
  ask("imap.example.org", 3);
  // A full name that was already set is kept.
  EXPECT_EQ(app.full, "Kept Name");
  EXPECT_TRUE(session_login_remembered("imap.example.org"));
  EXPECT_FALSE(session_login_remembered("other.example.org"));

  // Another server (or another port of it) is asked for, never given this password.
  answers.cancel();
  // Because another host is prompted, the suggested name is the one typed before; cancelling
  // leaves both fields empty.
  EXPECT_EQ(ask("other.example.org", 3), std::make_pair(std::string(), std::string()));
  answers.cancel();
  EXPECT_EQ(ask("imap.example.org", 3, 1143), std::make_pair(std::string(), std::string()));
  ASSERT_EQ(answers.asked.size(), 3u);
  EXPECT_EQ(answers.asked[1], std::make_pair(std::string("other.example.org"), std::string("testuser")));
  // Host names compare without regard to case.
  EXPECT_EQ(ask("IMAP.Example.ORG", 3), std::make_pair(std::string("testuser"), std::string("testpass")));
  EXPECT_EQ(answers.asked.size(), 3u);
}

TEST_F(SessionLogin, CancelAbortsTheOpenAndLeavesTheBuffersEmpty) {
  answers.cancel();
  NETWORK_NAME name;
  name.host = "imap.example.org";
  std::string user = "stale", password = "stale";
  // A cancel empties buffers that held stale text, marks the open as aborted and sets the latch
  // that "Check" reads.
  mm_getlogin(&stream, &name, user, password, 3);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  EXPECT_TRUE(app.aborted);
  EXPECT_EQ(mm_logincancel("Check", 0), 1);
  EXPECT_FALSE(session_login_remembered("imap.example.org"));

  // The next prompt clears the aborted flag first.
  answers.ok("u", "p");
  ask("imap.example.org", 3);
  // The aborted flag is cleared before the prompt.
  EXPECT_FALSE(app.aborted);
}

TEST_F(SessionLogin, AfterTheLastFailedAttemptNothingIsAskedAndLoginFailedIsShown) {
  mm_report("[AUTHENTICATIONFAILED] Authentication failed.", MM_WARNING);
  mm_report("Too many login failures", MM_ERROR);
  // With -1 attempts left, no prompt is made and the box gives the first report kept, not the
  // later error.
  ask("imap.example.org", -1);
  EXPECT_TRUE(answers.asked.empty());
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0], "Login failed\n[AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_TRUE(app.aborted);
  EXPECT_FALSE(session_login_remembered("imap.example.org"));
}

TEST_F(SessionLogin, LongTypedTextsAreCutTo99Characters) {
  // Texts longer than 99 characters are cut, not refused.
  answers.ok(std::string(150, 'u'), std::string(300, 'p'));
  auto [user, password] = ask("imap.example.org", 3);
  EXPECT_EQ(user, std::string(99, 'u'));
  EXPECT_EQ(password, std::string(99, 'p'));
}

TEST_F(SessionLogin, WithoutAPromptEveryLoginIsCancelled) {
  // With no prompt installed, a login is cancelled and the open is aborted.
  session_install_login_prompt(nullptr);
  EXPECT_EQ(ask("imap.example.org", 3), std::make_pair(std::string(), std::string()));
  EXPECT_TRUE(app.aborted);
}

}  // namespace

namespace {

using mivo_test::ScriptedServer;

class ServerTexts : public mivo_test::SessionLibraryTest {
 protected:
  RecordingSessionWindow window;
  LoginAnswers answers;
};

TEST_F(ServerTexts, CodesInAServersResponsesSelectNoNumberedMessage) {
  // The script carries codes 126, 111, 107 and 127 in untagged, tagged OK, NO, BAD and BYE
  // responses, and none of them may be taken for the library's numbered messages.
  ScriptedServer server({"S: * OK ready",
                         "C: A00000 CAPABILITY",
                         "S: * CAPABILITY IMAP4 STATUS",
                         "S: A00000 OK done",
                         "C: A00001 OXAVERSION MIME NO",
                         "S: A00001 BAD unknown command",
                         "C: A00002 LOGIN user secret",
                         "S: A00002 OK in",
                         "C: A00003 SELECT INBOX",
                         "S: * 2 EXISTS",
                         "S: A00003 OK [READ-WRITE] selected",
                         "C: A00004 CHECK",
                         "S: * NO 126 the server's own fatal words",
                         "S: * OK 111 [READ-ONLY] the server's check",
                         "S: * BAD 107 locked, says the server",
                         "S: A00004 OK 127 checked",
                         "C: A00005 LOGOUT",
                         "S: * BYE 127 going",
                         "S: A00005 NO 126 no logout for you",
                         "EOF"});
  answers.ok("user", "secret");
  MailSession session{&window, ("{127.0.0.1:" + std::to_string(server.port()) + "}INBOX").c_str()};
  // The open is done by hand: the context is prepared before mail_open, the stream is attached,
  // and it is marked open so that check and close run against the script.
  session.prepare_context();
  session.stream = mail_open(nullptr, session.mailbox.c_str(), 0, &session.context);
  ASSERT_NE(session.stream, nullptr);
  session.attach_stream();
  session.offline_state.assume_stream_open(true);
  session.check();
  // The server's "111 [READ-ONLY]" did not set the read-only flag.
  EXPECT_FALSE(stream_flag(session.stream, STREAM_READ_ONLY));
  session.close();
  // finish checks that the whole script was played; the report shows where it diverged.
  EXPECT_TRUE(server.finish()) << server.report();

  EXPECT_TRUE(window.statuses.empty());
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_FALSE(session.error_shown);
  // The server's error text still reached the debug window.
  bool logged = false;
  // The BAD text is logged without its "BAD" word.
  for (const std::string& line : app.debug_lines) logged |= line == "107 locked, says the server";
  EXPECT_TRUE(logged);
}

}  // namespace
