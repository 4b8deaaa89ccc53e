// The passes an open makes over each message's bytes: the hash that tells a
// text changed since it was read, and the count of line ends without a carriage
// return before them that the RFC 822 size adds. An open reads every byte of
// the file, so both are taken in one pass, sixteen bytes at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "mailaccess/drivers/berkeley/berkeley_format.h"

namespace {

constexpr uint64_t mix_factor = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t seeds[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                               0x27D4EB2F165667C5ull};

// The bare line ends of data[from, to) in a region that starts at start: a line end
// right after a carriage return does not count, unless it is the region's first byte.
uint64_t bare_in(const char* data, std::size_t from, std::size_t to, std::size_t start) {
  uint64_t n = 0;
  for (std::size_t i = from; i < to; ++i)
    if (data[i] == '\n' && (i == start || data[i - 1] != '\r')) ++n;
  return n;
}

// The hash of the running sums of the lanes and the size.
uint64_t finish(const uint64_t sums[8], std::size_t size) {
  uint64_t h = uint64_t(size) * mix_factor;
  for (int i = 0; i < 8; ++i) {
    h = (h ^ sums[i]) * mix_factor;
    h ^= h >> 29;
  }
  return h;
}

// One pass over data: the hash of all of it, and the bare line ends of the
// region [from, to) (none when from >= to). The hash is two running sums per
// 8-byte lane of 32-byte blocks: any change of bytes changes the first or the
// order-sensitive second, and each block costs two additions a lane. The
// forms below give the same sums. Only this process compares the values.
struct PassResult {
  uint64_t sums[4 * 2];  // the lanes' sums, then their running totals
  uint64_t bare = 0;
  std::size_t done = 0;  // bytes taken in whole blocks
};

// The bytes after the whole blocks, as a block with zeros after them.
void add_last_block(const char* data, std::size_t size, PassResult& r) {
  if (r.done >= size) return;
  char last[32] = {};
  std::memcpy(last, data + r.done, size - r.done);
  for (int lane = 0; lane < 4; ++lane) {
    uint64_t word;
    std::memcpy(&word, last + 8 * lane, 8);
    r.sums[lane] += word;
    r.sums[4 + lane] += r.sums[lane];
  }
}

void start(PassResult& r) {
  for (int i = 0; i < 4; ++i) r.sums[i] = r.sums[4 + i] = seeds[i];
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void whole_blocks_avx2(const char* data, std::size_t size, std::size_t from,
                                                         std::size_t to, PassResult& r) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.sums));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.sums + 4));
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), zero = _mm256_setzero_si256();
  std::size_t at = 0;
  while (at + 32 <= size) {
    // Each byte of counts counts its column, up to 255 blocks at a time.
    __m256i counts = zero;
    for (int blocks = 0; blocks < 255 && at + 32 <= size; ++blocks, at += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
      a = _mm256_add_epi64(a, v);
      b = _mm256_add_epi64(b, a);
      if (at > from && at + 32 <= to) {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at - 1));
        counts = _mm256_sub_epi8(counts, _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(v, lf)));
      } else if (at < to && at + 32 > from) {
        r.bare += bare_in(data, std::max(at, from), std::min(at + 32, to), from);
      }
    }
    const __m256i s = _mm256_sad_epu8(counts, zero);
    r.bare += uint64_t(_mm256_extract_epi64(s, 0)) + uint64_t(_mm256_extract_epi64(s, 1)) +
              uint64_t(_mm256_extract_epi64(s, 2)) + uint64_t(_mm256_extract_epi64(s, 3));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.sums), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.sums + 4), b);
  r.done = at;
}
#endif

void whole_blocks(const char* data, std::size_t size, std::size_t from, std::size_t to, PassResult& r) {
  std::size_t at = 0;
#ifdef __SSE2__
  __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.sums));
  __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.sums + 2));
  __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.sums + 4));
  __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.sums + 6));
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  auto bare_mask = [&](std::size_t p, __m128i v) {
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p - 1));
    return _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf));
  };
  while (at + 32 <= size) {
    // Two halves a block in each byte's column: up to 127 blocks at a time.
    __m128i counts = zero;
    for (int blocks = 0; blocks < 127 && at + 32 <= size; ++blocks, at += 32) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16));
      a0 = _mm_add_epi64(a0, v0);
      a1 = _mm_add_epi64(a1, v1);
      b0 = _mm_add_epi64(b0, a0);
      b1 = _mm_add_epi64(b1, a1);
      if (at > from && at + 32 <= to) {
        counts = _mm_sub_epi8(counts, bare_mask(at, v0));
        counts = _mm_sub_epi8(counts, bare_mask(at + 16, v1));
      } else if (at < to && at + 32 > from) {
        r.bare += bare_in(data, std::max(at, from), std::min(at + 32, to), from);
      }
    }
    const __m128i s = _mm_sad_epu8(counts, zero);
    r.bare += uint64_t(_mm_cvtsi128_si32(s)) + uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.sums), a0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.sums + 2), a1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.sums + 4), b0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.sums + 6), b1);
#else
  for (; at + 32 <= size; at += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, data + at + 8 * lane, 8);
      r.sums[lane] += word;
      r.sums[4 + lane] += r.sums[lane];
    }
  }
  if (from < to) r.bare += bare_in(data, from, std::min(to, at), from);
#endif
  r.done = at;
}

using WholeBlocks = void (*)(const char*, std::size_t, std::size_t, std::size_t, PassResult&);

WholeBlocks pick_whole_blocks() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) return whole_blocks_avx2;
#endif
  return whole_blocks;
}

uint64_t hash_counting(const char* data, std::size_t size, std::size_t from, std::size_t to, uint64_t* bare) {
  static const WholeBlocks pass = pick_whole_blocks();
  PassResult r;
  start(r);
  pass(data, size, from, to, r);
  add_last_block(data, size, r);
  if (r.done < size && r.done < to && size > from)
    r.bare += bare_in(data, std::max(r.done, from), std::min(size, to), from);
  if (bare) *bare = r.bare;
  return finish(r.sums, size);
}

}  // namespace

uint64_t berkeley_text_hash(const char* data, std::size_t size) { return hash_counting(data, size, 0, 0, nullptr); }

uint64_t berkeley_bare_line_ends(const char* data, std::size_t size) {
  uint64_t bare = 0;
  std::size_t at = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  if (size > 16) {
    bare = bare_in(data, 0, 16, 0);
    at = 16;
    while (at + 16 <= size) {
      __m128i counts = zero;
      for (int blocks = 0; blocks < 255 && at + 16 <= size; ++blocks, at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 1));
        counts = _mm_sub_epi8(counts, _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf)));
      }
      const __m128i sums = _mm_sad_epu8(counts, zero);
      bare += uint64_t(_mm_cvtsi128_si32(sums)) + uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
  }
#endif
  return bare + bare_in(data, at, size, 0);
}

uint32_t berkeley_hash_and_size(const BERKELEY_MESSAGE& message, uint64_t* hash) {
  uint64_t body_bare = 0;
  const std::size_t from = message.has_body ? message.body : 0;
  const std::size_t to = message.has_body ? message.body + message.body_size : 0;
  *hash = hash_counting(message.text.data(), message.text.size(), from, to, &body_bare);
  const uint64_t size = uint64_t(message.header_size) + message.body_size +
                        berkeley_bare_line_ends(message.text.data() + message.header, message.header_size) + body_bare;
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}
