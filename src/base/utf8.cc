#include "src/base/utf8.h"

#include <bit>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define URLSKIP_BYTE_EXACT_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define URLSKIP_BYTE_EXACT_READS 1
#endif
#endif

#if defined(__SSE2__) && !defined(URLSKIP_BYTE_EXACT_READS)
// Reads 16-byte blocks at 16-byte aligned addresses: a block never crosses a page, so nothing
// is read from a page that holds none of the text. (Sanitizers check each read against the
// object, so their builds take the byte-exact way below.)
MeasuredText measureText(const char* text) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  // The block that holds the text's first byte, found from its address's low bits.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
  uint32_t inFront = ~uint32_t{0} << (address & 15);  // the block's bytes that are the text's
  uint32_t highSeen = 0;
  for (;;) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const uint32_t zeros =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) &
        inFront;
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & inFront;
    if (zeros != 0) {
      const int end = std::countr_zero(zeros);
      highSeen |= high & ((uint32_t{1} << end) - 1);
      return {static_cast<size_t>(block + end - text), highSeen == 0};
    }
    highSeen |= high;
    block += 16;
    inFront = ~uint32_t{0};
  }
}
#else
MeasuredText measureText(const char* text) {
  size_t length = 0;
  unsigned char highSeen = 0;
  for (; text[length] != '\0'; ++length) highSeen |= static_cast<unsigned char>(text[length]);
  return {length, highSeen < 0x80};
}
#endif

}  // namespace urlskip
