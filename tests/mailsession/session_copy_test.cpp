// Copy and move from a session: the sequence text, one server copy online and
// recorded offline, and fetch-and-append between a server and a local mailbox
// file, against the private Dovecot with Python's imaplib reading the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/playback.h"
#include "mailsession/mail_session.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::RecordingSessionWindow;

// sequence_text sorts the numbers and joins consecutive runs as "first:last" with single numbers
// between commas. For example, {5,1,3,4} sorts to 1,3,4,5 and gives "1,3:5". Repeats collapse, so
// {2,2,3} gives "2:3", and no numbers give "".
TEST(SequenceText, RunsAndSingleNumbers) {
  const std::pair<std::vector<long>, std::string> cases[] = {
      {{5, 1, 3, 4}, "1,3:5"}, {{1, 2, 3}, "1:3"},       {{7}, "7"},
      {{2, 2, 3}, "2:3"},      {{9, 4, 1, 2}, "1:2,4,9"}, {{}, ""},
  };
  // The structured binding copies each pair, so each call sorts a copy and the cases array itself
  // is never changed.
  for (auto [numbers, text] : cases) EXPECT_EQ(MailSession::sequence_text(numbers.data(), numbers.size()), text);
  std::vector<long> big;
  // 100000 numbers in descending order still join into one run.
  for (long n = 100000; n >= 1; --n) big.push_back(n);
  EXPECT_EQ(MailSession::sequence_text(big.data(), big.size()), "1:100000");
  EXPECT_EQ(big.front(), 1);  // sorted in place
}

// Builds mailbox file text with one message per subject. Subjects are single words, so the dump's
// \S+ pattern reads each one whole.
std::string mbox(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: " + s + "\n\nbody of " + s +
            "\n\n";
  return text;
}

// Logs in with the port, user and password from argv and opens each remaining box read-only. Boxes
// that fail to open or are empty are skipped. BODY.PEEK reads each message without setting \Seen.
// The script prints "box subject", plus " deleted" when the message carries \Deleted, in box order
// and then message order.
const char* const kDump = R"(
import imaplib, re, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
for box in sys.argv[4:]:
    typ, data = m.select(box, readonly=True)
    if typ != 'OK' or int(data[0]) == 0:
        continue
    typ, data = m.fetch('1:*', '(FLAGS BODY.PEEK[])')
    for item in data:
        if isinstance(item, tuple):
            flags = re.search(r'FLAGS \(([^)]*)\)', item[0].decode()).group(1).split()
            subject = re.search(rb'Subject: (\S+)', item[1]).group(1).decode()
            deleted = ' deleted' if '\\Deleted' in flags else ''
            print('%s %s%s' % (box, subject, deleted))
m.logout()
)";

class SessionCopy : public mivo_test::SessionLibraryTest {
 protected:
  // env is declared first, so it saves the variables before use_home changes them. Being destroyed
  // last, it restores them after every other member is gone.
  SessionCopy() {
    mivo_test::use_home(home.path());
    app.ini = home.file("MIVO4.INI");
  }
  // This body runs before the members are destroyed, while peer and home still exist.
  ~SessionCopy() override { session_forget_login(); }
  void start(const std::vector<mivo_test::MailFile>& files) {
    DovecotOptions options;
    options.files = files;
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  // Builds a server mailbox name from the peer's port, so start must have run first.
  std::string name(const std::string& box) const { return "{127.0.0.1:" + std::to_string(peer->port()) + "}" + box; }
  // The login answers are loaded before open, so the session receives the peer's credentials when
  // it asks. A failed open is only an EXPECT, so the session is still returned.
  std::unique_ptr<MailSession> online(const std::string& box = "INBOX") {
    answers.ok(peer->user(), peer->password());
    auto s = std::make_unique<MailSession>(&window, name(box).c_str());
    EXPECT_TRUE(s->open(false, false, true));
    return s;
  }
  std::string dump(const std::vector<std::string>& boxes) {
    std::vector<std::string> args = {std::to_string(peer->port()), peer->user(), peer->password()};
    args.insert(args.end(), boxes.begin(), boxes.end());
    auto r = mivo_test::run_python(kDump, args);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  bool shown(const std::string& text) const {
    for (const std::string& s : window.statuses)
      if (s == text) return true;
    return false;
  }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}};
  mivo_test::TempDir home{"mivo-copy"};
  std::unique_ptr<DovecotPeer> peer;
  mivo_test::LoginAnswers answers;
  RecordingSessionWindow window;
};

TEST_F(SessionCopy, OnTheSameServerOneCopyMovesOrCopiesBySetting) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}, {"", "Archive", ""}});
  auto s = online();
  // recorded starts true so the test can see copy set it to false: online, the copy goes straight
  // to the server.
  bool recorded = true;
  app.delete_on_copy_on = false;
  ASSERT_TRUE(s->copy("1", name("Archive").c_str(), recorded));
  EXPECT_FALSE(recorded);
  app.delete_on_copy_on = true;
  ASSERT_TRUE(s->move("2:3", name("Archive").c_str(), recorded));
  EXPECT_FALSE(recorded);
  // Trace: m1 was copied without the delete setting, so it stays unmarked. m2 and m3 were moved
  // with the setting on, so they are marked deleted in INBOX.
  EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1\nINBOX m2 deleted\nINBOX m3 deleted\nArchive m1\nArchive m2\nArchive m3\n");
  // A destination that does not exist fails and marks nothing.
  EXPECT_FALSE(s->move("1", name("Missing").c_str(), recorded));
  // The failed move leaves m1 unmarked.
  EXPECT_EQ(dump({"INBOX"}), "INBOX m1\nINBOX m2 deleted\nINBOX m3 deleted\n");
}

TEST_F(SessionCopy, ServerToLocalFileAndBackGoByFetchAndAppend) {
  start({{"", "inbox", mbox({"m1", "m2"})}, {"", "Archive", ""}});
  const std::string local = home.file("saved.mbox");
  mivo_test::write_file(local, "");
  auto s = online();
  bool recorded = true;
  app.delete_on_copy_on = false;
  ASSERT_TRUE(s->copy("1:2", local.c_str(), recorded));
  EXPECT_FALSE(recorded);
  const std::string saved = mivo_test::read_file(local);
  EXPECT_NE(saved.find("Subject: m1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("body of m2"), std::string::npos) << saved;
  // The delete setting was off, so the server messages keep their flags.
  EXPECT_EQ(dump({"INBOX"}), "INBOX m1\nINBOX m2\n");

  // Back from the local file to another server mailbox.
  RecordingSessionWindow local_window;
  // A second session on the local file. The move sends message 2 to the server and marks only that
  // message deleted locally.
  MailSession from_file(&local_window, local.c_str());
  ASSERT_TRUE(from_file.open(false, false, true));
  ASSERT_EQ(from_file.message_count, 2);
  app.delete_on_copy_on = true;
  ASSERT_TRUE(from_file.move("2", name("Archive").c_str(), recorded));
  EXPECT_EQ(dump({"Archive"}), "Archive m2\n");
  EXPECT_TRUE(elt_get(mail_elt(from_file.stream, 2), ELT_DELETED));
  EXPECT_FALSE(elt_get(mail_elt(from_file.stream, 1), ELT_DELETED));
}

TEST_F(SessionCopy, OfflineOnTheSameServerIsRecordedAndLandsOnConnect) {
  start({{"", "inbox", mbox({"m1", "m2"})}, {"", "Archive", ""}});
  auto s = online();
  // Fetches each message's UID while still connected.
  for (long m = 1; m <= 2; ++m) mail_uid(s->stream, static_cast<uint32_t>(m));
  // After disconnect(true) the move is recorded, not sent, so the server is unchanged until
  // play_back runs after reopening.
  ASSERT_TRUE(s->disconnect(true));
  bool recorded = false;
  ASSERT_TRUE(s->move("1", name("Archive").c_str(), recorded));
  EXPECT_TRUE(recorded);
  EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1\nINBOX m2\n");  // nothing sent
  s->leave_record_mode();
  ASSERT_TRUE(s->open(false, false, true));
  EXPECT_EQ(s->play_back(), PLAYBACK_REPLAYED);
  EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1 deleted\nINBOX m2\nArchive m1\n");
}

// The destination spells the session's server otherwise (the host in capitals):
// offline the move is recorded as the server's own copy, not refused.
TEST_F(SessionCopy, OfflineAMoveToTheServerSpeltOtherwiseIsRecorded) {
  start({{"", "inbox", mbox({"m1", "m2"})}, {"", "Archive", ""}});
  const std::string port = std::to_string(peer->port());
  answers.ok(peer->user(), peer->password());
  auto s = std::make_unique<MailSession>(&window, ("{localhost:" + port + "}INBOX").c_str());
  ASSERT_TRUE(s->open(false, false, true));
  for (long m = 1; m <= 2; ++m) mail_uid(s->stream, static_cast<uint32_t>(m));
  ASSERT_TRUE(s->disconnect(true));
  bool recorded = false;
  ASSERT_TRUE(s->move("1", ("{LOCALHOST:" + port + "}Archive").c_str(), recorded));
  EXPECT_TRUE(recorded);
  EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1\nINBOX m2\n");
  s->leave_record_mode();
  ASSERT_TRUE(s->open(false, false, true));
  EXPECT_EQ(s->play_back(), PLAYBACK_REPLAYED);
  EXPECT_EQ(dump({"INBOX", "Archive"}), "INBOX m1 deleted\nINBOX m2\nArchive m1\n");
}

TEST_F(SessionCopy, OfflineOnlyFullyCachedMessagesGoAcrossAndOnlyTheyAreMarked) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  const std::string local = home.file("local.mbox");
  mivo_test::write_file(local, "");
  auto s = online();
  // Only messages 1 and 3 have both header and text fetched before the disconnect.
  for (long m : {1L, 3L}) {
    s->fetch_header(m, false);
    s->prefetch_text(m);
  }
  ASSERT_TRUE(s->disconnect(true));
  bool recorded = true;
  // The move to a local file happens now from the cache instead of being recorded, and it still
  // reports true. Message 2 is skipped with a status line.
  ASSERT_TRUE(s->move("1:3", local.c_str(), recorded));
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(shown("Entire message 2 not cached. Copy ignored!"));
  const std::string saved = mivo_test::read_file(local);
  EXPECT_NE(saved.find("Subject: m1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Subject: m3"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Subject: m2"), std::string::npos) << saved;
  // The message that was not copied stays as it was.
  EXPECT_TRUE(elt_get(mail_elt(s->stream, 1), ELT_DELETED));
  EXPECT_FALSE(elt_get(mail_elt(s->stream, 2), ELT_DELETED));
  EXPECT_TRUE(elt_get(mail_elt(s->stream, 3), ELT_DELETED));
}

TEST_F(SessionCopy, LocalToServerWhileEverySessionRecordsIsIgnored) {
  start({{"", "inbox", mbox({"m1"})}, {"", "Archive", ""}});
  const std::string local = home.file("local.mbox");
  mivo_test::write_file(local, mbox({"l1"}));
  auto s = online();
  ASSERT_TRUE(s->disconnect(true));
  RecordingSessionWindow local_window;
  {
    // Every other session records: the local session is taken out of the queue for this.
    MailSession from_file(&local_window, local.c_str());
    ASSERT_TRUE(from_file.open(false, false, true));
    // The local session is taken out of the app's queue before it is marked offline. It is put
    // back before the block ends and from_file is destroyed.
    app.dequeue_mailbox(&from_file);
    from_file.offline_state.assume_offline(true);
    bool recorded = true;
    EXPECT_FALSE(from_file.move("1", name("Archive").c_str(), recorded));
    EXPECT_FALSE(recorded);
    EXPECT_EQ(local_window.last_status(), "Source Local/Destination Remote\n  and disconnected: Copy ignored!");
    EXPECT_FALSE(elt_get(mail_elt(from_file.stream, 1), ELT_DELETED));
    app.enqueue_mailbox(&from_file);
  }
  // Archive stays empty: nothing from the local file reached the server.
  EXPECT_EQ(dump({"Archive"}), "");
}

}  // namespace
