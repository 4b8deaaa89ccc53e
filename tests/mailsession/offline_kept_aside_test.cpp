// The files of disconnected work kept aside: found in the offline directory and beside the
// files the settings name, each with the mailbox it belongs to, and removed by mailbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/offline/checkpoint_file.h"
#include "mailsession/offline_kept_aside.h"
#include "mailsession/session_offline.h"
#include "platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::write_file;

// The first lines of a checkpoint of mailbox, as the writer puts them.
std::string checkpoint_head(const std::string& mailbox) {
  return "0000000123 00042\nSTREAM\nU=2\nS=" + std::to_string(mailbox.size() + 1) + "," + mailbox + "\nU=0\n";
}

class OfflineKeptAside : public ::testing::Test {
 protected:
  OfflineKeptAside() {
    mivo_test::use_home(home.path());
    dir = home.path() + "/.local/share/mivo/CACHE";
    fs_mkdir_all(dir, 0700);
    fs_mkdir_all(elsewhere.path(), 0700);
    ini = home.file("MIVO4.INI");
  }
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  mivo_test::TempDir home{"mivo-kept-aside"};
  mivo_test::TempDir elsewhere{"mivo-kept-elsewhere"};
  std::string dir;
  std::string ini;
};

TEST(CheckpointFileMailbox, ReadsTheNameOfAWholeHeaderAndNothingOfAnythingElse) {
  mivo_test::TempDir tmp{"mivo-checkpoint-name"};
  const std::string work = "{mail.example.org}Work";
  write_file(tmp.file("good"), checkpoint_head(work) + "rest of the cache\n");
  EXPECT_EQ(checkpoint_file_mailbox(tmp.file("good")), work);
  const std::string bad[] = {
      "",                                                       // empty
      "IMAP4V-KORBAN:IMAP4RECORD\nMon, 1 Jan 2024\n",           // a recording
      "0000000123 00042\nSTREAM\nU=2\nS=99,{mail}Work\nU=0\n",  // a length past the line
      "0000000123 00042\nSTREAM\nU=2\nS=#NULLSTRING#\n",        // no name
      "0000000123 00042\nSTREAM\nU=2\nS=5,{m}Wo",               // cut off
  };
  for (const std::string& text : bad) {
    write_file(tmp.file("bad"), text);
    EXPECT_EQ(checkpoint_file_mailbox(tmp.file("bad")), "") << text;
  }
  EXPECT_EQ(checkpoint_file_mailbox(tmp.file("missing")), "");
}

TEST_F(OfflineKeptAside, FindsEachKindWithItsMailboxAndRemovesThoseOfOneMailbox) {
  const std::string inbox = "{mail.example.org}INBOX";
  const std::string work = "{mail.example.org}Work";
  const std::string record = elsewhere.file("REC1.TMP");
  write_file(ini, "[RECORD]\n%exact-names-below=1\n" + work + "=" + record + "\n[CACHE]\n%exact-names-below=1\n" +
                      inbox + "=" + dir + "/CAC2.TMP\n");
  write_file(record + ".unplayed", "a recording\n");           // beside a file the settings name
  write_file(record + ".unplayed.3", "another\n");
  write_file(dir + "/CAC9.TMP.stale", checkpoint_head(inbox));  // its entry gone, its name inside
  write_file(dir + "/CAC2.TMP.damaged", "no checkpoint\n");     // known by its entry
  write_file(dir + "/REC5.TMP.unplayed", "nobody's\n");         // no entry names REC5.TMP
  write_file(dir + "/CAC2.TMP", checkpoint_head(inbox));        // in use: not kept aside
  write_file(record + ".playing", "a playback's mark\n");       // a mark, not kept aside
  write_file(dir + "/notes.unplayedx", "not ours\n");

  const std::vector<KeptAsideFile> kept = offline_kept_aside_files(ini);
  std::vector<std::string> seen;
  for (const KeptAsideFile& k : kept) seen.push_back(k.path + " " + k.mailbox);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      dir + "/CAC2.TMP.damaged " + inbox,
                      dir + "/CAC9.TMP.stale " + inbox,
                      dir + "/REC5.TMP.unplayed ",
                      record + ".unplayed " + work,
                      record + ".unplayed.3 " + work,
                  }));
  const std::string text = offline_kept_aside_text(kept);
  EXPECT_NE(text.find("\"" + dir + "/REC5.TMP.unplayed\" (mailbox unknown)"), std::string::npos) << text;

  // INBOX in another case is INBOX; Work's files stay.
  EXPECT_TRUE(offline_remove_kept_aside(ini, "{MAIL.example.org}inbox").empty());
  EXPECT_FALSE(offline_file_exists(dir + "/CAC9.TMP.stale"));
  EXPECT_FALSE(offline_file_exists(dir + "/CAC2.TMP.damaged"));
  EXPECT_TRUE(offline_file_exists(dir + "/CAC2.TMP"));
  EXPECT_TRUE(offline_file_exists(record + ".unplayed"));
  EXPECT_EQ(offline_kept_aside_of(ini, work).size(), 2u);
  EXPECT_TRUE(offline_kept_aside_of(ini, "{mail.example.org}work").empty());
}

}  // namespace
