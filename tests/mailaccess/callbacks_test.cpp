/*
 * Checks that each global mm_ callback reaches whichever handler is installed, and what each one
 * answers when no handler is. A RecordingCallbacks object installs itself while it is alive and
 * puts the previous handler back when it goes out of scope, so every test installs one by
 * declaring it. The handler records each call as an event, with its name and arguments, and
 * answers login, cancel, file and write-failure questions from queues the test fills. Without a
 * handler, quiet defaults answer, and write failures are retried a bounded number of times,
 * counted for each stream.
 */
#include "mailaccess/core/callbacks.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/recording_callbacks.h"
#include "tests/support/process.h"

using mivo_test::RecordingCallbacks;

namespace {

// Each n gives a distinct non-null pointer value (n=2 gives 0x2000); the tests only compare it as
// an identity and never read through it.
MAIL_STREAM* fake_stream(int n) {
  return reinterpret_cast<MAIL_STREAM*>(static_cast<uintptr_t>(0x1000 * n));
}

TEST(Callbacks, EveryCallForwardsItsArgumentsToTheInstalledHandler) {
  RecordingCallbacks rec;
  // Turned off so that mm_notice records a single event; by default it adds report and numbered
  // events as well, which would shift every index checked below.
  rec.notice_reports = false;
  MAIL_STREAM* s = fake_stream(1);
  MAILBOX_STATUS st;
  // Only messages and uidnext are flagged as set, and those are the two fields checked in the
  // recorded status.
  st.flags = SA_MESSAGES | SA_UIDNEXT;
  st.messages = 7;
  st.uidnext = 42;

  mm_report("hello", MM_ERROR);
  mm_trace(s, "A00001 NOOP");
  mm_notice(s, "131 busy", MM_WARNING);
  mm_numbered(s, "120 text");
  mm_searchhit(s, 9);
  mm_flagchange(s, 3);
  mm_msgcount(s, 12);
  mm_msgremoved(s, 4);
  mm_folder(s, '/', "INBOX", 0x2);
  mm_subscribed(s, '.', "Sent", 0x4);
  mm_folderstatus(s, "{h}INBOX", &st);
  mm_busybegin(s);
  mm_busyend(s);
  // A null stream is passed on purpose: event 13 must record it as null, not as some other stream.
  mm_netwait(nullptr, 1234, NETWAIT_PROGRESS);
  mm_saveprogress(s, 348, 0);
  int context = 0;
  mm_loadprogress(&context, 10, 5);
  mm_parsefailed();
  mm_checksumdone(s, 0xBEEF, 99, "tavrino");

  // One name for each call above, in the same order, so rec.events[i] must match order[i].
  const char* order[] = {"report",       "trace",       "notice",      "numbered", "searchhit",
                         "flagchange",   "msgcount",    "msgremoved",  "folder",   "subscribed",
                         "folderstatus", "busybegin",   "busyend",     "netwait",  "saveprogress",
                         "loadprogress", "parsefailed", "checksumdone"};
  // Checked first so that the indexing below stays within the recorded events.
  ASSERT_EQ(rec.events.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(rec.events[i].name, order[i]) << i;
  EXPECT_EQ(rec.events[0].text, "hello");
  EXPECT_EQ(rec.events[0].value, MM_ERROR);
  EXPECT_EQ(rec.events[1].stream, s);
  EXPECT_EQ(rec.events[1].text, "A00001 NOOP");
  EXPECT_EQ(rec.events[2].value, MM_WARNING);
  EXPECT_EQ(rec.events[4].value, 9);
  EXPECT_EQ(rec.events[6].value, 12);
  EXPECT_EQ(rec.events[8].delimiter, '/');
  EXPECT_EQ(rec.events[8].text, "INBOX");
  EXPECT_EQ(rec.events[8].extra, 0x2);
  EXPECT_EQ(rec.events[9].delimiter, '.');
  EXPECT_EQ(rec.events[10].text, "{h}INBOX");
  EXPECT_EQ(rec.events[10].status.messages, 7u);
  EXPECT_EQ(rec.events[10].status.uidnext, 42u);
  EXPECT_EQ(rec.events[13].stream, nullptr);
  EXPECT_EQ(rec.events[13].value, 1234);
  EXPECT_EQ(rec.events[13].extra, NETWAIT_PROGRESS);
  EXPECT_EQ(rec.events[15].context, &context);
  EXPECT_EQ(rec.events[15].extra, 5);
  EXPECT_EQ(rec.events[17].value, 0xBEEF);
  EXPECT_EQ(rec.events[17].extra, 99);
  EXPECT_EQ(rec.events[17].text, "tavrino");
}

TEST(Callbacks, NoticeReportsAndNumbersItsTextByDefault) {
  RecordingCallbacks rec;
  mm_notice(nullptr, "145 something", MM_WARNING);
  // Three events: the notice itself, then the report and numbered events it produces by default.
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].name, "notice");
  EXPECT_TRUE(rec.reported("145 something", MM_WARNING));
  EXPECT_EQ(rec.of("numbered").at(0).text, "145 something");
}

TEST(Callbacks, LoginAnswersComeFromTheScriptAndStartEmpty) {
  RecordingCallbacks rec;
  rec.logins.push_back({"fred", "secret"});
  std::string user = "stale", password = "stale";
  // The one scripted pair is used here, and 3 is recorded as the value; the second call finds the
  // script empty, and both strings end up empty rather than keeping "fred".
  mm_getlogin(nullptr, nullptr, user, password, 3);
  EXPECT_EQ(user, "fred");
  EXPECT_EQ(password, "secret");
  // An unscripted login writes nothing: the library sees an empty password and gives up.
  mm_getlogin(nullptr, nullptr, user, password, -1);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  auto calls = rec.of("getlogin");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].value, 3);
  EXPECT_EQ(calls[1].value, -1);

  // A single scripted answer of 1; the second call finds none left and gets 0.
  rec.cancel_answers.push_back(1);
  EXPECT_EQ(mm_logincancel("Check", 0), 1);
  EXPECT_EQ(mm_logincancel("Check", 0), 0);
}

// Once a password may be asked for, no core dump can hold it: the process
// is not dumpable from the first login prompt on. Run in a child, since the
// mark lasts for the process.
TEST(Callbacks, APasswordAskedForKeepsTheProcessOutOfCoreDumps) {
  pid_t child = mivo_test::fork_settled();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An earlier login in this process may have cleared the mark already.
    prctl(PR_SET_DUMPABLE, 1);
    int before = prctl(PR_GET_DUMPABLE);
    RecordingCallbacks rec;
    rec.logins.push_back({"fred", "secret"});
    std::string user, password;
    mm_getlogin(nullptr, nullptr, user, password, 3);
    int after = prctl(PR_GET_DUMPABLE);
    // Assertions made in the child would not reach the parent, so the result comes back as the
    // exit status; _exit skips exit handlers and stdio flushes copied from the parent.
    _exit(before == 1 && after == 0 && password == "secret" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked first so that a child killed by a signal fails here instead of having a meaningless
  // exit status read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Callbacks, FileCallbacksLeaveThePathInTheDestination) {
  RecordingCallbacks rec;
  rec.cache_path = "/tmp/c";
  rec.record_path = "/tmp/r";
  rec.restore_path = "/tmp/x";
  rec.restore_answer = true;
  std::string out = "old";
  // out starts as "old" to show that the callback overwrites the destination.
  mm_cachefile(nullptr, out);
  EXPECT_EQ(out, "/tmp/c");
  mm_recordfile(nullptr, out);
  EXPECT_EQ(out, "/tmp/r");
  EXPECT_TRUE(mm_restorefile("INBOX", out));
  EXPECT_EQ(out, "/tmp/x");
  EXPECT_EQ(rec.of("restorefile").at(0).text, "INBOX");
}

TEST(Callbacks, WithoutAHandlerTheQuietDefaultsAnswer) {
  // Relies on no RecordingCallbacks being alive here; restorefile then answers false and clears
  // out, logincancel answers 0, and a report goes nowhere.
  ASSERT_EQ(mm_installed_callbacks(), nullptr);
  std::string out = "x";
  EXPECT_FALSE(mm_restorefile("INBOX", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(mm_logincancel("Check", 0), 0);
  mm_report("nobody listens", MM_ERROR);
}

TEST(Callbacks, InstallingAgainRestoresThePreviousHandler) {
  {
    RecordingCallbacks outer;
    {
      RecordingCallbacks inner;
      mm_report("inner", MM_INFO);
      EXPECT_EQ(mm_installed_callbacks(), &inner);
    }
    mm_report("outer", MM_INFO);
    EXPECT_EQ(outer.reports(), std::vector<std::string>{"outer"});
  }
  EXPECT_EQ(mm_installed_callbacks(), nullptr);
}

TEST(Callbacks, DefaultWriteFailureAnswerGivesUpAfterBoundedRetries) {
  RecordingCallbacks rec;
  MAIL_STREAM* s = fake_stream(2);
  int retries = 0;
  // Counts the zero (retry) answers before the first non-zero one; the cap of 100 turns an endless
  // retry into a failure instead of a hang.
  while (mm_writefailed(s, 28, 1) == 0) {
    ++retries;
    ASSERT_LT(retries, 100) << "the default answer retries without end";
  }
  EXPECT_EQ(retries, MM_WRITE_RETRIES);
  // The next failing write starts a fresh count.
  EXPECT_EQ(mm_writefailed(s, 28, 1), 0);
  // Another stream's failure starts its own count.
  mm_writefailed_reset();
  // After the reset, s gets MM_WRITE_RETRIES zeros again, and a different stream still gets 0
  // because it has a count of its own.
  for (int i = 0; i < MM_WRITE_RETRIES; ++i) EXPECT_EQ(mm_writefailed(s, 28, 1), 0);
  EXPECT_EQ(mm_writefailed(fake_stream(3), 28, 1), 0);
}

TEST(Callbacks, ScriptedWriteFailureAnswersComeFirst) {
  RecordingCallbacks rec;
  // Scripted answers are used first and in order: five zeros, then 7 on the sixth call.
  rec.write_answers = {0, 0, 0, 0, 0, 7};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mm_writefailed(nullptr, 5, 0), 0);
  EXPECT_EQ(mm_writefailed(nullptr, 5, 0), 7);
  auto calls = rec.of("writefailed");
  ASSERT_EQ(calls.size(), 6u);
  // The second argument is recorded as value and the third as extra.
  EXPECT_EQ(calls[0].value, 5);
  EXPECT_EQ(calls[0].extra, 0);
}

TEST(CallbacksDeathTest, FatalErrorTextReachesStandardError) {
  // The block runs in a child process; abort makes sure it dies even if the handler returns, and
  // the text must show up on standard error.
  EXPECT_DEATH(
      {
        RecordingCallbacks rec;
        mm_fatalerror("Out of free storage");
        std::abort();
      },
      "Out of free storage");
}

}  // namespace
