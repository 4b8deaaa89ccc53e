/*
 * Tests the [init] settings of MIVO4.INI: where the file lives, what an empty file yields, how
 * each kind of key is read, bounded and written back. Loading has two steps. settings_read fills
 * the as_read values, and settings_apply makes the working copies that the accessors and the
 * writer use. Saving merges into the file on disk and keeps foreign sections, unknown keys and the
 * existing spelling of key names. The fixture gives each test a fresh temporary home directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app_directory.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shell/app/settings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::ScopedEnv;
using mivo_test::TempDir;
using mivo_test::write_file;

// The constructor body runs after env_ has saved HOME and both XDG variables, so use_home's change
// and any setenv in a test are undone when the fixture ends.
class SettingsInit : public ::testing::Test {
 protected:
  SettingsInit() : env_({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    mivo_test::use_home(home_.path());
  }
  // Parses the text as the [init] section and runs both load steps, so the result holds working
  // copies and bounded numbers.
  MivoSettings loaded(const std::string& init_lines) {
    IniFile ini;
    ini.parse("[init]\n" + init_lines);
    MivoSettings s;
    settings_read(ini, &s);
    settings_apply(&s);
    return s;
  }
  // Writes s into an empty IniFile and returns one key's value, or "<missing>" when the writer
  // left that key out.
  std::string written(const MivoSettings& s, const char* key) {
    IniFile out;
    settings_write(s, &out);
    return out.get_string("init", key, "<missing>");
  }

  // Declared before home_, so it is built first and destroyed last.
  ScopedEnv env_;
  TempDir home_;
};

TEST_F(SettingsInit, AnEmptyFileGivesEveryDefaultAndTheFirstSaveWritesAllKeysInOrder) {
  const std::string path = settings_file_path();
  MivoSettings s;
  // No file exists yet in the fresh home, and the load still succeeds with every default.
  ASSERT_TRUE(settings_load(path, &s));
  settings_apply(&s);
  ASSERT_TRUE(settings_save(path, s));

  struct Row {
    const char* key;
    std::string value;
  };
  const std::vector<Row> rows = {
      {"MailServer", ""}, {"MailFiles", app_directory() + "/"}, {"InBox", "INBOX"},
      {"LogFile", "mivolog.log"}, {"Interval", "300"}, {"DeleteOnCopy", "1"},
      {"CopySameMailbox", "1"}, {"KeepMime", "1"}, {"ShowOutbox", "1"},
      {"DisplayPersonal", "1"}, {"DisplayCharsWide", "80"}, {"DisplayLinesOfText", "30"},
      {"SendwinWidth", "600"}, {"DeliverOnConnectTime", "60"}, {"IncludedText", "> "},
      {"MailHost", ""}, {"Username", "myusername"}, {"Fullname", "My Full Name"},
      {"SmtpServer", ""}, {"LogMessage", "0"}, {"OxaFormat", "0"}, {"HideAttachments", "0"},
      {"Send80Col", "1"}, {"ReturnReceipt", "0"}, {"DataBackground", "0"},
      {"DataForeground", "0"}, {"WindowBackground", "0"}, {"WindowColor", "0"},
      {"ListTextFont", ""}, {"ButtonFont", ""}, {"MvWidth", "600"}, {"MvHeight", "300"},
      {"MvX", "0"}, {"MvY", "0"}, {"DisplayHeaders", "15"}, {"DisplayDeleted", "1"},
      {"DisplayLogLines", "0"}, {"PrintScript", ""}, {"FtpCommand", ""}, {"FtpDirectory", ""},
      {"BeepSignals", "1"}, {"FlashSignals", "1"}, {"Debug", "1"}, {"ExitConfirm", "1"},
      {"BlinkRate", "500"}, {"FastNet", "1"}, {"InitialFastHeaders", "50"},
      {"InitialSlowHeaders", "25"}, {"ConnStartup", "1"}, {"SaveCacheExit", "1"},
      {"SaveCacheOn", "1"}, {"SaveCacheDisc", "1"}, {"SaveCacheInbox", "1"},
      {"SimpleSearch", "1"}, {"SaveCacheMin", "20"},
  };
  // The count guards the table itself. The key-order check below then proves the section holds
  // exactly these keys, in this order, and nothing else.
  ASSERT_EQ(rows.size(), 55u);
  IniFile file;
  ASSERT_TRUE(file.load(path));
  std::vector<std::string> order;
  for (const Row& r : rows) {
    order.push_back(r.key);
    EXPECT_EQ(file.get_string("init", r.key, "<missing>"), r.value) << r.key;
  }
  EXPECT_EQ(file.keys("init"), order);
  EXPECT_EQ(path, home_.path() + "/.config/mivo/MIVO4.INI");
}

// Before settings_apply, MailServer's file value sits only in as_read. The SMTP accessor and the
// writer see the empty working copy. After apply, a later change to the working copy is what gets
// written, while as_read still holds the file's value.
TEST_F(SettingsInit, OnlyTheWorkingCopiesAreUsedAndWritten) {
  IniFile ini;
  ini.parse("[init]\nMailServer=imap.example.org\nSmtpServer=smtp.example.org\n");
  MivoSettings s;
  settings_read(ini, &s);
  EXPECT_EQ(s.mail_server.as_read, "imap.example.org");
  EXPECT_EQ(s.mail_server.working, "");
  EXPECT_EQ(settings_smtp_server(s), "");
  EXPECT_EQ(written(s, "MailServer"), "");
  settings_apply(&s);
  EXPECT_EQ(s.mail_server.working, "imap.example.org");
  s.mail_server.working = "other.example.org";  // as Connect would
  EXPECT_EQ(written(s, "MailServer"), "other.example.org");
  EXPECT_EQ(s.mail_server.as_read, "imap.example.org");
}

// Debug keeps its value modulo 256 and is written as a signed byte. Both 255 and -1 store 255 and
// write -1, 128 writes -128, 511 = 256 + 255 stores 255, and the unparsable "x" stores 0.
TEST_F(SettingsInit, ByteKeysKeepTheLowBitsAndWriteThemSigned) {
  struct Case {
    const char* in;
    uint8_t stored;
    const char* out;
  } cases[] = {
      {"1", 1, "1"},     {"0", 0, "0"},       {"256", 0, "0"},    {"255", 255, "-1"},
      {"-1", 255, "-1"}, {"128", 128, "-128"}, {"511", 255, "-1"}, {"x", 0, "0"},
  };
  for (const Case& c : cases) {
    MivoSettings s = loaded(std::string("Debug=") + c.in + "\n");
    EXPECT_EQ(s.debug, c.stored) << c.in;
    EXPECT_EQ(written(s, "Debug"), c.out) << c.in;
    // Read back, the written number gives the same byte.
    EXPECT_EQ(loaded(std::string("Debug=") + c.out + "\n").debug, c.stored) << c.in;
  }
}

// The positions keep their low 16 bits as a signed value. 65535 becomes -1, 65536 wraps to 0, and
// 40000 - 65536 = -25536. Loading accepts -5, which the setters further down refuse.
TEST_F(SettingsInit, PositionKeysKeepSixteenBitsSigned) {
  struct Case {
    const char* in;
    int16_t stored;
  } cases[] = {{"0", 0}, {"2000", 2000}, {"-5", -5}, {"65535", -1}, {"65536", 0}, {"40000", -25536}};
  for (const Case& c : cases) {
    MivoSettings s = loaded(std::string("MvX=") + c.in + "\nMvY=" + c.in + "\n");
    EXPECT_EQ(s.mv_x, c.stored) << c.in;
    EXPECT_EQ(s.mv_y, c.stored) << c.in;
    EXPECT_EQ(written(s, "MvX"), std::to_string(c.stored)) << c.in;
  }
}

// Interval is clamped to 10..86400, and unparsable text gives 10. MvWidth and MvHeight are clamped
// to 10..32767. InitialFastHeaders is raised to at least 0, and InitialSlowHeaders is held at
// 100000 at most.
TEST_F(SettingsInit, NumbersTheProgramActsOnAreBounded) {
  struct Case {
    const char* line;
    // A pointer to member lets one loop check a different field in each case.
    int32_t MivoSettings::*field;
    int32_t expected;
  } cases[] = {
      {"Interval=0", &MivoSettings::interval, 10},
      {"Interval=-300", &MivoSettings::interval, 10},
      {"Interval=9", &MivoSettings::interval, 10},
      {"Interval=10", &MivoSettings::interval, 10},
      {"Interval=86400", &MivoSettings::interval, 86400},
      {"Interval=99999999999", &MivoSettings::interval, 86400},
      {"Interval=garbage", &MivoSettings::interval, 10},
      {"MvWidth=5", &MivoSettings::mv_width, 10},
      {"MvWidth=100000", &MivoSettings::mv_width, 32767},
      {"MvHeight=-1", &MivoSettings::mv_height, 10},
      {"InitialFastHeaders=-1", &MivoSettings::initial_fast_headers, 0},
      {"InitialSlowHeaders=2000000000", &MivoSettings::initial_slow_headers, 100000},
      // kept-only numbers are written back as read
      {"BlinkRate=-7", &MivoSettings::blink_rate, -7},
  };
  for (const Case& c : cases) {
    MivoSettings s = loaded(std::string(c.line) + "\n");
    EXPECT_EQ(s.*c.field, c.expected) << c.line;
  }
  // The bound is also reachable directly: 0 is raised to 10, and 600 passes unchanged.
  EXPECT_EQ(settings_bound_interval(0), 10);
  EXPECT_EQ(settings_bound_interval(600), 600);
}

// The hand-written file uses CRLF line ends, holds a comment, foreign sections and an unknown key,
// and spells mailserver in lower case. The save merges into the file as it stands at save time, so
// the CACHE section written after the load survives.
TEST_F(SettingsInit, SaveKeepsEveryLineItDoesNotOwn) {
  const std::string path = settings_file_path();
  const std::string before =
      "; hand-written\r\n"
      "[Recent File List]\r\n"
      "File1=old.mbx\r\n"
      "[init]\r\n"
      "mailserver=imap.example.org\r\n"
      "Frobnicate=yes please\r\n"
      "DataBackground=12632256\r\n"
      "Interval=60\r\n"
      "[Send]\r\n"
      "SendWidth=500\r\n";
  // Creates the config directory so the hand-written file can be placed at the settings path.
  ASSERT_TRUE(fs_mkdir_all(home_.path() + "/.config/mivo", 0700));
  write_file(path, before);
  MivoSettings s;
  ASSERT_TRUE(settings_load(path, &s));
  settings_apply(&s);
  EXPECT_EQ(s.interval, 60);
  // Another part of the program writes its own section meanwhile.
  ASSERT_TRUE(ini_write_profile_string(path, "CACHE", "INBOX", "CACHE/inbox.chk"));
  ASSERT_TRUE(settings_save(path, s));

  IniFile file;
  ASSERT_TRUE(file.load(path));
  EXPECT_EQ(file.get_string("init", "Frobnicate", ""), "yes please");
  EXPECT_EQ(file.get_string("init", "DataBackground", ""), "12632256");
  EXPECT_EQ(file.get_string("Recent File List", "File1", ""), "old.mbx");
  EXPECT_EQ(file.get_string("Send", "SendWidth", ""), "500");
  EXPECT_EQ(file.get_string("CACHE", "INBOX", ""), "CACHE/inbox.chk");
  const std::string text = read_file(path);
  // The saved text has bare LF ends, and its opening lines match the original order with the CR
  // bytes removed. The lower-case mailserver line is updated where it stands, not added again
  // under the writer's spelling.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.rfind("; hand-written\n[Recent File List]\nFile1=old.mbx\n[init]\n"
                       "mailserver=imap.example.org\nFrobnicate=yes please\n", 0), 0u);
  EXPECT_EQ(text.find("MailServer="), std::string::npos) << "key spelling is kept";

  // And the values read back as they were.
  MivoSettings again;
  ASSERT_TRUE(settings_load(path, &again));
  settings_apply(&again);
  EXPECT_EQ(again.mail_server.working, "imap.example.org");
  EXPECT_EQ(again.interval, 60);
  // Username is not in the file, so its default is read.
  EXPECT_EQ(again.user_name, "myusername");
}

TEST_F(SettingsInit, SaveRefusesAFileItCannotRead) {
  const std::string path = settings_file_path();
  // A directory at the file path makes the load fail. as_read keeps its defaults, and the save
  // refuses rather than replace a file it could not read.
  ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
  MivoSettings s;
  EXPECT_FALSE(settings_load(path, &s));
  EXPECT_EQ(s.in_box.as_read, "INBOX");
  EXPECT_FALSE(settings_save(path, s));
}

TEST_F(SettingsInit, LongTextsAreCutWithoutSplittingACharacter) {
  // The é starts right after text_max - 1 letters. The cut drops the whole character and
  // everything after it rather than keep one of its two bytes.
  const std::string word = std::string(MivoSettings::text_max - 1, 'a') + "\xC3\xA9" + "tail";
  MivoSettings s = loaded("PrintScript=" + word + "\n");
  EXPECT_EQ(s.print_script.working, std::string(MivoSettings::text_max - 1, 'a'));
}

// An empty SMTP server or mail host falls back to the mail server with any :port and /options
// removed. A bracketed address keeps its brackets. A value of their own is used as it is, port
// included.
TEST_F(SettingsInit, SmtpServerAndMailHostFallBackToTheMailServer) {
  struct Case {
    const char* mail_server;
    const char* other;
    const char* expected;
  } cases[] = {
      {"imap.example.org", "", "imap.example.org"},
      {"imap.example.org", "relay.example.org", "relay.example.org"},
      {"", "", ""},
      // The mail server's port and options are IMAP's, never SMTP's or the sender's.
      {"imap.example.org:993", "", "imap.example.org"},
      {"127.0.0.1:41603/debug", "", "127.0.0.1"},
      {"imap.example.org/imap4", "", "imap.example.org"},
      {"[127.0.0.1]:143", "", "[127.0.0.1]"},
      {"imap.example.org:993", "relay.example.org:587", "relay.example.org:587"},
  };
  for (const Case& c : cases) {
    MivoSettings s;
    s.mail_server.working = c.mail_server;
    s.smtp_server.working = c.other;
    s.mail_host.working = c.other;
    EXPECT_EQ(settings_smtp_server(s), c.expected);
    EXPECT_EQ(settings_mail_host(s), c.expected);
  }
}

// Sizes are accepted from 10 to 32767 and positions from 0 to 2000. A refused value returns false
// and leaves the field unchanged: 600 and 300 for the size defaults, 7 for the positions.
// 4000000000 is refused rather than wrapped.
TEST_F(SettingsInit, PlacementSettersRefuseValuesOutOfRange) {
  struct SizeCase {
    uint32_t value;
    bool accepted;
  } sizes[] = {{9, false}, {10, true}, {1280, true}, {32767, true}, {32768, false}, {4000000000u, false}};
  for (const SizeCase& c : sizes) {
    MivoSettings s;
    EXPECT_EQ(settings_set_mv_width(&s, c.value), c.accepted) << c.value;
    EXPECT_EQ(settings_set_mv_height(&s, c.value), c.accepted) << c.value;
    EXPECT_EQ(s.mv_width, c.accepted ? static_cast<int32_t>(c.value) : 600);
    EXPECT_EQ(s.mv_height, c.accepted ? static_cast<int32_t>(c.value) : 300);
  }
  struct PosCase {
    int16_t value;
    bool accepted;
  } positions[] = {{-1, false}, {0, true}, {2000, true}, {2001, false}};
  for (const PosCase& c : positions) {
    MivoSettings s;
    s.mv_x = s.mv_y = 7;
    EXPECT_EQ(settings_set_mv_x(&s, c.value), c.accepted) << c.value;
    EXPECT_EQ(settings_set_mv_y(&s, c.value), c.accepted) << c.value;
    EXPECT_EQ(s.mv_x, c.accepted ? c.value : 7);
    EXPECT_EQ(s.mv_y, c.accepted ? c.value : 7);
  }
}

// When XDG_CONFIG_HOME is set, it replaces HOME/.config as the parent of mivo/MIVO4.INI. Unsetting
// it changes the next result, so the path is worked out on each call.
TEST_F(SettingsInit, FilePathFollowsXdgConfigHome) {
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(settings_file_path(), "/somewhere/config/mivo/MIVO4.INI");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settings_file_path(), home_.path() + "/.config/mivo/MIVO4.INI");
}

TEST_F(SettingsInit, DebugIsReadAloneBeforeTheRest) {
  const std::string path = settings_file_path();
  // With no file, Debug reads as its default of 1. The key written as INIT/debug is then found in
  // any letter case, and 256 keeps its low byte, 0.
  EXPECT_EQ(settings_read_debug(path), 1);
  ASSERT_TRUE(ini_write_profile_string(path, "INIT", "debug", "256"));
  EXPECT_EQ(settings_read_debug(path), 0);
}

}  // namespace
