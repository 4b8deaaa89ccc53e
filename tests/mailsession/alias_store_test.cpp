/*
 * Tests the alias store kept by MailSession. The store is filled from "alias" lines of the mailrc
 * in the app directory, which the fixture places under a temporary HOME. Tests cover adding and
 * removing names while keeping them sorted, and expanding the alias items of an address line,
 * including nested, recursive and over-deep aliases. Expansion failures are checked through the
 * message boxes that the fixture's RecordingWindowOps collects.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailsession/mail_session.h"
#include "platform/app_directory.h"
#include "tests/support/recording_window_ops.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::RecordingWindowOps;
using mivo_test::TempDir;

class AliasStore : public ::testing::Test {
 protected:
  // HOME must point at the temporary directory before any mailrc is written, so that
  // app_directory() resolves inside it.
  void SetUp() override { mivo_test::use_home(home.path()); }
  void write_mailrc(const std::string& text) { mivo_test::write_file(app_directory() + "/mailrc", text); }

  // Saves the three variables that app_directory may depend on and restores them when the fixture
  // ends.
  mivo_test::ScopedEnv env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  TempDir home;
  RecordingWindowOps ops;
  MailSession session{nullptr, "INBOX"};
};

// Only "alias" followed by a blank starts an entry. "aliasx" and the value-less "noval" are
// dropped. Blanks before a name are skipped, but after the name only one separator is eaten, which
// is why "front" keeps a leading blank in its value.
TEST_F(AliasStore, ReadsAliasLinesOfAMailrcWithCrLfLineEnds) {
  write_mailrc(
      "# user's own settings\r\n"
      "set ask\r\n"
      "alias team a@x.test, b@y.test\r\n"
      "alias  spaced v@z.test\r\n"
      "alias front  one@blank.test\r\n"
      "alias noval\r\n"
      "aliasx wrong w@x.test\r\n"
      "#-clearaliases\n"
      "alias last l@x.test\n"
      "# end postrack defaults from prop sheet\n");
  session.load_aliases();
  const auto& table = session.alias_table();
  // alias_names is sorted by byte value, not in file order.
  EXPECT_EQ(session.alias_names(), (std::vector<std::string>{"front", "last", "spaced", "team"}));
  EXPECT_EQ(table.at("team"), "a@x.test, b@y.test");
  EXPECT_EQ(table.at("spaced"), "v@z.test");
  EXPECT_EQ(table.at("front"), " one@blank.test");
  EXPECT_EQ(table.at("last"), "l@x.test");
  // Each CR of the CR LF lines must be cut from the values.
  for (const auto& [name, value] : table) EXPECT_EQ(value.find('\r'), std::string::npos) << name;
}

TEST_F(AliasStore, AMissingMailrcGivesAnEmptyStore) {
  EXPECT_TRUE(session.alias_names().empty());
  EXPECT_TRUE(session.alias_table().empty());
  // With no mailrc, an alias-free line comes back as an unchanged copy.
  EXPECT_EQ(*session.expand_aliases("a@b"), "a@b");
}

// add_alias returns the index where the name lands. "m" lands at 0; "b" then lands at 0 before it;
// "z" lands at 2. "M" lands at 0 because upper case sorts before lower case; adding "m" again
// replaces its value in place at index 2.
TEST_F(AliasStore, AddKeepsTheNamesSortedAndReplacesAnExistingName) {
  EXPECT_EQ(session.add_alias("m", "1"), 0);
  EXPECT_EQ(session.add_alias("b", "2"), 0);
  EXPECT_EQ(session.add_alias("z", "3"), 2);
  EXPECT_EQ(session.add_alias("M", "4"), 0);  // upper case sorts first
  EXPECT_EQ(session.add_alias("m", "5"), 2);
  EXPECT_EQ(session.alias_names(), (std::vector<std::string>{"M", "b", "m", "z"}));
  EXPECT_EQ(session.alias_table().at("m"), "5");
  EXPECT_EQ(session.alias_table().size(), 4u);
  // Index 1 of {"M","b","m","z"} is "b".
  session.remove_alias(1);
  EXPECT_EQ(session.alias_names(), (std::vector<std::string>{"M", "m", "z"}));
  EXPECT_EQ(session.alias_table().count("b"), 0u);
  session.remove_alias(7);  // out of range: nothing happens
  EXPECT_EQ(session.alias_names().size(), 3u);
}

struct ExpandCase {
  const char* line;
  const char* expected;  // null: no expansion
};

class AliasExpansion : public AliasStore, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(AliasExpansion, ReplacesEachAliasItemByItsExpandedValue) {
  // Three levels: T holds two addresses, outer nests T, and deep nests outer with a trailing blank
  // on its own value.
  write_mailrc(
      "alias T a@x.test, b@x.test\n"
      "alias outer T, c@x.test\n"
      "alias deep outer,  d@x.test \n");
  const ExpandCase c = GetParam();
  const std::optional<std::string> result = session.expand_aliases(c.line);
  // A null expectation means expand_aliases must return an empty optional, as it does for a blank
  // line.
  if (!c.expected) {
    EXPECT_FALSE(result);
  } else {
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
  }
}

// Once any item expands, the line is rebuilt as trimmed items joined by ", ". A line without an
// alias keeps its own blanks. Names are matched case-sensitively, so "t" is not T.
INSTANTIATE_TEST_SUITE_P(
    Lines, AliasExpansion,
    ::testing::Values(ExpandCase{"T,c@x.test", "a@x.test, b@x.test, c@x.test"},
                      ExpandCase{"  x@y.test ,  z@y.test  ", "  x@y.test ,  z@y.test  "},  // unchanged copy
                      ExpandCase{"t, c@x.test", "t, c@x.test"},                           // case counts
                      ExpandCase{" deep ", "a@x.test, b@x.test, c@x.test, d@x.test"},
                      ExpandCase{"e@x.test,  T", "e@x.test, a@x.test, b@x.test"},
                      ExpandCase{"", nullptr}, ExpandCase{"   ", nullptr}));

// Both a self-reference and a two-alias cycle fail with one box each. The following plain
// expansion adds no box, so a failure does not carry over.
TEST_F(AliasStore, ARecursiveAliasShowsOneBoxAndTheNextExpansionWorks) {
  write_mailrc("alias self me@x.test, self\nalias ping pong\nalias pong ping\n");
  EXPECT_FALSE(session.expand_aliases("a@b, self"));
  EXPECT_EQ(ops.boxes, (std::vector<std::string>{"You probably have a recursive alias"}));
  EXPECT_FALSE(session.expand_aliases("ping"));
  EXPECT_EQ(ops.boxes.size(), 2u);
  EXPECT_EQ(*session.expand_aliases("a@b"), "a@b");
  EXPECT_EQ(ops.boxes.size(), 2u);
}

TEST_F(AliasStore, NestingUpToTheLimitExpands) {
  // a chain of 99 aliases: a1 -> a2 -> ... -> a99 -> end@x.test, 100 levels in all
  std::string rc;
  // Line i points at a(i+1), and a99 points at the address, so expanding a1 walks 100 levels.
  for (int i = 1; i < 100; ++i)
    rc += "alias a" + std::to_string(i) + " " + (i == 99 ? std::string("end@x.test") : "a" + std::to_string(i + 1)) + "\n";
  write_mailrc(rc);
  EXPECT_EQ(*session.expand_aliases("a1"), "end@x.test");
  EXPECT_TRUE(ops.boxes.empty());
  // one level more passes the limit
  write_mailrc("alias a0 a1\n" + rc);
  // Reloads so that the store holds the prepended a0 line.
  session.load_aliases();
  EXPECT_FALSE(session.expand_aliases("a0"));
  EXPECT_EQ(ops.boxes.size(), 1u);
}

}  // namespace
