// The session object without a server: the status line, hosts, the option word
// of an open, the stoppable-fetch bracket and the mailbox queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailsession/followed_msgnos.h"
#include "mailsession/mail_session.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::RecordingSessionApp;
using mivo_test::RecordingSessionWindow;

// Exercises a server-less MailSession against recording window and application doubles: status
// text, host parsing, the open option word, the Stop bracket around fetches, the mailbox queue,
// remove-on-close, the default user context and expunge counting. Each test borrows the fixture's
// zeroed MAIL_STREAM by pointing session.stream at it, sets its flags or counts, and reads back
// what the session derives. The destructor detaches that borrowed stream before the session member
// is destroyed.
class SessionStatus : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so stream goes before session; clearing the pointer
  // here keeps the session's destructor from seeing a dead stream.
  ~SessionStatus() override { session.stream = nullptr; }
  // app and window are declared before session so both exist when the session is built, which is
  // when it joins app.queue.
  RecordingSessionApp app;
  RecordingSessionWindow window;
  MailSession session{&window, "{mail.example.org}INBOX"};
  // Value-initialised, so nmsgs, record_stream and flags all start at zero.
  MAIL_STREAM stream{};  // stands for an open stream: only its flags are read
};

struct StatusCase {
  const char* view;  // null: no view name
  std::string saved_view;
  std::string expression;
  bool display_deleted;
  const char* expected_tail;  // after "** Total messages: 42   Viewing: "
};

TEST_F(SessionStatus, StatusLineDescribesTheView) {
  // View names match without regard to case ("all", "All", "UnDeleted"); "all" differs from "All"
  // only through display_deleted. With no view name, a saved view's name wins over the expression;
  // a search-style view name with a saved view gives an empty tail.
  const StatusCase cases[] = {
      {"Today", "", "", true, "12 Messages for today"},
      {"CACHED", "", "", true, "12 Cached messages"},
      {"unseen", "", "", true, "12 Unread messages"},
      {"all", "", "", false, "All (12) Undeleted messages"},
      {"All", "", "", true, "All (12) messages"},
      {"Deleted", "", "", true, "12 Deleted messages"},
      {"UnDeleted", "", "", true, "12 Undeleted messages"},
      {"New", "", "", true, "12 New messages"},
      {"Unread", "", "", true, "12 Unread messages"},
      {"Answered", "", "", true, "12 Answered messages"},
      {"FROM smith", "Work", "", true, ""},
      {nullptr, "Work", "from smith", true, "12 messages from \"Work\" View"},
      {nullptr, "", "from smith", true, "12 messages from smith"},
      {nullptr, "", "", true, "12 Messages"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.view ? c.view : "(none)");
    // A null view must reset the name, or the previous case's view would leak into this one.
    if (c.view) session.view_name = std::string(c.view);
    else session.view_name.reset();
    window.saved_view = c.saved_view;
    window.expression = c.expression;
    // The count inside the tail (12) comes from window.lines, while the leading total (42) comes
    // from listed_total.
    window.lines = 12;
    app.display_deleted_on = c.display_deleted;
    session.listed_total = 42;
    session.show_status();
    EXPECT_EQ(window.last_status(), std::string("** Total messages: 42   Viewing: ") + c.expected_tail);
  }
}

TEST_F(SessionStatus, RecordingAndReadOnlyFollowTheView) {
  window.lines = 3;
  session.listed_total = 3;
  session.stream = &stream;
  // Recording and Read Only are appended after the view, in that order, each only while its stream
  // field is set.
  EXPECT_EQ(session.status_text(), "** Total messages: 3   Viewing: All (3) messages");
  stream.record_stream = 1;
  EXPECT_EQ(session.status_text(), "** Total messages: 3   Viewing: All (3) messages   Recording");
  stream.flags |= STREAM_READ_ONLY;
  EXPECT_EQ(session.status_text(), "** Total messages: 3   Viewing: All (3) messages   Recording   Read Only");
  stream.record_stream = 0;
  EXPECT_EQ(session.status_text(), "** Total messages: 3   Viewing: All (3) messages   Read Only");
}

TEST_F(SessionStatus, NoWindowNoStatus) {
  // With a null window every status call is dropped; the check is that none reaches the fixture's
  // window.
  MailSession windowless{nullptr, "INBOX"};
  windowless.show_status();
  windowless.set_status("x");
  windowless.status_if_offline("y");
  EXPECT_TRUE(window.statuses.empty());
}

TEST_F(SessionStatus, StatusOnlineOrOffline) {
  // The first pair prints only the offline text, the second only the online text, and a null
  // online text prints nothing: two entries in all.
  ASSERT_TRUE(session.offline);  // a new session is offline
  session.status_if_online("online text");
  session.status_if_offline("offline text");
  session.offline_state.assume_offline(false);
  session.status_if_online("online text");
  session.status_if_offline("offline text");
  session.status_if_online(nullptr);
  EXPECT_EQ(window.statuses, (std::vector<std::string>{"offline text", "online text"}));
}

TEST_F(SessionStatus, HostsOfMailboxNames) {
  struct HostCase {
    const char* name;
    const char* host;  // null: none
  } cases[] = {
      {"{mail.example.org}INBOX", "mail.example.org"},
      {"{127.0.0.1:1143}INBOX", "127.0.0.1:1143"},
      {"{}INBOX", nullptr},
      {"{mail.example.orgINBOX", nullptr},
      {"/home/user/mail/inbox", "LOCALHOST"},
      {"INBOX", "LOCALHOST"},
  };
  // A leading brace yields the text up to the closing brace, or nothing when it is empty or
  // unclosed; any other name is LOCALHOST.
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> host = session.host_of(c.name);
    if (c.host) EXPECT_EQ(host, std::string(c.host));
    else EXPECT_FALSE(host.has_value());
  }
}

TEST_F(SessionStatus, HostIsComputedOnceAndKeptWhenTheMailboxChanges) {
  // The host is taken from the construction name, so a later set_mailbox changes the mailbox but
  // not the host, and a null name changes neither.
  EXPECT_STREQ(session.host(), "mail.example.org");
  session.set_mailbox("{other.example.org}Archive");
  EXPECT_EQ(session.mailbox, "{other.example.org}Archive");
  EXPECT_STREQ(session.host(), "mail.example.org");
  session.set_mailbox(nullptr);
  EXPECT_EQ(session.mailbox, "{other.example.org}Archive");

  MailSession braces{&window, "{}INBOX"};
  EXPECT_EQ(braces.host(), nullptr);
  // For "{}" the host starts null; set_mailbox(nullptr) then fills in LOCALHOST.
  braces.set_mailbox(nullptr);  // a host must exist afterwards
  EXPECT_STREQ(braces.host(), "LOCALHOST");
  braces.set_host("typed.example.org");
  EXPECT_STREQ(braces.host(), "typed.example.org");
}

TEST_F(SessionStatus, ConstructionTakesTheApplicationsValues) {
  app.smtp = "smtp.example.org";
  MailSession made{&window, "{mail.example.org}INBOX"};
  EXPECT_EQ(made.construction_name(), "{mail.example.org}INBOX");
  // The SMTP list is null-terminated: one host, then a null entry, and after free_smtp_hosts only
  // the terminator.
  ASSERT_NE(made.smtp_host_list()[0], nullptr);
  EXPECT_STREQ(made.smtp_host_list()[0], "smtp.example.org");
  EXPECT_EQ(made.smtp_host_list()[1], nullptr);
  EXPECT_EQ(made.view_name, std::string("All"));
  EXPECT_TRUE(made.offline);
  EXPECT_FALSE(made.stream_open);
  EXPECT_EQ(made.copy_buffer.size(), 8192u);
  EXPECT_EQ(made.found.bit_count, 0);
  EXPECT_EQ(made.search_options, 0);
  EXPECT_STREQ(made.header_charset, "utf-8");
  EXPECT_EQ(made.header_mode, 1);
  made.free_smtp_hosts();
  EXPECT_EQ(made.smtp_host_list()[0], nullptr);
}

TEST_F(SessionStatus, SessionsLiveInTheMailboxQueueFromConstructionToDestruction) {
  // Construction appends to the queue and destruction removes, so the inner session is gone once
  // its scope ends; send_session answers the first queued session.
  ASSERT_EQ(app.queue, (std::vector<MailSession*>{&session}));
  {
    MailSession second{&window, "INBOX"};
    EXPECT_EQ(app.queue, (std::vector<MailSession*>{&session, &second}));
    EXPECT_EQ(app.send_session(), &session);
  }
  EXPECT_EQ(app.queue, (std::vector<MailSession*>{&session}));
}

struct OptionCase {
  const char* mailbox;
  bool primary_window;
  bool keep_mime;
  bool debug;
  bool old_stream_records;
  bool old_stream_debug;
  long expected;
};

// Read from the rows, the word is an OR of bits: 0x001 for debug or a debugging old stream, 0x800
// for keep_mime, 0x1000 when not the primary window, and 0x200 when the old stream records and the
// mailbox is remote. Example: keep_mime plus records on "{h}INBOX" gives 0x800|0x200 = 0xA00,
// while "/tmp/box" gives only 0x800.
TEST_F(SessionStatus, OptionWordOfAnOpen) {
  const OptionCase cases[] = {
      {"{h}INBOX", true, true, true, false, false, 0x801},
      {"{h}INBOX", true, false, false, false, false, 0},
      {"{h}INBOX", false, false, false, false, false, 0x1000},
      {"{h}INBOX", false, true, true, false, false, 0x1801},
      {"{h}INBOX", true, true, false, true, false, 0xA00},
      {"{h}INBOX", true, false, false, true, true, 0x201},
      {"{h}INBOX", true, false, false, false, true, 0x001},
      {"/tmp/box", true, true, false, true, false, 0x800},  // a local mailbox never reconnects
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mailbox << " primary " << c.primary_window << " mime " << c.keep_mime
                                    << " debug " << c.debug << " records " << c.old_stream_records);
    MailSession s{&window, c.mailbox};
    MAIL_STREAM old{};
    old.record_stream = c.old_stream_records;
    if (c.old_stream_debug) old.flags |= STREAM_DEBUG;
    s.stream = &old;
    // Remoteness is set by hand from the leading brace, since no open decides it here.
    s.offline_state.assume_remote(c.mailbox[0] == '{');
    window.primary = c.primary_window;
    app.keep_mime_on = c.keep_mime;
    EXPECT_EQ(s.open_option_word(c.debug), c.expected);
    // Detached before s leaves scope, as in the fixture's destructor.
    s.stream = nullptr;
  }
}

TEST_F(SessionStatus, StopIsEnabledAroundFetchesOnlyOnAnOnlineExtensionServer) {
  session.stream = &stream;
  stream.literal_failed = 1;
  // begin_fetch clears literal_failed even when no Stop is offered.
  session.begin_fetch();
  EXPECT_EQ(stream.literal_failed, 0u);
  session.end_fetch();
  EXPECT_TRUE(window.commands.empty());  // offline, no extension

  session.extension_server = true;
  session.begin_fetch();
  session.end_fetch();
  EXPECT_TRUE(window.commands.empty());  // still offline

  session.offline_state.assume_offline(false);
  session.begin_fetch();
  EXPECT_FALSE(session.fetch_aborted());
  // Setting literal_failed mid-fetch stands for the library marking a stopped read; fetch_aborted
  // then reports it and sets fetch_was_aborted.
  stream.literal_failed = 1;  // the fetch was stopped
  EXPECT_TRUE(session.fetch_aborted());
  EXPECT_TRUE(session.fetch_was_aborted);
  session.end_fetch();
  // "+Stop"/"-Stop" are sent only in the third bracket, the one both online and on an extension
  // server.
  EXPECT_EQ(window.commands, (std::vector<std::string>{"+Stop", "-Stop"}));
  EXPECT_EQ(window.last_status(), "Fetch aborted");

  session.extension_server = false;  // without the extension a failed literal is no stop
  EXPECT_FALSE(session.fetch_aborted());
}

TEST_F(SessionStatus, RemoveOnCloseDeletesExactlyTheFileItWasSetFor) {
  mivo_test::TempDir dir;
  const std::string temporary = dir.file("attachment.mbx");
  const std::string other = dir.file("other.mbx");
  for (const std::string& path : {temporary, other}) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  {
    MailSession s{&window, temporary.c_str()};
    s.set_remove_on_close();
    // The removal target is fixed when set_remove_on_close is called, so renaming the mailbox
    // afterwards still deletes the first file.
    s.set_mailbox(other.c_str());  // the name changes; the temporary file is still the one removed
  }
  // access returning nonzero means the file no longer exists.
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);
  EXPECT_EQ(access(other.c_str(), F_OK), 0);
  {
    MailSession s{&window, other.c_str()};  // not set: nothing is removed
  }
  EXPECT_EQ(access(other.c_str(), F_OK), 0);
}

TEST_F(SessionStatus, DefaultUserContextIsClearedWhenItsSessionGoes) {
  // Reset first so no context from an earlier test is in place.
  mail_library_reset();
  auto* s = new MailSession(&window, "/tmp/none");
  s->prepare_context();
  mail_setting(nullptr, SET_USER_CONTEXT, &s->context);
  MailSession other{&window, "/tmp/other"};
  delete s;
  EXPECT_EQ(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), nullptr);

  // Another session's context stays.
  other.prepare_context();
  mail_setting(nullptr, SET_USER_CONTEXT, &other.context);
  { MailSession third{&window, "/tmp/third"}; }
  EXPECT_EQ(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), &other.context);
  mail_library_reset();
}

TEST_F(SessionStatus, ExpungeLowersTheListedTotalNeverBelowZero) {
  session.stream = &stream;
  stream.nmsgs = 4;
  session.listed_total = 2;
  // Message 3 lies past listed_total 2, so the total stays, while message_count follows nmsgs (4).
  session.message_expunged(3);
  EXPECT_EQ(window.expunged, (std::vector<long>{3}));
  // Message 3 was never listed: the listed total stays.
  EXPECT_EQ(session.listed_total, 2);
  EXPECT_EQ(session.message_count, 4);
  // Each call lowers the total by one: 2, 1, 0, then held at 0; a negative total is also raised to
  // 0.
  session.count_expunged();
  session.count_expunged();
  session.count_expunged();
  EXPECT_EQ(session.listed_total, 0);
  session.listed_total = -3;
  session.count_expunged();
  EXPECT_EQ(session.listed_total, 0);
}

// Numbers held across calls to the server follow every expunge the session hears: a later
// message's drops by one, an expunged one's becomes 0 and stays so.
TEST_F(SessionStatus, FollowedNumbersMoveWithEachExpungeTheSessionHears) {
  session.stream = &stream;
  stream.nmsgs = 10;
  // Trace: expunging 9 leaves {3,5,8} and zeroes other's 9; 4 gives {3,4,7}; 4 again hits the
  // second entry, giving {3,0,6}; 1 gives {2,0,5}.
  std::vector<long> held = {3, 5, 8};
  std::vector<long> other = {9};
  {
    FollowedMsgnos follower(&session, &held);
    FollowedMsgnos second(&session, &other);
    const struct {
      long expunged;
      std::vector<long> after;
    } steps[] = {
        {9, {3, 5, 8}},  // after all of them
        {4, {3, 4, 7}},  // between the first and the second
        {4, {3, 0, 6}},  // the second itself
        {1, {2, 0, 5}},  // before all of them: the one gone stays gone
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.expunged);
      session.message_expunged(step.expunged);
      EXPECT_EQ(held, step.after);
    }
    EXPECT_EQ(other, std::vector<long>{0});
  }
  // Gone with its scope: the numbers are the owner's again.
  session.message_expunged(1);
  EXPECT_EQ(held, (std::vector<long>{2, 0, 5}));
  // A follower that outlives its session hears nothing more and leaves it alone.
  auto* short_lived = new MailSession(&window, "{mail.example.org}INBOX");
  {
    FollowedMsgnos follower(short_lived, &held);
    // Deleting the session while its follower is alive must leave held unchanged when the follower
    // is later destroyed.
    delete short_lived;
  }
  EXPECT_EQ(held, (std::vector<long>{2, 0, 5}));
}

// Only a message the list has taken in lowers the listed total, which never
// passes the library's count.
TEST_F(SessionStatus, ExpungeOfAMessageNeverListedKeepsTheListedTotal) {
  struct Case {
    int32_t listed;
    long expunged;
    uint32_t left;  // messages after the expunge
    int32_t listed_after;
  } cases[] = {
      {4, 2, 4, 3},  // a listed message
      {4, 4, 4, 3},  // the last listed one
      {4, 5, 4, 4},  // announced after the last check, never listed
      {6, 6, 4, 4},  // a total past the count is brought down to it
  };
  session.stream = &stream;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expunged);
    // The last row shows the clamp: listed 6 with expunged message 6 and 4 left gives 4, the
    // library's count, not 5.
    stream.nmsgs = c.left;
    session.listed_total = c.listed;
    session.message_expunged(c.expunged);
    EXPECT_EQ(session.listed_total, c.listed_after);
    EXPECT_EQ(session.message_count, static_cast<int32_t>(c.left));
  }
}

}  // namespace
