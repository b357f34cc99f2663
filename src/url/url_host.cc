#include "src/url/url_host.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace urlskip {
namespace {

#if defined(__GNUC__)
#define URLSKIP_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define URLSKIP_ALWAYS_INLINE inline
#endif

// A first label of "www" plus at most five bytes, counted with its dot, is a "www" label.
constexpr size_t kMinWwwLength = 4;
constexpr size_t kMaxWwwLength = 9;

constexpr size_t kWindow = 16;

#if defined(__SSE2__)
// A-Z of the 16 bytes lower-cased; every other byte unchanged.
__m128i lowerCase16(__m128i bytes) {
  // Shifted so that 'A'..'Z' become the 26 smallest signed bytes.
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
  const __m128i isUpper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return _mm_or_si128(bytes, _mm_and_si128(isUpper, _mm_set1_epi8(0x20)));
}

uint32_t colonMask16(__m128i bytes) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
}

// The `size` (< 16) bytes at `text` as the low bytes of a window whose other bytes are 0. Reads
// only those bytes, with two overlapping loads where there are four or more, and calls nothing.
__m128i loadShort(const char* text, size_t size) {
  uint64_t low = 0;
  uint64_t high = 0;
  if (size >= 8) {
    std::memcpy(&low, text, 8);
    if (size > 8) {
      std::memcpy(&high, text + size - 8, 8);
      high >>= 8 * (16 - size);  // keeps text[8, size)
    }
  } else if (size >= 4) {
    uint32_t first;
    uint32_t last;
    std::memcpy(&first, text, 4);
    std::memcpy(&last, text + size - 4, 4);
    low = first | (uint64_t{last} << (8 * (size - 4)));  // the overlapping bytes agree
  } else {
    for (size_t i = 0; i < size; ++i) {
      low |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
  }
  return _mm_set_epi64x(static_cast<int64_t>(high), static_cast<int64_t>(low));
}
#endif

// Writes url[start, start + size) lower-cased (A-Z only) to `copy`, a buffer of `capacity` bytes:
// the copy and the lower-casing in one pass over the URL. A host shorter than a window takes one
// window when the URL has the bytes: those behind the host land in the copy's unused room.
void lowerCaseHost(std::string_view url, size_t start, char* copy, size_t size, size_t capacity) {
#if defined(__SSE2__)
  const char* const source = url.data() + start;
  if (size >= kWindow) {
    size_t i = 0;
    for (; i + kWindow <= size; i += kWindow) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), lowerCase16(bytes));
    }
    if (i < size) {
      // The last window ends at the host's end and writes some bytes a second time.
      const size_t last = size - kWindow;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + last));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + last), lowerCase16(bytes));
    }
    return;
  }
  if (capacity >= kWindow) {
    const __m128i bytes = url.size() - start >= kWindow
                              ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(source))
                              : loadShort(source, size);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy), lowerCase16(bytes));
    return;
  }
#else
  (void)capacity;
#endif
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(url[start + i]);
    copy[i] = static_cast<char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
  }
}

// Where the bytes that the host scan acts on stand in a 16-byte window: bit i of a mask is set
// when byte i of the window is that byte. Window bytes at or past the text's end count as
// ordinary, so the window never reads beyond the text.
struct ScanMasks {
  uint32_t slash;
  uint32_t at;
  uint32_t colon;
  uint32_t dot;
};

#if defined(__SSE2__)
URLSKIP_ALWAYS_INLINE ScanMasks scanWindow(const char* text, size_t position, size_t size) {
  __m128i bytes;
  int drop = 0;  // window bytes in front of `position`
  if (size - position >= kWindow) {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + position));
  } else if (size >= kWindow) {
    // A window that ends at the text's end, shifted back over bytes already scanned.
    drop = static_cast<int>(kWindow - (size - position));
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + size - kWindow));
  } else {
    bytes = loadShort(text + position, size - position);
  }
  auto maskOf = [bytes, drop](char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))) >>
           drop;
  };
  return {maskOf('/'), maskOf('@'), maskOf(':'), maskOf('.')};
}
#else
URLSKIP_ALWAYS_INLINE ScanMasks scanWindow(const char* text, size_t position, size_t size) {
  ScanMasks masks{0, 0, 0, 0};
  const size_t count = size - position < kWindow ? size - position : kWindow;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t bit = uint32_t{1} << i;
    switch (text[position + i]) {
      case '/': masks.slash |= bit; break;
      case '@': masks.at |= bit; break;
      case ':': masks.colon |= bit; break;
      case '.': masks.dot |= bit; break;
      default: break;
    }
  }
  return masks;
}
#endif

// The bits below bit `count` (count <= 16).
uint32_t lowBits(int count) { return (uint32_t{1} << count) - 1; }

int highestBit(uint32_t mask) { return 31 - std::countl_zero(mask); }

// The position where the rest after the scheme starts: right after the "//" that directly
// follows the first ':', else 0. Only the first ':' is considered.
size_t restStart(const char* text, size_t size, size_t firstColon) {
  if (firstColon + 3 <= size && text[firstColon + 1] == '/' && text[firstColon + 2] == '/') {
    return firstColon + 3;
  }
  return 0;
}

// The number of set bits; the masks hold few, and this needs no instruction-set extension.
uint32_t bitCount(uint32_t mask) {
  uint32_t count = 0;
  for (; mask != 0; mask &= mask - 1) ++count;
  return count;
}

// The position of the first ':' in the `size` bytes of `text`, or `size`. Inline, as the ':' of
// a scheme stands in the first window.
URLSKIP_ALWAYS_INLINE size_t firstColonIn(const char* text, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + kWindow <= size; i += kWindow) {
    const uint32_t colons =
        colonMask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
    if (colons != 0) return i + static_cast<size_t>(std::countr_zero(colons));
  }
  if (i == size) return size;
  // The rest: a window ending at the text's end, whose bytes in front of i hold no ':', or the
  // whole short text.
  const size_t base = size >= kWindow ? size - kWindow : 0;
  const uint32_t colons =
      colonMask16(size >= kWindow ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base))
                                  : loadShort(text, size));
  return colons != 0 ? base + static_cast<size_t>(std::countr_zero(colons)) : size;
#else
  for (; i < size; ++i) {
    if (text[i] == ':') return i;
  }
  return size;
#endif
}

// The host's place in the `size` bytes of `text`, whose first ':' is at `firstColon` (or
// `size`).
URLSKIP_ALWAYS_INLINE HostSpan locateHostAfter(const char* text, size_t size, size_t firstColon) {
  // One forward pass over the rest, a window of 16 bytes at a time: the host is what follows the
  // last '@' in front of the first '/', cut at the last ':' after that '@'. Dots count as label
  // separators only in front of the first ':' after that '@'.
  size_t hostStart = restStart(text, size, firstColon);
  // The common URL first: the whole host and the '/' after it in one window, no '@' and no ':'
  // in front of that '/'. The loop below finds the same span for it.
  if (size - hostStart >= kWindow) {
    const ScanMasks masks = scanWindow(text, hostStart, size);
    if (masks.slash != 0) {
      const int slash = std::countr_zero(masks.slash);
      const uint32_t before = lowBits(slash);
      if (((masks.at | masks.colon) & before) == 0) {
        const uint32_t dots = masks.dot & before;
        return HostSpan{hostStart, hostStart + static_cast<size_t>(slash), 1 + bitCount(dots),
                        dots != 0 ? static_cast<size_t>(std::countr_zero(dots)) + 1 : 0};
      }
    }
  }
  size_t end = size;
  bool colonSeen = false;
  size_t lastColon = 0;
  bool dotSeen = false;
  size_t firstDot = 0;
  uint32_t dotCount = 0;
  for (size_t position = hostStart; position < size; position += kWindow) {
    ScanMasks masks = scanWindow(text, position, size);
    const bool isLast = masks.slash != 0;
    if (isLast) {
      const int slash = std::countr_zero(masks.slash);
      end = position + static_cast<size_t>(slash);
      const uint32_t before = lowBits(slash);
      masks.at &= before;
      masks.colon &= before;
      masks.dot &= before;
    }
    if (masks.at != 0) {
      const int at = highestBit(masks.at);
      hostStart = position + static_cast<size_t>(at) + 1;
      colonSeen = false;
      dotSeen = false;
      dotCount = 0;
      const uint32_t after = ~lowBits(at + 1);
      masks.colon &= after;
      masks.dot &= after;
    }
    if (!colonSeen) {
      uint32_t counted = masks.dot;
      if (masks.colon != 0) counted &= lowBits(std::countr_zero(masks.colon));
      if (counted != 0) {
        if (!dotSeen) {
          dotSeen = true;
          firstDot = position + static_cast<size_t>(std::countr_zero(counted));
        }
        dotCount += bitCount(counted);
      }
    }
    if (masks.colon != 0) {
      colonSeen = true;
      lastColon = position + static_cast<size_t>(highestBit(masks.colon));
    }
    if (isLast) break;
  }
  return HostSpan{hostStart, colonSeen ? lastColon : end, 1 + dotCount,
                  dotSeen ? firstDot - hostStart + 1 : 0};
}

// Copies the host at `span` into `workingCopy` (cleared first), lower-cased, and returns its view.
URLSKIP_ALWAYS_INLINE HostView copyHost(std::string_view url, const HostSpan& span,
                                        TextBuffer& workingCopy) {
  const size_t length = span.end - span.start;
  workingCopy.clear();
  char* const copy = workingCopy.appendUnwritten(length);
  lowerCaseHost(url, span.start, copy, length, workingCopy.capacity());
  size_t wwwLength = 0;
  const size_t labelLength = span.firstLabelLength;
  if (labelLength >= kMinWwwLength && labelLength <= kMaxWwwLength && copy[0] == 'w' &&
      copy[1] == 'w' && copy[2] == 'w') {
    wwwLength = labelLength;
  }
  return HostView{std::string_view(copy, length), span.labelCount, wwwLength};
}

}  // namespace

HostSpan locateHost(std::string_view url) {
  const char* const text = url.data();
  const size_t size = url.size();
  return locateHostAfter(text, size, firstColonIn(text, size));
}

HostView lowerCasedHost(std::string_view url, const HostSpan& span, TextBuffer& workingCopy) {
  return copyHost(url, span, workingCopy);
}

Result<HostView> extractHost(std::string_view url, TextBuffer& workingCopy) {
  if (url.empty()) {
    workingCopy.clear();
    return LookupErrorKind::EmptyUrl;
  }
  const char* const text = url.data();
  const size_t size = url.size();
  return copyHost(url, locateHostAfter(text, size, firstColonIn(text, size)), workingCopy);
}

}  // namespace urlskip
