/*
 * Tests the MsgBitVector functions, whose bits are numbered 1 to n and packed 32 to a word: bit k
 * is bit (k-1) % 32 of words[(k-1) / 32], as the word values checked below show. Vec ties init and
 * free to a scope, the size cases check word counts and that inversion never sets bits above n,
 * and a seeded random run checks set, invert, combine and copy against a std::vector<bool>.
 */
#include "mailsession/msg_bit_vector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Owns a vector for one test, so that every path frees it.
struct Vec {
  MsgBitVector v;
  // Reset comes first so init starts from an empty vector, and the destructor frees the vector
  // even when an ASSERT ends the test early.
  explicit Vec(int32_t n) { bitvec_reset(&v); bitvec_init(&v, n); }
  ~Vec() { bitvec_free(&v); }
};

struct SizeCase {
  int32_t n;
  // The expected word count is n rounded up to whole words of 32: 33 gives 2 and 65 gives 3.
  int32_t words;
};

class BitVectorSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BitVectorSize, InvertOfEmptyFillsExactlyBitsOneToN) {
  const SizeCase c = GetParam();
  Vec a(c.n);
  EXPECT_EQ(a.v.bit_count, c.n);
  EXPECT_EQ(a.v.word_count, c.words);
  EXPECT_EQ(bitvec_count(&a.v), 0);
  bitvec_invert(&a.v);
  EXPECT_EQ(bitvec_count(&a.v), c.n);
  EXPECT_FALSE(bitvec_test(&a.v, 0));
  EXPECT_FALSE(bitvec_test(&a.v, c.n + 1));
  if (c.n > 0) {
    EXPECT_TRUE(bitvec_test(&a.v, 1));
    EXPECT_TRUE(bitvec_test(&a.v, c.n));
    // bits above n in the last word stay clear
    const int rest = c.n % 32;
    if (rest) {
      EXPECT_EQ(a.v.words[c.words - 1] >> rest, 0u);
    }
  }
  bitvec_invert(&a.v);
  EXPECT_EQ(bitvec_count(&a.v), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BitVectorSize,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{31, 1}, SizeCase{32, 1},
                                           SizeCase{33, 2}, SizeCase{64, 2}, SizeCase{65, 3}));

TEST(BitVector, SetAndTestIgnoreOutOfRangeNumbers) {
  Vec a(40);
  // The numbers -1, 0, 41 and 1000 are outside 1..40, so setting them changes nothing.
  for (int32_t k : {-1, 0, 41, 1000}) bitvec_set(&a.v, k);
  EXPECT_EQ(bitvec_count(&a.v), 0);
  EXPECT_EQ(a.v.words[0], 0u);
  EXPECT_EQ(a.v.words[1], 0u);
  bitvec_set(&a.v, 1);
  bitvec_set(&a.v, 33);
  bitvec_set(&a.v, 40);
  EXPECT_EQ(a.v.words[0], 0x1u);
  // Bit 33 is bit 0 and bit 40 is bit 7 of words[1], which gives 0x81.
  EXPECT_EQ(a.v.words[1], 0x81u);
  EXPECT_EQ(bitvec_count(&a.v), 3);
  EXPECT_EQ(bitvec_zero(&a.v), &a.v);
  EXPECT_EQ(bitvec_count(&a.v), 0);
}

TEST(BitVector, CombineAndCopyWorkOverTheShorterWordCount) {
  Vec three(96), two(64);
  three.v.words[0] = 0xF0F0F0F0u;
  three.v.words[1] = 0xFFFFFFFFu;
  three.v.words[2] = 0x12345678u;
  two.v.words[0] = 0xFF00FF00u;
  two.v.words[1] = 0x0000FFFFu;

  bitvec_combine(BITVEC_AND, &three.v, &two.v);
  EXPECT_EQ(three.v.words[0], 0xF000F000u);
  EXPECT_EQ(three.v.words[1], 0x0000FFFFu);
  // The 64-bit operand covers only two words, so the third word is unchanged.
  EXPECT_EQ(three.v.words[2], 0x12345678u);

  bitvec_combine(BITVEC_OR, &three.v, &two.v);
  EXPECT_EQ(three.v.words[0], 0xFF00FF00u | 0xF000F000u);
  bitvec_combine(7, &three.v, &two.v);  // unknown operation: nothing changes
  EXPECT_EQ(three.v.words[0], 0xFF00FF00u | 0xF000F000u);

  bitvec_combine(BITVEC_COPY, &three.v, &two.v);
  EXPECT_EQ(three.v.words[0], 0xFF00FF00u);
  three.v.words[0] = 0;
  bitvec_copy(&three.v, &two.v);
  EXPECT_EQ(three.v.words[0], 0xFF00FF00u);
  // bitvec_copy also covers only the shorter word count, so words[2] and bit_count stay as they
  // were.
  EXPECT_EQ(three.v.words[2], 0x12345678u);
  EXPECT_EQ(three.v.bit_count, 96);
}

TEST(BitVector, CountIgnoresBitsAboveNLeftByACopyFromALargerVector) {
  Vec small(33), large(64);
  bitvec_invert(&large.v);
  // This copy leaves bits 34 to 64 set in words[1], yet count and test go only up to n.
  bitvec_copy(&small.v, &large.v);
  EXPECT_EQ(bitvec_count(&small.v), 33);
  EXPECT_FALSE(bitvec_test(&small.v, 34));
}

TEST(BitVector, FreeAfterResetDoesNothingAndFreeThenInitResizes) {
  MsgBitVector v;
  bitvec_reset(&v);
  bitvec_free(&v);
  EXPECT_EQ(v.word_count, 0);
  EXPECT_EQ(v.words, nullptr);
  bitvec_init(&v, 10);
  bitvec_set(&v, 10);
  bitvec_free(&v);
  EXPECT_EQ(v.bit_count, 0);
  EXPECT_EQ(v.words, nullptr);
  bitvec_init(&v, 100);
  // 100 bits need 4 words of 32.
  EXPECT_EQ(v.word_count, 4);
  EXPECT_EQ(bitvec_count(&v), 0);
  bitvec_free(&v);
}

// Random operation sequences against std::vector<bool> as the model.
TEST(BitVector, AgreesWithAModelOverRandomOperations) {
  // A fixed seed makes the run repeatable, and the model vectors use indices 1 to n.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 200; ++round) {
    const int32_t n = static_cast<int32_t>(rng() % 200);
    Vec a(n), b(n);
    std::vector<bool> ma(n + 1), mb(n + 1);
    for (int step = 0; step < 60; ++step) {
      // k runs from -1 to n + 1, so out-of-range numbers are tried too; for n = 0 every k is out
      // of range.
      const int32_t k = static_cast<int32_t>(rng() % (n + 3)) - 1;
      switch (rng() % 6) {
        case 0:
          bitvec_set(&a.v, k);
          if (k >= 1 && k <= n) ma[k] = true;
          break;
        case 1:
          bitvec_set(&b.v, k);
          if (k >= 1 && k <= n) mb[k] = true;
          break;
        case 2:
          bitvec_invert(&a.v);
          for (int32_t i = 1; i <= n; ++i) ma[i] = !ma[i];
          break;
        case 3:
          bitvec_combine(BITVEC_AND, &a.v, &b.v);
          for (int32_t i = 1; i <= n; ++i) ma[i] = ma[i] && mb[i];
          break;
        case 4:
          bitvec_combine(BITVEC_OR, &a.v, &b.v);
          for (int32_t i = 1; i <= n; ++i) ma[i] = ma[i] || mb[i];
          break;
        case 5:
          bitvec_copy(&b.v, &a.v);
          mb = ma;
          break;
      }
      int32_t expected = 0;
      for (int32_t i = 1; i <= n; ++i) {
        ASSERT_EQ(bitvec_test(&a.v, i), ma[i]) << "n=" << n << " bit " << i;
        expected += ma[i];
      }
      // The count is checked after every step, not only at the end.
      ASSERT_EQ(bitvec_count(&a.v), expected);
    }
  }
}

}  // namespace
