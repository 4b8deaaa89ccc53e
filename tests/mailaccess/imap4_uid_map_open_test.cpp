// The UID map after SELECT: known without a command when UIDNEXT is one above the
// count (the UIDs are then 1 to the count), else owed and taken once, at the first
// UID question or when asked to, with the first screen's fetch before it. A server
// whose later FETCH contradicts the map has it fetched again. Against a scripted
// server for the answers a real one will not give, and against Dovecot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/uid_map.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::ScriptedServer;

std::vector<std::string> open_lines(const std::vector<std::string>& select_answer) {
  std::vector<std::string> lines{"S: * PREAUTH ready",
                                 "C: A00000 CAPABILITY",
                                 "S: * CAPABILITY IMAP4rev1",
                                 "S: A00000 OK done",
                                 "ANY",
                                 "S: A00001 BAD unknown command",
                                 "C: A00002 SELECT INBOX"};
  lines.insert(lines.end(), select_answer.begin(), select_answer.end());
  lines.push_back("S: A00002 OK [READ-WRITE] selected");
  return lines;
}

void append(std::vector<std::string>& script, const std::vector<std::string>& lines) {
  script.insert(script.end(), lines.begin(), lines.end());
}

std::vector<uint32_t> map_of(MAIL_STREAM* stream) {
  std::vector<uint32_t> map;
  for (uint32_t m = 1; m <= stream->nmsgs; ++m) map.push_back(mail_uid_map_get(stream, m));
  return map;
}

struct SelectCase {
  const char* name;
  std::vector<std::string> select_answer;
  bool owed;  // the map takes a command (the search, answered with search_hits)
  std::string search_hits;
  std::vector<uint32_t> map;  // once taken
};

void PrintTo(const SelectCase& c, std::ostream* out) { *out << c.name; }

class Imap4UidMapAfterSelect : public mivo_test::Imap4Test,
                               public ::testing::WithParamInterface<SelectCase> {};

TEST_P(Imap4UidMapAfterSelect, OneToTheCountNeedsNoCommandElseTheMapIsOwedAndTakenOnce) {
  const SelectCase& c = GetParam();
  std::vector<std::string> script = open_lines(c.select_answer);
  if (c.owed)
    append(script, {"C: A00003 UID SEARCH ALL", "S: * SEARCH " + c.search_hits, "S: A00003 OK done"});
  const std::string logout = c.owed ? "A00004" : "A00003";
  append(script, {"C: " + logout + " LOGOUT", "S: * BYE bye", "S: " + logout + " OK out", "EOF"});
  ScriptedServer server(script);
  const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MAIL_STREAM* stream = stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr) << server.report();
  EXPECT_EQ(mail_uid_map_owed(stream), c.owed);
  mail_uid_map_take(stream);
  EXPECT_FALSE(mail_uid_map_owed(stream));
  mail_uid_map_take(stream);  // taken once
  EXPECT_EQ(map_of(stream), c.map);
  // Every row's UID from the map, no command more.
  for (uint32_t m = 1; m <= stream->nmsgs; ++m) EXPECT_EQ(mail_uid(stream, m), c.map[m - 1]) << m;
  if (!c.owed) {
    EXPECT_EQ(mail_uid_map_bytes(stream), 0u);  // held as the count alone
  }
  mail_close_stream(stream, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Imap4UidMapAfterSelect,
    ::testing::Values(
        SelectCase{
            "UidnextOneAboveTheCount", {"S: * 3 EXISTS", "S: * OK [UIDNEXT 4] next"}, false, "", {1, 2, 3}},
        SelectCase{"UidnextInLowerCase", {"S: * 2 EXISTS", "S: * OK [uidnext 3] next"}, false, "", {1, 2}},
        SelectCase{
            "UidnextHigherThanThat", {"S: * 3 EXISTS", "S: * OK [UIDNEXT 9] next"}, true, "2 5 8", {2, 5, 8}},
        SelectCase{"NoUidnext", {"S: * 3 EXISTS"}, true, "1 2 3", {1, 2, 3}},
        // A count told after UIDNEXT is not the one it was given with.
        SelectCase{
            "UidnextBeforeTheCount", {"S: * OK [UIDNEXT 3] next", "S: * 2 EXISTS"}, true, "1 2", {1, 2}},
        SelectCase{"CountGrewAfterUidnext",
                   {"S: * 2 EXISTS", "S: * OK [UIDNEXT 3] next", "S: * 3 EXISTS"},
                   true,
                   "1 2 3",
                   {1, 2, 3}},
        SelectCase{
            "UidnextBelowTheCount", {"S: * 3 EXISTS", "S: * OK [UIDNEXT 3] next"}, true, "1 2 3", {1, 2, 3}},
        SelectCase{
            "UidnextAboveAWord", {"S: * 1 EXISTS", "S: * OK [UIDNEXT 4294967298] next"}, true, "7", {7}}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// A server whose UIDNEXT is too small for the UIDs it has: a FETCH then gives a message
// another UID than 1 to the count would, and the map is fetched again before a row is
// named by it.
TEST_F(Imap4UidMapAfterSelect, AFetchThatContradictsUidnextHasTheMapFetchedAgain) {
  std::vector<std::string> script = open_lines({"S: * 3 EXISTS", "S: * OK [UIDNEXT 4] next"});
  append(script, {"C: A00003 CHECK", "S: * 3 FETCH (FLAGS (\\Seen) UID 9)", "S: A00003 OK done",
                  "C: A00004 UID FETCH 1:* (UID)", "S: * 1 FETCH (UID 1)", "S: * 2 FETCH (UID 4)",
                  "S: * 3 FETCH (UID 9)", "S: A00004 OK done", "C: A00005 LOGOUT", "S: * BYE bye",
                  "S: A00005 OK out", "EOF"});
  ScriptedServer server(script);
  const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MAIL_STREAM* stream = stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr) << server.report();
  mail_check_mailbox(stream);
  EXPECT_EQ(mail_uid(stream, 2), 4u);
  EXPECT_EQ(map_of(stream), (std::vector<uint32_t>{1, 4, 9}));
  char* set = mail_uid_set_of_rows(stream, "2:3");
  EXPECT_STREQ(set, "4,9");
  os_free(&set);
  mail_close_stream(stream, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

// UIDs with gaps: the open leaves the map owed, the first screen's fetch goes first, an
// expunge is told before any change, and the first change takes the map and names the
// message its row shows; an expunge in the answer to that change renumbers the map, and the
// next change names its row's message with no search more.
TEST_F(Imap4UidMapAfterSelect, AChangeBeforeTheMapCameNamesItsRowsMessageAndTheMapIsTakenOnce) {
  std::vector<std::string> script = open_lines({"S: * 5 EXISTS", "S: * OK [UIDNEXT 31] next"});
  append(script, {"C: A00003 CHECK", "S: * 1 EXPUNGE", "S: A00003 OK done",
                  // The four left have the UIDs 12, 17, 23, 30.
                  "C: A00004 UID SEARCH ALL", "S: * SEARCH 12 17 23 30", "S: A00004 OK done",
                  "C: A00005 UID COPY 17 Archive", "S: * 1 EXPUNGE", "S: A00005 OK copied",
                  // Now 17, 23, 30: row 2 is UID 23.
                  "C: A00006 UID STORE 23 +Flags (\\Flagged)", "S: A00006 OK stored", "C: A00007 LOGOUT",
                  "S: * BYE bye", "S: A00007 OK out", "EOF"});
  ScriptedServer server(script);
  const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MAIL_STREAM* stream = stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr) << server.report();
  EXPECT_TRUE(mail_uid_map_owed(stream));
  mail_check_mailbox(stream);
  ASSERT_EQ(stream->nmsgs, 4u);
  EXPECT_EQ(mail_copy_messages(stream, "2", "Archive", 0), 1) << server.report();
  ASSERT_EQ(stream->nmsgs, 3u);
  char* set = mail_uid_set_of_rows(stream, "2");
  ASSERT_STREQ(set, "23");
  EXPECT_EQ(stream->driver->setflag(stream, set, "\\Flagged", 1 /* by UID */), 1);
  os_free(&set);
  mail_close_stream(stream, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

// The set of every message's UID that a checkpoint saves is made from the map without
// asking the server: an owed map is taken first, so the set names every message.
TEST_F(Imap4UidMapAfterSelect, TheCheckpointsUidSetTakesAnOwedMapFirst) {
  std::vector<std::string> script = open_lines({"S: * 3 EXISTS", "S: * OK [UIDNEXT 20] next"});
  append(script, {"C: A00003 UID SEARCH ALL", "S: * SEARCH 4 9 19", "S: A00003 OK done", "C: A00004 LOGOUT",
                  "S: * BYE bye", "S: A00004 OK out", "EOF"});
  ScriptedServer server(script);
  const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MAIL_STREAM* stream = stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr) << server.report();
  ASSERT_TRUE(mail_uid_map_owed(stream));
  mail_mark_checkpointed(stream);
  EXPECT_STREQ(stream->saved_uid_set, "4,9,19");
  mail_clear_checkpointed(stream);
  mail_close_stream(stream, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

// Against Dovecot: a mailbox no client thinned opens without the map's search; after
// another client's expunge its UIDs have gaps, the map is owed and taken in one search,
// after the fetch of the newest message.
class Imap4UidMapDovecot : public mivo_test::Imap4DovecotTest {};

TEST_F(Imap4UidMapDovecot, ContiguousUidsNeedNoSearchAndGapsAreTakenAfterTheFirstFetch) {
  std::string mbox;
  for (int i = 1; i <= 8; ++i)
    mbox += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: m" +
            std::to_string(i) + "\n\nbody\n\n";
  mivo_test::DovecotOptions options;
  options.files = {{"", "inbox", mbox}};
  start(options);
  {
    MAIL_STREAM* stream = open("INBOX");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(mail_uid_map_owed(stream));
    EXPECT_EQ(map_of(stream), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(traced_containing("UID SEARCH"), 0u);
    mail_close_stream(stream, 0);
    stream_ = nullptr;
  }
  const mivo_test::ProcessResult other =
      mivo_test::run_python(R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
m.select('INBOX')
m.uid('STORE', '2,6', '+FLAGS', '(\\Deleted)')
m.expunge()
m.logout()
)",
                            {std::to_string(peer_->port()), peer_->user(), peer_->password()});
  ASSERT_EQ(other.exit_code, 0) << other.err << other.error;
  cb_.events.clear();
  MAIL_STREAM* stream = open("INBOX");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(mail_uid_map_owed(stream));
  SHORT_INFO info;
  mail_fetchshort(stream, stream->nmsgs, &info, 0);
  EXPECT_EQ(traced_containing("UID SEARCH"), 0u);
  mail_uid_map_take(stream);
  mail_uid_map_take(stream);
  EXPECT_EQ(map_of(stream), (std::vector<uint32_t>{1, 3, 4, 5, 7, 8}));
  EXPECT_EQ(traced_containing("UID SEARCH"), 1u);
}

}  // namespace
