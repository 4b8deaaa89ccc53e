// Replay of recording files on a fake driver: the checks before anything is sent, both replay
// paths, refusals, joined flag changes, the cache resynchronisation and keeping recordings aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/playback_set_union.h"
#include "tests/support/commit_watch.h"
#include "tests/support/fake_driver.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::CommitWatch;
using mivo_test::FakeCall;
using mivo_test::FakeDriver;
using mivo_test::read_file;
using mivo_test::TempDir;
using mivo_test::write_file;

// What the replayed slots answer, set by each test.
struct Server {
  // The answer r_validchecksum gives. It defaults to 1 so the header's checksum passes, and tests
  // set it to 0 to make playback treat the mailbox as changed.
  long validchecksum = 1;
  std::set<std::string> refuse;        // slots that refuse
  std::string refuse_flag;             // flag changes whose flag text holds this are refused
  // The index counts only calls that go through answer, starting at 0. So refuse_from = 1 lets the
  // first replayed change land and refuses every later one.
  int refuse_from = -1;                // replay calls from this index on are refused (a lost connection)
  // Only r_uidsync reads this map. A cached UID missing from it gets synced_msgno 0.
  std::map<uint32_t, uint32_t> holds;  // UID -> number on the server, for uidsync
  std::vector<uint32_t> mailbox;       // the UIDs the server holds, in its order, for search
  // Only answer advances this counter. Checksum, uidsync and search calls never shift the
  // refuse_from index.
  int calls = 0;
};
// The driver slots are free functions, so they reach the running test's answers through this
// pointer. The fixture's constructor sets it and its destructor clears it.
Server* server = nullptr;

// The call is logged on the fake before any refusal is decided, so a refused change still shows in
// replayed(). The index is taken before the checks, so refused calls also advance the counter.
long answer(MAIL_STREAM* s, const char* slot, const char* a, const char* b, long o) {
  FakeDriver::of_stream(s)->record(slot, s, 0, a, b, o);
  int index = server->calls++;
  if (server->refuse.count(slot)) return 0;
  // The rule matches every slot whose name holds "flag", meaning all four flag slots. For those
  // slots b is the flag text. create and delete pass a null b, and copy's slot name has no "flag",
  // so none of them can match.
  if (!server->refuse_flag.empty() && b && std::string(slot).find("flag") != std::string::npos &&
      std::string(b).find(server->refuse_flag) != std::string::npos)
    return 0;
  // Checked after the other rules, so a slot refused by name or flag is refused whatever its
  // index.
  if (server->refuse_from >= 0 && index >= server->refuse_from) return 0;
  return 1;
}
// Each replay slot forwards to answer under its own name. That name is what replayed(), refuse and
// the flag rule compare against.
long r_setflag(MAIL_STREAM* s, const char* q, const char* f, long o) { return answer(s, "setflag", q, f, o); }
long r_clearflag(MAIL_STREAM* s, const char* q, const char* f, long o) { return answer(s, "clearflag", q, f, o); }
long r_set1flag(MAIL_STREAM* s, const char* q, const char* f, long o) { return answer(s, "set1flag", q, f, o); }
long r_clear1flag(MAIL_STREAM* s, const char* q, const char* f, long o) { return answer(s, "clear1flag", q, f, o); }
long r_copy(MAIL_STREAM* s, const char* q, const char* m, long o) { return answer(s, "copy", q, m, o); }
long r_create(MAIL_STREAM* s, const char* m) { return answer(s, "create", m, nullptr, 0); }
long r_delete(MAIL_STREAM* s, const char* m) { return answer(s, "delete", m, nullptr, 0); }
long r_rename(MAIL_STREAM* s, const char* a, const char* b) { return answer(s, "rename", a, b, 0); }
// The checksum goes into the msgno field and the size into options, which is how the tests read
// back 42 and 1234 from the header. It bypasses answer, so it never advances calls.
long r_validchecksum(MAIL_STREAM* s, uint32_t sum, uint32_t size) {
  FakeDriver::of_stream(s)->record("validchecksum", s, sum, nullptr, nullptr, size);
  return server->validchecksum;
}
// Gives each cached element the number under which the server holds its UID, as the IMAP4
// driver's resynchronisation does.
long r_uidsync(MAIL_STREAM* s, const char* set) {
  FakeDriver::of_stream(s)->record("uidsync", s, 0, set);
  // The loop is bounded by both the count at disconnection and the cache size, so it never reads
  // past the cache. Empty slots are skipped.
  for (uint32_t i = 1; i <= s->checkpoint_nmsgs && i <= s->cache_size; ++i) {
    CACHE_ELEMENT* elt = s->cache[i - 1];
    if (!elt) continue;
    auto it = server->holds.find(elt->uid);
    // A UID the server no longer holds gets 0. For example, holds {1→1, 3→2} gives cached UID 2
    // the number 0 and UID 3 the number 2.
    elt->synced_msgno = it == server->holds.end() ? 0 : it->second;
  }
  return 1;
}

// A set element with last 0 names the single number first. A range matches in either order, so
// first 5 and last 2 match 2 through 5.
bool in_set(const SEARCH_SET* set, uint32_t n) {
  for (; set; set = set->next)
    if (n == set->first ||
        (set->last && n >= std::min(set->first, set->last) && n <= std::max(set->first, set->last)))
      return true;
  return false;
}
// A UID search of a message-number set or of a UID set, over server->mailbox.
void r_search(MAIL_STREAM* s, const char*, SEARCH_PROGRAM* program, long options) {
  FakeDriver::of_stream(s)->record("search", s, 0, nullptr, nullptr, options);
  for (size_t i = 0; i < server->mailbox.size(); ++i) {
    const uint32_t uid = server->mailbox[i];
    if ((program->msgno && !in_set(program->msgno, uint32_t(i + 1))) ||
        (program->uid && !in_set(program->uid, uid)))
      continue;
    mm_searchhit(s, (options & SE_UID) ? uid : uint32_t(i + 1));
  }
}

// The eight slots a recording can replay. replayed() keeps only calls to these, so validchecksum,
// uidsync and search never appear in it.
const char* const kReplaySlots[] = {"setflag", "clearflag", "set1flag", "clear1flag",
                                    "copy",    "create",    "delete",   "rename"};

// Builds the five header lines: the tag line naming the record kind, a date, the checksum, the
// size and the UID validity. IMAP4RECORD with the "imap4" driver is what the UID-path tests use.
// The default validity 77 equals what open() puts in the stream, so "76" makes the validity
// differ.
std::string header(bool imap4 = true, const std::string& validity = "77", const std::string& sum = "42") {
  return std::string("IMAP4V-KORBAN:") + (imap4 ? "IMAP4RECORD" : "IMAP2RECORD") +
         "\nTue, 15 Dec 2026 10:00:00 +0000\n" + sum + "\n1234\n" + validity + "\n";
}

// One record is the operation, the argument count, one "type:value" line per argument, then an
// empty separator line. For example, rec("create", {"string:A"}) gives "create\n1\nstring:A\n\n".
std::string rec(const std::string& op, const std::vector<std::string>& args) {
  std::string text = op + "\n" + std::to_string(args.size()) + "\n";
  for (const auto& a : args) text += a + "\n";
  return text + "\n";
}

class Playback : public mivo_test::LibraryTest {
 protected:
  Playback() { server = &answers; }
  ~Playback() override {
    // The stream is closed first, then the library is reset, and only then is the global pointer
    // cleared. Any slot call made during teardown still finds the Server.
    close();
    mail_library_reset();  // while the fake's table is still alive
    server = nullptr;
  }

  // A reconnected stream of that many cached messages on a fake driver called name ("imap4"
  // takes the UID path); uids go into the elements.
  MAIL_STREAM* open(const char* name, uint32_t messages, const std::vector<uint32_t>& uids = {}, long options = 0) {
    // open() rebuilds everything, so one test may open several times. Because answers is replaced
    // wholesale here, a test must change answers only after calling open.
    close();
    mail_library_reset();
    answers = Server{};
    fake = std::make_unique<FakeDriver>(name);
    // mail_open below names "/fake/box", which this prefix lets the fake accept.
    fake->accept_prefix = "/fake/";
    MAIL_DRIVER& t = fake->table;
    // Every slot playback can call is pointed at the r_ functions above, so all replay traffic is
    // logged and answered from the Server.
    t.setflag = r_setflag;
    t.clearflag = r_clearflag;
    t.set1flag = r_set1flag;
    t.clear1flag = r_clear1flag;
    t.copy = r_copy;
    t.create = r_create;
    t.remove = r_delete;
    t.rename = r_rename;
    t.validchecksum = r_validchecksum;
    t.uidsync = r_uidsync;
    t.search = r_search;
    mail_register_driver(&t);
    // Set before mail_open, so the opened stream starts with that many messages, which tests such
    // as EmptyRecordingSucceedsAndIsDeleted then check in nmsgs.
    fake->open_messages = messages;
    stream = mail_open(nullptr, "/fake/box", options, nullptr);
    // Message i gets uids[i-1], or 0 when the list is shorter. The gap tests use 0 for a message
    // whose UID was unknown at disconnection.
    for (uint32_t i = 1; i <= messages; ++i) mail_elt(stream, i)->uid = i <= uids.size() ? uids[i - 1] : 0;
    stream->uid_validity = 77;
    // The recording's message numbers are read against this count. Tests then lower nmsgs alone to
    // stand for a server that now holds fewer messages.
    stream->checkpoint_nmsgs = messages;
    // playback finds the recording through this path. run() writes the file there, and without a
    // file playback reports it could not open the recording.
    callbacks.record_path = path;
    // Clears the calls and callbacks mail_open made, so replayed(), count() and the callback
    // checks see only what playback does.
    fake->calls.clear();
    callbacks.clear();
    return stream;
  }
  void close() {
    if (stream) mail_close_stream(stream, 0);
    stream = nullptr;
  }

  // Returns playback's PLAYBACK_ code for the given recording text.
  long run(const std::string& recording) {
    write_file(path, recording);
    return playback(stream);
  }

  std::vector<FakeCall> replayed() const {
    std::vector<FakeCall> out;
    for (const FakeCall& c : fake->calls)
      for (const char* slot : kReplaySlots)
        if (c.slot == slot) out.push_back(c);
    return out;
  }
  // rfind(start, 0) == 0 is a prefix test, so numbered("139") matches any message starting with
  // that number.
  bool numbered(const std::string& start) const {
    for (const auto& e : callbacks.of("numbered"))
      if (e.text.rfind(start, 0) == 0) return true;
    return false;
  }
  bool exists(const std::string& p) const {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }
  // The recording (or what is left of it) was kept aside, and the user was told where.
  void expect_kept(const std::string& recording) {
    // The original file must be gone, and exactly "<path>.unplayed" must hold the given text byte
    // for byte. Loops that call this more than once remove that file between cases, or the next
    // kept recording would be named ".unplayed.1".
    EXPECT_FALSE(exists(path));
    ASSERT_TRUE(exists(path + ".unplayed"));
    EXPECT_EQ(read_file(path + ".unplayed"), recording);
    bool told = false;
    for (const auto& e : callbacks.of("numbered")) told |= e.text.find("kept in " + path + ".unplayed") != std::string::npos;
    EXPECT_TRUE(told);
  }

  // answers outlives every open(). Its address is what the global server points at.
  Server answers;
  TempDir dir;
  // Declared after dir, so dir is already built when file() is called here.
  std::string path = dir.file("INBOX.rec");
  std::unique_ptr<FakeDriver> fake;
  MAIL_STREAM* stream = nullptr;
};

TEST(PlaybackTables, WordsMatchExactly) {
  // The words match exactly and by case: "string" is kind 0, "sequence" kind 1, and anything else
  // is -1.
  EXPECT_EQ(playback_argument_kind("string"), 0);
  EXPECT_EQ(playback_argument_kind("sequence"), 1);
  EXPECT_EQ(playback_argument_kind("String"), -1);
  EXPECT_EQ(playback_argument_kind(""), -1);
  const char* ops[] = {"setflag", "clearflag", "copy", "create", "delete", "set1flag", "clear1flag", "rename"};
  // The expected code is the word's index in ops, which is not the order of kReplaySlots.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(playback_operation_code(ops[i]), i) << ops[i];
  EXPECT_EQ(playback_operation_code("setflags"), -1);
  EXPECT_EQ(playback_operation_code("expunge"), -1);
}

// The union is sorted, touching and overlapping runs are joined, a reversed range is turned round,
// and a duplicate collapses. Unparsable or empty input on either side gives "". For example,
// "10:12" + "2,11" gives "2,10:12", because 11 already lies in 10:12.
TEST(PlaybackSets, UnionIsCompactAndOrdered) {
  struct Case {
    const char* a;
    const char* b;
    const char* out;
  } cases[] = {
      {"1", "2", "1:2"},          {"5", "1:3", "1:3,5"},   {"1:3", "4:6", "1:6"},
      {"10:12", "2,11", "2,10:12"}, {"7", "7", "7"},     {"3:1", "9", "1:3,9"},
      {"4294967295", "1", "1,4294967295"}, {"1", "x", ""}, {"", "1", ""},
      {"1:5,10:12", "4:11", "1:12"}, {"1,3,5", "2,4", "1:5"}, {"2:3", "1", "1:3"}, {"1", "3", "1,3"},
      {"4294967294", "4294967295", "4294967294:4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(playback_merge_sets(c.a, c.b), c.out) << c.a << " + " << c.b;
}

// Joining set after set keeps the length of the union's text exact: playback stops joining by it.
TEST(PlaybackSets, TheUnionKnowsTheLengthOfItsText) {
  PlaybackSetUnion sets;
  EXPECT_EQ(sets.text_size(), 0u);
  // A rejected set returns false and leaves the text empty.
  EXPECT_FALSE(sets.add("x"));
  EXPECT_FALSE(sets.add(""));
  std::set<uint32_t> numbers;
  uint32_t n = 7;
  for (int i = 0; i < 2000; ++i) {
    // A fixed linear congruential sequence makes any failure repeat. From n = 7 the first step
    // gives n = 3429651764, so low = 1 + 13397077 % 5000 = 2078 and high = 2078 + 0, and the first
    // set is "2078". Runs span at most four numbers within 1..5000, so they often overlap or
    // touch.
    n = n * 1103515245u + 12345u;
    uint32_t low = 1 + (n >> 8) % 5000, high = low + (n & 3);
    std::string set = std::to_string(low) + (high != low ? ":" + std::to_string(high) : "");
    ASSERT_TRUE(sets.add(set));
    for (uint32_t k = low; k <= high; ++k) numbers.insert(k);
    // Checked after every add, so a size drift is caught at the set that caused it.
    ASSERT_EQ(sets.text_size(), sets.text().size()) << "after " << set;
  }
  // The text names exactly the numbers added.
  std::set<uint32_t> named;
  // The text is parsed back into numbers, which shows the union neither drops nor adds any.
  std::stringstream runs(sets.text());
  for (std::string run; std::getline(runs, run, ',');) {
    size_t colon = run.find(':');
    uint32_t low = uint32_t(std::stoul(run.substr(0, colon)));
    uint32_t high = colon == std::string::npos ? low : uint32_t(std::stoul(run.substr(colon + 1)));
    for (uint32_t k = low; k <= high; ++k) named.insert(k);
  }
  EXPECT_EQ(named, numbers);
}

TEST_F(Playback, ReadsLinesOfAnyLengthWithEitherLineEnd) {
  std::string big(200000, '7');
  write_file(path, "one\r\n" + big + "\nlast");
  FILE* f = std::fopen(path.c_str(), "r");
  std::string line;
  // A full line returns 1 with its CR or LF stripped, a last line without an ending returns -1
  // with an error report, and end of file returns 0. The 200000-character line checks that no
  // fixed buffer cuts it.
  EXPECT_EQ(playback_read_line(f, line), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(playback_read_line(f, line), 1);
  EXPECT_EQ(line, big);
  EXPECT_EQ(playback_read_line(f, line), -1);  // cut short
  EXPECT_EQ(playback_read_line(f, line), 0);
  std::fclose(f);
  EXPECT_TRUE(callbacks.reported("Replay input: Unexpected EOF", MM_ERROR));
}

TEST_F(Playback, EmptyRecordingSucceedsAndIsDeleted) {
  open("fake", 3);
  // A header alone with IMAP2RECORD takes the message-number path. It succeeds with
  // PLAYBACK_EMPTY, deletes the file and keeps nothing aside.
  EXPECT_EQ(run(header(false)), PLAYBACK_EMPTY);
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(path + ".unplayed"));
  EXPECT_TRUE(numbered("138 IMAP4: Playback started"));
  EXPECT_TRUE(numbered("139 IMAP4: Replay succeeded"));
  EXPECT_TRUE(callbacks.reported("Checksum validated", MM_INFO));
  ASSERT_EQ(fake->of("validchecksum").size(), 1u);
  // The checksum and size that reach the server are the header's 42 and 1234.
  EXPECT_EQ(fake->of("validchecksum")[0].msgno, 42u);
  EXPECT_EQ(fake->of("validchecksum")[0].options, 1234);
  EXPECT_EQ(stream->nmsgs, 3u);  // cache kept
}

// A played recording is gone for good: its directory is committed after the
// removal, so a power loss cannot bring it back to be played twice.
TEST_F(Playback, APlayedRecordingsRemovalIsCommitted) {
  open("fake", 3);
  // The watch sees directory commits around the recording's path. The last one must come after the
  // file is gone.
  CommitWatch watch(path);
  EXPECT_EQ(run(header(false)), PLAYBACK_EMPTY);
  EXPECT_FALSE(exists(path));
  auto dirs = watch.directory_commits();
  ASSERT_FALSE(dirs.empty());
  EXPECT_FALSE(dirs.back().watched_exists);
}

TEST_F(Playback, MessageNumberPathReplaysInFileOrder) {
  open("fake", 3);
  std::string longset;
  // A set of 400 entries, "1,2,3,1,2,3,…", duplicates included. It must reach the server as
  // written.
  for (int i = 0; i < 400; ++i) longset += (i ? "," : "") + std::to_string(1 + i % 3);
  std::string recording = header(false) + rec("create", {"string:Arch%0Aive"}) +
                          rec("copy", {"sequence:1:2", "string:Arch%0Aive"}) +
                          rec("set1flag", {"sequence:1:2", "string:\\Deleted"}) +
                          rec("setflag", {"sequence:" + longset, "string:(\\Seen \\Flagged)"}) +
                          rec("rename", {"string:Old", "string:New%25"}) + rec("delete", {"string:Gone"}) +
                          rec("clear1flag", {"sequence:3", "string:\\Seen"}) +
                          rec("clearflag", {"sequence:2", "string:\\Answered"});
  EXPECT_EQ(run(recording), PLAYBACK_REPLAYED);
  auto calls = replayed();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].slot, "create");
  // %0A decodes to a newline inside the value, and %25 in the rename below decodes to a percent
  // sign.
  EXPECT_EQ(calls[0].text, "Arch\nive");  // one value, never a further record
  EXPECT_EQ(calls[1].slot, "copy");
  EXPECT_EQ(calls[1].text, "1:2");
  EXPECT_EQ(calls[1].text2, "Arch\nive");
  // On the message-number path the replay passes no UID option.
  EXPECT_EQ(calls[1].options, 0);
  EXPECT_EQ(calls[2].slot, "set1flag");
  EXPECT_EQ(calls[3].slot, "setflag");
  EXPECT_EQ(calls[3].text, longset);  // longer than any fixed line buffer
  EXPECT_EQ(calls[3].text2, "(\\Seen \\Flagged)");
  EXPECT_EQ(calls[4].slot, "rename");
  EXPECT_EQ(calls[4].text2, "New%");
  EXPECT_EQ(calls[5].slot, "delete");
  EXPECT_EQ(calls[6].slot, "clear1flag");
  EXPECT_EQ(calls[7].slot, "clearflag");
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(numbered("139 IMAP4: Replay succeeded"));
  // The info report for a rename ends with a space after the new name.
  EXPECT_TRUE(callbacks.reported("Replay rename Old to New% ", MM_INFO));
  EXPECT_EQ(fake->count("uidsync"), 0u);
}

TEST_F(Playback, ChangedChecksumOnMessageNumberPath) {
  open("fake", 3);
  answers.validchecksum = 0;
  std::string recording = header(false) + rec("setflag", {"sequence:1", "string:\\Seen"});
  // A failed checksum with changes recorded sends nothing, keeps the recording, and drops the
  // cache, as the nmsgs check below shows.
  EXPECT_EQ(run(recording), PLAYBACK_MAILBOX_CHANGED);
  EXPECT_TRUE(replayed().empty());
  expect_kept(recording);
  EXPECT_TRUE(numbered("142 IMAP4: Playback failed"));
  EXPECT_EQ(stream->nmsgs, 0u);  // cache dropped

  open("fake", 3);
  answers.validchecksum = 0;
  // With nothing recorded, a failed checksum gives PLAYBACK_CACHE_SYNC and the file is removed
  // without being kept, so no ".unplayed.1" appears beside the earlier ".unplayed".
  EXPECT_EQ(run(header(false)), PLAYBACK_CACHE_SYNC);
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(path + ".unplayed.1"));
}

TEST_F(Playback, DamagedRecordingIsRefusedWholeAndKept) {
  const std::string good = rec("setflag", {"sequence:1", "string:\\Seen"});
  struct Case {
    const char* what;
    std::string recording;
  } cases[] = {
      {"header word", "IMAP4V-KORBAN:IMAP3RECORD\ndate\n1\n2\n77\n" + good},
      {"header owner", "IMAP4V-OTHER:IMAP4RECORD\ndate\n1\n2\n77\n" + good},
      {"no date", "IMAP4V-KORBAN:IMAP2RECORD\n"},
      {"sum not a number", "IMAP4V-KORBAN:IMAP2RECORD\ndate\n4x\n2\n77\n" + good},
      {"no validity", "IMAP4V-KORBAN:IMAP2RECORD\ndate\n42\n1234\n"},
      {"unknown type word", header(false) + good + rec("setflag", {"sequense:2", "string:\\Seen"})},
      {"unknown operation", header(false) + good + rec("expunge", {"sequence:2", "string:x"})},
      {"copy with one argument", header(false) + good + rec("copy", {"sequence:2"})},
      {"count too large", header(false) + good + "setflag\n99999999999\nsequence:1\nstring:\\Seen\n\n"},
      {"negative count", header(false) + good + "setflag\n-2\nsequence:1\nstring:\\Seen\n\n"},
      {"string where a sequence belongs", header(false) + good + rec("setflag", {"string:1", "string:\\Seen"})},
      {"no separator", header(false) + good + "setflag\n2\nsequence:1\nstring:\\Seen\nsequence:2\n\n"},
      {"cut short", header(false) + good + "setflag\n2\nsequence:1\nstring:\\Se"},
      {"empty value", header(false) + good + rec("create", {"string:"})},
      {"encoded NUL", header(false) + good + rec("create", {"string:a%00b"})},
      {"line without colon", header(false) + good + rec("create", {"stringINBOX"})},
  };
  // Every damaged case follows a valid first record. An empty replayed() therefore shows the whole
  // file is checked before anything is sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open("fake", 3);
    long result = run(c.recording);
    EXPECT_EQ(result, PLAYBACK_LOCAL_ERROR);
    EXPECT_TRUE(replayed().empty());  // never half-applied
    expect_kept(c.recording);
    // Removing the kept copy lets the next case's expect_kept find ".unplayed" again.
    std::remove((path + ".unplayed").c_str());
  }
}

TEST_F(Playback, DamagedRecordOnTheUidPathToo) {
  open("imap4", 3, {10, 11, 12});
  std::string recording = header() + rec("setflag", {"sequence:1", "string:\\Seen"}) +
                          rec("setflag", {"sequence:9", "string:\\Seen"});  // beyond the cache
  // Message 9 lies beyond the three messages cached at disconnection. That counts as a broken
  // local record, and the valid first record is not sent either.
  EXPECT_EQ(run(recording), PLAYBACK_LOCAL_ERROR);
  EXPECT_TRUE(replayed().empty());
  EXPECT_TRUE(callbacks.reported("Replay: Local record file broken", MM_ERROR));
  expect_kept(recording);
}

TEST_F(Playback, UidPathConvertsFromTheCacheAtDisconnection) {
  open("imap4", 4, {10, 11, 12, 20});
  stream->nmsgs = 2;  // the live server holds fewer messages now; the recording is read against the old cache
  std::string recording = header() + rec("copy", {"sequence:2:4", "string:Archive"}) +
                          rec("set1flag", {"sequence:2:4", "string:\\Deleted"});
  // Numbers 2..4 are taken from the cache at disconnection (checkpoint count 4) and not from the
  // live count of 2. They give UIDs 11, 12 and 20, which the replay sends as "11:12,20" with
  // FT_UID.
  EXPECT_EQ(run(recording), PLAYBACK_REPLAYED);
  auto calls = replayed();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "11:12,20");
  EXPECT_EQ(calls[0].options, FT_UID);
  EXPECT_EQ(calls[1].slot, "set1flag");
  EXPECT_EQ(calls[1].text, "11:12,20");
  EXPECT_EQ(calls[1].options, FT_UID);
  EXPECT_EQ(fake->count("uid"), 0u);  // the live server is never asked
  EXPECT_EQ(fake->count("uidsync"), 0u);
  EXPECT_EQ(stream->nmsgs, 2u);
  EXPECT_FALSE(exists(path));
}

TEST_F(Playback, ChangedUidValidity) {
  open("imap4", 2, {1, 2});
  std::string recording = header(true, "76") + rec("setflag", {"sequence:1", "string:\\Seen"});
  // Header validity 76 differs from the stream's 77, so the mailbox counts as changed and the
  // recording is kept unsent.
  EXPECT_EQ(run(recording), PLAYBACK_MAILBOX_CHANGED);
  EXPECT_TRUE(replayed().empty());
  expect_kept(recording);
  EXPECT_TRUE(numbered("142 IMAP4: Playback failed"));

  open("imap4", 2, {1, 2});
  EXPECT_EQ(run(header(true, "76")), PLAYBACK_CACHE_SYNC);
  EXPECT_FALSE(exists(path));
}

TEST_F(Playback, ReadOnlyMailboxKeepsTheRecordingAndFails) {
  std::string recording = header(false) + rec("setflag", {"sequence:1", "string:\\Seen"});
  // Both checksum outcomes are refused as read-only and keep the recording. The cache survives
  // only when the checksum passed.
  for (long valid : {1L, 0L}) {
    SCOPED_TRACE(valid);
    open("fake", 2, {}, OP_READONLY);
    answers.validchecksum = valid;
    EXPECT_EQ(run(recording), PLAYBACK_READ_ONLY);
    EXPECT_TRUE(replayed().empty());
    expect_kept(recording);
    EXPECT_TRUE(numbered("144 IMAP4: Replay aborted: Mailbox is read only"));
    EXPECT_EQ(stream->nmsgs, valid ? 2u : 0u);
    std::remove((path + ".unplayed").c_str());
  }
}

TEST_F(Playback, RefusedChangeIsReportedAndNotComplete) {
  open("fake", 3);
  answers.refuse = {"copy"};
  std::string recording = header(false) + rec("copy", {"sequence:1", "string:Missing"}) +
                          rec("setflag", {"sequence:2", "string:\\Flagged"});
  // The refused copy does not stop the flag change after it. The result is still PLAYBACK_REFUSED,
  // and "139" is never reported.
  EXPECT_EQ(run(recording), PLAYBACK_REFUSED);
  EXPECT_EQ(replayed().size(), 2u);  // the rest is still replayed
  EXPECT_TRUE(callbacks.reported("Replay: the server refused copy 1, Missing", MM_ERROR));
  EXPECT_TRUE(numbered("142 IMAP4: Playback failed"));
  EXPECT_FALSE(numbered("139"));
  // The kept recording holds the header and only the refused record.
  expect_kept(header(false) + rec("copy", {"sequence:1", "string:Missing"}));  // not the flag change that landed
}

TEST_F(Playback, ConnectionLostPartWay) {
  open("fake", 3);
  // The first create (call index 0) lands. "create B" and "delete C" are calls 1 and 2, hence "2
  // of 3" refused.
  answers.refuse_from = 1;
  std::string recording = header(false) + rec("create", {"string:A"}) + rec("create", {"string:B"}) +
                          rec("delete", {"string:C"});
  EXPECT_EQ(run(recording), PLAYBACK_REFUSED);
  EXPECT_TRUE(callbacks.reported("Playback failed. Recorded changes were refused by the server! 2 of 3 recorded "
                                 "changes refused Recorded changes kept in " + path + ".unplayed",
                                 MM_ERROR));
  expect_kept(header(false) + rec("create", {"string:B"}) + rec("delete", {"string:C"}));
}

// What was kept aside replays only the changes that did not land the first time: no copy
// or creation is made twice.
TEST_F(Playback, AKeptRecordingReplaysOnlyWhatDidNotLand) {
  open("imap4", 3, {1, 2, 3});
  answers.refuse = {"create"};
  std::string recording = header() + rec("copy", {"sequence:1", "string:A"}) + rec("create", {"string:B"}) +
                          rec("setflag", {"sequence:2", "string:\\Seen"}) + rec("copy", {"sequence:3", "string:A"});
  // The two copies are not joined into one call: four calls reach the server, and only the refused
  // create is kept.
  EXPECT_EQ(run(recording), PLAYBACK_REFUSED);
  EXPECT_EQ(replayed().size(), 4u);
  std::string kept = read_file(path + ".unplayed");
  EXPECT_EQ(kept, header() + rec("create", {"string:B"}));
  // open() resets answers, so create is now accepted, and the kept file replays only that one
  // record.
  open("imap4", 3, {1, 2, 3});
  EXPECT_EQ(run(kept), PLAYBACK_REPLAYED);
  auto calls = replayed();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot + " " + calls[0].text, "create B");
}

// A keyword the server cannot store does not take the standard flags of the same change down
// with it: they are stored apart, the user is told, and the change is kept for another replay.
TEST_F(Playback, ARefusedKeywordDoesNotTakeStandardFlagsDown) {
  struct Case {
    const char* op;
    const char* flags;
    std::vector<std::string> calls;
    long result;
  };
  // With "$Odd" refused, a mixed flag text is first sent whole, then its standard flags alone,
  // then its keywords alone. The parenthesised clearflag text loses its parentheses when parted. A
  // keyword-only text has nothing to part and is sent once. "$Fine" is not refused, so its change
  // lands whole.
  const Case cases[] = {
      {"setflag", "\\Seen $Odd", {"setflag \\Seen $Odd", "setflag \\Seen", "setflag $Odd"}, PLAYBACK_REFUSED},
      {"clearflag", "(\\Flagged $Odd \\Seen)",
       {"clearflag (\\Flagged $Odd \\Seen)", "clearflag \\Flagged \\Seen", "clearflag $Odd"}, PLAYBACK_REFUSED},
      {"setflag", "$Odd", {"setflag $Odd"}, PLAYBACK_REFUSED},  // nothing to part
      {"setflag", "\\Seen $Fine", {"setflag \\Seen $Fine"}, PLAYBACK_REPLAYED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.flags);
    open("imap4", 2, {1, 2});
    answers.refuse_flag = "$Odd";
    std::string recording = header() + rec(c.op, {"sequence:2", std::string("string:") + c.flags});
    EXPECT_EQ(run(recording), c.result);
    std::vector<std::string> got;
    for (const auto& call : replayed()) got.push_back(call.slot + " " + call.text2);
    EXPECT_EQ(got, c.calls);
    // Only the parted cases make three calls, and only they must raise the keyword warning.
    bool mixed = c.calls.size() == 3;
    EXPECT_EQ(callbacks.count("report") > 0 && !callbacks.reports(MM_WARNING).empty() &&
                  callbacks.reports(MM_WARNING)[0].rfind("Replay: the server would not store the keywords $Odd of 2;", 0) == 0,
              mixed);
    if (c.result == PLAYBACK_REFUSED) {
      // Even though the standard flags landed, the kept record is the whole original change.
      EXPECT_EQ(read_file(path + ".unplayed"), recording);
      std::remove((path + ".unplayed").c_str());
    }
  }
}

TEST_F(Playback, ConsecutiveFlagChangesAreJoined) {
  open("imap4", 8, {1, 2, 3, 4, 5, 6, 7, 8});
  // Consecutive records of the same operation and flag text join into one set: 1, 3 and 2 become
  // "1:3". A different flag text or an operation in between starts a new call, so the \Flagged
  // setflag on 6 stays apart from the one on 7. Copies are each sent alone, while the two set1flag
  // records join into "4:5".
  std::string recording = header() + rec("setflag", {"sequence:1", "string:\\Seen"}) +
                          rec("setflag", {"sequence:3", "string:\\Seen"}) +
                          rec("setflag", {"sequence:2", "string:\\Seen"}) +
                          rec("setflag", {"sequence:7", "string:\\Flagged"}) +  // another flag text
                          rec("clearflag", {"sequence:8", "string:\\Flagged"}) +
                          rec("setflag", {"sequence:6", "string:\\Flagged"}) +  // after a clear: its own
                          rec("copy", {"sequence:1", "string:A"}) + rec("copy", {"sequence:2", "string:A"}) +
                          rec("set1flag", {"sequence:4", "string:\\Deleted"}) +
                          rec("set1flag", {"sequence:5", "string:\\Deleted"});
  EXPECT_EQ(run(recording), PLAYBACK_REPLAYED);
  auto calls = replayed();
  std::vector<std::string> got;
  for (const auto& c : calls) got.push_back(c.slot + " " + c.text + " " + c.text2);
  std::vector<std::string> want = {"setflag 1:3 \\Seen",      "setflag 7 \\Flagged",  "clearflag 8 \\Flagged",
                                   "setflag 6 \\Flagged",     "copy 1 A",             "copy 2 A",
                                   "set1flag 4:5 \\Deleted"};
  EXPECT_EQ(got, want);
}

TEST_F(Playback, RefusedJoinedChangeCountsEveryRecord) {
  open("fake", 4);
  answers.refuse = {"setflag"};
  std::string recording = header(false);
  for (int i = 1; i <= 4; ++i) recording += rec("setflag", {"sequence:" + std::to_string(i), "string:\\Seen"});
  EXPECT_EQ(run(recording), PLAYBACK_REFUSED);
  // The four records go out as one joined call. The refusal report names the first record's set
  // and counts all four, and the summary says "4 of 4".
  EXPECT_EQ(replayed().size(), 1u);
  EXPECT_TRUE(callbacks.reported("Replay: the server refused setflag 1, \\Seen (4 recorded changes)", MM_ERROR));
  EXPECT_TRUE(callbacks.reported("Playback failed. Recorded changes were refused by the server! 4 of 4 recorded "
                                 "changes refused Recorded changes kept in " + path + ".unplayed",
                                 MM_ERROR));
}

TEST_F(Playback, MessagesWithoutKnownUidAreNotSilentlyDropped) {
  open("imap4", 3, {10, 0, 12});
  std::string recording = header() + rec("setflag", {"sequence:1:3", "string:\\Seen"}) +
                          rec("setflag", {"sequence:2", "string:\\Flagged"});
  // Message 2 has no cached UID. The first record is sent on 10 and 12 only, and the second is not
  // sent at all. The count of 2 counts message 2 once per record that names it, and the whole
  // recording is kept.
  EXPECT_EQ(run(recording), PLAYBACK_REFUSED);
  auto calls = replayed();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "10,12");
  EXPECT_TRUE(callbacks.reported("Replay: 2 recorded messages have no known UID; their changes are left out",
                                 MM_ERROR));
  expect_kept(recording);
}

// Messages the cache had no UID for, and what the server's mailbox tells of them at replay.
struct GapCase {
  const char* what;
  // The cached UIDs, with 0 for unknown.
  std::vector<uint32_t> cached;  // UIDs at disconnection, 0 unknown
  std::vector<uint32_t> server;  // UIDs the server holds now, in its order
  bool checksum_valid;
  // The recorded set is written as message numbers against the cached list.
  const char* recorded;  // the message numbers of one recorded change
  const char* replayed;  // the UIDs it is replayed on
  long result;
};

TEST_F(Playback, MessagesWithoutUidsAreNamedOnlyWhereTheServerTellsForCertain) {
  // An unknown UID is named only when the UIDs the server holds between its known neighbours match
  // the gap count exactly. In "between two known", 11 and 12 lie between 10 and 13 for two gaps,
  // so 2:3 becomes 11:12. In "one of the gap expunged", only 12 lies there for two gaps, so
  // nothing is sent. With a valid checksum, the numbers map straight onto the server's positions.
  const GapCase cases[] = {
      {"before the first known", {0, 0, 12, 13}, {10, 11, 12, 13}, false, "1:2", "10:11", PLAYBACK_REPLAYED},
      {"between two known", {10, 0, 0, 13}, {10, 11, 12, 13, 20}, false, "2:3", "11:12", PLAYBACK_REPLAYED},
      {"every gap", {0, 11, 0, 13, 0, 15}, {10, 11, 12, 13, 14, 15}, false, "1:6", "10:15", PLAYBACK_REPLAYED},
      {"known ones expunged", {10, 0, 12, 0, 14}, {11, 13}, false, "2,4", "11,13", PLAYBACK_REPLAYED},
      {"one of the gap expunged", {10, 0, 0, 13}, {10, 12, 13}, false, "2", "", PLAYBACK_REFUSED},
      {"after the last known", {10, 11, 0}, {10, 11, 12}, false, "3", "", PLAYBACK_REFUSED},
      {"more than the cache had", {10, 0, 13}, {10, 11, 12, 13}, false, "2", "", PLAYBACK_REFUSED},
      {"unchanged mailbox, by number", {10, 0, 0}, {10, 11, 12}, true, "2:3", "11:12", PLAYBACK_REPLAYED},
      {"unchanged mailbox, every message", {0, 0}, {5, 9}, true, "1:2", "5,9", PLAYBACK_REPLAYED},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.what);
    // open() comes first because it resets answers, which the lines below then fill.
    open("imap4", uint32_t(c.cached.size()), c.cached);
    answers.validchecksum = c.checksum_valid;
    answers.mailbox = c.server;
    // holds gives each server UID its 1-based position, for r_uidsync.
    for (size_t i = 0; i < c.server.size(); ++i) answers.holds[c.server[i]] = uint32_t(i + 1);
    stream->nmsgs = uint32_t(c.server.size());
    EXPECT_EQ(run(header() + rec("set1flag", {std::string("sequence:") + c.recorded, "string:\\Deleted"})),
              c.result);
    const std::vector<FakeCall> calls = replayed();
    // An empty expected string means no call may reach the server.
    if (*c.replayed) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].text, c.replayed);
      EXPECT_EQ(calls[0].options & PLAYBACK_UID, PLAYBACK_UID);
    } else {
      // gtest builds the streamed text only when the expectation fails, so calls[0] is read only
      // when calls is not empty.
      EXPECT_TRUE(calls.empty()) << calls[0].text;
    }
    // Nothing bounds the UIDs after the last known one: the server is not asked of them.
    EXPECT_EQ(fake->count("search"), std::string(c.what) == "after the last known" ? 0u : 1u);
  }
}

// Message 3 has the known UID 12. Although message 2's UID is unknown, a record that names only
// known UIDs needs no search.
TEST_F(Playback, RecordsOnKnownUidsAloneAskTheServerNothingMore) {
  open("imap4", 3, {10, 0, 12});
  answers.mailbox = {10, 11, 12};
  EXPECT_EQ(run(header() + rec("set1flag", {"sequence:3", "string:\\Seen"})), PLAYBACK_REPLAYED);
  EXPECT_EQ(fake->count("search"), 0u);
}

TEST_F(Playback, KeptRecordingsNeverReplaceOlderOnes) {
  open("fake", 1);
  answers.validchecksum = 0;
  std::string first = header(false) + rec("create", {"string:One"});
  std::string second = header(false) + rec("create", {"string:Two"});
  EXPECT_EQ(run(first), PLAYBACK_MAILBOX_CHANGED);
  open("fake", 1);
  answers.validchecksum = 0;
  EXPECT_EQ(run(second), PLAYBACK_MAILBOX_CHANGED);
  EXPECT_EQ(read_file(path + ".unplayed"), first);
  // A second kept recording goes to ".unplayed.1" and leaves the first untouched. The failure
  // message names the new file.
  EXPECT_EQ(read_file(path + ".unplayed.1"), second);
  EXPECT_TRUE(numbered("142 IMAP4: Playback failed (recorded changes kept in " + path + ".unplayed.1)"));
}

TEST_F(Playback, MissingFileAndCheckpointedStream) {
  open("fake", 2);
  // Without a recording file, playback reports it could not open it, returns PLAYBACK_LOCAL_ERROR
  // and drops the cache.
  EXPECT_EQ(playback(stream), PLAYBACK_LOCAL_ERROR);
  EXPECT_TRUE(callbacks.reported("137 IMAP4: Could not open recording file", MM_ERROR));
  EXPECT_EQ(stream->nmsgs, 0u);

  open("fake", 2);
  write_file(path, header(false));
  stream->checkpointed = 1;
  // A checkpointed stream is not replayed. The result is PLAYBACK_MAILBOX_CHANGED, and the
  // recording stays in place.
  EXPECT_EQ(playback(stream), PLAYBACK_MAILBOX_CHANGED);
  stream->checkpointed = 0;
  EXPECT_TRUE(callbacks.reported("playback: Cannot replay checkpointed/record stream", MM_INFO));
  EXPECT_TRUE(exists(path));
}

// The cache after a resynchronisation, as the UIDs of its slots 1..count (0 for an empty slot).
struct SyncCase {
  const char* what;
  std::vector<uint32_t> cached;  // UIDs at disconnection
  std::vector<uint32_t> server;  // UIDs the server holds now, in its order
  // The expected UID of each cache slot after the sync, with 0 for an empty slot.
  std::vector<uint32_t> after;   // cache slots after the sync
  // The expected return value: 0 when the server holds no messages.
  int answer;
};

TEST_F(Playback, SyncDropsExactlyTheExpungedMessages) {
  // After the sync, slots 1..nmsgs hold the surviving UIDs in the server's order, and each
  // element's msgno equals its slot. UID 9 in "middle and appended" was never cached, so its slot
  // stays empty.
  const SyncCase cases[] = {
      {"nothing expunged", {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, 1},
      {"front", {1, 2, 3, 4, 5}, {3, 4, 5}, {3, 4, 5}, 1},
      {"middle", {1, 2, 3, 4, 5}, {1, 2, 5}, {1, 2, 5}, 1},
      {"scattered", {1, 2, 3, 4, 5, 6}, {2, 4, 6}, {2, 4, 6}, 1},
      {"end", {1, 2, 3, 4, 5}, {1, 2}, {1, 2}, 1},
      {"middle and appended", {1, 2, 3, 4}, {1, 3, 4, 9}, {1, 3, 4, 0}, 1},
      {"all", {1, 2, 3}, {}, {}, 0},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.what);
    open("imap4", uint32_t(c.cached.size()), c.cached);
    answers.holds.clear();
    for (size_t i = 0; i < c.server.size(); ++i) answers.holds[c.server[i]] = uint32_t(i + 1);
    stream->nmsgs = uint32_t(c.server.size());
    EXPECT_EQ(playback_sync_cache(stream), c.answer);
    std::vector<uint32_t> after;
    for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
      CACHE_ELEMENT* elt = i <= stream->cache_size ? stream->cache[i - 1] : nullptr;
      after.push_back(elt ? elt->uid : 0);
      if (elt) {
        EXPECT_EQ(elt->msgno, i);
      }
    }
    EXPECT_EQ(after, c.after);
    // The slots past the server's new count, up to the old cache length, must be emptied.
    for (uint32_t i = uint32_t(c.server.size()) + 1; i <= c.cached.size() && i <= stream->cache_size; ++i)
      EXPECT_EQ(stream->cache[i - 1], nullptr) << "slot " << i;
  }
}

TEST_F(Playback, ChangedMailboxIsResynchronisedThenReplayedByUid) {
  open("imap4", 5, {1, 2, 3, 4, 5});
  answers.validchecksum = 0;
  // The server keeps UIDs 1, 3 and 5 at positions 1..3. The failed checksum forces a sync before
  // replay.
  answers.holds = {{1, 1}, {3, 2}, {5, 3}};
  stream->nmsgs = 3;
  std::string recording = header() + rec("setflag", {"sequence:3", "string:\\Flagged"}) +
                          rec("setflag", {"sequence:5", "string:\\Flagged"});
  EXPECT_EQ(run(recording), PLAYBACK_REPLAYED);
  EXPECT_TRUE(numbered("140 IMAP4: Synchronizing the cache"));
  ASSERT_EQ(fake->count("uidsync"), 1u);
  auto calls = replayed();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "3,5");  // UIDs, whatever the server numbers them now
  // After the sync, the cache's second and third slots hold UIDs 3 and 5.
  EXPECT_EQ(mail_elt(stream, 2)->uid, 3u);
  EXPECT_EQ(mail_elt(stream, 3)->uid, 5u);
  EXPECT_FALSE(exists(path));
}

// Once the match dropped messages the recorded numbers name others: what did not land is kept
// named by UID, and replays by UID whatever the cache's numbering then is.
TEST_F(Playback, AfterAMatchThatDroppedMessagesWhatWaitsIsNamedByUid) {
  open("imap4", 5, {1, 2, 3, 4, 5});
  answers.validchecksum = 0;
  answers.holds = {{1, 1}, {3, 2}, {5, 3}};
  answers.refuse = {"copy"};
  stream->nmsgs = 3;
  // The copy of recorded message 3 is refused, while the setflag on 5 lands. Only the copy is
  // kept, now named "uids:3" rather than by sequence.
  const std::string recording = header() + rec("copy", {"sequence:3", "string:Archive"}) +
                                rec("setflag", {"sequence:5", "string:\\Flagged"});
  EXPECT_EQ(run(recording), PLAYBACK_REFUSED);
  expect_kept(header() + rec("copy", {"uids:3", "string:Archive"}));
}

TEST_F(Playback, ARecordNamedByUidReplaysAsItIsNamed) {
  open("imap4", 3, {10, 11, 12});
  // A "uids:" record is sent on the UIDs it names, even 7, which the cache lacks. The next
  // record's message 3 (UID 12) joins it into "7,11:12", sent with FT_UID.
  EXPECT_EQ(run(header() + rec("setflag", {"uids:7,11", "string:\\Seen"}) +
                rec("setflag", {"sequence:3", "string:\\Seen"})),
            PLAYBACK_REPLAYED);
  auto calls = replayed();
  ASSERT_EQ(calls.size(), 1u);  // joined: the same change by UID
  EXPECT_EQ(calls[0].text, "7,11:12");
  EXPECT_EQ(calls[0].options, FT_UID);
}

TEST_F(Playback, NothingFoundAgainStillReplaysAndDropsTheCache) {
  open("imap4", 2, {1, 2});
  answers.validchecksum = 0;
  stream->nmsgs = 0;
  std::string recording = header() + rec("create", {"string:Kept"});
  // The server now holds no messages, so the sync reports "141" and the result is
  // PLAYBACK_CACHE_SYNC. The create is still replayed and the file removed.
  EXPECT_EQ(run(recording), PLAYBACK_CACHE_SYNC);
  EXPECT_EQ(replayed().size(), 1u);
  EXPECT_TRUE(numbered("141 IMAP4: Cache Sync error"));
  EXPECT_FALSE(exists(path));
}

}  // namespace
