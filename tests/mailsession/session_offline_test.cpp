// Disconnected work of a session against the private Dovecot: going offline
// into recording with a checkpoint, changes made offline, restoring from the
// cache file in a new session, and playback after reconnecting, with Python's
// imaplib as the independent second client. Also the file names the library
// asks for and their settings entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_driver.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_offline.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::LoginAnswers;
using mivo_test::RecordingSessionWindow;

std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: " + s + "\n\nbody of " + s +
            "\n\n";
  return text;
}


class SessionOffline : public mivo_test::SessionLibraryTest {
 protected:
  SessionOffline() {
    mivo_test::use_home(home.path());
    app.ini = home.file("MIVO4.INI");
  }
  ~SessionOffline() override { session_forget_login(); }

  void start(const std::vector<mivo_test::MailFile>& files) {
    DovecotOptions options;
    options.files = files;
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  std::string name(const std::string& box) const { return "{127.0.0.1:" + std::to_string(peer->port()) + "}" + box; }
  std::string other(const std::string& commands) {
    auto r = mivo_test::run_other_client(peer->port(), peer->user(), peer->password(), commands, false);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // Opens the mailbox online with every header and text in the cache (so every
  // message has been read: \Seen).
  std::unique_ptr<MailSession> online(const std::string& box = "INBOX") {
    answers.ok(peer->user(), peer->password());
    auto s = std::make_unique<MailSession>(&window, name(box).c_str());
    EXPECT_TRUE(s->open(false, false, true));
    for (long m = 1; s->stream && m <= static_cast<long>(s->stream->nmsgs); ++m) {
      s->fetch_header(m, false);
      s->prefetch_text(m);
      mail_uid(s->stream, static_cast<uint32_t>(m));
    }
    return s;
  }
  std::string stored(const char* section, const std::string& box = "INBOX") const {
    return offline_stored_file(app.ini, section, name(box));
  }
  // Reconnects the session and plays its recording back.
  long reconnect(MailSession& s) {
    EXPECT_TRUE(s.is_recording());
    s.leave_record_mode();
    EXPECT_TRUE(s.open(false, false, true));
    EXPECT_FALSE(s.is_recording());
    return s.play_back();
  }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}};
  mivo_test::TempDir home{"mivo-offline"};
  std::unique_ptr<DovecotPeer> peer;
  LoginAnswers answers;
  RecordingSessionWindow window;
};

bool has(const std::vector<std::string>& items, const std::string& item) {
  for (const std::string& i : items)
    if (i == item) return true;
  return false;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ---- changes waiting ----------------------------------------------------------------

// The changes waiting in a recording are its records that did not land: a replay's notes of
// its progress are no changes, and the records they say landed wait no more.
TEST(OfflineWaitingChanges, CountsOnlyTheRecordsStillToBePlayed) {
  mivo_test::TempDir dir{"mivo-waiting"};
  const std::string path = dir.file("REC1.TMP");
  const std::string header = "IMAP4V-KORBAN:IMAP4RECORD\nMon, 1 Jan 2024 10:00:00 +0000\n0\n0\n7\n";
  const std::string one = "set1flag\n2\nsequence:1\nstring:\\Deleted\n\n";
  const std::string two = "copy\n2\nsequence:2\nstring:Archive\n\n";
  const long a = long(header.size()), b = a + long(one.size()), end = b + long(two.size());
  // A replay's note: "played" with the bytes of what landed, else "sent" with a record's start.
  struct Note {
    bool played;
    long first;
    long second;  // the end of what landed, or the target's next UID
  };
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::string tail;  // after the notes
    long waiting;
  } cases[] = {
      {"nothing played", {}, "", 2},
      {"the first played", {{false, b, 0}, {true, a, b}}, "", 1},
      {"both played in one note", {{true, a, end}}, "", 0},
      {"both played, the file left behind", {{true, a, b}, {false, b, 5}, {true, b, end}}, "", 0},
      // Its command may not have reached the server: it waits for the next replay to ask.
      {"the second in doubt", {{true, a, b}, {false, b, 5}}, "", 1},
      {"a record cut off after them", {}, "setflag\n2\nsequence:3\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mivo_test::write_file(path, header + one + two);
    PLAYBACK_PROGRESS progress;
    ASSERT_TRUE(playback_progress_open(&progress, path));
    for (const Note& note : c.notes)
      ASSERT_TRUE(note.played ? playback_note_played(&progress, note.first, note.second)
                              : playback_note_sent(&progress, note.first, uint32_t(note.second)));
    playback_progress_close(&progress);
    mivo_test::write_file(path, mivo_test::read_file(path) + c.tail);
    EXPECT_EQ(offline_waiting_changes(path), c.waiting);
  }
  EXPECT_EQ(offline_waiting_changes(dir.file("none")), 0);
}

// Reading a message offline records its seen mark at each fetch of its text: a flag change that
// repeats the record just before it is no further change. Copies always count.
TEST(OfflineWaitingChanges, AFlagChangeRepeatingTheOneBeforeCountsOnce) {
  mivo_test::TempDir dir{"mivo-waiting"};
  const std::string path = dir.file("REC1.TMP");
  const std::string header = "IMAP4V-KORBAN:IMAP4RECORD\nMon, 1 Jan 2024 10:00:00 +0000\n0\n0\n7\n";
  auto record = [](const char* name, const char* sequence, const char* last) {
    return std::string(name) + "\n2\nsequence:" + sequence + "\nstring:" + last + "\n\n";
  };
  const std::string seen1 = record("set1flag", "1", "\\Seen"), seen2 = record("set1flag", "2", "\\Seen");
  struct Case {
    const char* name;
    std::string records;
    long waiting;
  } cases[] = {
      {"one read: two fetches and the seen mark", seen1 + seen1 + record("setflag", "1", "(\\SEEN)"), 1},
      {"two reads of two messages", seen1 + seen1 + seen2 + seen2, 2},
      {"the same message read again after another", seen1 + seen2 + seen1, 3},
      {"delete, undelete, delete", record("set1flag", "1", "\\Deleted") + record("clear1flag", "1", "\\Deleted") +
           record("set1flag", "1", "\\Deleted"), 3},
      {"one message copied twice", record("copy", "1", "Archive") + record("copy", "1", "Archive"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mivo_test::write_file(path, header + c.records);
    EXPECT_EQ(offline_waiting_changes(path), c.waiting);
  }
}

// ---- file names -----------------------------------------------------------------------

TEST(OfflineSettingsKey, LeavesOrdinaryNamesAndEscapesWhatCouldBreakTheFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"{127.0.0.1:143}INBOX", "{127.0.0.1:143}INBOX"},
      {"/home/u/mail/Archive 2024", "/home/u/mail/Archive 2024"},
      {"{h}a=b", "{h}a%3Db"},
      // A server's mailbox is keyed as the server knows it: its line breaks are in the base64 run.
      {"{h}x\r\n[init]\nMailServer=evil", "{h}x&AA0ACg-[init]&AAo-MailServer%3Devil"},
      {"x\r\n[init]", "x%0D%0A[init]"},
      {"[init]", "%5Binit]"},
      {";comment", "%3Bcomment"},
      {" lead", "%20lead"},
      {"trail ", "trail%20"},
      {"100%", "100%25"},
  };
  for (const auto& [mailbox, key] : cases) EXPECT_EQ(offline_settings_key(mailbox), key) << mailbox;
  // Different names never share a key.
  EXPECT_NE(offline_settings_key("a=b"), offline_settings_key("a%3Db"));
}

TEST_F(SessionOffline, FileNamesComeFromTheSettingsOrAreMadeNewAndPrivate) {
  MailSession session(&window, "{mail.example.org}INBOX");
  // A stored value of five characters or less counts as none: a new file replaces it.
  ini_write_profile_string(app.ini, "CACHE", "{mail.example.org}INBOX", "/x.y");
  std::string cache;
  mm_cachefile(nullptr, cache);
  EXPECT_EQ(cache, "");  // a stream without a session gets no file
  MAIL_STREAM* blank = mail_blank_stream(nullptr);
  blank->user_context = &session.context;
  mm_cachefile(blank, cache);
  const std::string dir = home.path() + "/.local/share/mivo/CACHE";
  ASSERT_EQ(cache.rfind(dir + "/CAC", 0), 0u) << cache;
  EXPECT_EQ(cache.substr(cache.size() - 4), ".TMP");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(cache), 0600u);
  EXPECT_EQ(ini_read_profile_string(app.ini, "CACHE", "{mail.example.org}INBOX", ""), cache);
  // Asked again, the same file.
  std::string again;
  mm_cachefile(blank, again);
  EXPECT_EQ(again, cache);
  // The recording file is another one, in its own section.
  std::string record;
  mm_recordfile(blank, record);
  EXPECT_EQ(record.rfind(dir + "/REC", 0), 0u) << record;
  EXPECT_NE(record, cache);
  // The restore lookup never makes a file.
  std::string restore;
  EXPECT_TRUE(mm_restorefile("{mail.example.org}INBOX", restore));
  EXPECT_EQ(restore, cache);
  EXPECT_FALSE(mm_restorefile("{mail.example.org}Other", restore));
  EXPECT_EQ(ini_read_profile_string(app.ini, "CACHE", "{mail.example.org}Other", "none"), "none");
  // has_cache_file asks for the exact path: a pattern in the stored name matches nothing.
  EXPECT_TRUE(session.has_cache_file("{mail.example.org}INBOX"));
  ini_write_profile_string(app.ini, "CACHE", "{mail.example.org}Star", dir + "/*");
  EXPECT_FALSE(session.has_cache_file("{mail.example.org}Star"));
  // Remove Cache's removal: files and keys go.
  offline_remove_files(app.ini, "{mail.example.org}INBOX");
  EXPECT_FALSE(offline_file_exists(cache));
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_EQ(ini_read_profile_string(app.ini, "RECORD", "{mail.example.org}INBOX", "none"), "none");
  blank->user_context = nullptr;
  mail_close_stream(blank, 0);
}

// A cache file a playback dropped still has its mailbox's entry: another mailbox's new file,
// named after the clock like it, must not take that name and so share the entry's file.
TEST_F(SessionOffline, ANewFileNeverTakesTheNameAnotherEntryStillHolds) {
  // Both files are made in one second of the clock, so the first name tried is the same.
  time_set_fixed(1700000000);
  struct RealClock {
    ~RealClock() { time_set_fixed(0); }
  } real_clock;
  MailSession work(&window, "{mail.example.org}Work");
  MailSession other(&window, "{mail.example.org}work");
  MAIL_STREAM* blank = mail_blank_stream(nullptr);
  blank->user_context = &work.context;
  std::string first;
  mm_cachefile(blank, first);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(::unlink(first.c_str()), 0);
  blank->user_context = &other.context;
  std::string second;
  mm_cachefile(blank, second);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(ini_read_profile_string(app.ini, "CACHE", "{mail.example.org}Work", ""), first);
  blank->user_context = nullptr;
  mail_close_stream(blank, 0);
}

TEST_F(SessionOffline, ANameThatWouldInjectSettingsIsStoredUnderAnEscapedKey) {
  const std::string evil = "{mail.example.org}x\n[init]\nMailServer=evil.example.org";
  MailSession session(&window, evil.c_str());
  MAIL_STREAM* blank = mail_blank_stream(nullptr);
  blank->user_context = &session.context;
  std::string cache;
  mm_cachefile(blank, cache);
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(ini_read_profile_string(app.ini, "init", "MailServer", "unset"), "unset");
  EXPECT_EQ(offline_stored_file(app.ini, "CACHE", evil), cache);
  IniFile ini;
  ASSERT_TRUE(ini.load(app.ini));
  EXPECT_EQ(ini.keys("CACHE"), (std::vector<std::string>{offline_exact_names_key, offline_settings_key(evil)}));
  blank->user_context = nullptr;
  mail_close_stream(blank, 0);
}

// Which entry of the settings belongs to a mailbox: its exact name, or a name of the same
// mailbox spelt otherwise (INBOX in any case, the host). An entry from before the names were
// exact is the mailbox's it spells: Work and work are two folders on the server.
TEST_F(SessionOffline, EachMailboxFindsItsOwnEntryAndOldEntriesStillTheirs) {
  const std::string marker = std::string(offline_exact_names_key) + "=1\n";
  struct Case {
    const char* what;
    std::string section;  // the lines of [RECORD]
    const char* mailbox;
    const char* found;
  };
  const Case cases[] = {
      {"exact", "{h}Work=/r/work-upper\n{h}work=/r/work-lower\n", "{h}Work", "/r/work-upper"},
      {"exact, the other", "{h}Work=/r/work-upper\n{h}work=/r/work-lower\n", "{h}work", "/r/work-lower"},
      {"INBOX and host spelt otherwise", "{LocalHost:143}inbox=/r/inbox\n", "{localhost}INBOX", "/r/inbox"},
      {"the same mailbox after the marker too", marker + "{h}inbox=/r/inbox\n", "{h}INBOX", "/r/inbox"},
      {"an old entry, the only other spelling", "{h}work=/r/old\n", "{h}Work", ""},
      {"an old entry above the marker", "{h}work=/r/old\n" + marker, "{h}Work", ""},
      {"an old entry where this name's own is too short", "{h}Work=x\n{h}work=/r/old\n", "{h}Work", ""},
      {"an old entry of its own", "{h}Work=/r/old\n{h}WORK=/r/b\n", "{h}Work", "/r/old"},
      {"an old INBOX in another case", "{h}Inbox=/r/inbox\n", "{h}INBOX", "/r/inbox"},
      {"two old spellings: neither", "{h}work=/r/a\n{h}WORK=/r/b\n", "{h}Work", ""},
      {"an old and a new spelling: neither", "{h}work=/r/a\n" + marker + "{h}WORK=/r/b\n", "{h}Work", ""},
      {"a new entry of another folder", marker + "{h}work=/r/lower\n", "{h}Work", ""},
      {"another server", "{other}Work=/r/other\n", "{h}Work", ""},
      {"a short old entry", "{h}work=/r/x\n", "{h}Work", ""},
  };
  for (const Case& c : cases) {
    mivo_test::write_file(app.ini, "[RECORD]\n" + c.section);
    EXPECT_EQ(offline_stored_file(app.ini, "RECORD", c.mailbox), c.found) << c.what;
  }

}

// An old settings file's entry of Work, asked for by work first: work gets a recording of its
// own, and Work's entry and file stay Work's, so the change recorded there still lands.
TEST_F(SessionOffline, AnOldEntryStaysWithTheMailboxItSpellsWhenAnotherCaseAsksFirst) {
  MailSession work(&window, "{mail.example.org}Work");
  MailSession other(&window, "{mail.example.org}work");
  MAIL_STREAM* blank = mail_blank_stream(nullptr);
  blank->user_context = &work.context;
  std::string works;
  mm_recordfile(blank, works);
  ASSERT_FALSE(works.empty());
  // As the last version wrote it: no marker, the key as Work was spelt.
  mivo_test::write_file(app.ini, "[RECORD]\n{mail.example.org}Work=" + works + "\n");
  blank->user_context = &other.context;
  std::string others;
  mm_recordfile(blank, others);
  EXPECT_FALSE(others.empty());
  EXPECT_NE(others, works);
  EXPECT_EQ(offline_stored_file(app.ini, "RECORD", "{mail.example.org}Work"), works);
  EXPECT_EQ(offline_stored_file(app.ini, "RECORD", "{mail.example.org}work"), others);
  blank->user_context = nullptr;
  mail_close_stream(blank, 0);
}

TEST_F(SessionOffline, FoldersWhoseNamesDifferInCaseGetFilesOfTheirOwn) {
  MailSession lower(&window, "{mail.example.org}work");
  MailSession upper(&window, "{mail.example.org}Work");
  MAIL_STREAM* blank = mail_blank_stream(nullptr);
  std::string lower_cache, lower_record, upper_cache, upper_record;
  blank->user_context = &lower.context;
  mm_cachefile(blank, lower_cache);
  mm_recordfile(blank, lower_record);
  blank->user_context = &upper.context;
  mm_cachefile(blank, upper_cache);
  mm_recordfile(blank, upper_record);
  ASSERT_FALSE(lower_record.empty());
  ASSERT_FALSE(upper_record.empty());
  EXPECT_NE(lower_cache, upper_cache);
  EXPECT_NE(lower_record, upper_record);
  std::string restore;
  EXPECT_TRUE(mm_restorefile("{mail.example.org}work", restore));
  EXPECT_EQ(restore, lower_cache);
  EXPECT_TRUE(mm_restorefile("{mail.example.org}Work", restore));
  EXPECT_EQ(restore, upper_cache);
  // Removing one mailbox's files leaves the other's.
  offline_remove_files(app.ini, "{mail.example.org}Work");
  EXPECT_FALSE(offline_file_exists(upper_cache));
  EXPECT_FALSE(offline_file_exists(upper_record));
  EXPECT_TRUE(offline_file_exists(lower_cache));
  EXPECT_TRUE(offline_file_exists(lower_record));
  EXPECT_EQ(offline_stored_file(app.ini, "RECORD", "{mail.example.org}work"), lower_record);
  EXPECT_EQ(offline_stored_file(app.ini, "RECORD", "{mail.example.org}Work"), "");
  // Set aside, the cache goes for that mailbox only.
  blank->user_context = &upper.context;
  mm_cachefile(blank, upper_cache);
  EXPECT_EQ(offline_set_cache_aside(app.ini, "{mail.example.org}Work"), upper_cache + ".stale");
  EXPECT_EQ(offline_stored_file(app.ini, "CACHE", "{mail.example.org}work"), lower_cache);
  // The same mailbox spelt otherwise reaches the entry, and its removal removes it.
  offline_remove_files(app.ini, "{MAIL.example.org:143}work");
  EXPECT_FALSE(offline_file_exists(lower_cache));
  EXPECT_EQ(offline_stored_file(app.ini, "RECORD", "{mail.example.org}work"), "");
  blank->user_context = nullptr;
  mail_close_stream(blank, 0);
}

// ---- the cycle against Dovecot ------------------------------------------------------------

TEST_F(SessionOffline, OfflineChangesArePlayedBackExactlyOnce) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4"})}, {"", "Archive", ""}});
  auto s = online();
  ASSERT_TRUE(s->is_open());
  window.commands.clear();
  window.titles.clear();
  ASSERT_TRUE(s->disconnect(true));
  EXPECT_TRUE(s->offline);
  EXPECT_TRUE(s->is_recording());
  EXPECT_EQ(s->stream->driver, &record_driver);
  EXPECT_TRUE(offline_file_exists(stored("CACHE")));
  EXPECT_TRUE(offline_file_exists(stored("RECORD")));
  EXPECT_TRUE(has(window.statuses, "Disconnecting from mail server..."));
  EXPECT_TRUE(has(window.statuses, "Recording changes until you connect to the network"));
  EXPECT_EQ(window.titles.back(), name("INBOX") + "|DISCONNECTED");
  EXPECT_EQ(window.commands, (std::vector<std::string>{"-Save", "-Check", "-Text", "-TextAttachments",
                                                       "-FetchSelectAll", "+Connect", "-Disconnect"}));
  EXPECT_EQ(window.busy_depth, 0);
  EXPECT_FALSE(app.is_connected);
  EXPECT_TRUE(app.boxes.empty());
  // A second disconnect does nothing.
  EXPECT_FALSE(s->disconnect(true));

  s->delete_messages("1");
  s->mark_unread(4);
  bool recorded = false;
  ASSERT_TRUE(s->move("2", name("Archive").c_str(), recorded));
  EXPECT_TRUE(recorded);
  // Nothing reached the server.
  EXPECT_EQ(other("dump INBOX Archive\n"), "INBOX m1 \\Seen\nINBOX m2 \\Seen\nINBOX m3 \\Seen\nINBOX m4 \\Seen\n");

  const long result = reconnect(*s);
  EXPECT_EQ(result, PLAYBACK_REPLAYED);
  EXPECT_TRUE(s->kept_recording.empty());
  EXPECT_EQ(other("dump INBOX Archive\n"),
            "INBOX m1 \\Deleted \\Seen\nINBOX m2 \\Deleted \\Seen\nINBOX m3 \\Seen\nINBOX m4\n"
            "Archive m2 \\Seen\n");
  EXPECT_FALSE(offline_file_exists(stored("RECORD")));
  EXPECT_EQ(s->listed_total, 4);
  // A second playback has nothing left to replay.
  EXPECT_NE(s->play_back(), PLAYBACK_REPLAYED);
  EXPECT_EQ(other("dump Archive\n"), "Archive m2 \\Seen\n");
}

// Offline a deleted mailbox is recorded, not refused, and goes at Connect.
TEST_F(SessionOffline, AMailboxDeletedOfflineIsRecordedAndGoesAtConnect) {
  start({{"", "inbox", mbox({"m1"})}, {"", "Gone", mbox({"g1"})}});
  auto s = online();
  ASSERT_TRUE(s->disconnect(true));
  EXPECT_TRUE(s->delete_mailbox(name("Gone").c_str()));
  EXPECT_EQ(other("dump Gone\n"), "Gone g1\n");
  EXPECT_EQ(offline_waiting_changes(stored("RECORD")), 1);
  EXPECT_EQ(reconnect(*s), PLAYBACK_REPLAYED);
  EXPECT_EQ(other("dump Gone\n"), "Gone missing\n");
}

TEST_F(SessionOffline, ANewSessionRestoresTheCacheIntoRecordingAndPlaysBackByUid) {
  start({{"", "inbox", mbox({"m1", "m2", "m3", "m4", "m5"})}});
  {
    auto s = online();
    // Restoring is refused while connected.
    EXPECT_FALSE(s->restore_cache(name("INBOX").c_str()));
    EXPECT_EQ(window.last_status(), "Cannot restore cache when connected!");
    ASSERT_TRUE(s->disconnect(true));
    s->delete_messages("2");
    s->checkpoint(true);  // as on exit
  }
  // The other client expunges and appends while the program is away.
  other("select INBOX\nexpunge m1\nappend INBOX m6\n");

  RecordingSessionWindow second;
  MailSession restored(&second, name("INBOX").c_str());
  ASSERT_TRUE(restored.has_cache_file(name("INBOX").c_str()));
  ASSERT_TRUE(restored.restore_cache(name("INBOX").c_str()));
  EXPECT_TRUE(restored.is_recording());
  EXPECT_TRUE(restored.remote);
  EXPECT_EQ(restored.message_count, 5);
  EXPECT_EQ(second.titles.back(), name("INBOX") + "|DISCONNECTED");
  // The cached texts read offline.
  EXPECT_NE(restored.fetch_text(3), nullptr);
  restored.delete_messages("4");

  answers.ok(peer->user(), peer->password());
  EXPECT_EQ(reconnect(restored), PLAYBACK_REPLAYED);
  EXPECT_EQ(other("dump INBOX\n"),
            "INBOX m2 \\Deleted \\Seen\nINBOX m3 \\Seen\nINBOX m4 \\Deleted \\Seen\nINBOX m5 \\Seen\nINBOX m6\n");
  EXPECT_EQ(restored.listed_total, 5);
}

TEST_F(SessionOffline, ARecreatedMailboxRefusesPlaybackAndKeepsTheRecordingAside) {
  start({{"", "inbox", mbox({"m1"})}, {"", "Work", mbox({"w1", "w2"})}});
  auto s = online("Work");
  ASSERT_TRUE(s->disconnect(true));
  s->delete_messages("1");
  const std::string record = stored("RECORD", "Work");
  other("delete Work\nsleep 1.1\ncreate Work\nappend Work w1\n");
  EXPECT_EQ(reconnect(*s), PLAYBACK_MAILBOX_CHANGED);
  EXPECT_EQ(s->kept_recording, record + ".unplayed");
  EXPECT_TRUE(offline_file_exists(s->kept_recording));
  EXPECT_EQ(other("dump Work\n"), "Work w1\n");  // untouched
}

// A restore that fails while a recording waits: its message numbers mean nothing without the
// cache, so it is kept aside and a box names it; a damaged recording found on a good restore
// is kept aside and named too.
TEST_F(SessionOffline, ARecordingThatCannotBePlayedAfterARestoreIsKeptAsideAndNamedInABox) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}, {"", "Archive", ""}});
  const struct {
    const char* what;
    bool damage_cache;
    const char* box_start;
  } cases[] = {
      {"a damaged cache", true, "Cache restore: Cache corrupted.\n\n Your recorded changes cannot be played back and are kept in \""},
      {"a damaged recording", false, "Recorded changes that could not be resumed are kept in \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.boxes.clear();
    {
      auto s = online();
      ASSERT_TRUE(s->disconnect(true));
      s->delete_messages("2");
      bool recorded = false;
      ASSERT_TRUE(s->move("3", name("Archive").c_str(), recorded));
      s->checkpoint(true);  // as on exit
    }
    const std::string record = stored("RECORD");
    std::string recording = mivo_test::read_file(record);
    std::string damaged = c.damage_cache ? mivo_test::read_file(stored("CACHE")) : recording;
    ASSERT_GT(damaged.size(), 40u);
    damaged.replace(0, 20, std::string(20, 'x'));
    mivo_test::write_file(c.damage_cache ? stored("CACHE") : record, damaged);
    if (!c.damage_cache) recording = damaged;

    RecordingSessionWindow second;
    MailSession restored(&second, name("INBOX").c_str());
    EXPECT_EQ(restored.restore_cache(name("INBOX").c_str()), !c.damage_cache);
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0], std::string(c.box_start) + record + ".unplayed\".");
    EXPECT_EQ(mivo_test::read_file(record + ".unplayed"), recording);
    EXPECT_EQ(other("dump INBOX Archive\n"), "INBOX m1 \\Seen\nINBOX m2 \\Seen\nINBOX m3 \\Seen\n");
    restored.close();
    offline_remove_files(app.ini, name("INBOX"));
    ::unlink((record + ".unplayed").c_str());
  }
}

TEST_F(SessionOffline, AFailedReconnectGoesBackToRecording) {
  start({{"", "inbox", mbox({"m1", "m2"})}});
  auto s = online();
  ASSERT_TRUE(s->disconnect(true));
  ASSERT_TRUE(peer->stop());
  s->leave_record_mode();
  EXPECT_FALSE(s->open(false, false, true));
  ASSERT_TRUE(s->reopen_recording());
  EXPECT_TRUE(s->is_recording());
  EXPECT_TRUE(s->offline);
  // Its only session records: the library stays on the recorder.
  const MAIL_DRIVER* recorder = mail_driver_named("record");
  ASSERT_NE(recorder, nullptr);
  EXPECT_FALSE(recorder->flags & DR_DISABLED);
  // Offline work goes on on the cache.
  s->delete_messages("2");
  EXPECT_TRUE(elt_get(mail_elt(s->stream, 2), ELT_DELETED));
}

TEST_F(SessionOffline, LocalMailboxesNeitherDisconnectNorCheckpoint) {
  const std::string path = home.file("local.mbox");
  mivo_test::write_file(path, mbox({"l1", "l2"}));
  MailSession s(&window, path.c_str());
  ASSERT_TRUE(s.open(false, false, true));
  window.statuses.clear();
  EXPECT_FALSE(s.disconnect(true));
  s.checkpoint(true);
  EXPECT_TRUE(window.statuses.empty());
  EXPECT_EQ(offline_stored_file(app.ini, "CACHE", path), "");
  EXPECT_FALSE(s.is_recording());
}

}  // namespace
