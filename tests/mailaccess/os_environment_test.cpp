/*
 * Checks settings the OS layer takes from its surroundings: where mailbox files lie under HOME,
 * the directory depth, the random source, and two values the layer hands out. The fixture calls
 * os_reset after each test, which puts the depth back to 5, as the depth test shows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailaccess/os/os.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

class OsEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    os_reset();
    time_set_fixed(0);
  }
  mivo_test::ScopedEnv env{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
};

TEST_F(OsEnvironment, MailboxPathsLieUnderTheProgramDirectoryUnlessAbsolute) {
  mivo_test::TempDir home;
  mivo_test::use_home(home.path());
  const std::string dir = home.path() + "/.local/share/mivo";
  EXPECT_EQ(os_mailbox_path("INBOX"), dir + "/INBOX");
  EXPECT_EQ(os_mailbox_path("mail/old"), dir + "/mail/old");
  EXPECT_EQ(os_mailbox_path("/var/mail/me"), "/var/mail/me");
}

TEST_F(OsEnvironment, DirectoryDepthSetting) {
  // Settings travel as integers inside void pointers; the set call gives back the new value.
  EXPECT_EQ(reinterpret_cast<intptr_t>(os_env_setting(OS_GET_DIRECTORY_DEPTH, nullptr)), 5);
  EXPECT_EQ(reinterpret_cast<intptr_t>(os_env_setting(OS_SET_DIRECTORY_DEPTH, reinterpret_cast<void*>(8))),
            8);
  EXPECT_EQ(os_directory_depth(), 8);
  EXPECT_EQ(os_env_setting(522, nullptr), nullptr);
  os_reset();
  EXPECT_EQ(os_directory_depth(), 5);
}

TEST_F(OsEnvironment, RandomIsSeededFromTheClockOnce) {
  // The first os_random call seeds from the fixed clock, so the first two values equal the first
  // two of random_next after random_seed with the same moment.
  time_set_fixed(1234567);
  int32_t first = os_random();
  int32_t second = os_random();
  random_seed(1234567);
  EXPECT_EQ(first, random_next());
  EXPECT_EQ(second, random_next());
  EXPECT_GE(first, 0);
  EXPECT_GE(second, 0);
}

// Each call gives a new allocation, so both are freed.
TEST_F(OsEnvironment, PlaceholderHostIsAFreshCopy) {
  char* a = os_placeholder_host();
  char* b = os_placeholder_host();
  EXPECT_STREQ(a, "stupid");
  EXPECT_NE(a, b);
  os_free(&a);
  os_free(&b);
}

TEST_F(OsEnvironment, DefaultPrototypeIsOneStaticStream) {
  EXPECT_NE(os_default_prototype(), nullptr);
  EXPECT_EQ(os_default_prototype(), os_default_prototype());
}

}  // namespace
