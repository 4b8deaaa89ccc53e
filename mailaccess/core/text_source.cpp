// The memory text source: a block read byte by byte, never past its end.
#include "mailaccess/core/mail.h"

const TEXT_SOURCE_OPS mail_text_source_ops = {mail_text_source_init, mail_text_source_next,
                                              mail_text_source_seek};

// Sets the whole block as both the one chunk and the read window, so reading starts at data with
// size bytes left.
void mail_text_source_init(TEXT_SOURCE* source, const char* data, uint32_t size) {
  source->data = data;
  source->data2 = 0;
  source->size = size;
  source->chunk = data;
  source->chunk_size = size;
  source->chunk_offset = 0;
  source->curpos = data;
  source->cursize = size;
  source->ops = &mail_text_source_ops;
}

int mail_text_source_next(TEXT_SOURCE* source) {
  // cursize counts the bytes still readable, so a size of 0 gives TEXT_SOURCE_END at the first
  // call.
  if (!source->cursize) return TEXT_SOURCE_END;
  --source->cursize;
  // The cast through unsigned char returns each byte as 0 to 255, never negative.
  return static_cast<unsigned char>(*source->curpos++);
}

void mail_text_source_seek(TEXT_SOURCE* source, uint32_t position) {
  // A position past the chunk is clamped to its end. For example, with chunk_size 10, position 15
  // leaves cursize 0, so the next read returns TEXT_SOURCE_END.
  if (position > source->chunk_size) position = source->chunk_size;
  source->curpos = source->chunk + position;
  source->cursize = source->chunk_size - position;
}
