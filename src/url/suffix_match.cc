#include "src/url/suffix_match.h"

#include <cassert>

#include "src/url/labels.h"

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

// Dotted IPv4 texts are at most "255.255.255.255".
constexpr size_t kMaxIpv4Length = 15;

// A bucket index over suffixHashes, built once at first use in static storage: the entries
// whose hash has the top kBucketBits bits b are suffixHashes[bucketStart[b] .. bucketStart[b+1]).
// The hashes are close to uniform, so a bucket holds about one entry and a lookup is one or two
// compares instead of a 13-step binary search. Answers are those of a binary search.
constexpr unsigned kBucketBits = 13;
constexpr size_t kBucketCount = size_t{1} << kBucketBits;

struct SuffixIndex {
  uint16_t bucketStart[kBucketCount + 1];

  SuffixIndex() {
    // The generated table asserts that positions up to suffixTableSize fit in 16 bits.
    size_t entry = 0;
    for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
      bucketStart[bucket] = static_cast<uint16_t>(entry);
      while (entry < suffixTableSize && (suffixHashes[entry] >> (32 - kBucketBits)) == bucket) {
        ++entry;
      }
    }
    bucketStart[kBucketCount] = static_cast<uint16_t>(entry);
  }
};

const SuffixIndex& suffixIndex() {
  static const SuffixIndex index;
  return index;
}

}  // namespace

uint32_t suffixHash(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  if (size > kChunkedHashLimit) return suffixHashBytewise(bytes, size);
  // Four bytes a step: h' = h*a(j)a(j+1)a(j+2)a(j+3) + c0*a(j+1)a(j+2)a(j+3) + c1*a(j+2)a(j+3) +
  // c2*a(j+3) + c3. Only the first product is on the dependency chain.
  const HashChunkTable& table = kHashChunks;
  uint32_t hash = 0;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const HashChunk& chunk = table.chunks[i / 4];
    hash = hash * chunk.whole + (bytes[i] * chunk.last3 + bytes[i + 1] * chunk.last2 +
                                 bytes[i + 2] * chunk.last1 + bytes[i + 3]);
  }
  for (; i < size; ++i) hash = hash * table.multipliers[i] + bytes[i];
  return hash;
}

std::optional<SuffixKind> suffixKindOfHash(uint32_t hash) {
  const SuffixIndex& index = suffixIndex();
  const size_t bucket = hash >> (32 - kBucketBits);
  const size_t end = index.bucketStart[bucket + 1];
  for (size_t i = index.bucketStart[bucket]; i < end; ++i) {
    if (suffixHashes[i] == hash) return static_cast<SuffixKind>(suffixKinds[i]);
  }
  return std::nullopt;
}

std::optional<SuffixKind> suffixKindOf(std::string_view text) {
  return suffixKindOfHash(suffixHash(text));
}

Result<std::optional<SuffixMatch>> matchSuffix(std::string_view host) {
  const char* const text = host.data();
  const auto size = static_cast<ptrdiff_t>(host.size());

  // The latest match, as the start of the suffix in the host and its label count.
  ptrdiff_t matchStart = size;
  uint32_t matchLabels = 0;
  bool previousMatched = false;

  ptrdiff_t searchEnd = size;  // candidate k starts after the last dot in front of searchEnd
  for (uint32_t labels = 1;; ++labels) {
    const ptrdiff_t dot = lastDotBefore(host, static_cast<size_t>(searchEnd));
    // After the leftmost dot the whole host is the final candidate, unless that dot is the
    // host's first byte: then the text after it is.
    const bool isFinal = dot <= 0;
    const ptrdiff_t start = dot < 0 ? 0 : dot + 1;
    const std::string_view candidate(text + start, static_cast<size_t>(size - start));
    // This and every later candidate is too long to be a table text: they all miss.
    if (candidate.size() > kSuffixTextLengthLimit) break;

    const std::optional<SuffixKind> kind =
        candidate.empty() ? std::nullopt : suffixKindOf(candidate);
    if (!kind) {
      if (previousMatched) break;
    } else if (*kind == SuffixKind::branchRule) {
      matchStart = start;
      matchLabels = labels;
      previousMatched = true;
    } else if (*kind == SuffixKind::plainRule) {
      matchStart = start;
      matchLabels = labels;
      break;
    } else if (*kind == SuffixKind::wildcardRule) {
      if (isFinal) {
        matchStart = start;
        matchLabels = labels;
        break;
      }
      // The extended name: the next label to the left, its dot and the candidate.
      const ptrdiff_t outerDot = lastDotBefore(host, static_cast<size_t>(dot));
      const ptrdiff_t extendedStart = outerDot < 0 ? 0 : outerDot + 1;
      const std::string_view extended(text + extendedStart,
                                      static_cast<size_t>(size - extendedStart));
      if (extended.size() <= kSuffixTextLengthLimit &&
          suffixKindOf(extended) == SuffixKind::exceptionRule) {
        matchStart = start;
        matchLabels = labels;
      } else {
        matchStart = extendedStart;
        matchLabels = labels + 1;
      }
      break;
    } else {
      // An exception met directly: its wildcard entry was not met first.
      const size_t firstDot = candidate.find('.');
      if (firstDot == std::string_view::npos) return LookupErrorKind::MissingTldException;
      matchStart = start + static_cast<ptrdiff_t>(firstDot) + 1;
      matchLabels = labels - 1;
      break;
    }
    if (isFinal) break;
    searchEnd = dot;
  }

  // A match whose text is empty counts as no match.
  if (matchStart == size) return std::optional<SuffixMatch>();
  return std::optional<SuffixMatch>(
      SuffixMatch{static_cast<size_t>(size - matchStart), matchLabels});
}

Result<DomainChoice> chooseDomain(const HostView& hostView) {
  const std::string_view host = hostView.host;
  Result<std::optional<SuffixMatch>> matched = matchSuffix(host);
  if (!matched.ok()) return matched.error();

  if (matched->has_value()) {
    const SuffixMatch& match = **matched;
    if (match.suffixLabels == hostView.labelCount) return LookupErrorKind::TLDLabelsNotEqual;
    // A suffix that covers the whole host leaves no label for a registrable domain, whatever the
    // label count says (a ':' in the host hides dots from it): the host is only a public suffix.
    if (match.suffixLength == host.size()) return LookupErrorKind::TLDLabelsNotEqual;
    const size_t suffixStart = host.size() - match.suffixLength;
    assert(host[suffixStart - 1] == '.');
    const ptrdiff_t outerDot = lastDotBefore(host, suffixStart - 1);
    const size_t domainStart = outerDot < 0 ? 0 : static_cast<size_t>(outerDot) + 1;
    return DomainChoice{host.substr(domainStart), host.substr(suffixStart)};
  }

  if (host.size() > kMaxIpv4Length || !isDottedIpv4(host)) return LookupErrorKind::NoMatchingTLD;
  return DomainChoice{host, host.substr(host.size())};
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
