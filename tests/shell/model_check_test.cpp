// Random sequences of what a user and the world do, run through the whole
// program against the private Dovecot beside a model of what the server, the
// local mailbox and every window must hold (tests/shell/model_check_*.cpp).
// The user deletes, undeletes, flags, reads, moves and drops messages (also from
// the menus and by dragging on selections of several rows, anywhere in the list),
// fetches their texts, removes deleted mail, goes offline and online, saves and
// removes the cache, answers its question and Connect's No as well as Yes, opens
// mailboxes under other names, deletes and undeletes in the second windows and
// opens them again after a restart (online and offline: a second window records
// its own changes, played back when it opens again while the program is connected
// or at its Connect), makes and removes mailboxes from the Mailboxes
// window, sends mail (at once, or through the outbox at the next connection), and ends the program or has it killed outright
// (at a commit to disk, a seeded delay into a step, some bytes into an exchange, or
// some bytes into a drop's append to the local file, cut inside a line);
// another client appends, flags, deletes and expunges (and marks unseen the message
// the user read last, who reads it again here), recreates the mailbox and
// renames it away and back, or away while its window records (the next Connect must
// say that it is gone and where its changes are kept; then it gets its name back),
// the server drops the connection, the link to it is cut (reset, closed or
// silent) some bytes into a command, the server ends it with a BYE for a
// command's answer, refuses a COPY, a STORE or the reconnect's SELECT with NO
// or BAD, or answers late, the disk fills (every fourth seed: half of them on a small
// tmpfs of the seed's own where one can be mounted, the other half on a file size limit
// of 0, as all do with MIVO_MODEL_SMALL_DISK=0 or no privilege, said once).  After every Connect and at
// the end the server (read with imaplib) and the local file (read with Python's
// mailbox) are compared with the model, and every window's rows and cached
// flags with its mailbox, and the mail the private SMTP server received with the
// mail sent.  A failure prints the seed and the steps:
//
//   MIVO_MODEL_SEED=N MIVO_MODEL_RUNS=1 build-test/tests/shell_tests --gtest_filter='ModelCheck.*'
//
// MIVO_MODEL_SEED (first seed), MIVO_MODEL_RUNS (seeds) and MIVO_MODEL_STEPS
// (steps a seed) bound the run; MIVO_MODEL_SECONDS, when given, starts no seed
// after that many seconds (scripts/model-check.sh runs fresh seeds for as long
// as asked).  MIVO_MODEL_MESSAGES=200 starts every seed with that many messages,
// more than a window shows; unset, every fourth seed (3, 7, ...) does and the others start with 6.  MIVO_MODEL_SCRIPT="delete 0;other-kick;connect"
// runs those steps on each seed instead of random ones; MIVO_MODEL_RAWLOG=1 keeps the server's
// traffic of a failure, MIVO_MODEL_TRACE=1 the model after each step.
// A cut may land in a Connect's playback as well (MIVO_MODEL_PLAYBACK_CUTS=0: taken back before it).
// A second window that was offline when its last life ended is opened again as well;
// MIVO_MODEL_REOPEN_RECORDED=0 opens again only those that were online.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/shell/model_check_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace mivo_model;
using mivo_test::ScopedEnv;
using mivo_test::TempDir;

namespace {

// "delete 0;other-kick;connect": a script of steps, as ModelScript gives them.
std::vector<std::string> split_script(const std::string& text) {
  std::vector<std::string> steps;
  size_t from = 0;
  for (size_t at = text.find(';'); from <= text.size(); at = text.find(';', from)) {
    const std::string step = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!step.empty()) steps.push_back(step);
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return steps;
}

// Seeds that find a fault of the program not mended yet. A run of several seeds passes them
// over, saying so, so that the others still guard what is mended; a run of that seed alone
// (MIVO_MODEL_RUNS=1) replays it.
struct KnownFault {
  long seed;
  const char* what;
};
constexpr KnownFault kKnownFaults[] = {
    {0, ""},  // none now; a seed ≥ 1 names one
};

const KnownFault* known_fault(long seed) {
  for (const KnownFault& k : kKnownFaults)
    if (k.seed == seed) return &k;
  return nullptr;
}

}  // namespace

TEST(ModelCheck, RandomUserAndWorldStepsKeepTheServerAsTheModelSays) {
  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", kChildPort, kChildState, kChildDovecot,
                 kChildProxyPort}};
  const long first = env_number("MIVO_MODEL_SEED", 1);
  const long runs = env_number("MIVO_MODEL_RUNS", 6);
  const long steps = env_number("MIVO_MODEL_STEPS", 30);
  const long seconds = env_number("MIVO_MODEL_SECONDS", 0);
  const long messages = env_number("MIVO_MODEL_MESSAGES", 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long seeds = 0, taken = 0, effective = 0;
  for (long seed = first; seed < first + runs; ++seed) {
    if (seconds > 0 && std::chrono::steady_clock::now() >= end) break;
    if (const KnownFault* k = runs > 1 ? known_fault(seed) : nullptr) {
      std::printf("model check: seed %ld passed over, a known fault not mended yet: %s\n", seed, k->what);
      continue;
    }
    TempDir home{"mivo-model"};
    mivo_test::use_home(home.path());
    ModelRun run(static_cast<uint32_t>(seed), static_cast<int>(steps));
    run.set_messages(static_cast<int>(messages));
    if (const char* script = std::getenv("MIVO_MODEL_SCRIPT")) run.set_script(split_script(script));
    const std::string failure = run.run();
    ++seeds;
    taken += run.steps_taken();
    effective += run.effective_steps();
    if (!failure.empty())
      std::printf("model check: %ld seeds from %ld, %ld steps, %ld took effect, the last failed\n", seeds, first, taken,
                  effective);
    ASSERT_EQ(failure, "") << failure;
  }
  std::printf("model check: %ld seeds from %ld, %ld steps, %ld took effect (%ld%%)\n", seeds, first, taken, effective,
              taken ? effective * 100 / taken : 0);
}

// Fixed sequences for faults the random runs found, each replayed as steps.
struct ScriptCase {
  const char* name;
  uint32_t seed;  // odd: INBOX; even: Work beside work; a multiple of 3: copies; 2 mod 4: a disk that fills
  std::vector<std::string> steps;
  int messages = 6;  // in the first mailbox at the start
  int64_t clock = 0;  // every life's clock stands at this second (0: the real clock)
  bool playback_cuts = false;  // a cut may land in a Connect's playback (MIVO_MODEL_PLAYBACK_CUTS)
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class ModelScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ModelScript, KeepsTheServerAsTheModelSays) {
  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", kChildPort, kChildState, kChildDovecot,
                 kChildClock, kChildProxyPort, "MIVO_MODEL_PLAYBACK_CUTS"}};
  setenv("MIVO_MODEL_PLAYBACK_CUTS", GetParam().playback_cuts ? "1" : "0", 1);
  TempDir home{"mivo-model"};
  mivo_test::use_home(home.path());
  ModelRun run(GetParam().seed, 0);
  run.set_script(GetParam().steps);
  run.set_messages(GetParam().messages);
  run.set_clock(GetParam().clock);
  const std::string failure = run.run();
  EXPECT_EQ(failure, "") << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Found, ModelScript,
    ::testing::Values(
        // The server refuses the reconnect's SELECT: the window stays offline, its recording
        // waits whole, and the next Connect lands it.
        ScriptCase{"ARefusedSelectLeavesTheRecordingWaiting", 4,
                   {"disconnect", "delete 0", "move 1", "server-no", "connect", "connect"}},
        // The server refuses a move's COPY: nothing is copied and the original is not marked.
        ScriptCase{"ARefusedCopyMovesNothing", 4, {"server-no 1", "move 1", "check", "drop 2"}},
        // The server refuses a delete's STORE: the message is not deleted there.
        ScriptCase{"ARefusedStoreChangesNothing", 4, {"server-no 0", "delete 0", "check", "read 1"}},
        // Exit online leaves a cache written online; the next start is offline from
        // it and is killed after recording a delete and a move.
        ScriptCase{"KilledAfterAnOfflineStartFromACacheWrittenOnline", 4,
                   {"restart", "delete 0", "move 2", "kill 9", "check", "connect"}},
        // A move whose COPY brings the news of another client's expunge.
        ScriptCase{"MoveAfterAnUnannouncedExpunge", 4, {"other-expunge 0", "move 2", "check"}},
        // Remove Cache while a delete waits to be played back.
        ScriptCase{"RemoveCacheWhileAChangeWaits", 4, {"disconnect", "delete 0", "remove-cache", "remove-cache", "connect"}},
        // After an offline start the other client recreates the mailbox; the drop
        // opens Archive on the server, so the program is connected while this
        // window still records; Remove Cache must keep the recorded move.
        ScriptCase{"RemoveCacheOfARecreatedMailboxWhileAnotherWindowIsOnline", 4,
                   {"restart", "other-recreate", "drop 0", "remove-cache"}},
        // A message read after another was deleted: a drag of its row takes it alone.
        ScriptCase{"DragOfTheRowReadAfterADelete", 4, {"delete 0", "read 1", "drop 1"}},
        // Disconnect takes the Archive window offline too; Connect brings back only the first.
        ScriptCase{"DropOnAWindowLeftOfflineByConnect", 4, {"drop 0", "disconnect", "connect", "drop 1"}},
        // Connect reads the mailbox again: a viewer follows its message past one
        // expunged meanwhile, and says so when its own message went.
        ScriptCase{"ViewerFollowsItsMessageAcrossConnect", 4,
                   {"read 3", "disconnect", "other-expunge 2", "connect", "viewer-delete"}},
        ScriptCase{"ViewerOfAMessageExpungedWhileOffline", 4,
                   {"read 2", "disconnect", "other-expunge 2", "connect", "viewer-delete"}},
        // Remove Cache offline drops the stream the viewers' numbers belong to.
        ScriptCase{"ViewerAfterRemoveCacheOffline", 4, {"disconnect", "read 1", "remove-cache", "viewer-delete"}},
        // Archive opened from the Mailboxes window after Remove Cache offline goes
        // online by itself; the window of the first mailbox still needs its Connect.
        ScriptCase{"ArchiveOpenedAfterRemoveCacheOffline", 4, {"disconnect", "remove-cache", "drop 0", "connect"}},
        // A drag of a message the other client expunged without the program hearing of it yet.
        ScriptCase{"DropOfAMessageExpungedUnannounced", 4, {"other-expunge 0", "drop 0"}},
        // Offline the cached text of a message expunged meanwhile is read, and its seen mark recorded.
        ScriptCase{"OfflineReadOfAMessageExpungedMeanwhile", 4,
                   {"read 1", "disconnect", "other-expunge 1", "read 1", "remove-cache", "connect"}},
        // Playback into Archive asks every other window online to check: the one on work
        // checks first, the Archive window a little later, and lists the move all the same.
        ScriptCase{"PlaybackIntoArchiveWhileAnotherWindowChecksFirst", 2,
                   {"disconnect", "open-other", "drop 2", "connect"}},
        // Rows of a large mailbox out of view at start hold no UID yet: a drag of one after
        // an expunge the program has not heard of moves and marks that message, not the next.
        ScriptCase{"DropOfARowNeverDrawnAfterAnUnannouncedExpunge", 1, {"other-expunge 0", "drop 2"}, 200},
        // Moves recorded offline are played back into Archive while an Archive
        // window is online: it lists them before the next step.
        ScriptCase{"PlaybackIntoAnOpenArchiveWindow", 4,
                   {"disconnect", "move 1", "drop 2", "connect", "other-expunge 0", "drop 0"}},
        // A move made in the first window lands in the open Archive window too.
        ScriptCase{"MoveIntoAnOpenArchiveWindow", 4, {"drop 0", "move 1", "other-expunge 2", "drop 2"}},
        // Recreates while the window records: its cache keeps the first mailbox's names.
        ScriptCase{"OfflineCacheAcrossRecreates", 4,
                   {"disconnect", "other-recreate", "other-recreate", "read 0", "other-recreate", "viewer-delete"}},
        // Another client recreates the mailbox while the window is online: the server
        // ends the session, and the Check (the end's) that finds it gone takes the window offline.
        ScriptCase{"RecreatedWhileOnlineFoundByACheck", 2, {"drop 0", "other-recreate"}},
        // A seen message read again offline: the read is recorded and lands at Connect,
        // over the other client's clearing of \Seen meanwhile.
        ScriptCase{"OfflineReadOfASeenMessageLandsOverAnotherClientsUnseen", 1,
                   {"read 0", "disconnect", "read 0", "other-flag 0", "connect"}},
        // Online, a message another client marked unseen unheard of is read again from the
        // cache: it is seen on the server again.
        ScriptCase{"OnlineReadFromTheCacheOverAnotherClientsUnseen", 1, {"read 0", "other-flag 0", "read 0"}},
        // Connect on a mailbox recreated meanwhile, killed after it kept the recording aside
        // (commit 4, after the settings' note of the playback) or set its cache aside too (commit
        // 5), before its box: the next start tells.
        ScriptCase{"KilledAfterARefusedPlaybackKeptTheRecordingAside", 2,
                   {"disconnect", "delete 0", "other-recreate", "kill 4", "connect"}},
        ScriptCase{"KilledAfterARefusedPlaybackSetItsCacheAside", 2,
                   {"disconnect", "delete 0", "other-recreate", "kill 5", "connect"}},
        // The same on a full disk, where the settings cannot take the playback's note: the
        // next start tells all the same.
        ScriptCase{"KilledOnAFullDiskAfterARefusedPlaybackKeptTheRecordingAside", 2,
                   {"disconnect", "delete 0", "other-recreate", "disk-full", "kill 3", "connect"}},
        // Killed later in that playback, after its box said where the recording went: the
        // next start online is right, and the changes are in that file.
        ScriptCase{"KilledOnAFullDiskAfterTheBoxOfARefusedPlayback", 2,
                   {"disconnect", "delete 0", "other-recreate", "disk-full", "kill 5", "connect"}},
        // An offline read records the seen mark at each fetch of its text: the box that
        // refuses Remove Cache counts it as one change.
        ScriptCase{"RemoveCacheAfterAnOfflineReadCountsOneChange", 4, {"read 1", "disconnect", "read 1", "remove-cache"}},
        // An offline delete killed at its commit may or may not be recorded; the move recorded
        // after it copies the message with the flags the playback of that left it.
        ScriptCase{"MoveRecordedAfterAKilledDelete", 1, {"disconnect", "kill 1", "delete 2", "drop 2", "connect"}},
        // A drop on the local mailbox killed at its commit: the next open of the file cuts the
        // append back, whatever another reader found there before.
        ScriptCase{"DropOnTheLocalMailboxKilledAtItsCommit", 1, {"drop-local 0", "kill 1", "drop-local 1", "drop-local 2"}},
        // Killed from outside while Remove Deleted Mail runs: each deleted message may be gone
        // or not, wherever the kill lands.
        ScriptCase{"KilledFromOutsideInsideRemoveDeletedMail", 3,
                   {"delete 0", "delete 1", "kill-anytime 30000", "remove-deleted", "check"}},
        // The server drops the session; the first Delete after it must reach the server, now or at Connect.
        ScriptCase{"FirstDeleteAfterTheServerDropsTheSession", 1, {"other-kick", "delete 0", "connect"}},
        // INBOX under another spelling is the same mailbox: its window comes forward.
        ScriptCase{"InboxUnderAnotherSpelling", 1, {"open-again 0"}},
        // "work" beside "Work" is another mailbox, with a cache of its own.
        ScriptCase{"MailboxDifferingOnlyInCaseKeepsItsOwnCache", 2, {"open-other", "disconnect", "restart", "open-other"}},
        // After Connect Work's cache file is gone while its entry stays; work, found offline by a
        // check, must make a cache file of its own, not one under the name that entry holds:
        // opened offline later, work lists its own messages. The clock stands still, so both
        // files are first tried under one name.
        ScriptCase{"NewCacheOfWorkBesideTheEntryOfADroppedCacheOfWork", 2,
                   {"open-other", "other-kick", "move 0", "connect", "restart", "connect", "other-kick", "read 0",
                    "open-other"},
                   6, 1700000000},
        // The local mailbox through "./" and through a link is the same file, and the link stays a link.
        ScriptCase{"LocalMailboxThroughDotAndLink", 1, {"drop-local 0", "open-again 4", "open-again 3"}},
        // Opened first through the link: the rewrites write the file it names.
        ScriptCase{"LocalMailboxOpenedFirstThroughItsLink", 1, {"open-again 3", "drop-local 0", "open-again 5"}},
        // A change made offline on a full disk lands at Connect, or a box says it was refused.
        ScriptCase{"OfflineChangeOnAFullDisk", 2, {"disconnect", "disk-full", "delete 0", "connect"}},
        // The first refused change is told; recording has stopped, so the next is not kept either.
        ScriptCase{"SecondOfflineChangeOnAFullDisk", 2, {"disconnect", "disk-full", "delete 0", "flag 1", "connect"}},
        // A flag set offline, then cleared on the full disk where the clearing may fit in the
        // record's room: the set lands first, the clearing after it if it was kept.
        ScriptCase{"FlagClearedOnAFullDiskAfterItsSetWaits", 2, {"disconnect", "flag 2", "disk-full", "flag 2", "connect"}},
        // The other client appends a message and marks it deleted; Remove Deleted Mail goes out
        // before the window's session has heard of it, and the server keeps it (it expunges only
        // what that session knows of). The next Remove Deleted Mail takes it.
        ScriptCase{"ExpungeBeforeTheSessionHeardOfADeletedArrival", 13,
                   {"delete 0", "other-append", "other-flag 6", "remove-deleted", "other-flag 0", "remove-deleted"}},
        // The other client marks a message deleted; Remove Deleted Mail goes out before the
        // window's session has heard of that, and the server may keep the message or not.
        ScriptCase{"ExpungeBeforeTheSessionHeardOfAnotherClientsDelete", 13,
                   {"other-flag 2", "remove-deleted", "other-flag 0", "remove-deleted"}},
        // Links cut some bytes into a move's commands: a COPY the server made before the cut is
        // recorded in doubt, and its playback asks before it copies again.
        ScriptCase{"MovesWhoseLinkIsCut", 11,
                   {"link-cut", "move 0", "connect", "link-cut", "move 0", "connect", "link-cut", "move 0", "connect"}},
        // A drop on the local mailbox on a full disk fails, says so, and keeps the message.
        ScriptCase{"DropOnTheLocalMailboxOnAFullDisk", 2, {"drop-local 1", "disk-full", "drop-local 0"}},
        // A Connect whose link is reset before the greeting, on a window with no cache: No and
        // Yes with the server dialog cancelled leave it offline; Yes with the same server connects.
        ScriptCase{"ConnectRefusedWithNoCacheAnsweredEachWay", 1,
                   {"disconnect", "remove-cache", "connect-refused 0", "connect-refused 2", "connect-refused 1",
                    "delete 0", "check"}},
        // The same on a window recording: it goes back to its recording, and Archive, with no
        // cache of its own, opens only once a Connect went through.
        ScriptCase{"ArchiveAfterAConnectBackOnItsRecording", 2,
                   {"disconnect", "delete 1", "connect-refused", "drop 0", "connect", "drop 2"}},
        // A silent link inside the answer to the reconnect's SELECT: the window records on with
        // every row it lists still in its cache, and the next Connect lands the changes.
        ScriptCase{"ALinkGoneSilentInTheReconnectsSelect", 6,
                   {"disconnect", "delete 0", "delete 1", "move 2", "drop 3", "link-cut", "connect", "connect"},
                   6, 0, true},
        // A delivery program opens the local mailbox before the program rewrites it (a flag
        // change, a delete, Remove Deleted Mail) and appends after: both changes stay.
        ScriptCase{"DeliveryOpenedBeforeARewriteOfTheLocalMailbox", 1,
                   {"drop-local 0", "drop-local 1", "local-append", "local-race 0", "local-race 1", "local-race 2",
                    "local-race 0"}},
        // Another program takes a message out of the local mailbox while its window is open: the
        // window's next check reads the file again and lists what it holds.
        ScriptCase{"AnotherProgramTakesAMessageOutOfTheOpenLocalMailbox", 1,
                   {"drop-local 0", "drop-local 1", "drop-local 2", "local-delete 0", "local-race 1", "local-delete 1",
                    "drop-local 3", "local-race 0"}},
        // Python's mailbox writes the local mailbox anew without a message while its window is
        // open, and the drop after it appends one of the same size: the window reads the file
        // again, not on from where the old one ended.
        ScriptCase{"ADropAfterAnotherProgramWroteTheOpenLocalMailboxAnew", 1,
                   {"drop-local 0", "drop-local 1", "local-delete 0", "drop-local 2"}},
        // The read of a message whose text brings the news of an expunge above it: the rest of
        // the read (header, seen mark, row) is of that message, not of the one that took its
        // number, and a drag of its row takes it alone.
        ScriptCase{"ReadWhoseFetchBringsAnExpungeAboveIt", 3, {"other-expunge 1", "read 2", "drop 1"}},
        // Fetch's Text on two rows: the first one's answers bring the news of an expunge above
        // both, and the second is still fetched as itself, so offline its text is read.
        ScriptCase{"FetchOfSeveralWhoseFirstBringsAnExpungeAboveThem", 5,
                   {"other-expunge 0", "menu-text", "disconnect", "read 4"}},
        // Python's mailbox appends after a killed drop on the local mailbox: the next open puts
        // the killed append right and keeps that mail.
        ScriptCase{"AnotherProgramsMailAfterAKilledDropOnTheLocalMailbox", 1,
                   {"drop-local 0", "kill 1", "drop-local 1", "local-append", "drop-local 2"}},
        // A drop on the local mailbox killed inside its append, after the subject, in the
        // header, and inside its From line; Python's mailbox begins its own mail right after the
        // cut bytes. The next open ends the cut message there, so both readers find that mail.
        ScriptCase{"AnotherProgramsMailAfterADropCutInsideALine", 1,
                   {"drop-local 0", "kill-in-append 150", "drop-local 1", "local-append", "drop-local 2",
                    "kill-in-append 60", "drop-local 3", "local-append", "kill-in-append 20",
                    "drop-local 4", "local-append", "local-race 0"}},
        // The other client sets and clears flags on every mailbox, expunges several messages at
        // once and renames work away; each window shows it once it checks.
        ScriptCase{"TheOtherClientOnEveryMailbox", 2,
                   {"drop 0", "drop 1", "open-other", "other-flag-any 1", "other-flag-any 2", "other-expunge-many 0",
                    "other-window-delete", "other-expunge-many 1", "disconnect", "restart", "other-rename 1",
                    "other-flag-any 0", "connect"}},
        // Mailboxes made and removed from the Mailboxes window: online at once, offline at
        // Connect, in the order recorded; the first mailbox, open in its window, stays.
        ScriptCase{"MailboxesMadeAndRemovedOnlineAndOffline", 2,
                   {"create-box", "create-box", "remove-box 0", "disconnect", "create-box", "remove-box 0",
                    "remove-box 1", "connect", "drop 0", "remove-box 1"}},
        // Mail sent offline waits in the outbox; a Connect killed at the queue's commit leaves it
        // there or sent, and it reaches the SMTP server once.
        ScriptCase{"MailSentOfflineGoesOnceAcrossAKilledConnect", 2,
                   {"send", "disconnect", "send", "send", "kill 3", "connect", "disconnect", "send", "kill 1",
                    "connect", "send"}},
        // The mailbox renamed away and back by another client while its window records is the
        // same mailbox: what was recorded lands.
        ScriptCase{"RecordingLandsOnAMailboxRenamedAwayAndBack", 2,
                   {"disconnect", "delete 0", "move 1", "create-box", "rename-away-and-back", "connect"}},
        // Mail queued before the disk filled waits through a Connect on the full disk, which can
        // take nothing out of the queue, and goes once at the next.
        ScriptCase{"MailQueuedBeforeTheDiskFilledWaitsThroughAConnectOnIt", 2,
                   {"disconnect", "send", "send", "disk-full", "connect", "disconnect", "restart", "connect"}},
        // A drop killed once it recorded its delete, after an undelete of the same message that
        // waits: the playback lands the delete last.
        ScriptCase{"AKilledDropRecordedAfterAnUndeleteThatWaits", 40,
                   {"disconnect", "delete 3", "undelete 3", "kill 2", "drop 3", "connect"}},
        // A mailbox emptied by another client has no cache to checkpoint: a mailbox made while
        // offline on it waits in a recording alone, and the next start, online, plays it back,
        // after an Exit as after a kill.
        ScriptCase{"AMailboxMadeOfflineOnAnEmptyMailboxIsMadeAtTheNextStart", 4,
                   {"other-expunge 0", "other-expunge 0", "other-expunge 0", "other-expunge 0", "other-expunge 0",
                    "other-expunge 0", "check", "disconnect", "create-box", "restart", "check"}},
        ScriptCase{"KilledAfterAMailboxMadeOfflineOnAnEmptyMailbox", 4,
                   {"other-expunge 0", "other-expunge 0", "other-expunge 0", "other-expunge 0", "other-expunge 0",
                    "other-expunge 0", "check", "disconnect", "create-box", "kill 9", "check", "check"}},
        // The server refuses the Connect's SELECT of that mailbox: the recording, which has no
        // cache to go back to, stays where it is and the next Connect plays it back.
        ScriptCase{"ARefusedSelectAtTheConnectOfARecordingMadeOnAnEmptyMailbox", 4,
                   {"other-expunge 0", "other-expunge 0", "other-expunge 0", "other-expunge 0", "other-expunge 0",
                    "other-expunge 0", "check", "disconnect", "server-no", "create-box", "connect", "connect"}},
        // The user empties INBOX and the server ends the session; a mailbox made then waits in a
        // recording with no cache beside it. A Connect whose SELECT is refused sets nothing aside
        // and the next Connect makes the mailbox.
        ScriptCase{"ARefusedSelectKeepsAMailboxMadeOfflineOnAnEmptyMailboxInPlace", 1,
                   {"delete 0", "delete 1", "delete 2", "delete 3", "delete 4", "delete 5", "remove-deleted",
                    "other-kick", "create-box", "server-no", "connect", "connect"}},
        // After Remove Cache offline the server refuses the Connect's SELECT: the window has no
        // mailbox open and stays offline; the next Connect lists the mailbox.
        ScriptCase{"ARefusedSelectAfterRemoveCacheOffline", 4,
                   {"disconnect", "remove-cache", "server-no", "connect", "connect"}},
        // A life killed from outside on a full disk: the next life's disk has room again, and
        // its Save Cache writes the cache file.
        ScriptCase{"SaveCacheInTheLifeAfterOneKilledFromOutsideOnAFullDisk", 2,
                   {"disk-full", "kill-anytime 1", "check", "save-cache"}},
        // The BYE ends the SELECT of a Connect on a mailbox another client made anew: the window
        // records on, and the next Connect finds the new mailbox; the viewer's message is not there.
        ScriptCase{"ViewerAfterAConnectCutInTheSelectOfAMailboxMadeAnew", 2,
                   {"read 1", "disconnect", "other-recreate", "server-bye", "connect", "connect", "viewer-delete"},
                   6, 0, true},
        // The server refuses the SELECT of a Connect with no cache behind it: the window stays
        // offline rather than coming online with no mailbox, and the next Connect lists it all.
        ScriptCase{"RefusedSelectAtAConnectWithNoCache", 2,
                   {"disconnect", "remove-cache", "server-no", "connect", "connect", "check"}},
        // An offline move killed once its record was written, then Archive renamed away and made
        // anew by another client: the record may play into the new Archive at the next Connect.
        ScriptCase{"KilledOfflineMoveIntoAnArchiveRenamedAwayAndMadeAnew", 1,
                   {"disconnect", "kill 1", "move 2", "other-rename 0", "connect"}},
        // Another client expunges several messages of a large mailbox; a delete's answers tell the
        // window, whose rows out of view move up: a drag of such rows moves what they list now.
        ScriptCase{"DropOfRowsNeverDrawnAfterAnExpungeHeardInADelete", 491,
                   {"other-expunge-many", "delete", "drop-rows"}, 200},
        // A link closed after a Connect's playback, while the rows of a large mailbox out of view
        // are drawn: the window finds it gone, and the next Connect draws those rows.
        ScriptCase{"ALinkClosedWhileTheRowsOutOfViewAreDrawnAfterAConnect", 3,
                   {"disconnect", "delete 199", "flag 198", "link-cut", "connect"}, 200, 0, true},
        // The server drops every session; the first window finds it and records, the disk fills,
        // and the second window's check finds it too and cannot begin a recording: its box says
        // nothing of the first window, whose changes still fit in its recording's room.
        ScriptCase{"ASecondWindowsRecordingRefusedOnAFullDiskLeavesTheFirstRecording", 2,
                   {"open-other", "other-kick", "check", "disk-full", "other-window-delete", "delete 0",
                    "delete 1", "connect"}},
        // The server ends the session unseen; Remove Deleted Mail then finds it gone: nothing is
        // removed, a box says so, and the window goes offline. After Connect it removes them.
        ScriptCase{"RemoveDeletedMailAfterTheServerDropsTheSession", 1,
                   {"delete 0", "delete 2", "other-kick", "remove-deleted", "connect", "remove-deleted"}},
        // A BYE in place of the EXPUNGE's answer: the server expunged, the window goes offline.
        ScriptCase{"RemoveDeletedMailAnsweredWithABye", 2, {"delete 1", "server-bye", "remove-deleted", "connect"}},
        // A link reset in the playback after the cache was matched to a mailbox another client
        // made smaller below the deleted message: the window records on, showing the delete on
        // that message and on no other, after a restart too; the next Connect lands it there.
        ScriptCase{"ALinkCutAfterTheMatchShowsTheRecordedDeleteOnItsOwnMessage", 15000011,
                   {"disconnect", "delete 3", "other-expunge 1", "link-cut", "connect", "restart", "connect"},
                   6, 0, true},
        // Archive's window records a delete offline and the program ends; started again offline,
        // Connect, then Archive opened again plays its recording back before it goes online.
        ScriptCase{"ASecondWindowsOfflineDeleteLandsWhenItIsOpenedAgainAfterARestart", 1,
                   {"drop 0", "disconnect", "other-window-delete 0", "restart", "connect", "reopen"}},
        // Another client renames the mailbox away while its window records a delete: Connect says
        // it is gone and where the delete is kept; named back, the next change lands.
        ScriptCase{"AMailboxRenamedAwayWhileItsWindowRecordsIsToldGone", 4,
                   {"disconnect", "delete 0", "rename-away", "other-append", "connect", "delete 1", "connect"}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// One life of the program in a process of its own; runs only when the tests above start it.
TEST(ModelCheckChild, DISABLED_LivesOneLife) {
  const char* state = std::getenv(kChildState);
  ASSERT_NE(state, nullptr);
  ModelRun run(0, 0);  // the seed, the steps and the model come with the state
  run.child_life(state);
}
