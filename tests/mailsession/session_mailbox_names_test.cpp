// Server mailbox names beyond ASCII in the program's own files: a settings file,
// a subscription list and a recording written before names were converted still
// find their mailboxes; what is written now is what the server knows; and a copy
// recorded offline into such a mailbox lands there at Connect (Dovecot, with
// imaplib as the judge).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/playback.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_offline.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::LoginAnswers;
using mivo_test::RecordingSessionWindow;

const std::string kDrafts = "Entw\xC3\xBC" "rfe";                         // Entwürfe
const std::string kArchive = "\xD7\x90\xD7\xA8\xD7\x9B\xD7\x99\xD7\x95\xD7\x9F";  // ארכיון

class SessionMailboxNames : public mivo_test::SessionLibraryTest {
 protected:
  SessionMailboxNames() {
    mivo_test::use_home(home.path());
    app.ini = home.file("MIVO4.INI");
  }
  ~SessionMailboxNames() override { session_forget_login(); }

  std::string data_dir() const { return home.path() + "/.local/share/mivo"; }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}};
  mivo_test::TempDir home{"mivo-names"};
  RecordingSessionWindow window;
};

// A settings file as the program wrote it before: the keys of [CACHE], [RECORD] and
// [PLAYBACK] hold the names the server listed, in modified UTF-7.
TEST_F(SessionMailboxNames, AnOldSettingsFileStillFindsItsMailboxes) {
  const std::string cache = home.file("CAC1.TMP"), record = home.file("REC1.TMP");
  mivo_test::write_file(cache, "cache");
  mivo_test::write_file(record, "record");
  mivo_test::write_file(app.ini,
                        "[init]\nMailServer=mail.example.org\n"
                        "[CACHE]\n%exact-names-below=1\n{mail.example.org}Entw&APw-rfe=" + cache + "\n"
                        "{mail.example.org}A&-B=" + home.file("CAC2.TMP") + "\n"
                        "[RECORD]\n%exact-names-below=1\n{mail.example.org}Entw&APw-rfe=" + record + "\n");
  const std::string drafts = "{mail.example.org}" + kDrafts;
  MailSession session(&window, drafts.c_str());
  EXPECT_TRUE(session.has_cache_file(drafts.c_str()));
  EXPECT_EQ(offline_stored_file(app.ini, "CACHE", drafts), cache);
  EXPECT_EQ(offline_stored_file(app.ini, "RECORD", drafts), record);
  EXPECT_EQ(offline_stored_file(app.ini, "CACHE", "{mail.example.org}A&B"), home.file("CAC2.TMP"));
  // The library's questions for the session's files get the old ones, not new ones.
  MAIL_STREAM* blank = mail_blank_stream(nullptr);
  blank->user_context = &session.context;
  std::string asked;
  mm_cachefile(blank, asked);
  EXPECT_EQ(asked, cache);
  mm_recordfile(blank, asked);
  EXPECT_EQ(asked, record);
  std::string restore;
  EXPECT_TRUE(mm_restorefile(drafts.c_str(), restore));
  EXPECT_EQ(restore, cache);

  // A new entry goes under the name the server knows, as an older program would look it up.
  MailSession other(&window, ("{mail.example.org}" + kArchive).c_str());
  blank->user_context = &other.context;
  std::string made;
  mm_cachefile(blank, made);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(ini_read_profile_string(app.ini, "CACHE", "{mail.example.org}&BdAF6AXbBdkF1QXf-", ""), made);
  IniFile ini;
  ASSERT_TRUE(ini.load(app.ini));
  for (const std::string& key : ini.keys("CACHE"))
    for (char c : key) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << key;

  // Remove Cache takes the old entry and its files.
  offline_remove_files(app.ini, drafts);
  EXPECT_FALSE(offline_file_exists(cache));
  EXPECT_FALSE(offline_file_exists(record));
  EXPECT_EQ(ini_read_profile_string(app.ini, "CACHE", "{mail.example.org}Entw&APw-rfe", "none"), "none");
  blank->user_context = nullptr;
  mail_close_stream(blank, 0);
}

// A name typed beyond ASCII went into the settings as typed: it is still its own.
TEST_F(SessionMailboxNames, AnEntryUnderANameAsTypedIsStillFound) {
  const std::string typed = "{mail.example.org}Neu \xE2\x82\xAC";
  mivo_test::write_file(app.ini, "[CACHE]\n%exact-names-below=1\n" + typed + "=" + home.file("CAC3.TMP") + "\n");
  EXPECT_EQ(offline_stored_file(app.ini, "CACHE", typed), home.file("CAC3.TMP"));
}

// The subscription list of before holds listed names in modified UTF-7: they are
// listed in UTF-8, are the same subscriptions, and new ones are written alike.
TEST_F(SessionMailboxNames, AnOldSubscriptionListHoldsTheSameMailboxes) {
  ASSERT_TRUE(fs_mkdir_all(data_dir(), 0700));
  mivo_test::write_file(data_dir() + "/MAILBOX.LST", "{h}Entw&APw-rfe\n/home/u/Entw\xC3\xBC" "rfe\n");
  MailSession session(&window, "{h}INBOX");
  EXPECT_EQ(session.list_subscribed("{h}*"), std::vector<std::string>{"{h}" + kDrafts});
  EXPECT_FALSE(session.subscribe(("{h}" + kDrafts).c_str()));  // already subscribed
  EXPECT_TRUE(session.subscribe(("{h}" + kArchive).c_str()));
  EXPECT_EQ(mivo_test::read_file(data_dir() + "/MAILBOX.LST"),
            "{h}Entw&APw-rfe\n/home/u/Entw\xC3\xBC" "rfe\n{h}&BdAF6AXbBdkF1QXf-\n");
  EXPECT_TRUE(session.unsubscribe(("{h}" + kDrafts).c_str()));
  EXPECT_EQ(mivo_test::read_file(data_dir() + "/MAILBOX.LST"),
            "/home/u/Entw\xC3\xBC" "rfe\n{h}&BdAF6AXbBdkF1QXf-\n");
  // A local name is a file name: kept as its bytes.
  EXPECT_EQ(session.list_subscribed("/home/u/*"), std::vector<std::string>{"/home/u/" + kDrafts});
}

class SessionMailboxNamesDovecot : public SessionMailboxNames {
 protected:
  void start() {
    mivo_test::DovecotOptions options;
    options.files = {{"", "inbox",
                      "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: m1\n\nb1\n\n"
                      "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: m2\n\nb2\n\n"}};
    peer = std::make_unique<mivo_test::DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  std::string name(const std::string& box) const { return "{127.0.0.1:" + std::to_string(peer->port()) + "}" + box; }
  std::string other(const std::string& commands) {
    auto r = mivo_test::run_names_client(peer->port(), peer->user(), peer->password(), commands);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  std::unique_ptr<mivo_test::DovecotPeer> peer;
  LoginAnswers answers;
};

// Offline, copies into mailboxes another client named beyond ASCII are recorded in the
// form the server knows (as the program always recorded listed names), and land there
// at Connect; so do a mailbox created and one renamed offline.
TEST_F(SessionMailboxNamesDovecot, ACopyRecordedOfflineLandsInItsMailboxAtConnect) {
  start();
  other("create\t" + kDrafts + "\ncreate\tA&B\n");
  answers.ok(peer->user(), peer->password());
  auto s = std::make_unique<MailSession>(&window, name("INBOX").c_str());
  ASSERT_TRUE(s->open(false, false, true));
  for (long m = 1; m <= 2; ++m) {
    s->fetch_header(m, false);
    mail_uid(s->stream, static_cast<uint32_t>(m));
  }
  ASSERT_TRUE(s->disconnect(true));
  app.delete_on_copy_on = false;
  bool recorded = false;
  ASSERT_TRUE(s->copy("1", name(kDrafts).c_str(), recorded));
  ASSERT_TRUE(s->copy("2", name("A&B").c_str(), recorded));
  ASSERT_TRUE(s->create_mailbox(name(kArchive).c_str()));
  EXPECT_EQ(other("count\t" + kDrafts + "\n"), "0\n");

  const std::string record = offline_stored_file(app.ini, "RECORD", name("INBOX"));
  const std::string text = mivo_test::read_file(record);
  // A copy on the same server names its target without the server part.
  EXPECT_NE(text.find("string:Entw&APw-rfe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("string:A&-B\n"), std::string::npos) << text;
  EXPECT_NE(text.find("string:" + name("&BdAF6AXbBdkF1QXf-") + "\n"), std::string::npos) << text;

  s->leave_record_mode();
  ASSERT_TRUE(s->open(false, false, true));
  EXPECT_EQ(s->play_back(), PLAYBACK_REPLAYED);
  EXPECT_EQ(other("subjects\t" + kDrafts + "\nsubjects\tA&B\ncount\t" + kArchive + "\n"), "m1\nm2\n0\n");
  EXPECT_EQ(other("list\n"),
            "&BdAF6AXbBdkF1QXf-\t" + kArchive + "\nA&-B\tA&B\nEntw&APw-rfe\t" + kDrafts + "\nINBOX\tINBOX\n");
}

}  // namespace
