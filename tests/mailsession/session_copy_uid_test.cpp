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

// Greeting, capabilities, select of a mailbox of three messages and its UID map
// (UIDs 11-13), then steps.
std::vector<std::string> script_of(const std::vector<std::string>& steps) {
  std::vector<std::string> script = preauth_select_inbox(3);
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

// The same select of exists messages, its UID map answered by the lines given.
std::vector<std::string> select_with_map(long exists, const std::vector<std::string>& map_lines,
                                         const std::vector<std::string>& steps) {
  std::vector<std::string> script = preauth_select_inbox(exists);
  script.resize(script.size() - 3);  // up to the select
  script.insert(script.end(), map_lines.begin(), map_lines.end());
  script.push_back("S: A00003 OK done");
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

class SessionCopyUid : public mivo_test::SessionLibraryTest {
 protected:
  void open(ScriptedServer& server, const std::string& host = "127.0.0.1") {
    name = "{" + host + ":" + std::to_string(server.port()) + "}INBOX";
    session = std::make_unique<MailSession>(&window, name.c_str());
    session->offline_state.assume_remote(true);
    session->offline_state.assume_offline(false);
    session->stream = mail_open(nullptr, name.c_str(), 0, &session->context);
    ASSERT_NE(session->stream, nullptr) << server.report();
    session->offline_state.assume_stream_open(true);
    // The map the open left owed, taken as the window takes it once the first screen is drawn.
    session->take_uid_map();
    ASSERT_EQ(session->stream->nmsgs, 3u);
  }
  std::string name;
  RecordingSessionWindow window;
  std::unique_ptr<MailSession> session;
};

// The rows are named by the UIDs of the map fetched once at the open: the copy and
// the store of a move go out by UID, with no fetch of UIDs before them.
TEST_F(SessionCopyUid, RowsAreNamedByTheMapFetchedOnceAtTheOpen) {
  ScriptedServer server(
      script_of({"C: A00004 STATUS Archive (UIDNEXT)", "S: * STATUS Archive (UIDNEXT 7)", "S: A00004 OK done",
                 "C: A00005 UID COPY 12:13 Archive", "S: A00005 OK copied",
                 "C: A00006 UID STORE 12:13 +Flags (\\Deleted)", "S: * 2 FETCH (FLAGS (\\Deleted))",
                 "S: * 3 FETCH (FLAGS (\\Deleted))", "S: A00006 OK stored", "C: A00007 LOGOUT",
                 "S: * BYE bye", "S: A00007 OK out", "EOF"}));
  open(server);
  bool recorded = true;
  const std::string archive = "{127.0.0.1:" + std::to_string(server.port()) + "}Archive";
  EXPECT_TRUE(session->move("2:3", archive.c_str(), recorded)) << server.report();
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 3), ELT_DELETED));
  // The map costs no cache element a message.
  EXPECT_EQ(mail_cache_hook(session->stream, 1, CH_GET), nullptr);
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A flag change goes by UID too. A map answer with fewer UIDs than the count does
// not say which message each one is: the map stays empty, and a row's UID is
// asked for when a change names it; given none, the change is refused with a box.
TEST_F(SessionCopyUid, AFlagChangeNamesItsRowsByUidAndOneWithoutIsRefused) {
  ScriptedServer server(
      select_with_map(3, {"C: A00003 UID SEARCH ALL", "S: * SEARCH 11 13"},
                      {"C: A00004 FETCH 3 UID", "S: * 3 FETCH (UID 13)", "S: A00004 OK done",
                       "C: A00005 UID STORE 13 +Flags (\\SEEN)", "S: * 3 FETCH (FLAGS (\\Seen))",
                       "S: A00005 OK stored", "C: A00006 FETCH 2 UID", "S: A00006 OK done",
                       "C: A00007 LOGOUT", "S: * BYE bye", "S: A00007 OK out", "EOF"}));
  open(server);
  session->mark_seen("3");
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 3), ELT_SEEN));
  EXPECT_FALSE(session->delete_messages("2"));
  EXPECT_EQ(app.boxes, std::vector<std::string>{MailSession::change_unnamed_text});
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A server that tells of expunges by UID ("* VANISHED", once QRESYNC is on): the
// messages the map names go, and a row is named by the UID of the message it now lists.
TEST_F(SessionCopyUid, MessagesVanishedByUidLeaveTheRowsNamingTheRest) {
  ScriptedServer server(script_of(
      {"C: A00004 NOOP", "S: * VANISHED 12", "S: A00004 OK done", "C: A00005 STATUS Archive (UIDNEXT)",
       "S: * STATUS Archive (UIDNEXT 7)", "S: A00005 OK done", "C: A00006 UID COPY 13 Archive",
       "S: A00006 OK copied", "C: A00007 UID STORE 13 +Flags (\\Deleted)", "S: * 2 FETCH (FLAGS (\\Deleted))",
       "S: A00007 OK stored", "C: A00008 LOGOUT", "S: * BYE bye", "S: A00008 OK out", "EOF"}));
  open(server);
  ASSERT_TRUE(session->stream->driver->ping(session->stream));
  ASSERT_EQ(session->stream->nmsgs, 2u);
  bool recorded = true;
  const std::string archive = "{127.0.0.1:" + std::to_string(server.port()) + "}Archive";
  EXPECT_TRUE(session->move("2", archive.c_str(), recorded)) << server.report();
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 2), ELT_DELETED));
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A server that does not give a message's UID: nothing is copied, a box says so.
TEST_F(SessionCopyUid, AMoveWhoseUidTheServerDoesNotGiveIsRefusedWithABox) {
  ScriptedServer server(
      select_with_map(3, {"C: A00003 UID SEARCH ALL", "S: * SEARCH 11 13"},
                      {"C: A00004 FETCH 2:3 UID", "S: * 3 FETCH (UID 13)", "S: A00004 OK done",
                       "C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"}));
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

// The server announces an expunge inside its answer to the UID search of the open
// (against the rules, but a proxy may): whether the search saw the message or not
// is unknown, so the answer's order names no message; the UID of the row moved is
// asked for, and the move takes the message listed there, not the one after it.
TEST_F(SessionCopyUid, AnExpungeInsideTheUidFetchDoesNotTurnAMoveOntoTheNextMessage) {
  ScriptedServer server(select_with_map(
      3, {"C: A00003 UID SEARCH ALL", "S: * 1 EXPUNGE", "S: * SEARCH 12 13"},
      {"C: A00004 FETCH 1:2 UID", "S: * 1 FETCH (UID 12)", "S: * 2 FETCH (UID 13)", "S: A00004 OK done",
       "C: A00005 STATUS Archive (UIDNEXT)", "S: * STATUS Archive (UIDNEXT 7)", "S: A00005 OK done",
       "C: A00006 UID COPY 12 Archive", "S: A00006 OK copied", "C: A00007 UID STORE 12 +Flags (\\Deleted)",
       "S: * 1 FETCH (FLAGS (\\Deleted))", "S: A00007 OK stored", "C: A00008 LOGOUT", "S: * BYE bye",
       "S: A00008 OK out", "EOF"}));
  name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  session = std::make_unique<MailSession>(&window, name.c_str());
  session->offline_state.assume_remote(true);
  session->offline_state.assume_offline(false);
  session->stream = mail_open(nullptr, name.c_str(), 0, &session->context);
  ASSERT_NE(session->stream, nullptr) << server.report();
  session->offline_state.assume_stream_open(true);
  // The map the open left owed, taken as the window takes it once the first screen is drawn.
  session->take_uid_map();
  ASSERT_EQ(session->stream->nmsgs, 2u);
  bool recorded = true;
  const std::string archive = "{127.0.0.1:" + std::to_string(server.port()) + "}Archive";
  EXPECT_TRUE(session->move("1", archive.c_str(), recorded)) << server.report();
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 1), ELT_DELETED));
  EXPECT_FALSE(elt_get(mail_elt(session->stream, 2), ELT_DELETED));
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A message that arrived since the open has its UID fetched when a move names it;
// an expunge announced inside that fetch renumbers the rows asked for, so the
// move is refused with a box rather than named on numbers that now mean others.
TEST_F(SessionCopyUid, AnExpungeInsideTheFetchOfAnArrivalsUidRefusesTheMove) {
  ScriptedServer server(
      script_of({"C: A00004 NOOP", "S: * 5 EXISTS", "S: A00004 OK done", "C: A00005 FETCH 4:5 UID",
                 "S: * 1 EXPUNGE", "S: * 3 FETCH (UID 14)", "S: * 4 FETCH (UID 15)", "S: A00005 OK done",
                 "C: A00006 LOGOUT", "S: * BYE bye", "S: A00006 OK out", "EOF"}));
  open(server);
  ASSERT_TRUE(session->stream->driver->ping(session->stream));
  bool recorded = true;
  const std::string archive = "{127.0.0.1:" + std::to_string(server.port()) + "}Archive";
  // Row 4 was UID 14; after the expunge it lists UID 15.
  EXPECT_FALSE(session->move("4", archive.c_str(), recorded));
  EXPECT_EQ(app.boxes, std::vector<std::string>{MailSession::transfer_unnamed_text});
  for (uint32_t m = 1; m <= session->stream->nmsgs; ++m)
    EXPECT_FALSE(elt_get(mail_elt(session->stream, m), ELT_DELETED)) << m;
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// The destination names the session's server in another spelling: the move is
// still the server's own copy, by UID, not a fetch and append.
TEST_F(SessionCopyUid, AMoveToTheServerSpeltOtherwiseIsTheServersOwnCopy) {
  ScriptedServer server(
      script_of({"C: A00004 STATUS Archive (UIDNEXT)", "S: * STATUS Archive (UIDNEXT 7)", "S: A00004 OK done",
                 "C: A00005 UID COPY 11 Archive", "S: A00005 OK copied",
                 "C: A00006 UID STORE 11 +Flags (\\Deleted)", "S: * 1 FETCH (FLAGS (\\Deleted))",
                 "S: A00006 OK stored", "C: A00007 LOGOUT", "S: * BYE bye", "S: A00007 OK out", "EOF"}));
  open(server, "localhost");
  bool recorded = true;
  const std::string archive = "{LOCALHOST:" + std::to_string(server.port()) + "}Archive";
  EXPECT_TRUE(session->move("1", archive.c_str(), recorded)) << server.report();
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 1), ELT_DELETED));
  session.reset();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A server that reports expunges otherwise than by EXPUNGE ("* n EXPUNGED") and
// then a smaller count: the UIDs held for the numbers are in doubt, and the map is
// fetched anew before the move names a message by one of them.
TEST_F(SessionCopyUid, ACountThatFellWithoutExpungesIsFetchedAnewBeforeAMove) {
  std::string hits = "S: * SEARCH";
  for (int m = 1; m <= 20; ++m) hits += " " + std::to_string(m);
  std::vector<std::string> script = select_with_map(20, {"C: A00003 UID SEARCH ALL", hits}, {});
  // The server holds 1-4, 6 and 8-20 afterwards.
  std::vector<std::string> after{"C: A00004 NOOP", "S: * 5 EXPUNGED",   "S: * 6 EXPUNGED",
                                 "S: * 18 EXISTS", "S: A00004 OK done", "C: A00005 UID FETCH 1:* (UID)"};
  int m = 0;
  for (int uid : {1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
    after.push_back("S: * " + std::to_string(++m) + " FETCH (UID " + std::to_string(uid) + ")");
  for (const char* line :
       {"S: A00005 OK done", "C: A00006 STATUS Archive (UIDNEXT)", "S: * STATUS Archive (UIDNEXT 21)",
        "S: A00006 OK done", "C: A00007 UID COPY 6 Archive", "S: A00007 OK copied",
        "C: A00008 UID STORE 6 +Flags (\\Deleted)", "S: * 5 FETCH (FLAGS (\\Deleted))", "S: A00008 OK stored",
        "C: A00009 LOGOUT", "S: * BYE bye", "S: A00009 OK out", "EOF"})
    after.push_back(line);
  script.insert(script.end(), after.begin(), after.end());
  ScriptedServer server(script);
  name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  session = std::make_unique<MailSession>(&window, name.c_str());
  session->offline_state.assume_remote(true);
  session->offline_state.assume_offline(false);
  session->stream = mail_open(nullptr, name.c_str(), 0, &session->context);
  ASSERT_NE(session->stream, nullptr) << server.report();
  session->offline_state.assume_stream_open(true);
  // The map the open left owed, taken as the window takes it once the first screen is drawn.
  session->take_uid_map();
  ASSERT_EQ(session->stream->nmsgs, 20u);
  ASSERT_TRUE(session->stream->driver->ping(session->stream));
  ASSERT_EQ(session->stream->nmsgs, 18u);
  bool recorded = true;
  const std::string archive = "{127.0.0.1:" + std::to_string(server.port()) + "}Archive";
  EXPECT_TRUE(session->move("5", archive.c_str(), recorded)) << server.report();
  EXPECT_TRUE(elt_get(mail_elt(session->stream, 5), ELT_DELETED));
  EXPECT_EQ(mail_elt(session->stream, 4)->uid, 4u);
  EXPECT_EQ(mail_elt(session->stream, 18)->uid, 20u);
  EXPECT_EQ(mail_cache_hook(session->stream, 19, CH_GET), nullptr);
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
  ScriptedServer server(script_of(
      {"C: A00004 FETCH 2:3 (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)",
       "S: * 2 FETCH (FLAGS () INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" RFC822.SIZE 40 ENVELOPE (NIL "
       "\"m2\" NIL NIL "
       "NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 6 1 NIL NIL NIL))",
       "S: A00004 OK done", "C: A00005 FETCH 2 RFC822.HEADER", "S: * 2 FETCH (RFC822.HEADER {14}",
       "RAW: Subject: m2\\r\\n)\\r\\n", "S: A00005 OK done", "C: A00006 FETCH 2 BODY.PEEK[1]",
       "S: * 2 FETCH (BODY[1] {6}", "RAW: body\\r\\n)\\r\\n", "S: * 1 EXPUNGE", "S: A00006 OK done",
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
