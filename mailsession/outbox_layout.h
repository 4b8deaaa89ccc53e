// Sizes and field offsets of the outbox queue file's records.
#pragma once

#include <cstdint>

namespace outbox_layout {

inline constexpr int32_t kRoot = 4;
inline constexpr int32_t kEntry = 32;
inline constexpr int32_t kEntryNext = 28;
inline constexpr int32_t kArray = 8;  // string or binary: length or count, data
inline constexpr int32_t kEnvelope = 52;
inline constexpr int32_t kAddress = 24;
inline constexpr int32_t kAddressNext = 20;
inline constexpr int32_t kBody = 36;
inline constexpr int32_t kBodyContents = 20;
inline constexpr int32_t kPart = 12;
inline constexpr int32_t kParameter = 12;

// Envelope fields 1, 3 to 5 and 7 to 9 are address lists (return path, from, sender, reply-to,
// to, cc, bcc); the others are strings.
inline constexpr bool envelope_field_is_list(int i) { return i == 1 || (i >= 3 && i <= 5) || (i >= 7 && i <= 9); }

// Body types 0 to 7 carry contents; higher ones are given out afresh in every run.
inline constexpr uint16_t kLastStoredType = 7;
// Nested multiparts deeper than this are refused (and a damaged file cannot exhaust the stack).
inline constexpr int kMaxNesting = 64;

}  // namespace outbox_layout
