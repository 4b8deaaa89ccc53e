// The checkpoint cache file: one stream and its whole message cache, so that a mailbox can be
// read while disconnected, also after the program restarts.
#pragma once
#include <cstdio>
#include <string>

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

// Saves the stream → 1; 0 with *code set. The file is written beside the old one, committed to
// disk and renamed over it, so a failed or killed write leaves the previous checkpoint whole.
long checkpoint_write(MAIL_STREAM* stream, long* code);
// Rebuilds a stream without a driver from the mailbox's file, or null with *code. A damaged
// file is kept aside as path ".damaged" (".damaged.N"); a good one stays until checkpoint_discard or a newer checkpoint replaces it,
// so the recording made on top of it never loses its cache to a crash.
MAIL_STREAM* checkpoint_restore(const char* mailbox, long* code);
// Removes the stream's checkpoint file once nothing depends on it any more → 1 when no file is
// left, 0 when it could not be removed.
long checkpoint_discard(MAIL_STREAM* stream);

// The mailbox name a checkpoint file (also one kept aside) was written for, read from its
// first lines alone; "" when the file is not a readable checkpoint.
std::string checkpoint_file_mailbox(const std::string& path);

// The path the stream's checkpoint goes to (mm_cachefile); empty when the application has none.
void checkpoint_file_name(MAIL_STREAM* stream, std::string& path);
// Creates a temporary file (0600) of a name no other writer uses beside path, which becomes
// the checkpoint at path, and reports the size estimate → the file open for reading and
// writing with its name in temp, or null.
FILE* checkpoint_create_file(MAIL_STREAM* stream, const std::string& path, std::string& temp);
// The placeholder line, the stream section and the cache section, then line 1 over the
// placeholder → 1 written, 0 a write failed.
int checkpoint_write_body_of_file(FILE* file, MAIL_STREAM* stream);
// Writes the count and sum of everything after line 1 over the placeholder → 1/0.
int checkpoint_write_first_line(FILE* file);
// Checks line 1 against the rest of the file and leaves the file just after it → 1 when they
// agree; *count is the character count it names.
int checkpoint_check_first_line(FILE* file, unsigned long* count);
