// The moves of a mailbox's offline state and the link flags each leaves.
#include <gtest/gtest.h>

#include <string>

#include "mailsession/offline_state.h"

namespace {

using P = OfflinePhase;
using M = OfflineMove;

TEST(OfflineState, EachMoveLeadsWhereItIsWrittenAndAMoveNotWrittenIsRefused) {
  struct Case {
    P from;
    M move;
    bool allowed;
    P to;
  };
  const Case cases[] = {
      {P::closed, M::opened, true, P::online},
      {P::online, M::recording_began, true, P::recording},
      {P::online, M::went_offline, true, P::recording_refused},
      {P::recording, M::recording_refused, true, P::recording_refused},
      {P::recording_refused, M::recording_resumed, true, P::recording},
      {P::recording, M::opened, true, P::online},
      {P::online, M::playback_began, true, P::playing_back},
      {P::playing_back, M::opened, true, P::playing_back},
      {P::playing_back, M::playback_landed, true, P::online},
      {P::playing_back, M::playback_kept, true, P::kept_aside},
      {P::playing_back, M::playback_cut, true, P::recording},
      {P::kept_aside, M::aside_removed, true, P::online},
      {P::recording, M::went_offline, true, P::recording},
      {P::recording, M::cache_saved, true, P::recording},
      {P::online, M::cache_saved, true, P::online},
      {P::recording, M::mailbox_gone, true, P::recording},
      {P::recording_refused, M::mailbox_gone, true, P::recording_refused},
      // A replay's end outside a replay, a recording's refusal online: never.
      {P::online, M::playback_cut, false, P::online},
      {P::recording, M::playback_landed, false, P::recording},
      {P::online, M::recording_refused, false, P::online},
      {P::recording, M::playback_began, false, P::recording},
      // A mailbox is found gone only by a Connect of the window that records it.
      {P::online, M::mailbox_gone, false, P::online},
      // A checkpoint restored, or not, before recording: the phase moves with what follows.
      {P::closed, M::cache_restored, true, P::closed},
      {P::recording, M::cache_restored, true, P::recording},
      {P::closed, M::restore_failed, true, P::closed},
      {P::recording_refused, M::restore_failed, true, P::recording_refused},
      {P::kept_aside, M::aside_told, true, P::kept_aside},
      // A replay never restores a checkpoint over its stream; only a kept replay is told.
      {P::playing_back, M::cache_restored, false, P::playing_back},
      {P::playing_back, M::restore_failed, false, P::playing_back},
      {P::online, M::aside_told, false, P::online},
      {P::playing_back, M::aside_told, false, P::playing_back},
  };
  for (const Case& c : cases) {
    P next = c.from;
    EXPECT_EQ(offline_next_phase(c.from, c.move, true, &next), c.allowed) << offline_phase_name(c.from);
    if (c.allowed) {
      EXPECT_EQ(next, c.to) << offline_phase_name(c.from) << " → " << offline_phase_name(next);
    }
  }
}

TEST(OfflineState, OnlyAConnectionThatWasMadeIsLostAndACutPlaybackRecordsAgain) {
  const std::string mailbox = "{h}INBOX";
  OfflineState state(&mailbox);
  EXPECT_TRUE(state.offline());
  state.move(M::link_lost);  // a failed open tells its own failure
  EXPECT_FALSE(state.connection_lost());
  ASSERT_TRUE(state.move(M::opened));
  EXPECT_FALSE(state.offline());
  EXPECT_TRUE(state.stream_open());
  ASSERT_TRUE(state.move(M::playback_began));
  state.move(M::link_lost);
  EXPECT_TRUE(state.connection_lost());
  EXPECT_FALSE(state.stream_open());
  ASSERT_TRUE(state.move(M::playback_cut));
  EXPECT_TRUE(state.offline());
  ASSERT_TRUE(state.move(M::recording_began));
  state.move(M::loss_handled);
  EXPECT_EQ(state.phase(), P::recording);
  EXPECT_TRUE(state.stream_open());
  EXPECT_FALSE(state.connection_lost());
  // The first refusal is told, a repeat not, and once recording takes changes again the next is.
  EXPECT_TRUE(state.refusal_needs_telling(true));
  EXPECT_EQ(state.phase(), P::recording_refused);
  EXPECT_FALSE(state.refusal_needs_telling(true));
  EXPECT_FALSE(state.refusal_needs_telling(false));
  EXPECT_EQ(state.phase(), P::recording);
  EXPECT_TRUE(state.refusal_needs_telling(true));
}

// A recording begun on a stream that was online has no cache on disk until one is saved; one
// begun on a restored cache has; a gone mailbox's new recording has none again.
TEST(OfflineState, ARecordingNeedsItsCacheOnDiskUntilOneIsSavedOrRestored) {
  const std::string mailbox = "{h}Work";
  OfflineState live(&mailbox);
  ASSERT_TRUE(live.move(M::opened));
  ASSERT_TRUE(live.move(M::cache_saved));  // saved online, at an exit
  EXPECT_FALSE(live.recording_needs_cache());
  ASSERT_TRUE(live.move(M::went_offline));
  ASSERT_TRUE(live.move(M::recording_began));
  EXPECT_TRUE(live.recording_needs_cache());
  ASSERT_TRUE(live.move(M::cache_saved));
  EXPECT_FALSE(live.recording_needs_cache());
  ASSERT_TRUE(live.move(M::recording_began));  // a failed Connect resumes the same recording
  EXPECT_FALSE(live.recording_needs_cache());
  ASSERT_TRUE(live.move(M::mailbox_gone));
  EXPECT_TRUE(live.recording_needs_cache());

  OfflineState restored(&mailbox);
  ASSERT_TRUE(restored.move(M::went_offline));
  ASSERT_TRUE(restored.move(M::cache_saved));
  ASSERT_TRUE(restored.move(M::recording_began));
  EXPECT_FALSE(restored.recording_needs_cache());
}

// A refused move leaves the phase and the flags as they were, and is counted.
TEST(OfflineState, ARefusedMoveChangesNothingAndIsCounted) {
  const std::string mailbox = "{h}INBOX";
  OfflineState state(&mailbox);
  ASSERT_TRUE(state.move(M::opened));
  EXPECT_EQ(state.refused_moves(), 0);
  EXPECT_FALSE(state.move(M::playback_cut));
  EXPECT_FALSE(state.move(M::aside_told));
  EXPECT_EQ(state.refused_moves(), 2);
  EXPECT_EQ(state.phase(), P::online);
  EXPECT_FALSE(state.offline());
  EXPECT_TRUE(state.stream_open());
  ASSERT_TRUE(state.move(M::playback_began));
  EXPECT_FALSE(state.move(M::cache_restored));
  EXPECT_EQ(state.refused_moves(), 3);
  EXPECT_EQ(state.phase(), P::playing_back);
  EXPECT_FALSE(state.recording_needs_cache());
}

// A restored checkpoint is the cache on disk of the recording that follows.
TEST(OfflineState, ARestoredCacheNeedsNoSaveBeforeItsRecording) {
  const std::string mailbox = "{h}Work";
  OfflineState state(&mailbox);
  ASSERT_TRUE(state.move(M::went_offline));
  ASSERT_TRUE(state.move(M::cache_restored));
  ASSERT_TRUE(state.move(M::recording_began));
  EXPECT_FALSE(state.recording_needs_cache());
  EXPECT_EQ(state.refused_moves(), 0);
}

}  // namespace
