// The UID map an open left owed, from a server with ESEARCH: one sequence set for every
// UID, taken only when it is readable, ascending and names one UID per message,
// with no expunge told meanwhile; else the map stays empty. Against a scripted
// server for the answers a real one will not give, and against Dovecot, whose
// UIDs after deletions are read back by Python's imaplib.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/uid_map.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::ScriptedServer;

struct EsearchCase {
  const char* name;
  long exists;
  std::vector<std::string> answer;  // the server's lines before the completion
  uint32_t count_after;             // the message count once the answer is read
  std::vector<uint32_t> map;        // the UID of each message; empty: no map
};

void PrintTo(const EsearchCase& c, std::ostream* out) { *out << c.name; }

class Imap4EsearchMap : public mivo_test::Imap4Test, public ::testing::WithParamInterface<EsearchCase> {};

TEST_P(Imap4EsearchMap, TheOpenTakesTheSetOnlyWhenItNamesEachMessage) {
  const EsearchCase& c = GetParam();
  std::vector<std::string> script{"S: * PREAUTH ready",
                                  "C: A00000 CAPABILITY",
                                  "S: * CAPABILITY IMAP4rev1 ESEARCH",
                                  "S: A00000 OK done",
                                  "ANY",
                                  "S: A00001 BAD unknown command",
                                  "C: A00002 SELECT INBOX",
                                  "S: * " + std::to_string(c.exists) + " EXISTS",
                                  "S: A00002 OK [READ-WRITE] selected",
                                  "C: A00003 UID SEARCH RETURN (ALL) ALL"};
  script.insert(script.end(), c.answer.begin(), c.answer.end());
  script.insert(script.end(),
                {"S: A00003 OK done", "C: A00004 LOGOUT", "S: * BYE bye", "S: A00004 OK out", "EOF"});
  ScriptedServer server(script);
  const std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MAIL_STREAM* stream = stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr) << server.report();
  mail_uid_map_take(stream);
  ASSERT_EQ(stream->nmsgs, c.count_after) << server.report();
  std::vector<uint32_t> map;
  for (uint32_t m = 1; m <= stream->nmsgs; ++m)
    if (uint32_t uid = mail_uid_map_get(stream, m)) map.push_back(uid);
  EXPECT_EQ(map, c.map);
  // Never room for more UIDs than the messages, whatever the set names.
  EXPECT_LE(mail_uid_map_bytes(stream), size_t(c.exists) * sizeof(uint32_t));
  mail_close_stream(stream, 0);
  stream_ = nullptr;
  EXPECT_TRUE(server.finish()) << server.report();
}

const std::string hits = "S: * ESEARCH (TAG \"A00003\") UID";

INSTANTIATE_TEST_SUITE_P(
    Answers, Imap4EsearchMap,
    ::testing::Values(
        EsearchCase{"CompactSet", 5, {hits + " ALL 1:5"}, 5, {1, 2, 3, 4, 5}},
        EsearchCase{"SetWithGaps", 6, {hits + " ALL 1:3,7,9:10"}, 6, {1, 2, 3, 7, 9, 10}},
        EsearchCase{"OtherItemsAroundIt", 3, {hits + " MIN 11 ALL 11:13 COUNT 3"}, 3, {11, 12, 13}},
        EsearchCase{"LowerCaseWords", 2, {"S: * ESEARCH (TAG \"A00003\") uid all 4,8"}, 2, {4, 8}},
        EsearchCase{"MoreUidsThanMessages", 3, {hits + " ALL 1:4"}, 3, {}},
        EsearchCase{"EveryUidThereIs", 3, {hits + " ALL 1:4294967295"}, 3, {}},
        EsearchCase{"FewerUidsThanMessages", 3, {hits + " ALL 11,13"}, 3, {}},
        EsearchCase{"AnExpungeInsideTheAnswer", 3, {"S: * 1 EXPUNGE", hits + " ALL 12:13"}, 2, {}},
        EsearchCase{"AnExpungeAfterTheSet", 3, {hits + " ALL 11:13", "S: * 3 EXPUNGE"}, 2, {}},
        EsearchCase{"NoAllItem", 2, {hits}, 2, {}}, EsearchCase{"NoEsearchLine", 2, {}, 2, {}},
        EsearchCase{"TwoSets", 2, {hits + " ALL 1", hits + " ALL 2"}, 2, {}},
        EsearchCase{"RangeWrittenHighToLow", 3, {hits + " ALL 3:1"}, 3, {}},
        EsearchCase{"NotAscending", 3, {hits + " ALL 1,5,4"}, 3, {}},
        EsearchCase{"OverlappingRanges", 4, {hits + " ALL 1:3,3"}, 4, {}},
        EsearchCase{"EmptyRangeEnd", 3, {hits + " ALL 1:,3"}, 3, {}},
        EsearchCase{"DoubleComma", 3, {hits + " ALL 1,,2,3"}, 3, {}},
        EsearchCase{"Star", 3, {hits + " ALL 1:*"}, 3, {}},
        EsearchCase{"UidZero", 3, {hits + " ALL 0:2"}, 3, {}},
        EsearchCase{"UidAboveAWord", 1, {hits + " ALL 4294967296"}, 1, {}},
        EsearchCase{"NoSet", 3, {hits + " ALL"}, 3, {}}),
    [](const ::testing::TestParamInfo<EsearchCase>& info) { return std::string(info.param.name); });

// A server without ESEARCH keeps the plain search; covered by every scripted open.
// Against Dovecot (which has ESEARCH): after another client's deletions and an
// expunge the UIDs have gaps, and the map holds exactly what imaplib's UID SEARCH ALL gives.
class Imap4EsearchDovecot : public mivo_test::Imap4DovecotTest {};

TEST_F(Imap4EsearchDovecot, TheMapHoldsTheUidsImaplibSearchGivesAfterAnExpunge) {
  std::string mbox;
  for (int i = 1; i <= 12; ++i)
    mbox += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: m" +
            std::to_string(i) + "\n\nbody\n\n";
  mivo_test::DovecotOptions options;
  options.files = {{"", "inbox", mbox}};
  start(options);
  const mivo_test::ProcessResult other =
      mivo_test::run_python(R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
m.select('INBOX')
m.uid('STORE', '2,5:7,12', '+FLAGS', '(\\Deleted)')
m.expunge()
typ, data = m.uid('SEARCH', 'ALL')
print(data[0].decode())
m.logout()
)",
                            {std::to_string(peer_->port()), peer_->user(), peer_->password()});
  ASSERT_EQ(other.exit_code, 0) << other.err << other.error;
  std::vector<uint32_t> expected;
  std::istringstream words(other.out);
  for (uint32_t uid; words >> uid;) expected.push_back(uid);
  ASSERT_EQ(expected, (std::vector<uint32_t>{1, 3, 4, 8, 9, 10, 11}));

  MAIL_STREAM* stream = open("INBOX");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, expected.size());
  mail_uid_map_take(stream);
  std::vector<uint32_t> map;
  for (uint32_t m = 1; m <= stream->nmsgs; ++m) map.push_back(mail_uid_map_get(stream, m));
  EXPECT_EQ(map, expected);
  EXPECT_EQ(traced_containing("UID SEARCH RETURN (ALL) ALL"), 1u);
}

}  // namespace
