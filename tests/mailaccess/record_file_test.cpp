// The recording file: its exact bytes for a run of offline changes, starting
// and resuming a recording, its mode, and records that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sys/stat.h>

#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_file.h"
#include "tests/mailaccess/record_test_fixture.h"
#include "tests/support/commit_watch.h"
#include "tests/support/file_size_limit.h"

namespace mivo_test {
namespace {

using Step = std::function<long(MAIL_STREAM*)>;

// UID addressing together with a move: copy the messages, then mark them deleted.
constexpr long uid_move = long(FT_UID) | long(CP_MOVE);

// One recording run: its steps go in order, each must return 1, and expected is the whole file
// once they are done.
struct GoldenCase {
  const char* name;
  bool imap4;
  std::vector<Step> steps;
  std::string expected;  // the file with "<date>" for its second line
};

// The five header lines every case expects: the format word, the date placeholder, then three
// number lines that stay the same in every case.
std::string header(const char* word) {
  return std::string("IMAP4V-KORBAN:") + word + "\n<date>\n4660\n12345\n777\n";
}

TEST_F(RecordTest, GoldenRecordingOfOfflineChanges) {
  // UIDs in these streams are ten times the message number, so UIDs are recorded as message
  // numbers: 20:30 becomes 2:3 and 40,10 becomes 1,4. A move writes a copy record and then a
  // set1flag record for \Deleted. Line breaks and '%' inside a value are written as %0A, %0D and
  // %25, so no value can open a record of its own.
  const GoldenCase cases[] = {
      {"mailboxes, a UID move, flags",
       true,
       {
           [](MAIL_STREAM* s) { return record_create(s, "Drafts"); },
           [](MAIL_STREAM* s) { return record_delete(s, "Old"); },
           [](MAIL_STREAM* s) { return record_rename(s, "A", "B/C"); },
           [](MAIL_STREAM* s) { return mail_copy_messages(s, "20:30", "Archive", uid_move); },
           [](MAIL_STREAM* s) { return record_setflag(s, "1", "(\\Seen \\Flagged)", 0); },
           [](MAIL_STREAM* s) { return record_clear1flag(s, "4", "\\Seen", 0); },
           [](MAIL_STREAM* s) { return record_copy(s, "1,3", "Keep", 0); },
       },
       header("IMAP4RECORD") +
           "create\n1\nstring:Drafts\n\n"
           "delete\n1\nstring:Old\n\n"
           "rename\n2\nstring:A\nstring:B/C\n\n"
           "copy\n2\nsequence:2:3\nstring:Archive\n\n"
           "set1flag\n2\nsequence:2:3\nstring:\\Deleted\n\n"
           "setflag\n2\nsequence:1\nstring:(\\Seen \\Flagged)\n\n"
           "clear1flag\n2\nsequence:4\nstring:\\Seen\n\n"
           "copy\n2\nsequence:1,3\nstring:Keep\n\n"},
      {"a server without IMAP4, a UID flag change",
       false,
       {[](MAIL_STREAM* s) { return record_set1flag(s, "40,10", "\\Answered", FT_UID); }},
       header("IMAP2RECORD") + "set1flag\n2\nsequence:1,4\nstring:\\Answered\n\n"},
      {"values that would start further lines stay one value",
       true,
       {
           [](MAIL_STREAM* s) { return record_create(s, "a\n1\nstring:x\n\ndelete\n1\nstring:INBOX"); },
           [](MAIL_STREAM* s) { return record_rename(s, "50%", "CR\rhere"); },
           [](MAIL_STREAM* s) { return record_copy(s, "1", "x\r\ny", 0); },
       },
       header("IMAP4RECORD") +
           "create\n1\nstring:a%0A1%0Astring:x%0A%0Adelete%0A1%0Astring:INBOX\n\n"
           "rename\n2\nstring:50%25\nstring:CR%0Dhere\n\n"
           // A copy's target on the stream's server is kept as the server names it: no line break.
           "copy\n2\nsequence:1\nstring:x&AA0ACg-y\n\n"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument picks the server kind, which decides whether the header says IMAP4RECORD
    // or IMAP2RECORD.
    recording(4, c.imap4);
    std::string expected_so_far;
    for (const Step& step : c.steps) {
      EXPECT_EQ(step(stream), 1);
      // Each record is on disk whole as soon as its operation returns.
      std::string now = file();
      EXPECT_EQ(now.substr(now.size() - 2), "\n\n");
    }
    std::string text = file();
    // The date is the text between the first and second line breaks; it is checked against a mail
    // date pattern and then swapped for "<date>" so the rest can be compared byte for byte.
    std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    std::string date = text.substr(first + 1, second - first - 1);
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}.*)")))
        << date;
    EXPECT_EQ(text.substr(0, first + 1) + "<date>" + text.substr(second), c.expected);
    // Each case opens its own recording, so the last one is closed first.
    close();
  }
}

// UIDs 20 and 40:50 on five messages are messages 2, 4 and 5. Only those three get \Deleted, and
// the report gives them in sequence form, 2,4:5.
TEST_F(RecordTest, AMoveMarksExactlyTheMovedMessagesDeleted) {
  recording(5);
  ASSERT_EQ(record_copy(stream, "20,40:50", "Archive", uid_move), 1);
  std::vector<bool> deleted;
  for (uint32_t i = 1; i <= 5; ++i) deleted.push_back(flag(i, ELT_DELETED));
  EXPECT_EQ(deleted, (std::vector<bool>{false, true, false, true, true}));
  EXPECT_TRUE(callbacks.reported("record_copy: sequence 2,4:5, mailbox = Archive", MM_INFO));
}

// A change whose command went out on a connection lost before its answer: its first record has
// the note after it that makes playback ask the server first, in the same write; the records
// after it have none, and neither does a record refused.
TEST_F(RecordTest, AChangeInDoubtHasItsNoteWrittenWithItsFirstRecord) {
  recording(5);
  // The file size before the change is the offset where its first record will start, and the note
  // must carry that offset.
  const std::size_t start = file().size();
  record_set_in_doubt(stream, true, 71);
  ASSERT_EQ(record_copy(stream, "20", "Archive", uid_move), 1);
  record_set_in_doubt(stream, false, 0);
  ASSERT_EQ(record_create(stream, "Later"), 1);
  // The note is a "sent" record with two arguments: the first record's offset and the number
  // passed to record_set_in_doubt.
  const std::string note = "sent\n2\nstring:" + std::to_string(start) + "\nstring:71\n\n";
  EXPECT_EQ(records(), "copy\n2\nsequence:2\nstring:Archive\n\n" + note +
                           "set1flag\n2\nsequence:2\nstring:\\Deleted\n\ncreate\n1\nstring:Later\n\n");
  // Its three records wait to be played; the note is none of them.
  std::FILE* f = std::fopen(callbacks.record_path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The copy, its \Deleted mark and the create are counted as waiting; the "sent" note is not.
  EXPECT_EQ(playback_count_waiting(f), 3);
  std::fclose(f);

  const std::string before = file();
  {
    // Only 10 more bytes fit, which is too few for the create record and its note, so the create
    // returns 0 and the file stays as it was, note included.
    FileSizeLimit limit(before.size() + 10);
    record_set_in_doubt(stream, true, 0);
    EXPECT_EQ(record_create(stream, "Projects"), 0);
  }
  EXPECT_EQ(file(), before);
  // Turns doubt off again so nothing later in the test writes a note.
  record_set_in_doubt(stream, false, 0);
}

TEST_F(RecordTest, StartingARecordingTruncatesTheFileAndNumbersTheMessage) {
  // Whatever was at the path before, a new recording replaces it.
  write_file(callbacks.record_path, "old contents that go\n");
  online(2);
  ASSERT_EQ(record(), stream);
  std::string text = file();
  ASSERT_EQ(text.rfind("IMAP4V-KORBAN:IMAP4RECORD\n", 0), 0u) << text;
  // The magic line "IMAP4V-KORBAN:IMAP4RECORD\n" is 14 + 11 + 1 = 26 bytes, so the date line
  // starts at offset 26.
  std::string date = text.substr(26, text.find('\n', 26) - 26);
  // Message 135 carries the same date line the file's header holds.
  EXPECT_EQ(numbered(), (std::vector<std::string>{"135 IMAP4: Recording session on " + date}));
  EXPECT_EQ(records(), "");
  struct stat st {};
  ASSERT_EQ(::stat(callbacks.record_path.c_str(), &st), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A new recording's name is on disk before the first change goes into it.
TEST_F(RecordTest, ANewRecordingCommitsItsDirectory) {
  online(2);
  {
    // Watches the directory commits made while the recording opens; the last one must come after
    // the file exists.
    CommitWatch watch(callbacks.record_path);
    ASSERT_EQ(record(), stream);
    auto dirs = watch.directory_commits();
    ASSERT_FALSE(dirs.empty());
    EXPECT_TRUE(dirs.back().watched_exists);
  }
}

// One file found at the recording's path when a recording is resumed, and the numbered messages
// the resume must give.
struct ResumeCase {
  const char* name;
  std::string existing;  // the file before; "-" for none
  std::vector<std::string> messages;
  bool appended;  // the old records are kept and the new one follows them
};

TEST_F(RecordTest, ResumingAppendsOrStartsAFreshRecording) {
  const std::string old_records = "create\n1\nstring:X\n\n";
  const std::string date = "Mon, 14 Dec 2026 09:00:00 +0000 (UTC)";
  // A file is resumed only if its first line is this program's format line, whether it says
  // IMAP4RECORD or IMAP2RECORD and whatever its line ends. Any other first line gives 134, a file
  // that breaks off before its five header lines gives 133, and every case that is not resumed
  // starts a fresh recording with 135.
  const ResumeCase cases[] = {
      {"a recording of this program", "IMAP4V-KORBAN:IMAP4RECORD\n" + date + "\n1\n2\n3\n" + old_records,
       {"145 IMAP4: Resuming recording session of " + date},
       true},
      {"a recording made without IMAP4", "IMAP4V-KORBAN:IMAP2RECORD\n" + date + "\n1\n2\n3\n" + old_records,
       {"145 IMAP4: Resuming recording session of " + date},
       true},
      {"CR LF line ends", "IMAP4V-KORBAN:IMAP4RECORD\r\n" + date + "\r\n1\r\n2\r\n3\r\n" + old_records,
       {"145 IMAP4: Resuming recording session of " + date},
       true},
      {"another first line", "From a@b Mon Dec 14 09:00:00 2026\n" + date + "\n1\n2\n3\n" + old_records,
       {"134 record resume: not IMAP4 recording file", "135 IMAP4: Recording session on <now>"},
       false},
      {"a file cut short in its first line", "IMAP4V-KOR",
       {"133 record resume: read error on recording file", "135 IMAP4: Recording session on <now>"},
       false},
      {"a file ending after its first line", "IMAP4V-KORBAN:IMAP4RECORD\n",
       {"133 record resume: read error on recording file", "135 IMAP4: Recording session on <now>"},
       false},
      {"no file", "-", {"135 IMAP4: Recording session on <now>"}, false},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(callbacks.record_path.c_str());
    // The path is cleared first, so "no file" truly finds none.
    if (c.existing != "-") write_file(callbacks.record_path, c.existing);
    online(3);
    ASSERT_EQ(record(OP_RESUME), stream);
    EXPECT_EQ(stream->record_stream, 1u);
    std::string text = file();
    // The date of the recording now in the file, from offset 26 as in a fresh header.
    std::string now = text.substr(26, text.find('\n', 26) - 26);
    std::vector<std::string> expected = c.messages;
    for (std::string& m : expected)
      if (m.size() > 5 && m.substr(m.size() - 5) == "<now>") m = m.substr(0, m.size() - 5) + now;
    EXPECT_EQ(numbered(), expected);
    // The resume flag is set only when the old records are kept.
    EXPECT_EQ(stream_flag(stream, STREAM_RESUME_RECORD), c.appended);
    ASSERT_EQ(record_create(stream, "Y"), 1);
    if (c.appended) {
      // The new record follows the old bytes unchanged; the CR LF file keeps its CR LF lines,
      // while the new record ends in plain line feeds.
      EXPECT_EQ(file(), c.existing + "create\n1\nstring:Y\n\n");
    } else {
      // A fresh file at the same path, not one named after what was read.
      EXPECT_EQ(text.rfind("IMAP4V-KORBAN:IMAP4RECORD\n", 0), 0u);
      EXPECT_EQ(records(), "create\n1\nstring:Y\n\n");
    }
    close();
    callbacks.clear();
  }
}

TEST_F(RecordTest, AFileThatCannotBeCreatedLeavesTheStreamOnItsDriver) {
  // A path in a directory that does not exist, so the file cannot be created.
  callbacks.record_path = dir.file("no/such/dir/mivo.rec");
  online(2);
  EXPECT_EQ(record(), stream);  // mail_open keeps the stream, back on its own driver
  // The failed open leaves the stream on the network driver and not recording, with a numbered 133
  // message and an error report.
  EXPECT_EQ(stream->driver, &net.table);
  EXPECT_EQ(stream->record_stream, 0u);
  EXPECT_EQ(numbered(), (std::vector<std::string>{"133 record resume: open error on recording file"}));
  EXPECT_TRUE(callbacks.reported("record_open: Failure opening recording file.", MM_ERROR));
  EXPECT_NE(mail_elt(stream, 2)->body_text, nullptr);  // the cache is kept
}

TEST_F(RecordTest, OpenNeedsACheckpointedStream) {
  online(1);
  // Without a checkpoint the open is refused, and the stream's local data is left as the fake
  // driver had it.
  stream->checkpointed = 0;
  EXPECT_EQ(record_open(stream), nullptr);
  EXPECT_TRUE(callbacks.reported("record_open: Stream not checkpointed", MM_ERROR));
  EXPECT_EQ(stream->local != nullptr, true);  // still the fake's
}

TEST_F(RecordTest, CloseEndsRecordingAndKeepsTheFile) {
  recording(2);
  // Cleared so the close can be seen disabling the driver again.
  record_driver.flags &= ~DR_DISABLED;
  ASSERT_EQ(record_create(stream, "Z"), 1);
  // Set so the close can be seen releasing it.
  stream->checksum_type = text_copy("BERKELEY");
  // The close ends recording, clears the checkpoint and the local data, disables the driver, and
  // leaves the file with its record.
  record_close(stream, 0);
  EXPECT_EQ(stream->record_stream, 0u);
  EXPECT_EQ(stream->checkpointed, 0u);
  EXPECT_EQ(stream->local, nullptr);
  EXPECT_EQ(stream->checksum_type, nullptr);
  EXPECT_TRUE(record_driver.flags & DR_DISABLED);
  EXPECT_EQ(records(), "create\n1\nstring:Z\n\n");
}

// ---- records that cannot be written --------------------------------------------

TEST_F(RecordTest, ARecordThatCannotBeWrittenFailsAndLeavesTheCache) {
  recording(4);
  const std::string before = file();
  EXPECT_FALSE(record_refused(stream));
  {
    // No room beyond the bytes already written, so every record write fails.
    FileSizeLimit full(before.size());
    // A failed write returns 0 and marks the stream refused; later calls fail the same way.
    EXPECT_EQ(record_setflag(stream, "1:2", "\\Seen", 0), 0);
    EXPECT_TRUE(record_refused(stream));
    EXPECT_EQ(record_set1flag(stream, "3", "\\Flagged", 0), 0);
    EXPECT_EQ(record_create(stream, "New"), 0);
    EXPECT_EQ(record_rename(stream, "A", "B"), 0);
    EXPECT_EQ(record_delete(stream, "A"), 0);
    uint32_t length = 0;
    // Fetching still returns the cached text, but the \Seen its read would record is neither
    // written nor set on message 4.
    EXPECT_NE(record_fetchtext(stream, 4, &length, 0), nullptr);  // the text is still had
  }
  // No failed change reaches the cache, and none adds bytes to the file.
  EXPECT_FALSE(flag(1, ELT_SEEN));
  EXPECT_FALSE(flag(2, ELT_SEEN));
  EXPECT_FALSE(flag(3, ELT_FLAGGED));
  EXPECT_FALSE(flag(4, ELT_SEEN));
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(callbacks.reported(RECORD_WRITE_FAILED, MM_ERROR));
  // A refused create is not reported as done.
  EXPECT_FALSE(callbacks.reported("record_create: mailbox = New"));

  // Room for the copy record only: the move's deletion mark fails, so neither stays.
  const std::string copy_record = "copy\n2\nsequence:2\nstring:Archive\n\n";
  {
    FileSizeLimit full(before.size() + copy_record.size());
    EXPECT_EQ(record_copy(stream, "2", "Archive", CP_MOVE), 0);
  }
  EXPECT_FALSE(flag(2, ELT_DELETED));
  EXPECT_EQ(file(), before);

  // A partial record was never left behind: the next one reads cleanly after the header.
  EXPECT_TRUE(record_refused(stream));
  // Once a record can be written again it goes straight after the header, and the change reaches
  // the cache.
  ASSERT_EQ(record_setflag(stream, "1", "\\Seen", 0), 1);
  EXPECT_EQ(records(), "setflag\n2\nsequence:1\nstring:\\Seen\n\n");
  EXPECT_TRUE(flag(1, ELT_SEEN));
  // With room again recording goes on.
  EXPECT_FALSE(record_refused(stream));
}

TEST_F(RecordTest, AHeaderThatCannotBeWrittenFailsTheOpen) {
  online(2);
  {
    // Ten bytes cannot hold the header, so the open fails, the stream stays on the network driver
    // and a numbered 133 message is given.
    FileSizeLimit full(10);
    EXPECT_EQ(record(), stream);
  }
  EXPECT_EQ(stream->driver, &net.table);
  EXPECT_EQ(stream->record_stream, 0u);
  EXPECT_EQ(numbered(), (std::vector<std::string>{"133 record resume: open error on recording file"}));
}

// ---- the guard and the refused operations -------------------------------------------

TEST_F(RecordTest, NothingIsRecordedWhileNotRecording) {
  recording(3);
  // With record_stream at 0, every call below refuses and reports the guard text: nine calls, nine
  // reports.
  stream->record_stream = 0;
  EXPECT_EQ(record_create(stream, "A"), 0);
  EXPECT_EQ(record_delete(stream, "A"), 0);
  EXPECT_EQ(record_rename(stream, "A", "B"), 0);
  EXPECT_EQ(record_setflag(stream, "1", "\\Seen", 0), 0);
  EXPECT_EQ(record_clear1flag(stream, "1", "\\Seen", 0), 0);
  EXPECT_EQ(record_copy(stream, "1", "A", CP_MOVE), 0);
  uint32_t length = 7;
  // A refused text fetch answers "" with length 0, and records no \Seen.
  EXPECT_STREQ(record_fetchtext(stream, 1, &length, 0), "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(record_version(stream), 0);
  EXPECT_EQ(record_status(stream, "/tmp/x", SA_MESSAGES, nullptr), 0);
  EXPECT_EQ(callbacks.reports(MM_ERROR).size(), 9u);
  for (const std::string& r : callbacks.reports()) EXPECT_EQ(r, "Record driver called while NOT in recording mode");
  EXPECT_FALSE(flag(1, ELT_SEEN));
  EXPECT_EQ(records(), "");
  stream->record_stream = 1;
  // With record_stream set again, the version call answers 1 instead of 0.
  EXPECT_EQ(record_version(stream), 1);
}

TEST_F(RecordTest, OperationsThatNeedTheServerAreRefusedWithTheirTexts) {
  recording(2);
  struct Refusal {
    std::function<void()> call;
    const char* text;
  };
  MAIL_STREAM* s = stream;
  // Each call must give exactly its one report text and write no record.
  const Refusal refusals[] = {
      {[s] { EXPECT_EQ(record_append(s, "{h}X", nullptr, nullptr, nullptr), 0); }, "record_append: illegal call"},
      {[s] { record_expunge(s); }, "record_check: illegal call"},
      {[s] { record_check(s); }, "record_check: illegal call"},
      {[s] { EXPECT_EQ(record_ping(s), 0); }, "record_ping: illegal call"},
      {[s] { record_gc(s, 0); }, "record_gc: illegal call"},
      {[s] { EXPECT_EQ(record_fetchfast(s, "1", 0), 0); }, "record_fetchfast: Illegal call in recording mode."},
      {[s] { EXPECT_EQ(record_fetchflags(s, "1", 0), 0); }, "record_fetchflags: Illegal call in recording mode"},
      {[s] { record_checksum(s); }, "record_checksum: Checksum called while recording"},
      {[s] { EXPECT_EQ(record_validchecksum(s, 1, 2), 0); }, "record_validchecksum: Illegal call to validchecksum"},
      {[s] { record_checkpoint(s, 1, 0); }, "record_checkpoint: Illegal attempt to checkpoint"},
      {[s] { record_disconnect(s); }, "record_disconnect: Illegal attempt to disconnect"},
  };
  // Reports are cleared before each call, so every call is checked on its own.
  for (const Refusal& r : refusals) {
    callbacks.clear();
    r.call();
    EXPECT_EQ(callbacks.reports(), (std::vector<std::string>{r.text}));
  }
  EXPECT_EQ(records(), "");
}

TEST_F(RecordTest, MailboxOperationsNeedTheirNames) {
  recording(1);
  // A null name, an empty rename source, a null rename target and a null copy sequence are each
  // refused with an error and no record.
  EXPECT_EQ(record_create(stream, nullptr), 0);
  EXPECT_EQ(record_delete(stream, nullptr), 0);
  EXPECT_EQ(record_rename(stream, "", "B"), 0);
  EXPECT_EQ(record_rename(stream, "A", nullptr), 0);
  EXPECT_EQ(record_copy(stream, nullptr, "A", 0), 0);
  EXPECT_EQ(callbacks.reports(MM_ERROR),
            (std::vector<std::string>{"record_create: mailbox required", "record_delete: mailbox required",
                                      "record_rename: Illegal file name", "record_rename: Illegal file name",
                                      "record_copy: Illegal sequence"}));
  EXPECT_EQ(records(), "");
}

TEST_F(RecordTest, TableAcceptsRemoteNamesAndKeepsTheRecordingName) {
  EXPECT_STREQ(record_driver.name, "record");
  EXPECT_EQ(record_driver.flags, 0x105u);
  // Names with a brace-enclosed part are accepted; "#news" and "INBOX" without one are not.
  EXPECT_EQ(record_accepts("{host}INBOX"), &record_driver);
  EXPECT_EQ(record_accepts("#news{x}"), &record_driver);
  EXPECT_EQ(record_accepts("#news"), nullptr);
  EXPECT_EQ(record_accepts("INBOX"), nullptr);
  EXPECT_EQ(record_driver.open, &record_open);
  EXPECT_EQ(record_driver.fetchenvelope, &record_fetchenvelope);
  EXPECT_EQ(record_driver.searchhook, nullptr);
  EXPECT_EQ(record_driver.subscribe, nullptr);
  char path[] = "/tmp/rec";
  // Setting the recording file returns the path given; another setting gives null.
  EXPECT_EQ(record_setting(SET_RECORD_FILE, path), path);
  EXPECT_EQ(record_setting(GET_LOOKAHEAD, path), nullptr);
  // A server without IMAP4 reads as not IMAP4 until the stream's checkpoint says IMAP4.
  online(1, false);
  EXPECT_EQ(record_isimap4(stream), 0);
  stream->checkpoint_imap4 = 1;
  EXPECT_EQ(record_isimap4(stream), 1);
}

}  // namespace
}  // namespace mivo_test

namespace mivo_test {
namespace {

TEST_F(RecordTest, AResumedRecordingLosesOnlyARecordCutOffByACrash) {
  // A header as this program writes it, which every case but the last starts from.
  const std::string header = "IMAP4V-KORBAN:IMAP4RECORD\nMon, 14 Dec 2026 09:00:00 +0000 (UTC)\n1\n2\n3\n";
  const std::string whole = "create\n1\nstring:X\n\n";
  struct Case {
    std::string existing;
    std::string kept;
  };
  // A resumed recording keeps every record closed by its blank line and drops a last one cut off
  // before it, whether the cut falls in its name, in its arguments or before the closing blank
  // line, and with LF or CR LF lines. The warning is given only when something was dropped.
  const Case cases[] = {
      {header + whole, header + whole},
      {header + whole + "setflag\n2\nsequence:1", header + whole},
      {header + whole + "setflag\n2\nsequence:1\nstring:\\Seen\n", header + whole},
      {header + "create\n1", header},
      {header, header},
      {"IMAP4V-KORBAN:IMAP4RECORD\r\nMon\r\n1\r\n2\r\n3\r\ncreate\r\n1\r\nstring:X\r\n\r\ndel",
       "IMAP4V-KORBAN:IMAP4RECORD\r\nMon\r\n1\r\n2\r\n3\r\ncreate\r\n1\r\nstring:X\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    write_file(callbacks.record_path, c.existing);
    online(2);
    ASSERT_EQ(record(OP_RESUME), stream);
    ASSERT_TRUE(stream_flag(stream, STREAM_RESUME_RECORD));
    EXPECT_EQ(callbacks.reported("record resume: Incomplete last record dropped", MM_WARNING),
              c.existing != c.kept);
    ASSERT_EQ(record_delete(stream, "Y"), 1);
    // The new record follows straight after what was kept, so no torn bytes stay ahead of it.
    EXPECT_EQ(file(), c.kept + "delete\n1\nstring:Y\n\n");
    close();
    callbacks.clear();
  }
  // Without its five header lines it is no recording to go on with.
  write_file(callbacks.record_path, "IMAP4V-KORBAN:IMAP4RECORD\nMon\n1\n2\n");
  online(2);
  ASSERT_EQ(record(OP_RESUME), stream);
  EXPECT_EQ(numbered().front(), "133 record resume: read error on recording file");
  EXPECT_EQ(records(), "");
}

TEST_F(RecordTest, ANewRecordingKeepsAnUnplayedOneAside) {
  const std::string unplayed =
      "IMAP4V-KORBAN:IMAP4RECORD\nMon, 14 Dec 2026 09:00:00 +0000 (UTC)\n1\n2\n3\ncreate\n1\nstring:X\n\n";
  // An existing recording with a record in it, and a file already at the first aside name.
  write_file(callbacks.record_path, unplayed);
  write_file(callbacks.record_path + ".unplayed", "an older one");
  online(2);
  ASSERT_EQ(record(), stream);
  // The aside file already there is left alone, and the unplayed recording goes to the next free
  // name with a warning.
  EXPECT_EQ(read_file(callbacks.record_path + ".unplayed"), "an older one");
  EXPECT_EQ(read_file(callbacks.record_path + ".unplayed.1"), unplayed);
  EXPECT_TRUE(callbacks.reported("record_open: Unplayed recording kept in " + callbacks.record_path + ".unplayed.1",
                                 MM_WARNING));
  EXPECT_EQ(records(), "");
  close();
  // A recording with nothing in it is simply started again.
  ::unlink((callbacks.record_path + ".unplayed.1").c_str());
  online(2);
  ASSERT_EQ(record(), stream);
  close();
  online(2);
  ASSERT_EQ(record(), stream);
  EXPECT_FALSE(std::filesystem::exists(callbacks.record_path + ".unplayed.1"));
}

// A file at the recording's path that is not a whole recording may still hold the user's
// changes: a new recording keeps it aside, as the program does on the resume after a start.
TEST_F(RecordTest, ANewRecordingKeepsADamagedOrForeignFileAsideAndStartsOverOnlyAnEmptyOne) {
  const std::string good = "IMAP4V-KORBAN:IMAP4RECORD\nMon, 14 Dec 2026 09:00:00 +0000 (UTC)\n1\n2\n3\n";
  const std::string changes =
      "setflag\n2\nsequence:1\nstring:\\Seen\n\ncopy\n2\nsequence:2\nstring:{h}Archive\n\n";
  std::string damaged = good + changes;
  // The first 20 bytes overwritten with 'x', so the format line is no longer recognised, while the
  // records after it are intact.
  damaged.replace(0, 20, std::string(20, 'x'));
  const struct {
    const char* what;
    std::string existing;
    bool kept;
  } cases[] = {
      {"the first 20 bytes overwritten", damaged, true},
      {"not a recording at all", "some notes of the user\n", true},
      {"a header cut short", "IMAP4V-KORBAN:IMAP4RECORD\nMon, 14", true},
      {"an empty file", "", false},
      {"a bare header", good, false},
  };
  // An unreadable, foreign or cut-short file is moved aside byte for byte with a warning; an empty
  // file or a bare header is simply replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(callbacks.record_path.c_str());
    ::unlink((callbacks.record_path + ".unplayed").c_str());
    write_file(callbacks.record_path, c.existing);
    online(3);
    ASSERT_EQ(record(OP_RESUME), stream);
    EXPECT_EQ(std::filesystem::exists(callbacks.record_path + ".unplayed"), c.kept);
    if (c.kept) {
      EXPECT_EQ(read_file(callbacks.record_path + ".unplayed"), c.existing);
      EXPECT_TRUE(callbacks.reported("record_open: Unplayed recording kept in " + callbacks.record_path + ".unplayed",
                                     MM_WARNING));
    }
    EXPECT_EQ(records(), "");  // the new recording starts bare
    close();
    callbacks.clear();
  }
}

}  // namespace
}  // namespace mivo_test

namespace mivo_test {
namespace {

// Counts the process's open descriptors as the symbolic links in /proc/self/fd; only the
// differences between counts are used.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
  return n;
}

TEST_F(RecordTest, ReconnectingClosesTheRecordingAndKeepsCacheAndFile) {
  online(3);
  std::size_t before = open_descriptors();
  ASSERT_EQ(record(), stream);
  ASSERT_EQ(record_setflag(stream, "2", "\\Flagged", 0), 1);
  // The recording holds exactly one descriptor, its file.
  EXPECT_EQ(open_descriptors(), before + 1);
  // Reconnecting with OP_RECONNECT closes the recording's descriptor and returns the stream to the
  // network driver. The flag change stays in the cache, message 3's text stays, and the record
  // stays in the file.
  mail_leave_record_mode(stream);
  ASSERT_EQ(mail_open(stream, "{h}INBOX", OP_RECONNECT, nullptr), stream);
  EXPECT_EQ(stream->driver, &net.table);
  EXPECT_EQ(stream->record_stream, 0u);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(flag(2, ELT_FLAGGED));
  EXPECT_NE(mail_elt(stream, 3)->body_text, nullptr);
  EXPECT_EQ(records(), "setflag\n2\nsequence:2\nstring:\\Flagged\n\n");  // left for playback
}

TEST_F(RecordTest, ClosingARecordingStreamClosesItsFile) {
  online(2);
  std::size_t before = open_descriptors();
  ASSERT_EQ(record(), stream);
  // Closing gives the descriptor back and disables the record driver.
  close();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(record_driver.flags & DR_DISABLED);
}

}  // namespace
}  // namespace mivo_test

namespace mivo_test {
namespace {

// A cache restored from a checkpoint older than its recording's last records shows them once
// the recording is resumed; a torn last record and other operations change nothing.
TEST_F(RecordTest, AResumedRecordingShowsItsFlagChangesOnTheCache) {
  const std::string header = "IMAP4V-KORBAN:IMAP4RECORD\nMon, 14 Dec 2026 09:00:00 +0000 (UTC)\n1\n2\n3\n";
  // Starting from a cache with the four flags cleared, the records are replayed. setflag gives
  // messages 1 and 2 D and F, and the clearflag takes D off message 2. The copy changes no flags,
  // and set1flag gives message 3 S. The torn setflag for \Answered is dropped, so no message gets
  // A.
  write_file(callbacks.record_path, header +
                                        "setflag\n2\nsequence:1:2\nstring:(\\Deleted \\Flagged)\n\n"
                                        "clearflag\n2\nsequence:2\nstring:\\Deleted\n\n"
                                        "copy\n2\nsequence:3\nstring:Archive\n\n"
                                        "set1flag\n2\nsequence:3\nstring:(\\Seen $Junk)\n\n"
                                        "setflag\n2\nsequence:3\nstring:\\Answered");  // torn by a crash
  online(3);
  for (uint32_t m = 1; m <= 3; ++m) {
    CACHE_ELEMENT* e = mail_elt(stream, m);
    for (ELT_FIELD f : {ELT_SEEN, ELT_DELETED, ELT_FLAGGED, ELT_ANSWERED}) elt_set(e, f, 0);
  }
  ASSERT_EQ(record(OP_RESUME), stream);
  ASSERT_TRUE(stream_flag(stream, STREAM_RESUME_RECORD));
  auto flags = [&](uint32_t m) {
    CACHE_ELEMENT* e = mail_elt(stream, m);
    return std::string(elt_get(e, ELT_SEEN) ? "S" : "") + (elt_get(e, ELT_DELETED) ? "D" : "") +
           (elt_get(e, ELT_FLAGGED) ? "F" : "") + (elt_get(e, ELT_ANSWERED) ? "A" : "");
  };
  EXPECT_EQ(flags(1), "DF");
  EXPECT_EQ(flags(2), "F");
  EXPECT_EQ(flags(3), "S");
  // A keyword the cache does not know was reported when it was recorded, not again now.
  EXPECT_FALSE(callbacks.reported("Unknown flag: $JUNK", MM_ERROR));
  close();
}

}  // namespace
}  // namespace mivo_test
