// The checkpoint cache file: one stream and its whole message cache, so that a mailbox can be
// read while disconnected, also after the program restarts.
#pragma once

struct MAIL_STREAM;

// Result codes of a failed write.
enum : long {
  CHECKPOINT_FILE_SYSTEM = 1,   // the file system refused
  CHECKPOINT_NOT_CREATED = 2,   // the new file could not be created
  CHECKPOINT_WRITE_FAILED = 3,  // writing failed
};

// Result codes of a failed restore.
enum : long {
  CHECKPOINT_NOT_CACHED = 1,  // the file cannot be opened
  CHECKPOINT_DAMAGED = 3,
};

// Saves the stream → 1; 0 with *code set.
long checkpoint_write(MAIL_STREAM* stream, long* code);
// Rebuilds a stream without a driver from the mailbox's file (then deleted), or null with *code.
MAIL_STREAM* checkpoint_restore(const char* mailbox, long* code);
