// The item writers and readers of the checkpoint cache file: one tagged value per line, data
// blocks as a count and raw characters.
#pragma once
#include <cstdint>
#include <cstdio>

#include "mailaccess/core/mail.h"

struct CHECKPOINT_WRITER {
  FILE* file;
  MAIL_STREAM* stream;  // for progress calls
};

struct CHECKPOINT_READER {
  FILE* file;
  long size;  // bytes in the file: no count in it may exceed this
};

// The 16-bit sum and the character count from the current position to the end or a 0xFF.
void checkpoint_sum(FILE* file, uint32_t* count, uint16_t* sum);

int checkpoint_write_stream(CHECKPOINT_WRITER* w, MAIL_STREAM* stream);
int checkpoint_write_cache(CHECKPOINT_WRITER* w, MAIL_STREAM* stream);

int checkpoint_read_stream(CHECKPOINT_READER* r, MAIL_STREAM* stream);
int checkpoint_read_cache(CHECKPOINT_READER* r, MAIL_STREAM* stream);
