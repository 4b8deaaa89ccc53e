// The imap4 driver against servers that misbehave or fail on the way: a huge
// announced count followed by expunges, an APPEND whose flags are refused, a
// body part longer than its structure said, and a listing cut off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_connection.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/support/fast_silence.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::RecordingCallbacks;
using mivo_test::FastSilence;
using mivo_test::ScriptedServer;

// The handshake up to a selected INBOX; the SELECT's answer is given by the caller.
std::vector<std::string> opening(const std::vector<std::string>& select_answer) {
  std::vector<std::string> script{"S: * OK ready",
                                  "C: A00000 CAPABILITY",
                                  "S: * CAPABILITY IMAP4 STATUS",
                                  "S: A00000 OK done",
                                  "C: A00001 OXAVERSION MIME NO",
                                  "S: A00001 BAD unknown command",
                                  "C: A00002 LOGIN user secret",
                                  "S: A00002 OK in",
                                  "C: A00003 SELECT INBOX"};
  script.insert(script.end(), select_answer.begin(), select_answer.end());
  script.push_back("S: A00003 OK [READ-WRITE] selected");
  return script;
}

// The same, then the UID map's fetch (A00004) answered with the lines given.
std::vector<std::string> opened(const std::vector<std::string>& select_answer,
                                const std::vector<std::string>& map_answer = {}) {
  std::vector<std::string> script = opening(select_answer);
  script.push_back("C: A00004 UID SEARCH ALL");
  script.insert(script.end(), map_answer.begin(), map_answer.end());
  script.push_back("S: A00004 OK done");
  return script;
}

void add(std::vector<std::string>& script, std::initializer_list<const char*> lines) {
  for (const char* line : lines) script.push_back(line);
}

class Imap4ServerFaults : public ::testing::Test {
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
  std::string name(ScriptedServer& server, const char* box = "INBOX") {
    return "{127.0.0.1:" + std::to_string(server.port()) + "}" + box;
  }
  MAIL_STREAM* open(ScriptedServer& server) {
    stream_ = mail_open(nullptr, name(server).c_str(), 0, nullptr);
    // The map the open left owed, taken as the window takes it once the first screen is drawn.
    if (stream_) mail_uid_map_take(stream_);
    return stream_;
  }
  void close() {
    if (stream_) mail_close_stream(stream_, 0);
    stream_ = nullptr;
  }
  RecordingCallbacks cb_;
  MAIL_STREAM* stream_ = nullptr;
};

// A count the server announces costs nothing by itself, and each expunge
// moves only what the cache holds: the slots follow the messages used.
TEST_F(Imap4ServerFaults, AHugeCountThenManyExpungesStaysSmall) {
  constexpr int expunges = 3000;
  std::vector<std::string> select{"S: * 9999999 EXISTS", "S: * 3 FETCH (UID 33 FLAGS ())",
                                  "S: * 5 FETCH (UID 55 FLAGS ())"};
  for (int i = 0; i < expunges; ++i) select.push_back("S: * 1 EXPUNGE");
  std::vector<std::string> script = opened(select);
  add(script, {"C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"});
  ScriptedServer server(script, {.step_timeout_ms = 20000});
  ASSERT_NE(open(server), nullptr);
  EXPECT_EQ(stream_->nmsgs, 9999999u - expunges);
  EXPECT_LT(stream_->cache_size, 1000u);  // never sized by the announced count
  EXPECT_EQ(cb_.count("msgremoved"), size_t(expunges));
  // The two cached messages were expunged on the way, the rest of the cache is empty.
  for (uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(mail_cache_hook(stream_, n, CH_GET), nullptr) << n;
  close();
  EXPECT_TRUE(server.finish(30000)) << server.report();
}

// Expunges below cached messages renumber them, however the cache was sized.
TEST_F(Imap4ServerFaults, ExpungesBelowCachedMessagesRenumberThem) {
  std::vector<std::string> script =
      opened({"S: * 9999999 EXISTS", "S: * 3 FETCH (UID 33 FLAGS ())", "S: * 700 FETCH (UID 77 FLAGS ())",
              "S: * 1 EXPUNGE", "S: * 1 EXPUNGE", "S: * 100 EXPUNGE"});
  add(script, {"C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"});
  ScriptedServer server(script);
  ASSERT_NE(open(server), nullptr);
  EXPECT_EQ(stream_->nmsgs, 9999996u);
  EXPECT_LT(stream_->cache_size, 1000u);
  auto* first = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream_, 1, CH_GET));
  auto* moved = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream_, 697, CH_GET));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(first->uid, 33u);
  EXPECT_EQ(first->msgno, 1u);
  EXPECT_EQ(moved->uid, 77u);
  EXPECT_EQ(moved->msgno, 697u);
  EXPECT_EQ(mail_cache_hook(stream_, 698, CH_GET), nullptr);
  // Freeing texts walks what the cache holds, never up to the announced count.
  stream_->driver->gc(stream_, 4);
  EXPECT_LT(stream_->cache_size, 1000u);
  EXPECT_EQ(mail_cache_hook(stream_, 697, CH_GET), moved);
  close();
  EXPECT_TRUE(server.finish()) << server.report();
}

// Compact sets after a huge announced count: each answer touches only the
// cached messages it names, never every number below the count.
TEST_F(Imap4ServerFaults, CompactSetsAfterAHugeCountWalkOnlyCachedMessages) {
  struct Case {
    const char* name;
    const char* answer;
    uint32_t uid2, uid3;  // UIDs of the two cached messages afterwards
    bool seen2, seen3;
  };
  const Case cases[] = {
      {"open-ended UID range", "S: * 2 FETCH (UID 7:)", 20, 30, false, false},
      {"more UIDs than messages", "S: * 2 FETCH (UID 5,6)", 20, 30, false, false},
      {"reversed range over the count", "S: * 1:9999999 FETCH (UID 7:4)", 5, 6, false, false},
      {"UIDs over the count", "S: * 1:9999999 FETCH (UID 1:9999999)", 2, 3, false, false},
      {"UID list with a star", "S: * 2:3 FETCH (UID 29:*)", 29, 30, false, false},
      {"one flag on every message", "S: * 1:9999999 +1FLAG (\\Seen)", 20, 30, true, true},
      {"one flag item on every message", "S: * 3:* FETCH (+1FLAG (\\Seen))", 20, 30, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (cb_.logins.empty()) cb_.logins.push_back({"user", "secret"});
    std::vector<std::string> script = opened({"S: * 9999999 EXISTS", "S: * 2 FETCH (UID 20 FLAGS ())",
                                              "S: * 3 FETCH (UID 30 FLAGS ())", c.answer});
    add(script, {"C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"});
    ScriptedServer server(script, {.step_timeout_ms = 20000});
    ASSERT_NE(open(server), nullptr);
    EXPECT_EQ(stream_->nmsgs, 9999999u);
    EXPECT_LT(stream_->cache_size, 1000u);
    size_t cached = 0;
    for (uint32_t n = 1; n <= stream_->cache_size; ++n) cached += mail_cache_hook(stream_, n, CH_GET) != nullptr;
    EXPECT_LE(cached, 3u);
    auto* two = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream_, 2, CH_GET));
    auto* three = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream_, 3, CH_GET));
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(two->uid, c.uid2);
    EXPECT_EQ(three->uid, c.uid3);
    EXPECT_EQ(elt_get(two, ELT_SEEN), c.seen2 ? 1u : 0u);
    EXPECT_EQ(elt_get(three, ELT_SEEN), c.seen3 ? 1u : 0u);
    close();
    EXPECT_TRUE(server.finish(30000)) << server.report();
  }
}

// A checkpoint of a huge announced count that the server never fills holds the
// elements the cache holds and nothing for the other numbers; the restore makes no
// element for a number the file does not name.
TEST_F(Imap4ServerFaults, AHugeCountIsCheckpointedFromTheElementsTheCacheHolds) {
  constexpr uint32_t announced = 9999999;
  std::vector<std::string> script =
      opened({"S: * " + std::to_string(announced) + " EXISTS", "S: * 1 FETCH (UID 10 FLAGS ())",
              "S: * 2 FETCH (UID 20 FLAGS ())", "S: * 3 FETCH (UID 30 FLAGS (\\Seen))",
              "S: * 4 FETCH (UID 40 FLAGS ())"},
             {"S: * SEARCH 99"});
  add(script, {"C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"});
  ScriptedServer server(script, {.step_timeout_ms = 20000});
  mivo_test::TempDir dir("mivo-huge-checkpoint");
  cb_.cache_path = dir.file("INBOX.cache");
  ASSERT_NE(open(server), nullptr);
  // Nor is the UID map sized by the count.
  EXPECT_LT(mail_uid_map_bytes(stream_), 65536u);
  mail_mark_checkpointed(stream_);
  EXPECT_STREQ(stream_->saved_uid_set, "10,20,30,40");
  EXPECT_LT(stream_->cache_size, 1000u);
  long code = 0;
  {
    // A file for every announced number would pass the cap and fail the save.
    mivo_test::FileSizeLimit cap(1 << 20);
    ASSERT_EQ(mail_checkpoint_save(stream_, &code), 1) << code;
  }
  EXPECT_LT(stream_->cache_size, 1000u);
  mail_clear_checkpointed(stream_);
  close();
  EXPECT_TRUE(server.finish()) << server.report();

  const std::string file = mivo_test::read_file(cb_.cache_path);
  EXPECT_LT(file.size(), 16384u);
  size_t groups = 0;
  for (size_t at = file.find("ELT="); at != std::string::npos; at = file.find("ELT=", at + 1)) ++groups;
  EXPECT_EQ(groups, 4u);  // "ELT=" and "NILELT=" alike

  cb_.restore_path = cb_.cache_path;
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr) << code;
  EXPECT_EQ(restored->nmsgs, announced);
  EXPECT_STREQ(restored->saved_uid_set, "10,20,30,40");
  EXPECT_LT(restored->cache_size, 1000u);
  for (uint32_t n = 5; n <= restored->cache_size; ++n)
    EXPECT_EQ(mail_cache_hook(restored, n, CH_GET), nullptr) << n;
  EXPECT_EQ(mail_elt(restored, 2)->uid, 20u);
  EXPECT_EQ(elt_get(mail_elt(restored, 3), ELT_SEEN), 1u);
  EXPECT_EQ(mail_elt(restored, 4)->uid, 40u);
  EXPECT_EQ(mail_elt(restored, announced)->uid, 0u);
  mail_close_stream(restored, 0);
}

// A server that stops answering its SELECT is given up after the longer
// limit, counting the seconds down meanwhile, and never waited for for ever.
TEST_F(Imap4ServerFaults, ASilentSelectIsGivenUpWithItsCountdown) {
  std::vector<std::string> script = opening({"S: * 3 EXISTS"});
  script.back() = "EOF";  // the SELECT is never answered
  ScriptedServer server(script, {.step_timeout_ms = 60000});
  {
    FastSilence fast;
    open(server);
  }
  std::vector<long> left;
  for (const auto& e : cb_.of("netwait"))
    if (e.extra == NETWAIT_SILENCE) left.push_back(e.value);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), IMAP_SELECT_WAIT_SECONDS - 21);
  EXPECT_EQ(left.back(), 0);
  EXPECT_TRUE(cb_.reported("tcpgetdata maxwait error abort", MM_INFO));
  close();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A server that refuses the flags or the date gets them again without what it
// may have refused, step by step: the standard flags and the date stay as long
// as it takes them.
class AppendRetries : public Imap4ServerFaults, public ::testing::WithParamInterface<size_t> {};

TEST_P(AppendRetries, KeepTheStandardFlagsAndTheDateTheServerTakes) {
  const std::string message = "Subject: x\r\n\r\nbody\r\n";
  const std::string size = std::to_string(message.size());
  const std::string date = "\"15-Dec-2026 10:00:00 +0000\"";
  struct Case {
    const char* flags;
    std::vector<std::string> tries;  // the flag and date arguments of each APPEND, the last one taken
    const char* warning;
  };
  const Case cases[] = {
      {"\\Seen $Odd", {"(\\Seen $Odd) " + date, "(\\Seen) " + date}, "keywords"},
      {"\\Seen \\Flagged $Odd", {"(\\Seen \\Flagged $Odd) " + date, "(\\Seen \\Flagged) " + date, "(\\Seen \\Flagged)"},
       "keywords and date"},
      {"\\Seen", {"(\\Seen) " + date, "(\\Seen)"}, "date"},
      {"$Odd", {"($Odd) " + date, date}, "flags"},
      {"\\Seen $Odd", {"(\\Seen $Odd) " + date, "(\\Seen) " + date, "(\\Seen)", date, ""}, "flags and date"},
  };
  ASSERT_LT(GetParam(), std::size(cases));
  {
    const Case& c = cases[GetParam()];
    SCOPED_TRACE(c.flags);
    std::vector<std::string> script = opening({"S: * 0 EXISTS"});
    int tag = 4;
    for (size_t i = 0; i < c.tries.size(); ++i, ++tag) {
      char t[8];
      std::snprintf(t, sizeof t, "A%05d", tag);
      script.push_back(std::string("C: ") + t + " APPEND Other " + (c.tries[i].empty() ? "" : c.tries[i] + " ") + "{" +
                       size + "}");
      script.push_back("S: + go");
      script.push_back("LITERAL: " + size);
      script.push_back("ANY");
      script.push_back(std::string("S: ") + t + (i + 1 < c.tries.size() ? " BAD refused" : " OK appended"));
    }
    char t[8];
    std::snprintf(t, sizeof t, "A%05d", tag);
    for (const std::string& line : {std::string("C: ") + t + " LOGOUT", std::string("S: * BYE bye"),
                                    std::string("S: ") + t + " OK out", std::string("EOF")})
      script.push_back(line);
    ScriptedServer server(script);
    ASSERT_NE(open(server), nullptr);
    TEXT_SOURCE source;
    std::string text = message;
    mail_text_source_init(&source, text.data(), uint32_t(text.size()));
    EXPECT_EQ(imap4_append(stream_, name(server, "Other").c_str(), c.flags, "15-Dec-2026 10:00:00 +0000", &source), 1);
    EXPECT_TRUE(cb_.reported(std::string("Message appended without its ") + c.warning + ", which the server refused",
                             MM_WARNING));
    close();
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendRetries, ::testing::Range<size_t>(0, 5));

TEST_F(Imap4ServerFaults, APartLongerThanItsStructureIsKeptWhole) {
  std::vector<std::string> script = opened({"S: * 1 EXISTS"});
  add(script,
      {"ANY",
       "S: * 1 FETCH (FLAGS () INTERNALDATE \"15-Dec-2026 10:00:00 +0000\" RFC822.SIZE 99 ENVELOPE (NIL NIL "
       "NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 4 "
       "1)(\"TEXT\" "
       "\"PLAIN\" NIL NIL NIL \"7BIT\" 4 1) \"MIXED\"))",
       "S: A00005 OK done", "C: A00006 FETCH 1 BODY[2]",
       "RAW: * 1 FETCH (BODY[2] {16}\\r\\nlonger than four)\\r\\n", "S: A00006 OK done", "C: A00007 LOGOUT",
       "S: * BYE bye", "S: A00007 OK out", "EOF"});
  ScriptedServer server(script);
  ASSERT_NE(open(server), nullptr);
  BODY* body = nullptr;
  ASSERT_NE(imap4_fetchstructure(stream_, 1, &body, 0), nullptr);
  ASSERT_NE(body, nullptr);
  uint32_t length = 0;
  char* text = imap4_fetchbody(stream_, 1, "2", &length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "longer than four");
  close();
  EXPECT_TRUE(server.finish()) << server.report();
}

// A literal longer than the reader takes leaves the answer unreadable: the
// connection goes and is reported lost, as one the transport gave up, and no
// text is kept.
TEST_F(Imap4ServerFaults, ARefusedLiteralIsALostConnection) {
  for (const char* count : {"2147483648", "4294967296", "99999999999"}) {
    SCOPED_TRACE(count);
    cb_.clear();
    cb_.logins.push_back({"user", "secret"});
    std::vector<std::string> script = opened({"S: * 1 EXISTS"});
    add(script,
        {"ANY",
         "S: * 1 FETCH (FLAGS () INTERNALDATE \"15-Dec-2026 10:00:00 +0000\" RFC822.SIZE 99 ENVELOPE (NIL "
         "NIL "
         "NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 4 1))",
         "S: A00005 OK done", "C: A00006 FETCH 1 BODY[1]"});
    script.push_back(std::string("RAW: * 1 FETCH (BODY[1] {") + count + "}\\r\\nsome bytes");
    script.push_back("EOF");
    ScriptedServer server(script);
    ASSERT_NE(open(server), nullptr);
    BODY* body = nullptr;
    ASSERT_NE(imap4_fetchstructure(stream_, 1, &body, 0), nullptr);
    uint32_t length = 0;
    EXPECT_EQ(imap4_fetchbody(stream_, 1, "1", &length, 0), nullptr);
    EXPECT_EQ(imap_local(stream_)->connection, nullptr);
    size_t lost = 0;
    for (const auto& e : cb_.of("netwait")) lost += e.extra == NETWAIT_LOST;
    EXPECT_EQ(lost, 1u);
    EXPECT_TRUE(server.finish()) << server.report();
    close();
  }
}

TEST_F(Imap4ServerFaults, AListingCutOffIsNotTakenForNoHits) {
  struct Case {
    const char* what;
    bool lsub;
    std::vector<std::string> tail;  // after the first hit
    bool complete;
  };
  const Case cases[] = {
      {"complete", false, {"S: A00004 OK listed", "C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"}, true},
      {"closed", false, {"CLOSE"}, false},
      {"closed lsub", true, {"CLOSE"}, false},
      {"refused", false, {"S: A00004 NO busy", "C: A00005 LOGOUT", "S: * BYE bye", "S: A00005 OK out", "EOF"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cb_.clear();
    cb_.logins.push_back({"user", "secret"});
    std::vector<std::string> script = opening({"S: * 0 EXISTS"});
    const char* command = c.lsub ? "LSUB" : "LIST";
    script.push_back(std::string("C: A00004 ") + command + " \"\" *");
    script.push_back(std::string("S: * ") + command + " () \"/\" Hit");
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    ScriptedServer server(script);
    ASSERT_NE(open(server), nullptr);
    if (c.lsub)
      imap4_lsub(stream_, "", name(server, "*").c_str());
    else
      imap4_list(stream_, "", name(server, "*").c_str());
    EXPECT_EQ(cb_.count(c.lsub ? "subscribed" : "folder"), 1u);  // what came before the cut is still told
    std::vector<std::string> errors = cb_.reports(MM_ERROR);
    bool told = false;
    for (const std::string& e : errors) told = told || e.rfind(std::string(command) + " incomplete: ", 0) == 0;
    EXPECT_EQ(told, !c.complete);
    close();
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

}  // namespace
