// The subscription list file under a private program directory.
#include "mailaccess/drivers/subscriptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app_directory.h"
#include "platform/files.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;

class SubscriptionList : public ::testing::Test {
 protected:
  mivo_test::ScopedEnv env{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  mivo_test::TempDir home;
  mivo_test::RecordingCallbacks calls;
  std::string list;

  void SetUp() override {
    mivo_test::use_home(home.path());
    // The path is built after use_home has pointed the environment at the fresh temporary home.
    list = app_directory() + "/MAILBOX.LST";
  }

  // Reads the list through subscription_next, which keeps the open FILE in the caller's pointer;
  // the EXPECT checks that the handle is null again once the last name has been returned.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    std::FILE* file = nullptr;
    while (const char* name = subscription_next(&file)) out.push_back(name);
    EXPECT_EQ(file, nullptr);
    return out;
  }
};

// Matching is case-sensitive, so "mail/BOX" becomes a second entry; only the exact repeat is
// refused, with an MM_ERROR report. The file is created with mode 0600.
TEST_F(SubscriptionList, AddsOnceAndKeepsCase) {
  EXPECT_EQ(subscription_add("Mail/box"), 1);
  EXPECT_EQ(subscription_add("mail/BOX"), 1);
  EXPECT_EQ(subscription_add("Mail/box"), 0);
  EXPECT_TRUE(calls.reported("Already subscribed to mailbox Mail/box", MM_ERROR));
  EXPECT_EQ(read_file(list), "Mail/box\nmail/BOX\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"Mail/box", "mail/BOX"}));
  EXPECT_EQ(fs_stat(list).mode, 0600u);
}

// The file mixes LF and CRLF endings: both "a" lines go, "b\r\n" is written back as "b\n", and no
// MAILBOX.TMP is left. Removing the last name leaves an empty file, not a missing one.
TEST_F(SubscriptionList, RemovesEveryEqualLineAtomically) {
  mivo_test::write_file(list, "a\nb\r\na\nc\n");
  EXPECT_EQ(subscription_remove("a"), 1);
  EXPECT_EQ(read_file(list), "b\nc\n");
  EXPECT_FALSE(fs_exists(app_directory() + "/MAILBOX.TMP"));
  EXPECT_EQ(subscription_remove("b"), 1);
  EXPECT_EQ(subscription_remove("c"), 1);
  EXPECT_EQ(read_file(list), "");
  EXPECT_TRUE(names().empty());
}

// A remove that matches nothing returns 0, reports the name and leaves the file byte for byte as
// it was.
TEST_F(SubscriptionList, RemovingAnUnlistedNameChangesNothingAndLeavesNoTemporary) {
  mivo_test::write_file(list, "a\nb\n");
  EXPECT_EQ(subscription_remove("z"), 0);
  EXPECT_TRUE(calls.reported("Not subscribed to mailbox z", MM_ERROR));
  EXPECT_EQ(read_file(list), "a\nb\n");
  EXPECT_FALSE(fs_exists(app_directory() + "/MAILBOX.TMP"));
}

// With no list file, reading gives no names and a remove reports "No subscriptions".
TEST_F(SubscriptionList, MissingListFile) {
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(subscription_remove("a"), 0);
  EXPECT_TRUE(calls.reported("No subscriptions", MM_ERROR));
}

// A 2004-byte name is stored, matched, refused as a repeat and removed whole, without being split
// across lines.
TEST_F(SubscriptionList, LongNamesStayWhole) {
  std::string name(2000, 'x');
  name += "/end";
  EXPECT_EQ(subscription_add(name.c_str()), 1);
  EXPECT_EQ(subscription_add("short"), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{name, "short"}));
  EXPECT_EQ(subscription_add(name.c_str()), 0);
  EXPECT_EQ(subscription_remove(name.c_str()), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"short"}));
}

// A name holding a newline would become two lines; it is refused before the file is even created.
TEST_F(SubscriptionList, NamesWithLineEndsAreRefused) {
  EXPECT_EQ(subscription_add("a\nb"), 0);
  EXPECT_FALSE(fs_exists(list));
}

}  // namespace
