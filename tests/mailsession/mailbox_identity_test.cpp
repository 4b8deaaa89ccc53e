// When two names are one mailbox: server names as the server resolves them, local
// names by the file they lead to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mailsession/mailbox_identity.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

struct NamePair {
  const char* a;
  const char* b;
  bool same;
};

TEST(SameServer, TheHostInAnyCaseAndTheDefaultPortWhateverTheMailbox) {
  const NamePair cases[] = {
      {"{localhost:1143}INBOX", "{LOCALHOST:1143}Archive", true},
      {"{LocalHost:143}Work", "{localhost}Other", true},
      {"{mail.example.org/debug}INBOX", "{MAIL.example.org/imap}Sent", true},
      {"{mail.example.org:993}INBOX", "{mail.example.org}INBOX", false},
      {"{mail.example.org}INBOX", "{other.example.org}INBOX", false},
      {"{mail.example.org/anonymous}INBOX", "{mail.example.org}INBOX", false},
      {"{mail.example.org/service=pop3}INBOX", "{mail.example.org}INBOX", false},
      {"{mail.example.org}INBOX", "INBOX", false},
      {"/tmp/a", "/tmp/a", false},
      {"", "", false},
  };
  for (const NamePair& c : cases) {
    EXPECT_EQ(same_server(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_server(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(SameMailbox, ServerNamesAreComparedAsTheServerResolvesThem) {
  const NamePair cases[] = {
      {"{mail.example.org}INBOX", "{mail.example.org}INBOX", true},
      // INBOX is one mailbox in any letter case; an empty mailbox part is INBOX too.
      {"{mail.example.org}INBOX", "{mail.example.org}inbox", true},
      {"{mail.example.org}Inbox", "{mail.example.org}iNBOX", true},
      {"{mail.example.org}", "{mail.example.org}INBOX", true},
      // Every other name keeps its case: Work and work are two folders.
      {"{mail.example.org}Work", "{mail.example.org}work", false},
      {"{mail.example.org}INBOX/Sub", "{mail.example.org}inbox/Sub", false},
      // The host in any case, with or without the default port.
      {"{LocalHost:143}INBOX", "{localhost}inbox", true},
      {"{MAIL.example.org:143/imap}Work", "{mail.EXAMPLE.org}Work", true},
      {"{mail.example.org:993}INBOX", "{mail.example.org}INBOX", false},
      {"{mail.example.org:1143}INBOX", "{mail.example.org:1144}INBOX", false},
      {"{mail.example.org}INBOX", "{other.example.org}INBOX", false},
      // Options that change no mailbox are left out; another service or login is another mailbox.
      {"{mail.example.org/debug}INBOX", "{mail.example.org}INBOX", true},
      {"{mail.example.org/anonymous}INBOX", "{mail.example.org}INBOX", false},
      {"{mail.example.org/service=pop3}INBOX", "{mail.example.org}INBOX", false},
      // A leading or doubled "/" names no level of its own.
      {"{mail.example.org}/Work", "{mail.example.org}Work", true},
      {"{mail.example.org}Work//2024", "{mail.example.org}Work/2024", true},
      {"{mail.example.org}//inbox", "{mail.example.org}INBOX", true},
      {"{mail.example.org}Work/2024", "{mail.example.org}Work2024", false},
      // A server name is never a local one; nothing is the same as no name.
      {"{mail.example.org}INBOX", "INBOX", false},
      {"", "", false},
      {"{mail.example.org}INBOX", "", false},
      // A name that does not parse is the same only as itself.
      {"{broken", "{broken", true},
      {"{broken", "{Broken", false},
  };
  for (const NamePair& c : cases) {
    EXPECT_EQ(same_mailbox(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(same_mailbox(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

TEST(SameMailbox, LocalNamesAreTheSameWhenTheyLeadToOneFile) {
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}};
  mivo_test::TempDir home{"mivo-identity"};
  mivo_test::use_home(home.path());
  const std::string app = app_directory();
  const std::string folder = home.file("mail");
  ASSERT_TRUE(fs_mkdir_all(folder, 0700));
  mivo_test::write_file(folder + "/box", "");
  mivo_test::write_file(folder + "/Box", "");
  mivo_test::write_file(app + "/saved", "");
  ASSERT_EQ(::symlink((folder + "/box").c_str(), home.file("linked").c_str()), 0);
  ASSERT_EQ(::symlink(folder.c_str(), home.file("folder-link").c_str()), 0);
  ASSERT_EQ(::link((folder + "/box").c_str(), home.file("hard").c_str()), 0);
  const std::string box = folder + "/box";
  const std::string cases[][3] = {
      {box, home.file("linked"), "same"},
      {box, folder + "/./box", "same"},
      {box, folder + "//box", "same"},
      {box, home.file("folder-link") + "/box", "same"},
      {box, folder + "/../mail/box", "same"},
      {box, home.file("hard"), "same"},
      {box, folder + "/Box", "other"},
      {box, folder + "/missing", "other"},
      // A relative name is under the program directory.
      {"saved", app + "/saved", "same"},
      {"saved", app + "//./saved", "same"},
      {"saved", folder + "/box", "other"},
      // Files not made yet: the same path once links and dots are resolved.
      {folder + "/new", home.file("folder-link") + "/./new", "same"},
      {folder + "/new", folder + "/New", "other"},
  };
  for (const auto& c : cases) {
    const bool same = std::string(c[2]) == "same";
    EXPECT_EQ(same_mailbox(c[0], c[1]), same) << c[0] << " | " << c[1];
    EXPECT_EQ(same_mailbox(c[1], c[0]), same) << c[1] << " | " << c[0];
  }
}

}  // namespace
