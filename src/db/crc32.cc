#include "src/db/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define URLSKIP_CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace urlskip {
namespace {

#if defined(URLSKIP_CRC32_FOLDING)

// Folding by carry-less multiplication over the bit-reflected polynomial: four 128-bit lanes
// absorb 64 bytes a step (constants x^(4*128+32) and x^(4*128-32) mod P), fold into one lane
// (x^(128+32), x^(128-32)), absorb the remaining 16-byte blocks, fold to 64 bits (x^64) and
// reduce to 32 with Barrett's method (P' and mu). `crc` is the raw register (inverted input).
// Requires size >= 64; returns the raw register and leaves size % 16 bytes for the caller.
#define URLSKIP_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))

URLSKIP_CRC32_TARGET inline __m128i loadBlock(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One lane folded over 128 bits onto the next block.
URLSKIP_CRC32_TARGET inline __m128i foldLane(__m128i lane, __m128i next, __m128i constants) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x11), next), low);
}

URLSKIP_CRC32_TARGET uint32_t foldBlocks(uint32_t crc, const uint8_t* bytes, size_t& size) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(loadBlock(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = loadBlock(bytes + 16);
  __m128i x3 = loadBlock(bytes + 32);
  __m128i x4 = loadBlock(bytes + 48);
  bytes += 64;
  size -= 64;
  while (size >= 64) {
    x1 = foldLane(x1, loadBlock(bytes), k1k2);
    x2 = foldLane(x2, loadBlock(bytes + 16), k1k2);
    x3 = foldLane(x3, loadBlock(bytes + 32), k1k2);
    x4 = foldLane(x4, loadBlock(bytes + 48), k1k2);
    bytes += 64;
    size -= 64;
  }
  x1 = foldLane(x1, x2, k3k4);
  x1 = foldLane(x1, x3, k3k4);
  x1 = foldLane(x1, x4, k3k4);
  while (size >= 16) {
    x1 = foldLane(x1, loadBlock(bytes), k3k4);
    bytes += 16;
    size -= 16;
  }

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool processorFolds() {
  static const bool folds = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return folds;
}

#undef URLSKIP_CRC32_TARGET
#endif

// Below this size the set-up of the folding costs more than it saves.
constexpr size_t kFoldingMinimum = 256;

}  // namespace

uint32_t crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, bytes, size));
}

uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t size) {
#if defined(URLSKIP_CRC32_FOLDING)
  if (size >= kFoldingMinimum && processorFolds()) {
    const size_t before = size;
    crc = ~foldBlocks(~crc, bytes, size);
    bytes += before - size;
  }
#endif
  return crc32UpdateBytewise(crc, bytes, size);
}

}  // namespace urlskip
