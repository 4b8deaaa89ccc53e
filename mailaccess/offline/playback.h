// Replay of a recording file onto a reconnected stream.
#pragma once

struct MAIL_STREAM;

// Replays the stream's recording file → 0 the mailbox changed and the recording cannot apply,
// 1 to 3 replayed, 4 a local failure, 5 nothing replayed on a read-only mailbox.
long playback(MAIL_STREAM* stream);
