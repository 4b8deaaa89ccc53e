// Replay of a recording is not written yet: it refuses with a local failure, so callers take
// their error paths.
#include "mailaccess/core/callbacks.h"
#include "mailaccess/offline/playback.h"

long playback(MAIL_STREAM*) {
  mm_report("Playback failed. Local system error!", MM_ERROR);
  return 4;
}
