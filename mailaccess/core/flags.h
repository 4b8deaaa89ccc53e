// Flag lists such as "(\Seen \Draft $Label)": system flags give bits, other words are the
// stream's user flags (keywords), matched without regard to case.
#pragma once
#include <cstdint>

struct MAIL_STREAM;

// System flag bits answered by mail_read_flag_list.
enum : uint32_t {
  MAIL_FLAG_SEEN = 0x1,
  MAIL_FLAG_DELETED = 0x2,
  MAIL_FLAG_FLAGGED = 0x4,
  MAIL_FLAG_ANSWERED = 0x8,
  MAIL_FLAG_DRAFT = 0x20,
};

// Lists of this many characters or more (without the parentheses) are refused as bad.
constexpr uint32_t MAIL_FLAG_LIST_LIMIT = 1024;

// Parses a flag list → its system flag bits; bit i of *user_flags is set for the stream's user
// flag i. Errors are reported (level 2): "Bad flag list" answers 0 with a mask of 0, an unknown
// flag is skipped. stream may be null (then every user flag is unknown).
uint32_t mail_read_flag_list(MAIL_STREAM* stream, const char* flags, uint32_t* user_flags);
