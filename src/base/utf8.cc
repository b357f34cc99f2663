#include "src/base/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace urlskip {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

#if defined(__SSE2__)
bool hasNonAscii16(const unsigned char* bytes) {
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))) != 0;
}
#endif

}  // namespace

bool isWellFormedUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  // The common all-ASCII text: 16 bytes a test, the last test on the final 16 bytes (which may
  // overlap bytes already tested).
  if (size >= 16) {
    while (i + 16 <= size && !hasNonAscii16(bytes + i)) i += 16;
    if (i == size || (i + 16 > size && !hasNonAscii16(bytes + size - 16))) return true;
  }
#endif
  while (i < size) {
    // Skip whole words of ASCII.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + i, sizeof(word));
      if ((word & kHighBits) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the second byte depends on the lead byte (Unicode Table 3-7).
    size_t length;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) secondLow = 0xA0;   // overlong below U+0800
      if (lead == 0xED) secondHigh = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) secondLow = 0x90;   // overlong below U+10000
      if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
    } else {
      return false;  // continuation byte, overlong lead 0xC0/0xC1, or 0xF5 and above
    }
    if (size - i < length) return false;
    const unsigned char second = bytes[i + 1];
    if (second < secondLow || second > secondHigh) return false;
    for (size_t k = 2; k < length; ++k) {
      if (!isContinuation(bytes[i + k])) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace urlskip
