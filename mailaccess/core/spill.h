// Big cached texts kept out of memory. Once the viewer holds a big body, the cache's
// copy of it moves into an unlinked file of the user's (mode 0600) and the file is
// mapped read-only where the text was: every reader finds the same bytes behind the
// same pointer as before, and the system reads them back a page at a time when one
// is used. Freeing the text (an expunge, a released cache, a closed stream) unmaps
// the file, and with it the file goes.
#pragma once
#include <cstdint>

struct MAIL_STREAM;

// Texts below this size stay in memory.
inline constexpr uint32_t MAIL_SPILL_MIN_BYTES = 1u << 20;

// Moves the message's cached body texts of at least MAIL_SPILL_MIN_BYTES (the body
// text and the texts of its body parts) into spill files in directory; a text spilled
// before gives back the pages a reader brought in. → the number of those texts now
// out of memory. A text that could not be written (no directory, a full disk) stays
// in memory as it was.
int mail_cache_spill_body(MAIL_STREAM* stream, uint32_t msgno, const char* directory);

// Moves the heap text at *slot (size bytes, a NUL after them) into a spill file in
// directory and frees it → true; false leaves *slot and its text as they were.
bool mail_spill_text(char** slot, uint32_t size, const char* directory);

// Whether text is (the start of) a spilled text.
bool mail_text_spilled(const void* text);
