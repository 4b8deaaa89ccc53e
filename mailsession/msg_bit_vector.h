// A set of message numbers of one mailbox: message k (from 1) is bit k.
#pragma once
#include <cstdint>

// A plain record: the owner calls bitvec_reset or bitvec_init before first use and bitvec_free when done.
struct MsgBitVector {
  int32_t bit_count;   // n: bits 1..n are valid
  int32_t word_count;  // ceil(n / 32)
  uint32_t* words;     // bit k in word (k - 1) / 32 at position (k - 1) % 32; bits above n stay zero
};

// Operation codes of bitvec_combine.
enum : int { BITVEC_COPY = 1, BITVEC_AND = 2, BITVEC_OR = 3 };

MsgBitVector* bitvec_init(MsgBitVector* vector, int32_t n);
void bitvec_free(MsgBitVector* vector);
void bitvec_reset(MsgBitVector* vector);
void bitvec_invert(MsgBitVector* vector);
MsgBitVector* bitvec_zero(MsgBitVector* vector);
void bitvec_copy(MsgBitVector* vector, const MsgBitVector* other);
void bitvec_combine(int operation, MsgBitVector* vector, const MsgBitVector* other);
void bitvec_set(MsgBitVector* vector, int32_t k);
bool bitvec_test(const MsgBitVector* vector, int32_t k);
int32_t bitvec_count(const MsgBitVector* vector);
