// Playback of a recording on a reconnected stream: the checks of the header, the choice between
// the UID and the message-number path, and the outcome reported to the user.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/offline_files.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/commit.h"

namespace {

struct OUTCOME {
  const char* log;
  long level;
  const char* numbered;
  bool drop_cache;
};

OUTCOME outcome_of(long result) {
  switch (result) {
    case PLAYBACK_MAILBOX_CHANGED:
      return {"Playback failed. Mailbox corrupted!", MM_ERROR, "142 IMAP4: Playback failed", true};
    case PLAYBACK_REPLAYED:
    case PLAYBACK_EMPTY:
      return {"Replay successfully completed", MM_INFO, "139 IMAP4: Replay succeeded", false};
    case PLAYBACK_CACHE_SYNC:
      return {"Cache Synchronization error(Replay successfully completed)", MM_INFO, "141 IMAP4: Cache Sync error",
              true};
    case PLAYBACK_REFUSED:
      // The cache shows changes the server does not have.
      return {"Playback failed. Recorded changes were refused by the server!", MM_ERROR,
              "142 IMAP4: Playback failed", true};
    default:
      return {"Playback failed. Local system error!", MM_ERROR, "143 IMAP4: Local system error", true};
  }
}

// Copies length bytes at offset of from to the end of to → false on any failure.
bool copy_span(FILE* from, long offset, long length, FILE* to) {
  if (offset < 0 || length < 0 || std::fseek(from, offset, SEEK_SET) != 0) return false;
  char chunk[8192];
  while (length > 0) {
    std::size_t n = std::fread(chunk, 1, std::min<std::size_t>(sizeof chunk, std::size_t(length)), from);
    if (n == 0 || std::fwrite(chunk, 1, n, to) != n) return false;
    length -= long(n);
  }
  return true;
}

// Rewrites the recording at path as its header and the refused records only, so that the
// file kept aside replays exactly what did not land → false when it could not (the file is
// then kept whole).
bool keep_only_refused(FILE* file, const std::string& path, const PLAYBACK_TALLY& tally) {
  if (tally.records_start < 0 || tally.refused_spans.empty()) return false;
  std::string temporary = path + ".refused";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (!out) return false;
  bool ok = copy_span(file, 0, tally.records_start, out);
  for (const auto& [start, end] : tally.refused_spans) ok = ok && copy_span(file, start, end - start, out);
  ok = std::fflush(out) == 0 && os_commit_file(fileno(out)) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// Closes the recording and deletes it, or keeps it aside when its changes did not all land →
// the name it was kept under, or empty.
std::string finish_file(FILE* file, const std::string& path, const PLAYBACK_TALLY& tally) {
  bool keep = tally.keep;
  if (keep && !tally.whole) keep_only_refused(file, path, tally);
  std::fclose(file);
  if (!keep) {
    // Once removed for good, a played recording can never be played twice.
    if (!offline_remove_file(path))
      mm_report(("Replay: the played recording " + path + " could not be removed for good; delete it before the next start").c_str(), MM_ERROR);
    return std::string();
  }
  std::string kept = playback_keep_aside(path);
  if (kept.empty()) mm_report(("Replay: could not keep the recording aside; it stays at " + path).c_str(), MM_ERROR);
  return kept.empty() ? path : kept;
}

}  // namespace

long playback(MAIL_STREAM* stream) {
  if (stream->checkpointed || stream->record_stream) {
    mm_report("playback: Cannot replay checkpointed/record stream", MM_INFO);
    return PLAYBACK_MAILBOX_CHANGED;
  }
  std::string path;
  mm_recordfile(stream, path);
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  struct stat st {};
  if (!file || ::fstat(fileno(file), &st) != 0) {
    if (file) std::fclose(file);
    mm_report("137 IMAP4: Could not open recording file", MM_ERROR);
    mail_cache_release_all(stream);
    return PLAYBACK_LOCAL_ERROR;
  }

  std::string line;
  int server_was_imap4 = 0;
  // After a header error the file is closed and kept; nothing more is read from it.
  if (playback_read_header(stream, file, path, &server_was_imap4, line) != 6) {
    mail_cache_release_all(stream);
    return PLAYBACK_LOCAL_ERROR;
  }
  int checksum_valid = playback_check_checksum(stream, file, line, path);
  int uid_validity_equal = checksum_valid < 0 ? -1 : playback_check_uid_validity(stream, file, line, path);
  if (checksum_valid < 0 || uid_validity_equal < 0) {
    mail_cache_release_all(stream);
    return PLAYBACK_LOCAL_ERROR;
  }

  if (stream_flag(stream, STREAM_READ_ONLY)) {
    // Kept for a later replay once the mailbox can be written; never reported as complete.
    playback_fail(stream, PLAYBACK_FAIL_READ_ONLY, file, path);
    if (!checksum_valid) mail_cache_release_all(stream);
    return PLAYBACK_READ_ONLY;
  }

  PLAYBACK_TALLY tally;
  tally.path = path;
  PLAYBACK_PROGRESS progress;
  if (playback_progress_open(&progress, path)) tally.progress = &progress;
  else mm_report(("Replay: " + path + " cannot be written; the replay's progress is not noted").c_str(), MM_WARNING);
  long result = (server_was_imap4 && mail_server_is_imap4(stream))
                    ? playback_replay_uids(stream, &file, checksum_valid, uid_validity_equal, 1, line, &tally)
                    : playback_replay_msgnos(stream, file, checksum_valid, 1, line, &tally);
  const bool whole = (result == PLAYBACK_REPLAYED || result == PLAYBACK_EMPTY || result == PLAYBACK_CACHE_SYNC) &&
                     !tally.keep && !tally.stopped;
  // Nothing that failed on a dead connection was refused: the recording stays where it is, with
  // the notes of what landed, and the next Connect goes on after them.
  if (tally.link_lost || (!whole && !playback_link_alive(stream))) {
    // A cache not yet matched to the server's mailbox (its saved UIDs still held) lists the
    // messages it recorded on, not the server's count of the open: the disconnect that follows
    // keeps that count and their UIDs for the next Connect.
    if (stream->saved_uid_set) stream->nmsgs = stream->checkpoint_nmsgs;
    playback_progress_close(&progress);
    std::fclose(file);
    mm_report(("Playback interrupted: the connection to the mail server was lost. The recorded changes not yet "
               "played back stay in " + path)
                  .c_str(),
              MM_ERROR);
    mm_numbered(stream, "144 IMAP4: Playback interrupted");
    return PLAYBACK_LINK_LOST;
  }
  // The replay could not note what it sent, so it sent no more. What landed is noted and the
  // rest waits: the recording stays where it is and the next Connect goes on after its notes.
  // A change that landed without its note is sent again then, which a flag takes as it is and a
  // copy's note of being sent settles.
  if (tally.stopped) {
    if (stream->saved_uid_set) stream->nmsgs = stream->checkpoint_nmsgs;
    playback_progress_close(&progress);
    std::fclose(file);
    mm_report(("Playback stopped: its progress could not be noted. The recorded changes not yet played back stay in " +
               path)
                  .c_str(),
              MM_ERROR);
    mm_numbered(stream, "143 IMAP4: Local system error");
    return PLAYBACK_STOPPED;
  }
  // Kept whole, its numbers or UIDs were in doubt: what the notes say landed may not have, whole.
  if (tally.keep && tally.whole) playback_progress_forget(&progress);
  playback_progress_close(&progress);
  if ((result == PLAYBACK_REPLAYED || result == PLAYBACK_EMPTY || result == PLAYBACK_CACHE_SYNC) &&
      (tally.refused || tally.unknown || tally.doubtful))
    result = PLAYBACK_REFUSED;
  if (tally.resumed)
    mm_report(("Replay: " + std::to_string(tally.resumed) +
               " recorded changes had landed before the last replay was cut off; they are not sent again")
                  .c_str(),
              MM_INFO);

  std::string kept = finish_file(file, path, tally);
  // Every recorded change is on the server now: the checkpoint the recording was made on is no
  // longer needed. A kept recording keeps its cache too.
  bool all_landed = result == PLAYBACK_REPLAYED || result == PLAYBACK_EMPTY || result == PLAYBACK_CACHE_SYNC;
  if (all_landed && kept.empty()) mail_checkpoint_discard(stream);
  OUTCOME out = outcome_of(result);
  std::string log = out.log;
  std::string numbered = out.numbered;
  if (result == PLAYBACK_REFUSED) {
    log += " " + std::to_string(tally.refused) + " of " + std::to_string(tally.records) + " recorded changes refused";
    if (tally.unknown) log += ", " + std::to_string(tally.unknown) + " messages without a known UID";
    if (tally.doubtful) log += ", " + std::to_string(tally.doubtful) + " whose landing the server cannot tell";
  }
  if (!kept.empty()) {
    log += " Recorded changes kept in " + kept;
    numbered += " (recorded changes kept in " + kept + ")";
  }
  mm_report(log.c_str(), out.level);
  mm_numbered(stream, numbered.c_str());
  if (out.drop_cache) mail_cache_release_all(stream);
  return result;
}
