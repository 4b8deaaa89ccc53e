// The Mailboxes window's name rules without a display: the two notations, the
// server's own form, listing patterns, rows, navigation and the create checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/tools/mailboxes_names.h"

namespace {

TEST(MailboxesNames, DisplayedAndInternalNamesConvertBothWays) {
  struct Case {
    const char* displayed;
    const char* internal;
  } cases[] = {
      {"host:/a/b", "{host}/a/b"},
      {"127.0.0.1:1430:/a", "{127.0.0.1:1430}/a"},  // the port stays with the host
      {"host:/", "{host}/"},
      {"/local/x", "/local/x"},
  };
  // Each case is checked in both directions, so these four names survive a round trip exactly.
  for (const Case& c : cases) {
    EXPECT_EQ(to_internal_name(c.displayed), c.internal) << c.displayed;
    EXPECT_EQ(to_display_name(c.internal), c.displayed) << c.internal;
  }
  // These are checked only one way. A name already in braces is kept. "host/a" with no colon still
  // gets braces around what comes before the first slash. A bare "host" becomes "{host}" with no
  // path at all.
  EXPECT_EQ(to_internal_name("{h}x"), "{h}x");
  EXPECT_EQ(to_internal_name("host/a"), "{host}/a");
  EXPECT_EQ(to_internal_name("host"), "{host}");
}

// The server form drops the slash after the closing brace and turns the remaining slashes into the
// server's delimiter. For example, "{h:1}/a/b" with '.' gives "{h:1}a.b". from_server_form puts
// back the slash after the brace and maps the delimiter to '/'. A trailing delimiter is kept as a
// trailing '/'. Names without braces pass through untouched both ways.
TEST(MailboxesNames, TheServerGetsItsOwnDelimiterAndNoLeadingSlash) {
  EXPECT_EQ(to_server_form("{h:1}/a/b", '/'), "{h:1}a/b");
  EXPECT_EQ(to_server_form("{h:1}/a/b", '.'), "{h:1}a.b");
  EXPECT_EQ(to_server_form("{h:1}/*", '.'), "{h:1}*");
  EXPECT_EQ(to_server_form("/local/a", '.'), "/local/a");
  EXPECT_EQ(from_server_form("{h:1}a.b", '.'), "{h:1}/a/b");
  EXPECT_EQ(from_server_form("{h:1}Archive/", '/'), "{h:1}/Archive/");
  EXPECT_EQ(from_server_form("{h:1}INBOX", '.'), "{h:1}/INBOX");
  EXPECT_EQ(from_server_form("/local/a", '/'), "/local/a");
}

// The pattern is the directory followed by '*'. root is true only when the directory is a bare
// "/", either after a server or alone. A server directory with no leading slash, or a path with a
// backslash, is refused with the text shown. Empty text fails with an empty error.
TEST(MailboxesNames, ADirectoryTextGivesItsPattern) {
  struct Case {
    const char* text;
    bool ok;
    const char* pattern;
    const char* directory;
    bool root;
    const char* error;
  } cases[] = {
      {"host:/", true, "{host}/*", "{host}/", true, ""},
      {"h:1430:/", true, "{h:1430}/*", "{h:1430}/", true, ""},
      {"host:/Archive/", true, "{host}/Archive/*", "{host}/Archive/", false, ""},
      {"/home/me/mail/", true, "/home/me/mail/*", "/home/me/mail/", false, ""},
      {"/", true, "/*", "/", true, ""},
      {"host:Archive/", false, "", "", false, "mail file directory : full directory path must begin with a '/'"},
      {"/home\\me/", false, "", "", false, "Please use '/' instead of '\\' for pathname."},
      {"", false, "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ListingRequest r = listing_request(c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    // A refused request leaves pattern, directory and root unspecified, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(r.pattern, c.pattern);
    EXPECT_EQ(r.directory, c.directory);
    EXPECT_EQ(r.root, c.root);
  }
  // navigation_entry gives "/" for the root and for "host:/a", which has no trailing slash. It
  // gives "../" for a deeper directory that ends in '/'.
  EXPECT_EQ(navigation_entry("host:/", true), "/");
  EXPECT_EQ(navigation_entry("host:/a", false), "/");
  EXPECT_EQ(navigation_entry("host:/a/b/", false), "../");
}

// The directory's own name "{h}/" is dropped. "../" is kept as it is. "{h}/Archive/" and
// "{h}/Archive/2024" both reduce to the single row "Archive/". shown holds only the next
// component, while full holds the directory plus that component.
TEST(MailboxesNames, RowsShowTheNextComponentOnce) {
  const std::string dir = "{h}/";
  const std::vector<std::string> names = {"../", "{h}/", "{h}/Archive/", "{h}/Archive/2024", "{h}/INBOX",
                                          "{h}/notes"};
  const std::vector<ListedRow> rows = listed_rows(names, dir);
  std::vector<std::string> shown, full;
  for (const ListedRow& r : rows) shown.push_back(r.shown), full.push_back(r.full);
  EXPECT_EQ(shown, (std::vector<std::string>{"../", "Archive/", "INBOX", "notes"}));
  EXPECT_EQ(full, (std::vector<std::string>{"../", "{h}/Archive/", "{h}/INBOX", "{h}/notes"}));
  // rows[1] is "Archive/", a directory. rows[2] is "INBOX", a mailbox.
  EXPECT_TRUE(rows[1].directory);
  EXPECT_FALSE(rows[2].directory);
  // The next component keeps its trailing slash when the name goes deeper. A name outside the
  // directory gives an empty string.
  EXPECT_EQ(next_path_component("{h}/a/b/c", "{h}/a/"), "b/");
  EXPECT_EQ(next_path_component("{h}/x", "{h}/a/"), "");
}

// "/" stays in the current directory. "../" moves to the parent, but never above the server root.
// A name ending in '/' is that directory, and a deeper name gives the directory of its next
// component. Trailing spaces are trimmed. A mailbox directly in the directory gives nullopt, so it
// is opened rather than entered.
TEST(MailboxesNames, AChosenNameLeadsToADirectoryOrAMailbox) {
  EXPECT_EQ(chosen_directory("/", "{h}/a/"), "{h}/a/");
  EXPECT_EQ(chosen_directory("../", "{h}/a/b/"), "{h}/a/");
  EXPECT_EQ(chosen_directory("../", "{h}/a/"), "{h}/");
  EXPECT_EQ(chosen_directory("../", "{h}/"), "{h}/");  // the root stays
  EXPECT_EQ(chosen_directory("{h}/a/b/", "{h}/a/"), "{h}/a/b/");
  EXPECT_EQ(chosen_directory("{h}/a/b/c", "{h}/a/"), "{h}/a/b/");
  EXPECT_EQ(chosen_directory("/m/dir/  ", "/m/"), "/m/dir/");
  EXPECT_EQ(chosen_directory("{h}/a/INBOX", "{h}/a/"), std::nullopt);
  EXPECT_EQ(chosen_directory("/m/box", "/m/"), std::nullopt);
}

// A name is refused if it ends in '/', ':' or '}'. Empty braces, or braces with no '/' after them,
// give "server name?". A name with neither braces nor a leading '/' gives "Missing server?".
// Accepted names come back in internal form, and local absolute paths are unchanged.
TEST(MailboxesNames, NamesToCreateAreChecked) {
  struct Case {
    const char* typed;
    const char* name;  // null: refused
    const char* error;
  } cases[] = {
      {"x/", nullptr, "Bad mailbox name: Terminates in /"},
      {"x:", nullptr, "Bad mailbox name: Terminates in :"},
      {"{h}x}", nullptr, "Bad mailbox name: Terminates in }"},
      {"{}/x", nullptr, "Bad mailbox name: server name?"},
      {"{h}x", nullptr, "Bad mailbox name: server name?"},
      {"h:x", nullptr, "Bad mailbox name: Missing server?"},
      {"plain", nullptr, "Bad mailbox name: Missing server?"},
      {"{h}/new", "{h}/new", ""},
      {"h:1430:/new/box", "{h:1430}/new/box", ""},
      {"host:/box", "{host}/box", ""},
      {"/home/me/mail/new", "/home/me/mail/new", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const CreateName r = check_create_name(c.typed);
    // A null expected name means refusal. On success the error must be empty.
    EXPECT_EQ(r.ok, c.name != nullptr);
    EXPECT_EQ(r.error, c.error);
    if (c.name) {
      EXPECT_EQ(r.name, c.name);
    }
  }
}

}  // namespace
