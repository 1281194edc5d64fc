#include "lib/git/object/sha1Blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VELMORA_SHA_X86 1
#endif

#include <cstdlib>

namespace git::sha1blocks {

#if VELMORA_SHA_X86

namespace {

#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Lanes streams of count blocks each. The message schedule keeps the last four groups of four
// words per lane; group g (rounds 4g..4g+3) is loaded for g < 4 and derived from the four before
// it after that. Written once for any number of lanes: with the lane loop innermost the compiler
// lays the lanes' instructions side by side.
template <int Lanes>
SHA_TARGET inline void compress(uint32_t* const state[Lanes], const std::byte* const data[Lanes], size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd[Lanes];
  __m128i e0[Lanes];
  for (int l = 0; l < Lanes; ++l) {
    abcd[l] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l])), 0x1b);
    e0[l] = _mm_set_epi32(static_cast<int>(state[l][4]), 0, 0, 0);
  }
  for (size_t block = 0; block < count; ++block) {
    __m128i savedAbcd[Lanes];
    __m128i savedE[Lanes];
    __m128i words[Lanes][4];
    __m128i before[Lanes];  // abcd before the last four rounds: its a gives the next e
    for (int l = 0; l < Lanes; ++l) {
      savedAbcd[l] = abcd[l];
      savedE[l] = e0[l];
    }
#define VELMORA_SHA_GROUP(g, f)                                                                      \
  for (int l = 0; l < Lanes; ++l) {                                                                  \
    __m128i w;                                                                                       \
    if constexpr ((g) < 4) {                                                                         \
      w = _mm_shuffle_epi8(                                                                          \
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[l] + 64 * block + 16 * (g))), byteSwap); \
    } else {                                                                                         \
      w = _mm_sha1msg2_epu32(                                                                        \
          _mm_xor_si128(_mm_sha1msg1_epu32(words[l][(g) & 3], words[l][((g) + 1) & 3]),              \
                        words[l][((g) + 2) & 3]),                                                    \
          words[l][((g) + 3) & 3]);                                                                  \
    }                                                                                                \
    words[l][(g) & 3] = w;                                                                           \
    __m128i e = (g) == 0 ? _mm_add_epi32(e0[l], w) : _mm_sha1nexte_epu32(before[l], w);              \
    before[l] = abcd[l];                                                                             \
    abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e, f);                                                    \
  }
    VELMORA_SHA_GROUP(0, 0) VELMORA_SHA_GROUP(1, 0) VELMORA_SHA_GROUP(2, 0) VELMORA_SHA_GROUP(3, 0)
    VELMORA_SHA_GROUP(4, 0) VELMORA_SHA_GROUP(5, 1) VELMORA_SHA_GROUP(6, 1) VELMORA_SHA_GROUP(7, 1)
    VELMORA_SHA_GROUP(8, 1) VELMORA_SHA_GROUP(9, 1) VELMORA_SHA_GROUP(10, 2) VELMORA_SHA_GROUP(11, 2)
    VELMORA_SHA_GROUP(12, 2) VELMORA_SHA_GROUP(13, 2) VELMORA_SHA_GROUP(14, 2) VELMORA_SHA_GROUP(15, 3)
    VELMORA_SHA_GROUP(16, 3) VELMORA_SHA_GROUP(17, 3) VELMORA_SHA_GROUP(18, 3) VELMORA_SHA_GROUP(19, 3)
#undef VELMORA_SHA_GROUP
    for (int l = 0; l < Lanes; ++l) {
      e0[l] = _mm_sha1nexte_epu32(before[l], savedE[l]);
      abcd[l] = _mm_add_epi32(abcd[l], savedAbcd[l]);
    }
  }
  for (int l = 0; l < Lanes; ++l) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l]), _mm_shuffle_epi32(abcd[l], 0x1b));
    state[l][4] = static_cast<uint32_t>(_mm_extract_epi32(e0[l], 3));
  }
}

bool detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  bool ssse3 = (c & bit_SSSE3) != 0;
  bool sse41 = (c & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
}

}  // namespace

bool Available() {
  static const bool available = detect();
  return available;
}

SHA_TARGET void Compress(uint32_t state[5], const std::byte* data, size_t count) {
  uint32_t* const states[1] = {state};
  const std::byte* const blocks[1] = {data};
  compress<1>(states, blocks, count);
}

SHA_TARGET void CompressTwo(uint32_t firstState[5], const std::byte* first, uint32_t secondState[5],
                            const std::byte* second, size_t count) {
  uint32_t* const states[2] = {firstState, secondState};
  const std::byte* const blocks[2] = {first, second};
  compress<2>(states, blocks, count);
}

#else

bool Available() { return false; }
void Compress(uint32_t*, const std::byte*, size_t) { std::abort(); }
void CompressTwo(uint32_t*, const std::byte*, uint32_t*, const std::byte*, size_t) { std::abort(); }

#endif

}  // namespace git::sha1blocks
