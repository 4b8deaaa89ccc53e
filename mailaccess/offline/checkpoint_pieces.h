// Reading the messages of a restored long cache in a few pieces at once. Every piece but the
// first starts at an element line found near its share of the bytes: a guess, which holds
// only when the piece before it ends exactly there. From the first guess that does not hold
// on, the messages are read again one after the other, so the cache and the verdict on
// damage are those of a single reading.
#pragma once
#include "mailaccess/offline/checkpoint_format.h"

// Messages 1 to s->nmsgs of a long cache whose elements are the arena's records, adopted
// already, from r's position on → 1 with r after the last, 0 on damage.
int checkpoint_read_long_messages(CHECKPOINT_READER* r, MAIL_STREAM* s);
