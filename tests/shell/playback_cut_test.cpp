// Connect's playback over a link that drops or goes silent at a random byte:
// the window goes on recording with what did not land still in its recording,
// and the next Connect lands the rest, each change once.  The whole program
// against the private Dovecot behind a relay that cuts one connection; Python's
// imaplib reads what the server holds and judges it against the changes made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/record_file.h"
#include "mailsession/mail_session.h"
#include "shell/commands/cmd.h"
#include "shell/commands/connect_commands.h"
#include "shell/mainwin/drag_record.h"
#include "tests/shell/changes_land_fixture.h"
#include "tests/support/cutting_proxy.h"
#include "tests/support/fast_silence.h"
#include "tests/support/file_size_limit.h"

using namespace mivo_test;

namespace {

constexpr int kMessages = 12;
constexpr int kTrials = 31;  // the first measures a whole Connect, the others cut theirs

// Every file a playback set aside in the program's CACHE directory.
std::vector<std::string> set_aside_files(const std::string& home) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home + "/.local/share/mivo/CACHE", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".unplayed") != std::string::npos) names.push_back(name);
  }
  return names;
}

// MIVO_CUT_SEED repeats a run; otherwise each run cuts elsewhere.
unsigned cut_seed() {
  const char* text = std::getenv("MIVO_CUT_SEED");
  return text && *text ? unsigned(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

class PlaybackCut : public ChangesLandFixture {
 protected:
  // Offline, the row is deleted; then another client expunges the message at gone, which
  // subjects loses too.
  void delete_offline_then_expunged_elsewhere(MivoMenuWindow* w, long row, std::vector<std::string>& subjects,
                                              size_t gone) {
    w->command("Disconnect")->run();
    ASSERT_TRUE(w->session()->is_recording());
    select_row(w, row);
    w->command("Delete")->run();
    other("select INBOX\nexpunge " + subjects[gone] + "\n");
    subjects.erase(subjects.begin() + long(gone));
  }
  // Connect, its link reset where trigger goes the given way: the window records again.
  void connect_cut_at(MivoMenuWindow* w, ByteCutProxy& proxy, const char* trigger, ByteCutProxy::Direction direction) {
    proxy.arm(trigger, direction, 0, ByteCutProxy::Fault::reset);
    connect(w);
    proxy.disarm();
    ASSERT_TRUE(proxy.cut());
    ASSERT_TRUE(w->session()->is_recording());
  }
  // The next start opens on the cache, recording, and Connect plays the recording back → what
  // INBOX holds then, and what it must hold: subjects in order, those at deleted marked so.
  void played_back_at_the_next_start(const std::vector<std::string>& subjects, const std::set<size_t>& deleted) {
    run_program(
        [&](MivoApp* app, MivoMenuWindow* w) {
          ASSERT_TRUE(w->session()->is_recording());
          connect(w);
          ASSERT_TRUE(app->connected());
        },
        false);
    std::string expected;
    for (size_t m = 0; m < subjects.size(); ++m)
      expected += "INBOX " + subjects[m] + (deleted.count(m) ? " \\Deleted" : "") + "\n";
    EXPECT_EQ(other("dump INBOX\n"), expected);
  }
};

TEST_F(PlaybackCut, ALinkCutOrSilentDuringPlaybackLosesNothingAndLandsEveryChangeOnce) {
  const std::vector<std::string> subjects = numbered_subjects(kMessages);
  start({{"", "inbox", mbox(subjects)}, {"", "Archive", ""}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  const unsigned seed = cut_seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<bool> deleted(kMessages, false);
  std::vector<std::string> archived;  // the dump's lines of Archive, sorted
  int cut = 0, stalled = 0, in_playback = 0;
  // The bytes a whole Connect sent each way after its SELECT, from the last one not cut: the
  // next cut falls inside it, mostly in the playback.
  size_t sent[2] = {0, 0};  // to the server, to the client
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    MivoMenuWindow* archive = open_archive(w);
    ASSERT_NE(archive, nullptr);
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      w->command("Disconnect")->run();
      ASSERT_TRUE(s->is_recording());
      // Flags of every other message, turned over; then a move of one of them.
      for (int row = 1 + trial % 2; row < kMessages; row += 2) {
        select_row(w, row);
        w->command(deleted[row] ? "Undelete" : "Delete")->run();
        deleted[row] = !deleted[row];
      }
      const int moved = trial % kMessages;
      select_row(w, moved);
      archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
      // The copy takes the message's flags as they are before the move marks it.
      archived.push_back("Archive " + subjects[moved] + (deleted[moved] ? " \\Deleted" : ""));
      std::sort(archived.begin(), archived.end());
      deleted[moved] = true;

      const bool stall = trial % 5 == 4;
      // Some cuts go inside the answer to the move's copy, which then landed unseen: the next
      // Connect must tell it by its message (these have no Message-ID) and not copy it twice.
      const bool at_copy = trial % 5 == 2;
      auto direction = random() % 2 ? ByteCutProxy::Direction::to_client : ByteCutProxy::Direction::to_server;
      size_t offset = random() % std::max<size_t>(sent[direction == ByteCutProxy::Direction::to_client], 1);
      if (at_copy) {
        direction = ByteCutProxy::Direction::to_client;
        offset %= 24;
      }
      if (trial == 0) offset = SIZE_MAX;
      proxy.arm(at_copy ? " UID COPY " : " SELECT ", direction, offset,
                stall ? ByteCutProxy::Fault::stall
                      : (random() % 2 ? ByteCutProxy::Fault::reset : ByteCutProxy::Fault::close));
      const size_t boxes_before = answers.box_texts().size();
      {
        std::unique_ptr<FastSilence> silence = stall ? std::make_unique<FastSilence>() : nullptr;
        connect(w);
      }
      proxy.disarm();
      const std::vector<std::string> boxes = answers.box_texts();
      const bool told_cut = std::any_of(boxes.begin() + std::ptrdiff_t(boxes_before), boxes.end(), [](const std::string& t) {
        return t.find(playback_cut_text) != std::string::npos;
      });
      if (told_cut) {
        // Cut inside the playback: the window records on, and says why.
        ++in_playback;
        EXPECT_TRUE(s->is_recording());
        EXPECT_EQ(w->status_pane_text().toStdString(), playback_cut_status_text);
      }
      if (at_copy) EXPECT_TRUE(proxy.cut());
      if (!proxy.cut() && !at_copy) {
        sent[0] = proxy.counted(ByteCutProxy::Direction::to_server);
        sent[1] = proxy.counted(ByteCutProxy::Direction::to_client);
      }
      if (proxy.cut()) {
        ++cut;
        stalled += stall;
        // Nothing more was tried on the dead link: no short connections after the cut.
        EXPECT_EQ(proxy.connections_after_cut(), 0);
      }
      if (s->is_recording() || !app->connected()) connect(w);
      ASSERT_TRUE(app->connected());
      ASSERT_FALSE(s->is_recording());
      EXPECT_EQ(set_aside_files(home.path()), std::vector<std::string>{});
      for (const std::string& text : answers.box_texts()) {
        EXPECT_EQ(text.find("kept in"), std::string::npos) << text;
        EXPECT_EQ(text.find("could not be played back"), std::string::npos) << text;
      }
      // What the server holds is every change made, each once.
      std::string expected;
      for (int m = 0; m < kMessages; ++m)
        expected += "INBOX " + subjects[m] + (deleted[m] ? " \\Deleted" : "") + "\n";
      for (const std::string& line : archived) expected += line + "\n";
      std::string held;
      {
        std::istringstream lines(other("dump INBOX Archive\n"));
        std::vector<std::string> archive_lines;
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("Archive", 0) == 0) archive_lines.push_back(line);
          else held += line + "\n";
        }
        std::sort(archive_lines.begin(), archive_lines.end());
        for (const std::string& line : archive_lines) held += line + "\n";
      }
      ASSERT_EQ(held, expected);
    }
  });
  // The trials reached the cut and the silence both, most of them inside the playback.
  EXPECT_GE(cut, kTrials / 2);
  EXPECT_GE(in_playback, kTrials / 3);
  EXPECT_GT(sent[0], 0u);
  EXPECT_GT(sent[1], 0u);
  EXPECT_GE(stalled, 1);
  std::printf("playback cut: %d of %d trials cut (%d silent, %d inside the playback) in Connects of %zu/%zu bytes, "
              "seed %u\n",
              cut, kTrials, stalled, in_playback, sent[0], sent[1], seed);
}

// A link lost inside the answer to the reconnect's SELECT, before any playback: the window goes
// back to recording on the cache it recorded on, every row it lists still in that cache, and
// the next Connect lands each change once.  The SELECT that failed had counted no messages, or
// only the server's fewer ones, and that count was taken for the cache's.
TEST_F(PlaybackCut, ALinkLostInsideTheReconnectsSelectKeepsEveryRowOnTheCache) {
  const std::vector<std::string> subjects = numbered_subjects(kMessages);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  struct Cut {
    size_t offset;  // bytes of the SELECT's answer that reach the program
    ByteCutProxy::Fault fault;
  };
  // Nothing of the answer; and all of it up to the tagged line, its count of messages included.
  const Cut cuts[] = {{0, ByteCutProxy::Fault::stall}, {0, ByteCutProxy::Fault::reset},
                      {0, ByteCutProxy::Fault::close}, {200, ByteCutProxy::Fault::stall}};
  std::vector<bool> deleted(kMessages, false);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    int trial = 0;
    for (const Cut& cut : cuts) {
      SCOPED_TRACE("cut " + std::to_string(trial) + " at " + std::to_string(cut.offset));
      w->command("Disconnect")->run();
      ASSERT_TRUE(s->is_recording());
      const int row = trial++ % kMessages;
      select_row(w, row);
      w->command(deleted[row] ? "Undelete" : "Delete")->run();
      deleted[row] = !deleted[row];
      proxy.arm(" SELECT ", ByteCutProxy::Direction::to_client, cut.offset, cut.fault);
      {
        std::unique_ptr<FastSilence> silence =
            cut.fault == ByteCutProxy::Fault::stall ? std::make_unique<FastSilence>() : nullptr;
        connect(w);
      }
      proxy.disarm();
      ASSERT_TRUE(proxy.cut());
      EXPECT_FALSE(app->connected());
      EXPECT_TRUE(s->is_recording());
      ASSERT_NE(s->stream, nullptr);
      EXPECT_EQ(s->stream->nmsgs, uint32_t(kMessages));
      ASSERT_EQ(w->list()->count(), kMessages);
      for (long r = 0; r < w->list()->count(); ++r)
        EXPECT_LE(w->list()->msgno(r), long(s->stream->nmsgs)) << "row " << r;
      connect(w);
      ASSERT_TRUE(app->connected());
      ASSERT_FALSE(s->is_recording());
      std::string expected;
      for (int m = 0; m < kMessages; ++m) expected += "INBOX " + subjects[m] + (deleted[m] ? " \\Deleted" : "") + "\n";
      ASSERT_EQ(other("dump INBOX\n"), expected);
    }
  });
}

// A link lost inside the playback's match of the cache to a mailbox that another client made
// smaller meanwhile: the window records on with every row of the cache it recorded on, and the
// UIDs kept for the next Connect name them all, the last one too, whose change then lands.
TEST_F(PlaybackCut, ALinkLostInTheCachesMatchToASmallerMailboxKeepsEveryRowAndItsUid) {
  std::vector<std::string> subjects = numbered_subjects(kMessages);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  const ByteCutProxy::Fault faults[] = {ByteCutProxy::Fault::stall, ByteCutProxy::Fault::reset};
  std::vector<std::string> deleted;
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    for (const ByteCutProxy::Fault fault : faults) {
      SCOPED_TRACE(fault == ByteCutProxy::Fault::stall ? "silent" : "reset");
      w->command("Disconnect")->run();
      ASSERT_TRUE(s->is_recording());
      const long rows = w->list()->count();
      ASSERT_EQ(rows, long(subjects.size()));
      // The last row not deleted yet: a change to a message past the server's count.
      const long row = rows - 1 - long(deleted.size());
      select_row(w, row);
      w->command("Delete")->run();
      // The server holds fewer messages than the cache the change was recorded on (the other
      // client's expunge takes those deleted before too).
      other("select INBOX\nexpunge " + subjects[1] + "\n");
      const std::string changed = subjects[size_t(row)];
      subjects.erase(subjects.begin() + 1);
      std::erase_if(subjects, [&](const std::string& m) { return std::find(deleted.begin(), deleted.end(), m) != deleted.end(); });
      deleted = {changed};
      proxy.arm(" UID FETCH ", ByteCutProxy::Direction::to_server, 0, fault);
      {
        std::unique_ptr<FastSilence> silence =
            fault == ByteCutProxy::Fault::stall ? std::make_unique<FastSilence>() : nullptr;
        connect(w);
      }
      proxy.disarm();
      ASSERT_TRUE(proxy.cut());
      EXPECT_TRUE(s->is_recording());
      ASSERT_NE(s->stream, nullptr);
      EXPECT_EQ(long(s->stream->nmsgs), rows);
      ASSERT_EQ(w->list()->count(), rows);
      for (long r = 0; r < w->list()->count(); ++r)
        EXPECT_LE(w->list()->msgno(r), long(s->stream->nmsgs)) << "row " << r;
      connect(w);
      ASSERT_TRUE(app->connected());
      ASSERT_FALSE(s->is_recording());
      ASSERT_EQ(w->list()->count(), long(subjects.size()));
      EXPECT_EQ(set_aside_files(home.path()), std::vector<std::string>{});
      std::string expected;
      for (const std::string& subject : subjects)
        expected += "INBOX " + subject +
                    (std::find(deleted.begin(), deleted.end(), subject) != deleted.end() ? " \\Deleted" : "") + "\n";
      ASSERT_EQ(other("dump INBOX\n"), expected);
    }
  });
}

// A window taken offline by Disconnect leaves other opens to the server; one whose Connect was
// cut before or inside its playback keeps the program on the recorder while every window
// records, so a server mailbox with no cache is refused in Disconnected Mode. Either way the
// recording waits whole for the next Connect and nothing is set aside.
TEST_F(PlaybackCut, AFailedConnectStaysOnTheRecorderAndLosesNothing) {
  const std::vector<std::string> subjects = numbered_subjects(4);
  struct Way {
    const char* name;
    const char* trigger;  // the cut's command; none: Disconnect alone
    ByteCutProxy::Direction direction;
  };
  const Way ways[] = {{"Disconnect", nullptr, ByteCutProxy::Direction::to_client},
                      {"cut in the reconnect's SELECT", " SELECT ", ByteCutProxy::Direction::to_client},
                      {"cut in the playback's STORE", " STORE ", ByteCutProxy::Direction::to_server}};
  std::vector<MailFile> files = {{"", "inbox", mbox(subjects)}};
  for (size_t i = 0; i < std::size(ways); ++i) files.push_back({"", "Other" + std::to_string(i), mbox({"o1"})});
  start(files);
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  std::vector<bool> deleted(subjects.size(), false);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    for (size_t i = 0; i < std::size(ways); ++i) {
      const Way& way = ways[i];
      SCOPED_TRACE(way.name);
      w->command("Disconnect")->run();
      ASSERT_TRUE(s->is_recording());
      select_row(w, long(i));
      w->command("Delete")->run();
      deleted[i] = true;
      if (way.trigger) {
        proxy.arm(way.trigger, way.direction, 0, ByteCutProxy::Fault::reset);
        connect(w);
        proxy.disarm();
        ASSERT_TRUE(proxy.cut());
        ASSERT_TRUE(s->is_recording());
      }
      const size_t told = answers.box_texts().size();
      MivoMenuWindow* opened = open_mailbox(w, "Other" + std::to_string(i));
      if (way.trigger) {
        // On the recorder: a window that did not open says why.
        const std::vector<std::string> texts = answers.box_texts();
        if (!opened)
          EXPECT_TRUE(std::any_of(texts.begin() + long(told), texts.end(), [](const std::string& t) {
            return t.find("Could not open") != std::string::npos;
          })) << "no box said why";
      } else {
        ASSERT_NE(opened, nullptr) << "the window on a mailbox with no cache did not open";
        MailSession* o = opened->session();
        EXPECT_TRUE(o->stream && !o->offline && !o->is_recording()) << "it opened offline";
        EXPECT_EQ(opened->list()->count(), 1);
      }
      EXPECT_TRUE(s->is_recording());
      connect(w);
      ASSERT_FALSE(s->is_recording());
      EXPECT_EQ(set_aside_files(home.path()), std::vector<std::string>{});
      std::string expected;
      for (size_t m = 0; m < subjects.size(); ++m) expected += "INBOX " + subjects[m] + (deleted[m] ? " \\Deleted" : "") + "\n";
      ASSERT_EQ(other("dump INBOX\n"), expected);
    }
  });
  for (const std::string& text : answers.box_texts()) {
    EXPECT_EQ(text.find("kept in"), std::string::npos) << text;
  }
}

// A link lost in the playback after the cache was matched to a mailbox another client made
// smaller: the window records on with each row on its own message, so a change made on a row
// lands on the message it shows, not on the one after it.
TEST_F(PlaybackCut, ALinkLostAfterTheCachesMatchListsEachRowOnItsOwnMessage) {
  std::vector<std::string> subjects = numbered_subjects(6);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_NO_FATAL_FAILURE(delete_offline_then_expunged_elsewhere(w, 5, subjects, 1));
    // The delete reaches the server; its answer does not reach the program.
    ASSERT_NO_FATAL_FAILURE(connect_cut_at(w, proxy, " UID STORE ", ByteCutProxy::Direction::to_client));
    ASSERT_EQ(w->list()->count(), long(subjects.size()));
    for (long r = 0; r < w->list()->count(); ++r) {
      const long m = w->list()->msgno(r);
      ASSERT_GT(m, 0);
      ENVELOPE* envelope = mail_fetchenvelope_full(s->stream, uint32_t(m), 0);
      ASSERT_NE(envelope, nullptr);
      EXPECT_EQ(envelope->subject ? std::string(envelope->subject) : "", subjects[size_t(r)]) << "row " << r;
    }
    // Deleting the row that shows the first message after the expunged one marks that message.
    select_row(w, 1);
    w->command("Delete")->run();
    connect(w);
    ASSERT_TRUE(app->connected());
    std::string expected;
    for (size_t m = 0; m < subjects.size(); ++m)
      expected += "INBOX " + subjects[m] + (m == 1 || m + 1 == subjects.size() ? " \\Deleted" : "") + "\n";
    ASSERT_EQ(other("dump INBOX\n"), expected);
  });
}

// A link lost in the playback's first STORE, after the cache was matched to a mailbox another
// client made smaller meanwhile: the window records on with the server's messages as the match
// left them, each row naming one the stream holds, and the next Connect lands the change.
TEST_F(PlaybackCut, ALinkLostAfterTheCachesMatchToASmallerMailboxListsWhatTheMatchLeft) {
  std::vector<std::string> subjects = numbered_subjects(6);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_NO_FATAL_FAILURE(delete_offline_then_expunged_elsewhere(w, 0, subjects, 2));
    ASSERT_NO_FATAL_FAILURE(connect_cut_at(w, proxy, " STORE ", ByteCutProxy::Direction::to_server));
    ASSERT_NE(s->stream, nullptr);
    EXPECT_EQ(long(s->stream->nmsgs), long(subjects.size()));
    EXPECT_EQ(w->list()->count(), long(s->stream->nmsgs));
    for (long r = 0; r < w->list()->count(); ++r)
      EXPECT_LE(w->list()->msgno(r), long(s->stream->nmsgs)) << "row " << r;
    connect(w);
    ASSERT_TRUE(app->connected());
    ASSERT_FALSE(s->is_recording());
    ASSERT_EQ(w->list()->count(), long(subjects.size()));
    EXPECT_EQ(set_aside_files(home.path()), std::vector<std::string>{});
    std::string expected;
    for (size_t m = 0; m < subjects.size(); ++m) expected += "INBOX " + subjects[m] + (m == 0 ? " \\Deleted" : "") + "\n";
    ASSERT_EQ(other("dump INBOX\n"), expected);
  });
}

// A link lost in the playback after the cache was matched to a mailbox that lost a message in
// front of those changed offline: the recording names its waiting changes by UID then, and the
// window recording on shows each of them on its own message, not on the one its UID numbers now.
TEST_F(PlaybackCut, ALinkLostAfterTheCachesMatchToASmallerMailboxShowsEachWaitingChangeOnItsOwnMessage) {
  std::vector<std::string> subjects = numbered_subjects(6);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  const std::string deleted = subjects[3], flagged = subjects[4];
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    // The fourth message deleted and the fifth flagged offline, then the second expunged elsewhere.
    ASSERT_NO_FATAL_FAILURE(delete_offline_then_expunged_elsewhere(w, 3, subjects, 1));
    ASSERT_TRUE(s->store_flag("5", "\\Flagged", true));
    // The delete reaches the server, its answer does not; the flag waits.
    ASSERT_NO_FATAL_FAILURE(connect_cut_at(w, proxy, " UID STORE ", ByteCutProxy::Direction::to_client));
    ASSERT_EQ(w->list()->count(), long(subjects.size()));
    for (long r = 0; r < w->list()->count(); ++r) {
      const uint32_t m = uint32_t(w->list()->msgno(r));
      ENVELOPE* envelope = mail_fetchenvelope_full(s->stream, m, 0);
      ASSERT_NE(envelope, nullptr);
      const std::string subject = envelope->subject ? envelope->subject : "";
      ASSERT_EQ(subject, subjects[size_t(r)]) << "row " << r;
      const CACHE_ELEMENT* elt = mail_elt(s->stream, m);
      EXPECT_EQ(elt_get(elt, ELT_DELETED) != 0, subject == deleted) << subject;
      EXPECT_EQ(elt_get(elt, ELT_FLAGGED) != 0, subject == flagged) << subject;
    }
    connect(w);
    ASSERT_TRUE(app->connected());
    std::string expected;
    for (const std::string& subject : subjects)
      expected += "INBOX " + subject + (subject == deleted ? " \\Deleted" : subject == flagged ? " \\Flagged" : "") + "\n";
    ASSERT_EQ(other("dump INBOX\n"), expected);
  });
}

}  // namespace

// The same cut, and the program then ends without saving its cache, as a crash leaves it: the
// next start plays the changes made after the cut on the messages they were made on.
TEST_F(PlaybackCut, ALinkLostAfterTheCachesMatchLeavesACacheOnDiskInTheRecordingsNumbering) {
  std::vector<std::string> subjects = numbered_subjects(6);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port(), "SaveCacheExit=0\n");
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    ASSERT_NO_FATAL_FAILURE(delete_offline_then_expunged_elsewhere(w, 5, subjects, 1));
    ASSERT_NO_FATAL_FAILURE(connect_cut_at(w, proxy, " UID STORE ", ByteCutProxy::Direction::to_client));
    select_row(w, 1);
    w->command("Delete")->run();
  });
  played_back_at_the_next_start(subjects, {1, subjects.size() - 1});
}

// The same cut on a disk with room for a record but none for the cache: the cache on disk keeps
// the old numbers, so a change made after the cut is refused, never recorded on numbers that the
// next start gives to other messages.
TEST_F(PlaybackCut, ALinkLostAfterTheCachesMatchOnAFullDiskRecordsNoChangeOnTheNewNumbers) {
  std::vector<std::string> subjects = numbered_subjects(6);
  start({{"", "inbox", mbox(subjects)}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port(), "SaveCacheExit=0\n");
  answers.answer_ok_boxes(true);
  bool refused = false;
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_NO_FATAL_FAILURE(delete_offline_then_expunged_elsewhere(w, 5, subjects, 1));
    struct stat recording {};
    ASSERT_EQ(::stat(s->offline_state.recording_file().c_str(), &recording), 0);
    const std::string cache = s->offline_state.cache_file();
    struct stat cache_before {};
    ASSERT_EQ(::stat(cache.c_str(), &cache_before), 0);
    // Room for the records, not for a cache file written anew.
    ASSERT_GT(cache_before.st_size, recording.st_size + 1024);
    FileSizeLimit limit(rlim_t(recording.st_size + 1024));
    ASSERT_NO_FATAL_FAILURE(connect_cut_at(w, proxy, " UID STORE ", ByteCutProxy::Direction::to_client));
    select_row(w, 1);
    w->command("Delete")->run();
    refused = record_refused(s->stream);
    limit.lift();
  });
  // What was recorded lands on its own message; nothing lands on another.
  std::set<size_t> deleted = {subjects.size() - 1};
  if (!refused) deleted.insert(1);
  played_back_at_the_next_start(subjects, deleted);
}
