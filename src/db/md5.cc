#include "src/db/md5.h"

#include <bit>
#include <cstring>

namespace urlskip {
namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The arguments are variable names and constants, never expressions; `a` is assigned to.
#define URLSKIP_MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);           \
  (a) = rotl((a), (s)) + (b)

// The second round's function as the sum of its two disjoint terms, (x & z) + (y & ~z): the
// term without b (here x) is added first, off the dependency chain through b.
#define URLSKIP_MD5_STEP_G(a, b, c, d, x, t, s) \
  (a) += ((c) & ~(d)) + (x) + (t);              \
  (a) += (b) & (d);                             \
  (a) = rotl((a), (s)) + (b)

inline uint32_t fF(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t fH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t fI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The compression function over one block given as its 16 little-endian words.
inline void transformWords(uint32_t state[4], const uint32_t x[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  URLSKIP_MD5_STEP(fF, a, b, c, d, x[0], 0xd76aa478u, 7);
  URLSKIP_MD5_STEP(fF, d, a, b, c, x[1], 0xe8c7b756u, 12);
  URLSKIP_MD5_STEP(fF, c, d, a, b, x[2], 0x242070dbu, 17);
  URLSKIP_MD5_STEP(fF, b, c, d, a, x[3], 0xc1bdceeeu, 22);
  URLSKIP_MD5_STEP(fF, a, b, c, d, x[4], 0xf57c0fafu, 7);
  URLSKIP_MD5_STEP(fF, d, a, b, c, x[5], 0x4787c62au, 12);
  URLSKIP_MD5_STEP(fF, c, d, a, b, x[6], 0xa8304613u, 17);
  URLSKIP_MD5_STEP(fF, b, c, d, a, x[7], 0xfd469501u, 22);
  URLSKIP_MD5_STEP(fF, a, b, c, d, x[8], 0x698098d8u, 7);
  URLSKIP_MD5_STEP(fF, d, a, b, c, x[9], 0x8b44f7afu, 12);
  URLSKIP_MD5_STEP(fF, c, d, a, b, x[10], 0xffff5bb1u, 17);
  URLSKIP_MD5_STEP(fF, b, c, d, a, x[11], 0x895cd7beu, 22);
  URLSKIP_MD5_STEP(fF, a, b, c, d, x[12], 0x6b901122u, 7);
  URLSKIP_MD5_STEP(fF, d, a, b, c, x[13], 0xfd987193u, 12);
  URLSKIP_MD5_STEP(fF, c, d, a, b, x[14], 0xa679438eu, 17);
  URLSKIP_MD5_STEP(fF, b, c, d, a, x[15], 0x49b40821u, 22);

  URLSKIP_MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
  URLSKIP_MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
  URLSKIP_MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
  URLSKIP_MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
  URLSKIP_MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
  URLSKIP_MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
  URLSKIP_MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
  URLSKIP_MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  URLSKIP_MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
  URLSKIP_MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
  URLSKIP_MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
  URLSKIP_MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
  URLSKIP_MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
  URLSKIP_MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
  URLSKIP_MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
  URLSKIP_MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);

  URLSKIP_MD5_STEP(fH, a, b, c, d, x[5], 0xfffa3942u, 4);
  URLSKIP_MD5_STEP(fH, d, a, b, c, x[8], 0x8771f681u, 11);
  URLSKIP_MD5_STEP(fH, c, d, a, b, x[11], 0x6d9d6122u, 16);
  URLSKIP_MD5_STEP(fH, b, c, d, a, x[14], 0xfde5380cu, 23);
  URLSKIP_MD5_STEP(fH, a, b, c, d, x[1], 0xa4beea44u, 4);
  URLSKIP_MD5_STEP(fH, d, a, b, c, x[4], 0x4bdecfa9u, 11);
  URLSKIP_MD5_STEP(fH, c, d, a, b, x[7], 0xf6bb4b60u, 16);
  URLSKIP_MD5_STEP(fH, b, c, d, a, x[10], 0xbebfbc70u, 23);
  URLSKIP_MD5_STEP(fH, a, b, c, d, x[13], 0x289b7ec6u, 4);
  URLSKIP_MD5_STEP(fH, d, a, b, c, x[0], 0xeaa127fau, 11);
  URLSKIP_MD5_STEP(fH, c, d, a, b, x[3], 0xd4ef3085u, 16);
  URLSKIP_MD5_STEP(fH, b, c, d, a, x[6], 0x04881d05u, 23);
  URLSKIP_MD5_STEP(fH, a, b, c, d, x[9], 0xd9d4d039u, 4);
  URLSKIP_MD5_STEP(fH, d, a, b, c, x[12], 0xe6db99e5u, 11);
  URLSKIP_MD5_STEP(fH, c, d, a, b, x[15], 0x1fa27cf8u, 16);
  URLSKIP_MD5_STEP(fH, b, c, d, a, x[2], 0xc4ac5665u, 23);

  URLSKIP_MD5_STEP(fI, a, b, c, d, x[0], 0xf4292244u, 6);
  URLSKIP_MD5_STEP(fI, d, a, b, c, x[7], 0x432aff97u, 10);
  URLSKIP_MD5_STEP(fI, c, d, a, b, x[14], 0xab9423a7u, 15);
  URLSKIP_MD5_STEP(fI, b, c, d, a, x[5], 0xfc93a039u, 21);
  URLSKIP_MD5_STEP(fI, a, b, c, d, x[12], 0x655b59c3u, 6);
  URLSKIP_MD5_STEP(fI, d, a, b, c, x[3], 0x8f0ccc92u, 10);
  URLSKIP_MD5_STEP(fI, c, d, a, b, x[10], 0xffeff47du, 15);
  URLSKIP_MD5_STEP(fI, b, c, d, a, x[1], 0x85845dd1u, 21);
  URLSKIP_MD5_STEP(fI, a, b, c, d, x[8], 0x6fa87e4fu, 6);
  URLSKIP_MD5_STEP(fI, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  URLSKIP_MD5_STEP(fI, c, d, a, b, x[6], 0xa3014314u, 15);
  URLSKIP_MD5_STEP(fI, b, c, d, a, x[13], 0x4e0811a1u, 21);
  URLSKIP_MD5_STEP(fI, a, b, c, d, x[4], 0xf7537e82u, 6);
  URLSKIP_MD5_STEP(fI, d, a, b, c, x[11], 0xbd3af235u, 10);
  URLSKIP_MD5_STEP(fI, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  URLSKIP_MD5_STEP(fI, b, c, d, a, x[9], 0xeb86d391u, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef URLSKIP_MD5_STEP
#undef URLSKIP_MD5_STEP_G

// The compression function over one 64-byte block.
void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (size_t i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
  transformWords(state, x);
}

// The one padded block of a message of at most 55 bytes, built from 8-byte reads of the
// message and written as the 32-bit words that the compression function reads back, so that
// every read is served by the one write of its word. Little-endian hosts only.
void singleBlockState(const uint8_t* data, size_t size, uint32_t state[4]) {
  uint32_t x[16] = {};
  size_t i = 0;
  auto putPair = [&x](size_t pair, uint64_t value) {
    x[2 * pair] = static_cast<uint32_t>(value);
    x[2 * pair + 1] = static_cast<uint32_t>(value >> 32);
  };
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    putPair(i / 8, word);
  }
  const size_t rest = size - i;
  uint64_t last = 0;
  if (rest != 0 && size >= 8) {
    // The message's last 8 bytes, moved down past the bytes already taken.
    std::memcpy(&last, data + size - 8, sizeof last);
    last >>= 8 * (8 - rest);
  } else {
    for (size_t k = 0; k < rest; ++k) last |= static_cast<uint64_t>(data[i + k]) << (8 * k);
  }
  putPair(i / 8, last | static_cast<uint64_t>(0x80) << (8 * rest));
  putPair(7, static_cast<uint64_t>(size) << 3);
  std::memcpy(state, kInitialState, sizeof kInitialState);
  transformWords(state, x);
}

// Runs MD5 over the message and leaves the final state in `state`.
void digestState(const uint8_t* data, size_t size, uint32_t state[4]) {
  if constexpr (std::endian::native == std::endian::little) {
    if (size <= 55) {
      singleBlockState(data, size, state);
      return;
    }
  }
  std::memcpy(state, kInitialState, sizeof kInitialState);
  size_t whole = size & ~static_cast<size_t>(63);
  for (size_t offset = 0; offset < whole; offset += 64) transform(state, data + offset);

  // The tail, the 0x80 end mark and the bit length: one block when the tail has at most 55
  // bytes, two otherwise.
  uint8_t tail[128] = {};
  const size_t rest = size - whole;
  if (rest != 0) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  const size_t tailSize = rest <= 55 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(size) << 3;
  storeLe32(tail + tailSize - 8, static_cast<uint32_t>(bits));
  storeLe32(tail + tailSize - 4, static_cast<uint32_t>(bits >> 32));
  transform(state, tail);
  if (tailSize == 128) transform(state, tail + 64);
}

}  // namespace

void md5Digest(const void* data, size_t size, uint8_t digest[kMd5DigestSize]) {
  uint32_t state[4];
  digestState(static_cast<const uint8_t*>(data), size, state);
  for (size_t i = 0; i < 4; ++i) storeLe32(digest + 4 * i, state[i]);
}

uint64_t md5Low64(const void* data, size_t size) {
  uint32_t state[4];
  digestState(static_cast<const uint8_t*>(data), size, state);
  return static_cast<uint64_t>(state[0]) | static_cast<uint64_t>(state[1]) << 32;
}

}  // namespace urlskip
