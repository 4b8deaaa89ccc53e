// Folder listing, subscriptions and creating and deleting mailboxes through a
// session: against the private Dovecot in both layouts ("/" and "."), a local
// directory under a private app_directory, and Python's imaplib as the second
// client that checks what reached the server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/subscriptions.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_folders.h"
#include "platform/app_directory.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::LoginAnswers;
using mivo_test::MailFormat;
using mivo_test::RecordingSessionWindow;
using mivo_test::TempDir;

const char* kMessage = "From a@example.org Mon Jan  5 10:00:00 2026\nFrom: a@example.org\nSubject: s\n\nbody\n\n";

// Linear search, so the order of the listed names does not matter; used where a test checks one
// name and not the whole list.
bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every test gets its own temporary home, its own login answers and a window that records statuses
// and busy counts, so no test sees another's files or statuses.
class SessionFolders : public mivo_test::SessionLibraryTest {
 protected:
  // The home is switched in the constructor so that files the session writes, such as the
  // subscription list, land under the temporary directory.
  SessionFolders() { mivo_test::use_home(home.path()); }

  // The ASSERT only leaves this helper, so a test goes on after a failed start; the error text of
  // the peer is printed with the failure.
  void start(DovecotOptions options) {
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  // The numeric loopback address and the peer's port form the server part of every network name in
  // these tests.
  std::string server() const { return "127.0.0.1:" + std::to_string(peer->port()); }
  std::string name(const std::string& mailbox) const { return "{" + server() + "}" + mailbox; }
  // The answers are set before the session opens so that the login prompt returns the peer's user
  // and password. EXPECT rather than ASSERT lets the session be returned even when opening fails.
  std::unique_ptr<MailSession> open_session() {
    answers.ok(peer->user(), peer->password());
    auto session = std::make_unique<MailSession>(&window, name("INBOX").c_str());
    EXPECT_TRUE(session->open(false, false, true));
    return session;
  }
  // The server's mailbox names as the second client lists them.
  std::string server_list() {
    // The Python client takes the last blank-separated field of each LIST line, strips its quotes,
    // sorts the names and prints them joined by blanks. Callers search this text with find, so a
    // name matches anywhere inside it.
    mivo_test::ProcessResult r = mivo_test::run_python(
        "import imaplib, sys\n"
        "c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "c.login(sys.argv[2], sys.argv[3])\n"
        "typ, data = c.list()\n"
        "print(' '.join(sorted(d.decode().rsplit(' ', 1)[1].strip('\"') for d in data)))\n"
        "c.logout()\n",
        {std::to_string(peer->port()), peer->user(), peer->password()});
    // The client's stderr and the runner's error are printed so that a failed login or LIST can be
    // told apart.
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // The Python assert makes the script exit with a non-zero code when CREATE is not answered OK,
  // and the ASSERT then stops this helper.
  void client_create(const std::string& mailbox) {
    mivo_test::ProcessResult r = mivo_test::run_python(
        "import imaplib, sys\n"
        "c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "c.login(sys.argv[2], sys.argv[3])\n"
        "assert c.create(sys.argv[4])[0] == 'OK'\n"
        "c.logout()\n",
        {std::to_string(peer->port()), peer->user(), peer->password(), mailbox});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
  }

  TempDir home;
  std::unique_ptr<DovecotPeer> peer;
  LoginAnswers answers;
  RecordingSessionWindow window;
};

TEST_F(SessionFolders, ListsOneLevelOfTheMboxHierarchy) {
  DovecotOptions options;
  options.files = {{"", "inbox", kMessage}, {"", "Archive/2024", kMessage}, {"", "Archive/2025", kMessage},
                   {"", "notes", kMessage}, {"", "notes~", kMessage}};
  start(options);
  auto session = open_session();
  // Statuses from opening are dropped and the busy count is noted, so only what the listing itself
  // shows is checked below.
  window.statuses.clear();
  const int begins = window.busy_begins;

  // "Archive/2024" makes Archive a directory of mbox files, and "notes~" is a name the session
  // hides.
  std::vector<std::string> top = session->list_all(name("*").c_str());
  EXPECT_TRUE(has(top, name("INBOX"))) << testing::PrintToString(top);
  EXPECT_TRUE(has(top, name("Archive/")));  // a directory of mbox files: \Noselect
  EXPECT_TRUE(has(top, name("notes")));
  EXPECT_FALSE(has(top, name("notes~")));  // hidden
  EXPECT_FALSE(has(top, name("Archive/2024")));  // one level only: the "*" became "%"
  EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
  EXPECT_EQ(session->folder_delimiter, '/');
  EXPECT_EQ(window.busy_depth, 0);
  // The listing must enter busy mode exactly once and leave it again, as the depth of 0 above
  // shows.
  EXPECT_EQ(window.busy_begins, begins + 1);
  // The status gives the server part and the pattern after "*" became "%", followed by a closing
  // status.
  EXPECT_EQ(window.statuses,
            (std::vector<std::string>{"Listing All Mailboxes on 127.0.0.1:" + std::to_string(peer->port()) + ":%",
                                      "List All Mailboxes DONE."}));

  // Comparing the whole vector proves that the children come sorted and that "Archive/" itself is
  // not listed again below its own level.
  std::vector<std::string> below = session->list_all(name("Archive/*").c_str());
  EXPECT_EQ(below, (std::vector<std::string>{name("Archive/2024"), name("Archive/2025")}));
}

TEST_F(SessionFolders, ListsTheMaildirHierarchyWithItsDotSeparator) {
  DovecotOptions options;
  options.format = MailFormat::maildir;
  start(options);
  // The mailboxes are made by the second client, so the session learns of them only by listing.
  client_create("Projects.alpha");
  client_create("Projects.beta");
  auto session = open_session();
  std::vector<std::string> top = session->list_all(name("*").c_str());
  // The delimiter is learned from the server during the listing.
  EXPECT_EQ(session->folder_delimiter, '.');
  EXPECT_TRUE(has(top, name("INBOX"))) << testing::PrintToString(top);
  // The parent exists only as a level of the hierarchy: a directory entry.
  EXPECT_TRUE(has(top, name("Projects/"))) << testing::PrintToString(top);
  // Below the parent, the pattern uses the server's '.' delimiter, while the parent above was
  // reported with a trailing "/".
  std::vector<std::string> below = session->list_all(name("Projects.*").c_str());
  EXPECT_TRUE(has(below, name("Projects.alpha"))) << testing::PrintToString(below);
  EXPECT_TRUE(has(below, name("Projects.beta")));
}

TEST_F(SessionFolders, AnotherServerThatDoesNotAnswerGivesAnEmptyList) {
  DovecotOptions options;
  options.files = {{"", "inbox", kMessage}};
  start(options);
  auto session = open_session();
  window.statuses.clear();
  // Port 1 on loopback: nobody listens there.
  std::vector<std::string> names = session->list_all("{127.0.0.1:1}/*");
  // A server that cannot be reached yields an empty list, with no exception and no partial result.
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(window.last_status(), "Cannot contact 127.0.0.1:1 to list your folders");
  // Busy mode is left even on this failure path.
  EXPECT_EQ(window.busy_depth, 0);
}

TEST_F(SessionFolders, ListsALocalDirectoryWithoutAStream) {
  const std::string dir = home.file("boxes");
  // ASSERT because every later step needs the directory. The mode 0700 keeps it private to the
  // user.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  mivo_test::write_file(dir + "/saved", kMessage);
  mivo_test::write_file(dir + "/saved~", kMessage);
  mivo_test::write_file(dir + "/#draft", kMessage);
  // The session is never opened, so the listing works on the file system alone.
  MailSession session(&window, (dir + "/saved").c_str());
  std::vector<std::string> names = session.list_all((dir + "/*").c_str());
  EXPECT_TRUE(has(names, dir + "/saved")) << testing::PrintToString(names);
  // A subdirectory is marked by a trailing "/", as on the server.
  EXPECT_TRUE(has(names, dir + "/sub/"));
  EXPECT_FALSE(has(names, dir + "/saved~"));
  EXPECT_FALSE(has(names, dir + "/#draft"));
  // The prototype the listing ran on does not keep pointing at this session.
  void* context = mail_setting(nullptr, GET_USER_CONTEXT, nullptr);
  EXPECT_NE(context, &session.context);
}

TEST_F(SessionFolders, HiddenAndNavigationNamesAreLeftOut) {
  struct Case {
    const char* name;
    bool hidden;
  } cases[] = {{"{h}/a/old~", true}, {"{h}/a/#mh", true}, {"/x/#y", true},  {"{h}#top", true},
               {"{h}/a/b", false},   {"/x/y#", false},    {"/x/#dir/", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_hidden_folder(c.name), c.hidden) << c.name;

  MailSession session(&window, "INBOX");
  // The "." and ".." entries, the second "/x/b" and the hidden "/x/c~" are dropped, and the rest
  // is kept sorted even though "/x/b" came first.
  for (const char* n : {"/x/./", "/x/../", "/x/b", "/x/a", "/x/b", "/x/c~"}) add_listed_folder(&session, n);
  EXPECT_EQ(session.folder_names, (std::vector<std::string>{"/x/a", "/x/b"}));
}

TEST_F(SessionFolders, TheFolderCallbackMarksDirectoriesAndFeedsACollection) {
  MailSession session(&window, "INBOX");
  MAIL_STREAM stream{};
  // The callback finds its session only through this context word.
  stream.user_context = &session.context;
  // These calls show how the attribute value decides the name: with 2 it gains a trailing "/"
  // unless it has one already, with 0x10 added it stays as given, and with 1 it is kept plain.
  session_folder_listed(&stream, '/', "{h}/dir", 2);
  session_folder_listed(&stream, '/', "{h}/dir2/", 2);
  session_folder_listed(&stream, '/', "{h}/plain", 1);
  session_folder_listed(&stream, '/', "{h}/dir3", 0x10 | 2);
  EXPECT_EQ(session.folder_names,
            (std::vector<std::string>{"{h}/dir/", "{h}/dir2/", "{h}/dir3", "{h}/plain"}));
  // While collecting, names go to the collected list instead of folder_names, which stays at 4
  // entries.
  session.collecting = true;
  session_folder_listed(&stream, '/', "{h}/collected", 1);
  ASSERT_NE(session.collected, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(session.collected->text), "{h}/collected");
  EXPECT_EQ(session.folder_names.size(), 4u);
  session.collecting = false;
}

TEST_F(SessionFolders, SubscriptionsRoundTripThroughTheListFile) {
  MailSession session(&window, "INBOX");
  EXPECT_TRUE(session.subscribe("{127.0.0.1:143}Archive/2024"));
  EXPECT_TRUE(session.subscribe("{127.0.0.1:143}Archive/2025"));
  EXPECT_TRUE(session.subscribe("{127.0.0.1:143}notes"));
  EXPECT_TRUE(session.subscribe("/home/me/mail/saved"));  // a local path needs no network-name check
  EXPECT_FALSE(session.subscribe("{127.0.0.1:143}notes"));  // already listed: refused
  EXPECT_FALSE(session.subscribe("{unclosed"));             // not a network name
  // Entries added straight to the list file: the "*" listing below shows that "/" and "../" are
  // not returned.
  ASSERT_EQ(subscription_add("/"), 1);
  ASSERT_EQ(subscription_add("../"), 1);

  // The result is sorted bytewise, so the local path ("/") comes before the network names ("{").
  EXPECT_EQ(session.list_subscribed("*"),
            (std::vector<std::string>{"/home/me/mail/saved", "{127.0.0.1:143}Archive/2024",
                                      "{127.0.0.1:143}Archive/2025", "{127.0.0.1:143}notes"}));
  // "%" matches a single level, so "Archive/2024" and "Archive/2025" are left out.
  EXPECT_EQ(session.list_subscribed("{127.0.0.1:143}%"), (std::vector<std::string>{"{127.0.0.1:143}notes"}));
  EXPECT_TRUE(session.unsubscribe("{127.0.0.1:143}notes"));
  // A second unsubscribe finds nothing to remove and reports false.
  EXPECT_FALSE(session.unsubscribe("{127.0.0.1:143}notes"));
  EXPECT_EQ(session.list_subscribed("{127.0.0.1:143}*"),
            (std::vector<std::string>{"{127.0.0.1:143}Archive/2024", "{127.0.0.1:143}Archive/2025"}));
}

TEST_F(SessionFolders, CreatesAndDeletesOnTheServerAndLocally) {
  DovecotOptions options;
  options.files = {{"", "inbox", kMessage}};
  start(options);
  auto session = open_session();
  EXPECT_TRUE(session->create_mailbox(name("Created").c_str()));
  // The second client confirms that the create reached the server and did not stay in the session.
  EXPECT_NE(server_list().find("Created"), std::string::npos);
  EXPECT_FALSE(session->create_mailbox(name("Created").c_str()));  // the server refuses a second one
  EXPECT_TRUE(session->delete_mailbox(name("Created").c_str()));
  EXPECT_EQ(server_list().find("Created"), std::string::npos);
  // Deleting a mailbox the server does not have reports failure.
  EXPECT_FALSE(session->delete_mailbox(name("Missing").c_str()));

  // Local names go to the file system, not to the server.
  const std::string local = home.file("local-box");
  EXPECT_TRUE(session->create_mailbox(local.c_str()));
  struct stat st {};
  // The local create made a file at the path.
  EXPECT_EQ(::stat(local.c_str(), &st), 0);
  EXPECT_TRUE(session->delete_mailbox(local.c_str()));
  EXPECT_NE(::stat(local.c_str(), &st), 0);
  // The local name never reached the server.
  EXPECT_EQ(server_list().find("local-box"), std::string::npos);
}

TEST_F(SessionFolders, ADeleteForAnotherServerNeverReachesTheSessionsServer) {
  DovecotOptions options;
  options.files = {{"", "inbox", kMessage}};
  start(options);
  client_create("Keep");
  auto session = open_session();
  // The name's server part differs from the session's, so the delete fails, and the check below
  // shows that "Keep" was not touched on the session's server.
  EXPECT_FALSE(session->delete_mailbox("{127.0.0.1:1}Keep"));
  EXPECT_NE(server_list().find("Keep"), std::string::npos);
}

TEST_F(SessionFolders, ServerPartsCompareWithoutRegardToCase) {
  // The server part is the text between the braces, with its case kept; a local path has none.
  EXPECT_EQ(copy_server_part("{Mail.Example:143/imap}INBOX"), "Mail.Example:143/imap");
  EXPECT_EQ(copy_server_part("/local/box"), "");
  EXPECT_TRUE(same_server_names("{MAIL.example}a", "{mail.EXAMPLE}b"));
  EXPECT_FALSE(same_server_names("{mail.example}a", "{other}a"));
  // Two local names have no server part to compare, so they are not counted as the same server.
  EXPECT_FALSE(same_server_names("/a", "/b"));
  // The status joins the server part and the rest of the pattern with ":"; a local pattern is
  // shown as it is.
  EXPECT_EQ(listing_status_text("{h:1}/x/%"), "Listing All Mailboxes on h:1:/x/%");
  EXPECT_EQ(listing_status_text("/home/me/%"), "Listing All Mailboxes on /home/me/%");
}

}  // namespace
