// The item writers and readers of the checkpoint cache file: one tagged value per line, data
// blocks as a count and raw characters. Each answers 1 when the item was written or read and 0
// otherwise; every reader fails when its line does not begin with its tag.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "mailaccess/core/mail.h"

struct CHECKPOINT_WRITER {
  FILE* file;
  MAIL_STREAM* stream;  // for progress calls
};

class CheckpointArena;

// Bodies nested deeper than this are taken as damage: real messages never come close.
inline constexpr int CHECKPOINT_MAX_DEPTH = 64;

// The readers parse the file's bytes where they lie, read whole into memory, or a window at
// a time out of the file while texts are left where they lie in its mapping.
struct CHECKPOINT_READER {
  const char* data;  // the file's bytes
  size_t pos;        // the next byte to read
  size_t end;        // bytes in data
  long size;         // bytes in the file: no count in it may exceed this
  // With an arena the elements are its records and their texts stay in its bytes; the
  // envelope, body and short info of a long cache are checked and read on first use.
  CheckpointArena* arena = nullptr;
  // Items are checked and passed over, nothing is stored or allocated.
  bool skip = false;
  // Where data is a mapping not to be touched while reading: the file, read a window at a
  // time into window (of window_size bytes, at least a line) from offset window_at on;
  // -1 when data is read directly.
  int fd = -1;
  char* window = nullptr;
  size_t window_size = 0;
  size_t window_at = 0;
  size_t window_length = 0;
};

// Reads the reader's window anew from offset at on (at <= r->end) → the count bytes there, or
// null when the file cannot be read.
const char* checkpoint_refill_window(CHECKPOINT_READER* r, size_t at, size_t count);

// The 16-bit sum and the character count from the current position to the end of the file.
// Every byte counts, 0xFF included: data blocks are counted, so no byte value ends them.
void checkpoint_sum(FILE* file, uint32_t* count, uint16_t* sum);
// The same over count bytes in memory.
uint16_t checkpoint_sum_bytes(const char* data, size_t count);

// The fields of an element group between the UID and the user-flag mask, in file order; known
// when compiling, so that a reader stores each with its own shift and mask.
inline constexpr ELT_FIELD CHECKPOINT_ELEMENT_FIELDS[21] = {
    ELT_HOURS, ELT_MINUTES, ELT_SECONDS, ELT_ZONE_WEST, ELT_ZONE_HOURS, ELT_ZONE_MINUTES, ELT_SEEN,
    ELT_DELETED, ELT_FLAGGED, ELT_ANSWERED, ELT_DRAFT, ELT_VALID, ELT_RECENT, ELT_SEARCHED,
    ELT_SEQUENCE, ELT_FIELD{1, 5, 1}, ELT_FIELD{1, 6, 1}, ELT_FIELD{1, 7, 1},  // three spare bits
    ELT_DAY, ELT_MONTH, ELT_YEAR};
// An element that holds nothing but its lock: written as "NILELT=".
bool checkpoint_element_is_empty(const CACHE_ELEMENT* e);

// ---- writers ------------------------------------------------------------------------------

int checkpoint_write_int(CHECKPOINT_WRITER* w, long value);
int checkpoint_write_unsigned(CHECKPOINT_WRITER* w, uint32_t value);
int checkpoint_write_short(CHECKPOINT_WRITER* w, uint16_t value);
int checkpoint_write_string(CHECKPOINT_WRITER* w, const char* text);
int checkpoint_write_data(CHECKPOINT_WRITER* w, const char* data, uint32_t count);
int checkpoint_write_user_flags(CHECKPOINT_WRITER* w, MAIL_STREAM* stream);
int checkpoint_write_addresses(CHECKPOINT_WRITER* w, const ADDRESS* list);
int checkpoint_write_parameters(CHECKPOINT_WRITER* w, const PARAMETER* list);
int checkpoint_write_envelope(CHECKPOINT_WRITER* w, const ENVELOPE* env);
int checkpoint_write_body_desc(CHECKPOINT_WRITER* w, const BODY* body);
int checkpoint_write_body(CHECKPOINT_WRITER* w, const BODY* body);
// prefix: the dotted number of the enclosing part with its dot, "" at the top.
int checkpoint_write_parts(CHECKPOINT_WRITER* w, const PART* part, const std::string& prefix);
int checkpoint_write_short_info(CHECKPOINT_WRITER* w, const SHORT_INFO* info);
int checkpoint_write_element(CHECKPOINT_WRITER* w, const CACHE_ELEMENT* e, uint32_t msgno);
int checkpoint_write_long_element(CHECKPOINT_WRITER* w, LONG_CACHE_ELEMENT* l, uint32_t msgno);
int checkpoint_write_stream(CHECKPOINT_WRITER* w, MAIL_STREAM* stream);
// Every element group, then checkpoint_write_end.
int checkpoint_write_cache(CHECKPOINT_WRITER* w, MAIL_STREAM* stream);
int checkpoint_write_end(CHECKPOINT_WRITER* w);

// ---- readers ------------------------------------------------------------------------------

int checkpoint_read_int(CHECKPOINT_READER* r, uint32_t* value);
int checkpoint_read_int_short(CHECKPOINT_READER* r, uint16_t* value);
int checkpoint_read_short(CHECKPOINT_READER* r, uint16_t* value);
int checkpoint_read_unsigned(CHECKPOINT_READER* r, uint32_t* value);
// A new text (os_free) or null for the null string.
int checkpoint_read_string(CHECKPOINT_READER* r, char** text);
// The same after its "S=".
int checkpoint_read_string_body(CHECKPOINT_READER* r, char** text);
// A new block of *count characters and a terminating NUL; null for the count 0, an empty
// text for a zero written with more digits ("D=00", an empty text and not a missing one).
int checkpoint_read_data(CHECKPOINT_READER* r, char** data, uint32_t* count);
// Into the flag text, which owns the names as it owns those of a server's FLAGS reply.
int checkpoint_read_user_flags(CHECKPOINT_READER* r, MAIL_STREAM* stream);
int checkpoint_read_addresses(CHECKPOINT_READER* r, ADDRESS** list);
int checkpoint_read_parameters(CHECKPOINT_READER* r, PARAMETER** list);
int checkpoint_read_envelope(CHECKPOINT_READER* r, ENVELOPE** env);
// depth counts the enclosing bodies; too deep a tree is damage.
int checkpoint_read_body_desc(CHECKPOINT_READER* r, BODY** body, int depth = 0);
// A new BODY from its "BODY" line on.
int checkpoint_read_body(CHECKPOINT_READER* r, BODY** body, int depth = 0);
// Into a BODY that exists already (a part's).
int checkpoint_read_nested_body(CHECKPOINT_READER* r, BODY* body, int depth);
int checkpoint_read_parts(CHECKPOINT_READER* r, PART** list, int depth);
int checkpoint_read_short_info(CHECKPOINT_READER* r, SHORT_INFO* info);
// The group of message msgno, "ELT=" or "NILELT=" and its items.
int checkpoint_read_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t msgno);
// The envelope, body and short info that follow a group in a long cache.
int checkpoint_read_long_parts(CHECKPOINT_READER* r, LONG_CACHE_ELEMENT* l);
int checkpoint_read_short_element(CHECKPOINT_READER* r, CACHE_ELEMENT* e, uint32_t msgno);
int checkpoint_read_long_element(CHECKPOINT_READER* r, LONG_CACHE_ELEMENT* l, uint32_t msgno);
int checkpoint_read_stream(CHECKPOINT_READER* r, MAIL_STREAM* stream);
int checkpoint_read_cache(CHECKPOINT_READER* r, MAIL_STREAM* stream);
// Reads the parts a restore left for later into lelt (mail_deferred_reader).
void checkpoint_read_deferred(LONG_CACHE_ELEMENT* lelt);
