// What a restore reads for every message of a checkpoint, taken in one look where the items
// have the forms the writer gives them; a message with any other form is read again from its
// start by the item readers, which decide. Both ways accept the same bytes alike.
#pragma once
#include <cstdint>

#include "mailaccess/offline/checkpoint_format.h"

// The group of message msgno as checkpoint_read_element reads it with an arena.
int checkpoint_scan_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t msgno);
// Checks and passes over the envelope, body and short info that follow a group in a long
// cache, as checkpoint_read_long_parts reads them in skip mode, storing nothing.
int checkpoint_scan_long_parts(CHECKPOINT_READER* r);
