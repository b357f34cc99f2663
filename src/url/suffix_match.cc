#include "src/url/suffix_match.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace urlskip {
namespace {

constexpr uint32_t kHashStartMultiplier = 63689;
constexpr uint32_t kHashMultiplierStep = 378551;

// The multiplier of byte j of a text is a(j) = 63689 * 378551^j; the hash of texts up to this
// long is computed four bytes at a time from precomputed products of the multipliers.
constexpr size_t kChunkedHashLimit = 256;

struct HashChunk {
  uint32_t whole;  // a(j) a(j+1) a(j+2) a(j+3), for j = 4 * chunk index
  uint32_t last3;  // a(j+1) a(j+2) a(j+3)
  uint32_t last2;  // a(j+2) a(j+3)
  uint32_t last1;  // a(j+3)
};

struct HashChunkTable {
  uint32_t multipliers[kChunkedHashLimit];  // a(j)
  HashChunk chunks[kChunkedHashLimit / 4];
};

constexpr HashChunkTable makeHashChunkTable() {
  HashChunkTable table{};
  uint32_t multiplier = kHashStartMultiplier;
  for (size_t j = 0; j < kChunkedHashLimit; ++j) {
    table.multipliers[j] = multiplier;
    multiplier *= kHashMultiplierStep;
  }
  for (size_t chunk = 0; chunk < kChunkedHashLimit / 4; ++chunk) {
    const uint32_t* a = table.multipliers + 4 * chunk;
    table.chunks[chunk] = {a[0] * a[1] * a[2] * a[3], a[1] * a[2] * a[3], a[2] * a[3], a[3]};
  }
  return table;
}

constexpr HashChunkTable kHashChunks = makeHashChunkTable();

#if defined(__SSE2__)
// Eight bytes a step with SSE2: block b (bytes 8b to 8b+7) adds sum_t c(8b+t) w(b, t) with
// w(b, t) = a(8b+t+1) ... a(8b+7), after the hash so far is multiplied by a(8b) ... a(8b+7).
// Each weight is split into signed 16-bit halves for _mm_madd_epi16: w = low + 65536 high
// (mod 2^32), the high half taking one more when the low half is negative.
struct HashBlockTable {
  alignas(16) int16_t low[kChunkedHashLimit / 8][8];
  alignas(16) int16_t high[kChunkedHashLimit / 8][8];
  uint32_t whole[kChunkedHashLimit / 8];
};

constexpr HashBlockTable makeHashBlockTable() {
  HashBlockTable table{};
  for (size_t block = 0; block < kChunkedHashLimit / 8; ++block) {
    const uint32_t* a = kHashChunks.multipliers + 8 * block;
    uint32_t weight = 1;
    for (size_t t = 8; t-- > 0;) {
      const auto low = static_cast<uint16_t>(weight);
      const auto high = static_cast<uint16_t>((weight >> 16) + (low >= 0x8000 ? 1 : 0));
      table.low[block][t] = static_cast<int16_t>(low);
      table.high[block][t] = static_cast<int16_t>(high);
      weight *= a[t];
    }
    table.whole[block] = weight;
  }
  return table;
}

constexpr HashBlockTable kHashBlocks = makeHashBlockTable();
#endif

// The definition of the hash, one byte a step; used for long texts.
uint32_t suffixHashBytewise(const unsigned char* bytes, size_t size) {
  uint32_t hash = 0;
  uint32_t multiplier = kHashStartMultiplier;
  for (size_t i = 0; i < size; ++i) {
    hash = hash * multiplier + bytes[i];
    multiplier *= kHashMultiplierStep;
  }
  return hash;
}

#if defined(__GNUC__)
#define URLSKIP_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define URLSKIP_ALWAYS_INLINE inline
#endif

URLSKIP_ALWAYS_INLINE uint32_t hashOf(const unsigned char* bytes, size_t size) {
  if (size > kChunkedHashLimit) return suffixHashBytewise(bytes, size);
  // Four bytes a step: h' = h*a(j)a(j+1)a(j+2)a(j+3) + c0*a(j+1)a(j+2)a(j+3) + c1*a(j+2)a(j+3) +
  // c2*a(j+3) + c3. Only the first product is on the dependency chain.
  const HashChunkTable& table = kHashChunks;
  uint32_t hash = 0;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= size; i += 8) {
    const size_t block = i / 8;
    const __m128i bytes16 = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)), _mm_setzero_si128());
    const __m128i low = _mm_madd_epi16(
        bytes16, _mm_load_si128(reinterpret_cast<const __m128i*>(kHashBlocks.low[block])));
    const __m128i high = _mm_madd_epi16(
        bytes16, _mm_load_si128(reinterpret_cast<const __m128i*>(kHashBlocks.high[block])));
    __m128i sum = _mm_add_epi32(low, _mm_slli_epi32(high, 16));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    hash = hash * kHashBlocks.whole[block] + static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  }
#endif
  for (; i + 4 <= size; i += 4) {
    const HashChunk& chunk = table.chunks[i / 4];
    hash = hash * chunk.whole + (bytes[i] * chunk.last3 + bytes[i + 1] * chunk.last2 +
                                 bytes[i + 2] * chunk.last1 + bytes[i + 3]);
  }
  for (; i < size; ++i) hash = hash * table.multipliers[i] + bytes[i];
  return hash;
}

// Dotted IPv4 texts are at most "255.255.255.255".
constexpr size_t kMaxIpv4Length = 15;

// The lookup table over the generated arrays, built once at first use in static storage: every
// entry's hash, position and kind in one 64-byte line, so a lookup, hit or miss, reads one line
// (two when its home line overflowed into the next one, about one lookup in a hundred). With the
// large tables a check reads elsewhere, the suffix table's lines are often out of the nearer
// caches, and a second dependent read (an index, then the hashes) would cost a second miss.
constexpr size_t kLineSlots = 9;
constexpr unsigned kLineBits = 11;
constexpr size_t kLineCount = size_t{1} << kLineBits;  // 2048 lines of 9 slots: 40% in use

struct alignas(64) SuffixLine {
  uint32_t hashes[kLineSlots];
  uint16_t entries[kLineSlots];  // positions in the generated arrays
  uint8_t kinds[kLineSlots];
  uint8_t used;  // slots in use, from the first; a full line may continue in the next line
};
static_assert(sizeof(SuffixLine) == 64);

// The hash's low bits choose its line: over the table's texts they spread like random numbers,
// while the high bits cluster (27 entries on one line).
inline size_t homeLine(uint32_t hash) { return hash & (kLineCount - 1); }

// In front of the lines, a filter of two bits per entry in 8 KiB: most lookups of a walk are of
// texts that are no entry, and those mostly stop at the filter, whose lines stay cached where the
// 128 KiB of lines would not. A filter never drops an entry, so the answers are the lines'.
constexpr unsigned kFilterBits = 10;
constexpr size_t kFilterWords = size_t{1} << kFilterBits;  // 64-bit words

inline uint64_t filterBits(uint32_t hash) {
  return (uint64_t{1} << ((hash >> kFilterBits) & 63)) |
         (uint64_t{1} << ((hash >> (kFilterBits + 6)) & 63));
}

struct SuffixIndex {
  uint64_t filter[kFilterWords];
  SuffixLine lines[kLineCount];

  SuffixIndex() : filter(), lines() {
    // The generated table asserts that positions up to suffixTableSize fit in 16 bits. The lines
    // hold more than twice the entries, so every entry finds a place.
    for (size_t entry = 0; entry < suffixTableSize; ++entry) {
      size_t line = homeLine(suffixHashes[entry]);
      while (lines[line].used == kLineSlots) line = (line + 1) % kLineCount;
      SuffixLine& target = lines[line];
      target.hashes[target.used] = suffixHashes[entry];
      target.entries[target.used] = static_cast<uint16_t>(entry);
      target.kinds[target.used] = suffixKinds[entry];
      ++target.used;
      filter[suffixHashes[entry] & (kFilterWords - 1)] |= filterBits(suffixHashes[entry]);
    }
  }
};

const SuffixIndex& suffixIndex() {
  static const SuffixIndex index;
  return index;
}

// An entry found by hash: its position and kind.
struct Found {
  uint32_t entry;  // kNoSuffixEntry when none
  SuffixKind kind;
};

// The slots of `line` that hold `hash`, as a bit mask.
inline uint32_t slotsHolding(const SuffixLine& line, uint32_t hash) {
#if defined(__SSE2__)
  const __m128i key = _mm_set1_epi32(static_cast<int>(hash));
  const auto* blocks = reinterpret_cast<const __m128i*>(&line);
  auto matches = [key](__m128i block) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(block, key))));
  };
  // The third block holds slot 8 and then entry positions, which the mask below drops.
  const uint32_t mask = matches(_mm_load_si128(blocks)) | matches(_mm_load_si128(blocks + 1)) << 4 |
                        matches(_mm_load_si128(blocks + 2)) << 8;
  return mask & ((uint32_t{1} << line.used) - 1);
#else
  uint32_t mask = 0;
  for (uint32_t slot = 0; slot < line.used; ++slot) {
    mask |= uint32_t{line.hashes[slot] == hash} << slot;
  }
  return mask;
#endif
}

// The entry with this hash, if any. Hashes are unique, so at most one slot matches.
inline Found findHash(const SuffixIndex& index, uint32_t hash) {
  const uint64_t bits = filterBits(hash);
  if ((index.filter[hash & (kFilterWords - 1)] & bits) != bits) {
    return {kNoSuffixEntry, SuffixKind::plainRule};
  }
  size_t line = homeLine(hash);
  for (;;) {
    const SuffixLine& candidate = index.lines[line];
    const uint32_t slots = slotsHolding(candidate, hash);
    if (slots != 0) {
      const int slot = std::countr_zero(slots);
      return {candidate.entries[slot], static_cast<SuffixKind>(candidate.kinds[slot])};
    }
    if (candidate.used < kLineSlots) return {kNoSuffixEntry, SuffixKind::plainRule};
    line = (line + 1) % kLineCount;
  }
}

constexpr size_t kTailBytes = 64;

#if defined(__SSE2__)
uint32_t dotMask16(__m128i bytes) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
}
#endif

// Bit j set when text[j] is a '.', for the `size` (<= 64) bytes of `text`; reads no byte outside
// them.
uint64_t dotMaskOf(const char* text, size_t size) {
#if defined(__SSE2__)
  if (size >= 16) {
    // Windows from the end back; the first window covers what the others left, overlapping.
    uint64_t mask = 0;
    size_t end = size;
    for (; end >= 16; end -= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + end - 16));
      mask |= uint64_t{dotMask16(bytes)} << (end - 16);
    }
    if (end != 0) mask |= dotMask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)));
    return mask;
  }
  if (size >= 8) {
    // The first and the last 8 bytes, overlapping unless there are 16.
    uint64_t first;
    uint64_t last;
    std::memcpy(&first, text, 8);
    std::memcpy(&last, text + size - 8, 8);
    const uint32_t bits =
        dotMask16(_mm_set_epi64x(static_cast<int64_t>(last), static_cast<int64_t>(first)));
    return (bits & 0xFFu) | (uint64_t{bits >> 8} << (size - 8));
  }
#endif
  uint64_t mask = 0;
  for (size_t i = 0; i < size; ++i) mask |= uint64_t{text[i] == '.'} << i;
  return mask;
}

// The dots of a host from its end leftwards, one at a time, as the walk needs them: from one mask
// over its last 64 bytes (where every candidate the walk looks up lies), then byte by byte.
class DotCursor {
 public:
  DotCursor(const char* text, size_t size)
      : text_(text),
        base_(size > kTailBytes ? size - kTailBytes : 0),
        mask_(dotMaskOf(text + base_, size - base_)) {}

  // The position of the next dot to the left, or -1 when there is none.
  ptrdiff_t next() {
    if (mask_ != 0) {
      const int bit = 63 - std::countl_zero(mask_);
      mask_ ^= uint64_t{1} << bit;
      scanEnd_ = base_ + static_cast<size_t>(bit);
      return static_cast<ptrdiff_t>(scanEnd_);
    }
    if (scanEnd_ > base_) scanEnd_ = base_;
    while (scanEnd_ > 0) {
      if (text_[--scanEnd_] == '.') return static_cast<ptrdiff_t>(scanEnd_);
    }
    return -1;
  }

 private:
  const char* text_;
  size_t base_;  // mask_ covers text_[base_, base_ + 64)
  uint64_t mask_;
  size_t scanEnd_ = SIZE_MAX;  // bytes in front of it are still to be scanned
};

// The outcome of the suffix walk over a host of `size` bytes.
struct Walk {
  size_t matchStart;  // the public suffix is host[matchStart, size); size: no match
  uint32_t matchLabels;
  uint32_t matchEntry;    // the entry whose hash the suffix text has, if any
  ptrdiff_t domainDot;    // with a match: the dot in front of the label before it, or -1
  bool missingException;  // an exception entry without a dot was met directly
};

// The suffix walk (see the header): candidates from the shortest on, each hashed and looked up.
// Candidate k follows dot k from the right (dots[k]); a wildcard's extended name and the
// registrable domain take the next dots in the same order.
URLSKIP_ALWAYS_INLINE Walk walkSuffixes(std::string_view host) {
  const auto* const text = reinterpret_cast<const unsigned char*>(host.data());
  const size_t size = host.size();
  const SuffixIndex& index = suffixIndex();
  DotCursor dots(host.data(), size);

  Walk walk{size, 0, kNoSuffixEntry, -1, false};
  bool previousMatched = false;
  // The candidate before (k - 1), for a direct exception: its dot, and its entry when it was one.
  ptrdiff_t previousDot = -1;
  uint32_t previousEntry = kNoSuffixEntry;
  ptrdiff_t dot = dots.next();
  for (uint32_t labels = 1;; ++labels) {
    // After the leftmost dot the whole host is the final candidate, unless that dot is the
    // host's first byte: then the text after it is.
    const bool isFinal = dot <= 0;
    const size_t start = dot < 0 ? 0 : static_cast<size_t>(dot) + 1;
    const size_t length = size - start;
    // This and every later candidate is too long to be a table text: they all miss, and this
    // one's dot is the one in front of a match's label.
    if (length > kSuffixTextLengthLimit) {
      walk.domainDot = dot;
      return walk;
    }

    // The empty candidate hashes to 0, which no entry has.
    const Found found = findHash(index, hashOf(text + start, length));
    if (found.entry == kNoSuffixEntry) {
      if (previousMatched) {
        walk.domainDot = dot;  // this candidate's dot is the one in front of the match's label
        return walk;
      }
    } else if (found.kind == SuffixKind::branchRule) {
      walk.matchStart = start;
      walk.matchLabels = labels;
      walk.matchEntry = found.entry;
      previousMatched = true;
    } else if (found.kind == SuffixKind::plainRule) {
      walk.matchStart = start;
      walk.matchLabels = labels;
      walk.matchEntry = found.entry;
      walk.domainDot = isFinal ? -1 : dots.next();
      return walk;
    } else if (found.kind == SuffixKind::wildcardRule) {
      walk.matchStart = start;
      walk.matchLabels = labels;
      walk.matchEntry = found.entry;
      if (isFinal) return walk;
      // The extended name: the next label to the left, its dot and the candidate.
      const ptrdiff_t outerDot = dots.next();
      const size_t extendedStart = outerDot < 0 ? 0 : static_cast<size_t>(outerDot) + 1;
      const size_t extendedLength = size - extendedStart;
      const Found extended = extendedLength <= kSuffixTextLengthLimit
                                 ? findHash(index, hashOf(text + extendedStart, extendedLength))
                                 : Found{kNoSuffixEntry, SuffixKind::plainRule};
      if (extended.entry == kNoSuffixEntry || extended.kind != SuffixKind::exceptionRule) {
        walk.matchStart = extendedStart;
        walk.matchLabels = labels + 1;
        walk.matchEntry = extended.entry;
        walk.domainDot = outerDot <= 0 ? -1 : dots.next();
      } else {
        walk.domainDot = outerDot;
      }
      return walk;
    } else {
      // An exception met directly: its wildcard entry was not met first. The candidate's first
      // dot is the previous candidate's, so the suffix is that candidate.
      if (labels == 1) {
        walk.missingException = true;
        return walk;
      }
      walk.matchStart = static_cast<size_t>(previousDot) + 1;
      walk.matchLabels = labels - 1;
      walk.matchEntry = previousEntry;
      walk.domainDot = dot;
      return walk;
    }
    // After the final candidate a match has no label in front of it: domainDot stays -1.
    if (isFinal) return walk;
    previousDot = dot;
    previousEntry = found.entry;
    dot = dots.next();
  }
}

// Whether the `size` bytes at `a` and `b` are the same; texts of a few bytes, compared without a
// call.
URLSKIP_ALWAYS_INLINE bool sameBytes(const char* a, const char* b, size_t size) {
  if (size >= 8) {
    for (size_t i = 0; i + 8 < size; i += 8) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + size - 8, 8);
    std::memcpy(&y, b + size - 8, 8);
    return x == y;
  }
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t suffixHash(std::string_view text) {
  return hashOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

uint32_t suffixEntryOfHash(uint32_t hash) { return findHash(suffixIndex(), hash).entry; }

std::string_view suffixEntryText(uint32_t entry) {
  const uint32_t start = suffixTextStarts[entry];
  return std::string_view(
      suffixTextBytes[start / kSuffixTextRowBytes] + start % kSuffixTextRowBytes,
      suffixTextLengths[entry]);
}

std::optional<SuffixKind> suffixKindOfHash(uint32_t hash) {
  const Found found = findHash(suffixIndex(), hash);
  if (found.entry == kNoSuffixEntry) return std::nullopt;
  return found.kind;
}

std::optional<SuffixKind> suffixKindOf(std::string_view text) {
  return suffixKindOfHash(suffixHash(text));
}

Result<std::optional<SuffixMatch>> matchSuffix(std::string_view host) {
  const Walk walk = walkSuffixes(host);
  if (walk.missingException) return LookupErrorKind::MissingTldException;
  if (walk.matchStart == host.size()) return std::optional<SuffixMatch>();
  return std::optional<SuffixMatch>(SuffixMatch{host.size() - walk.matchStart, walk.matchLabels});
}

uint32_t DomainChoice::publicSuffixEntry() const {
  // The entry found by hash stands for the suffix only when its text is the same.
  if (entryByHash == kNoSuffixEntry) return kNoSuffixEntry;
  const std::string_view text = suffixEntryText(entryByHash);
  if (text.size() != publicSuffix.size() ||
      !sameBytes(text.data(), publicSuffix.data(), publicSuffix.size())) {
    return kNoSuffixEntry;
  }
  return entryByHash;
}

Result<DomainChoice> chooseDomain(const HostView& hostView) {
  const std::string_view host = hostView.host;
  const Walk walk = walkSuffixes(host);
  if (walk.missingException) return LookupErrorKind::MissingTldException;

  if (walk.matchStart != host.size()) {
    if (walk.matchLabels == hostView.labelCount) return LookupErrorKind::TLDLabelsNotEqual;
    // A suffix that covers the whole host leaves no label for a registrable domain, whatever the
    // label count says (a ':' in the host hides dots from it): the host is only a public suffix.
    if (walk.matchStart == 0) return LookupErrorKind::TLDLabelsNotEqual;
    const size_t suffixStart = walk.matchStart;
    assert(host[suffixStart - 1] == '.');
    const size_t domainStart = walk.domainDot < 0 ? 0 : static_cast<size_t>(walk.domainDot) + 1;
    return DomainChoice{host.substr(domainStart), host.substr(suffixStart), walk.matchEntry};
  }

  if (host.size() > kMaxIpv4Length || !isDottedIpv4(host)) return LookupErrorKind::NoMatchingTLD;
  return DomainChoice{host, host.substr(host.size()), kNoSuffixEntry};
}

bool isDottedIpv4(std::string_view host) {
  size_t i = 0;
  for (int number = 0; number < 4; ++number) {
    if (number != 0) {
      if (i == host.size() || host[i] != '.') return false;
      ++i;
    }
    const size_t first = i;
    unsigned value = 0;
    while (i < host.size() && i - first < 3 && host[i] >= '0' && host[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(host[i] - '0');
      ++i;
    }
    const size_t digits = i - first;
    if (digits == 0 || value > 255 || (digits > 1 && host[first] == '0')) return false;
  }
  return i == host.size();
}

}  // namespace urlskip
