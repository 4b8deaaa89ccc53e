/*
 * Keeps a set of message numbers 1..n as an array of 32-bit words, where bit k-1 marks message k.
 * bitvec_init allocates zeroed words, and bitvec_free releases them. bitvec_reset only clears the
 * fields without freeing, so it belongs after a free or on a fresh struct. Set and test ignore
 * numbers outside 1..n, copy and combine work over the shorter vector's words, and invert and
 * count keep bits past n out of their results.
 */
#include "mailsession/msg_bit_vector.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t word_bits = 32;

// Mask of the valid bits of the last word, indexed by n mod 32 (0: the whole word is valid).
constexpr uint32_t last_word_mask(int32_t n) {
  const int32_t rest = n % word_bits;
  // Example: n = 40 gives rest 8 and mask 0xFF, the eight valid bits of the second word.
  return rest == 0 ? 0xFFFFFFFFu : (uint32_t{1} << rest) - 1;
}

// The number of set bits in each 4-bit value 0..15.
constexpr unsigned char nibble_population[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

}  // namespace

MsgBitVector* bitvec_init(MsgBitVector* vector, int32_t n) {
  bitvec_reset(vector);
  if (n <= 0) return vector;
  // Rounds up: n = 33 needs 2 words.
  const int32_t words = n / word_bits + (n % word_bits != 0 ? 1 : 0);
  auto* storage = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(words), sizeof(uint32_t)));
  if (!storage) return vector;  // stays empty: every operation on it is then harmless
  vector->words = storage;
  vector->word_count = words;
  vector->bit_count = n;
  return vector;
}

void bitvec_free(MsgBitVector* vector) {
  if (vector->word_count <= 0) return;
  std::free(vector->words);
  bitvec_reset(vector);
}

void bitvec_reset(MsgBitVector* vector) {
  vector->bit_count = 0;
  vector->word_count = 0;
  vector->words = nullptr;
}

void bitvec_invert(MsgBitVector* vector) {
  if (vector->word_count <= 0) return;
  for (int32_t i = 0; i < vector->word_count; ++i) vector->words[i] = ~vector->words[i];
  // Clears the bits past n that the inversion turned on, so count and combine never see them.
  vector->words[vector->word_count - 1] &= last_word_mask(vector->bit_count);
}

MsgBitVector* bitvec_zero(MsgBitVector* vector) {
  // An empty vector (word_count 0, words null) gives an empty range.
  std::fill(vector->words, vector->words + std::max(vector->word_count, int32_t{0}), 0u);
  return vector;
}

void bitvec_copy(MsgBitVector* vector, const MsgBitVector* other) {
  bitvec_combine(BITVEC_COPY, vector, other);
}

void bitvec_combine(int operation, MsgBitVector* vector, const MsgBitVector* other) {
  // Words beyond the shorter vector are left untouched; an unknown operation stops at the first
  // word and leaves the vector unchanged.
  const int32_t words = std::min(vector->word_count, other->word_count);
  for (int32_t i = 0; i < words; ++i) {
    switch (operation) {
      case BITVEC_COPY: vector->words[i] = other->words[i]; break;
      case BITVEC_AND: vector->words[i] &= other->words[i]; break;
      case BITVEC_OR: vector->words[i] |= other->words[i]; break;
      default: return;
    }
  }
}

void bitvec_set(MsgBitVector* vector, int32_t k) {
  if (k < 1 || k > vector->bit_count) return;
  // Example: k = 33 sets bit 0 of word 1.
  vector->words[(k - 1) / word_bits] |= uint32_t{1} << ((k - 1) % word_bits);
}

bool bitvec_test(const MsgBitVector* vector, int32_t k) {
  if (k < 1 || k > vector->bit_count) return false;
  return (vector->words[(k - 1) / word_bits] >> ((k - 1) % word_bits)) & 1u;
}

int32_t bitvec_count(const MsgBitVector* vector) {
  int32_t count = 0;
  int64_t covered = 0;  // bits read so far; stop once bit n is covered
  for (int32_t i = 0; i < vector->word_count && covered < vector->bit_count; ++i) {
    uint32_t word = vector->words[i];
    for (int nibble = 0; nibble < 8 && covered < vector->bit_count; ++nibble, covered += 4) {
      const uint32_t bits = word & 0xFu;
      word >>= 4;
      if (bits == 0) continue;
      // the last nibble may reach past n when copy or combine mixed sizes: count only bits 1..n
      const int64_t valid = vector->bit_count - covered;
      // Example: n = 10 and the third nibble (covered 8) gives valid 2, so only its low two bits
      // are counted.
      count += nibble_population[valid >= 4 ? bits : bits & ((1u << valid) - 1)];
    }
  }
  return count;
}
