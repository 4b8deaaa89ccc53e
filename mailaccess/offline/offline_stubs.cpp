// Stand-ins for the recording replay and the checkpoint cache file until those are written:
// each refuses with a local failure, so callers take their error paths. Replace this file.
#include "mailaccess/core/callbacks.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/playback.h"

long playback(MAIL_STREAM*) {
  mm_report("Playback failed. Local system error!", MM_ERROR);
  return 4;
}

long checkpoint_write(MAIL_STREAM*, long* code) {
  if (code) *code = CHECKPOINT_FILE_SYSTEM;
  return 0;
}

MAIL_STREAM* checkpoint_restore(const char*, long* code) {
  if (code) *code = CHECKPOINT_NOT_CACHED;
  return nullptr;
}
