#include "src/engine/result_cache.h"

#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/base/allocation_hooks.h"
#include "src/port/memory_advice.h"

namespace urlskip {
namespace {

std::atomic<bool> cachesEnabled{true};

constexpr size_t kLineAlignment = 64;

// The top byte of an entry's last host word (the key's, always padding, is 0).
constexpr unsigned kMetaShift = 56;
constexpr uint64_t kHostBits = (uint64_t{1} << kMetaShift) - 1;
constexpr uint64_t kUseOne = uint64_t{1} << kMetaShift;
constexpr unsigned kMaxUse = 7;
constexpr unsigned kNewUse = 3;  // a new entry survives three misses of other hosts unless hit
constexpr unsigned kHitUse = 2;  // what a hit adds
constexpr uint64_t kUseBits = uint64_t{kMaxUse} << kMetaShift;
constexpr unsigned kOutcomeShift = kMetaShift + 3;
constexpr uint64_t kCountedBit = uint64_t{1} << (kMetaShift + 5);

// A host is admitted when it misses again while at most about this many other hosts missed in
// its line (a line has two entries; a longer memory would admit every host of a cold tail).
constexpr int kAdmissionWindow = 4;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// The bytes of `word` below `bytes` (0..8) kept, the others cleared.
uint64_t keepLow(uint64_t word, size_t bytes) {
  return bytes >= 8 ? word : word & ((uint64_t{1} << (8 * bytes)) - 1);
}

// The high bit of every zero byte of `word`, nothing else (no false hits).
uint64_t zeroBytes(uint64_t word) { return ~(((word & ~kHigh) + ~kHigh) | word) & kHigh; }

// A-Z lower-cased: a byte gets 0x20 when its low seven bits are in 'A'..'Z' and its high bit is
// clear. No sum carries into the next byte.
uint64_t lowerCased(uint64_t word) {
  const uint64_t low7 = word & ~kHigh;
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  return word | ((atLeastA & ~aboveZ & ~word) & kHigh) >> 2;
}

#if defined(__SSE2__)
// lowerCased on sixteen bytes.
__m128i lowerCased16(__m128i bytes) {
  // Shifted so that 'A'..'Z' become the 26 smallest signed bytes.
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
  const __m128i isUpper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return _mm_or_si128(bytes, _mm_and_si128(isUpper, _mm_set1_epi8(0x20)));
}
#endif

unsigned useCount(uint64_t lastHostWord) {
  return static_cast<unsigned>((lastHostWord & kUseBits) >> kMetaShift);
}

}  // namespace

void setResultCachesEnabled(bool enabled) {
  cachesEnabled.store(enabled, std::memory_order_relaxed);
}

bool resultCachesEnabled() { return cachesEnabled.load(std::memory_order_relaxed); }

ResultCache* ResultCache::create() {
  // The size is fixed, not taken from a file; still, a refusal only means no cache.
  void* block = rawAllocate(sizeof(ResultCache), kLineAlignment);
  if (block == nullptr) return nullptr;
  adviseHugePages(block, sizeof(ResultCache));  // probes land on random lines, as in the table
  return ::new (block) ResultCache();           // every word 0: every entry empty and stable
}

void ResultCache::destroy(ResultCache* cache) {
  if (cache == nullptr) return;
  cache->~ResultCache();
  rawRelease(cache, sizeof(ResultCache), kLineAlignment);
}

bool ResultCache::keyOf(std::string_view host, size_t readable, Key& key) {
  const size_t size = host.size();
  if (size == 0 || size > kMaxHostLength) return false;
#if defined(__SSE2__)
  if (readable >= sizeof key.words) {
    // Sixteen and eight bytes at once: cleared past the host, checked for NUL, lower-cased.
    const __m128i length = _mm_set1_epi8(static_cast<char>(size));
    const __m128i first = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(host.data())),
        _mm_cmpgt_epi8(length,
                       _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    const __m128i second =
        _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(host.data() + 16)),
                      _mm_cmpgt_epi8(length, _mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 127, 127,
                                                           127, 127, 127, 127, 127, 127)));
    // Zero bytes: the padding's, and any inside the host.
    const uint32_t zeros =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, _mm_setzero_si128()))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(second, _mm_setzero_si128()))) << 16;
    if ((zeros & ((uint32_t{1} << size) - 1)) != 0) return false;
    const __m128i lowFirst = lowerCased16(first);
    key.words[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(lowFirst));
    key.words[1] = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lowFirst, lowFirst)));
    key.words[2] = static_cast<uint64_t>(_mm_cvtsi128_si64(lowerCased16(second)));
    return finishKey(key);
  }
#endif
  if (readable >= sizeof key.words) {
    std::memcpy(key.words, host.data(), sizeof key.words);  // three plain loads
  } else {
    key.words[0] = key.words[1] = key.words[2] = 0;
    std::memcpy(key.words, host.data(), size);
  }
  uint64_t zeros = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t bytes = size > 8 * i ? size - 8 * i : 0;
    const uint64_t word = keepLow(key.words[i], bytes);
    zeros |= zeroBytes(word) & keepLow(kHigh, bytes);
    key.words[i] = lowerCased(word);
  }
  if (zeros != 0) return false;
  return finishKey(key);
}

bool ResultCache::finishKey(Key& key) {
  // Three independent products, then one mix: the top bits pick the line.
  uint64_t hash = key.words[0] * 0x9E3779B97F4A7C15ull ^ key.words[1] * 0xBF58476D1CE4E5B9ull ^
                  key.words[2] * 0x94D049BB133111EBull;
  hash ^= hash >> 29;
  hash *= 0xD6E8FEB86659FD93ull;
  key.line = static_cast<size_t>(hash >> (64 - kLineBits));
  // Bits below the line's: independent of it.
  const auto fingerprint = static_cast<uint32_t>(hash >> 32) & 0xFFFF;
  key.fingerprint = fingerprint == 0 ? 1 : fingerprint;
  key.admission = uint32_t{1} << ((hash >> 27) & 31);
  return true;
}

int ResultCache::probe(const Key& key, Entry& entry, uint64_t& last) const {
  for (int way = 0; way < 2; ++way) {
    const Slot& slot = lines_[key.line].slots[way];
    const uint64_t before = slot.sequence.load(std::memory_order_acquire);
    // Acquire loads: a host word from a writer that has begun since makes the second load of the
    // counter see that writer's odd value (or a later one). On x86 these are plain loads.
    const uint64_t first = slot.host[0].load(std::memory_order_acquire);
    const uint64_t second = slot.host[1].load(std::memory_order_acquire);
    last = slot.host[2].load(std::memory_order_acquire);
    const uint64_t differs =
        (first ^ key.words[0]) | (second ^ key.words[1]) | ((last ^ key.words[2]) & kHostBits);
    if (differs != 0 || (before & 1) != 0 ||
        slot.sequence.load(std::memory_order_relaxed) != before) {
      continue;  // an empty entry holds no host, and no key is empty
    }
    entry.domainValue = static_cast<uint32_t>(before >> 32);
    entry.outcome = static_cast<Outcome>((last >> kOutcomeShift) & 3);
    entry.countedTrackedDomain = (last & kCountedBit) != 0;
    return way;
  }
  return -1;
}

bool ResultCache::holds(const Key& key) const {
  Entry entry;
  uint64_t last;
  return probe(key, entry, last) >= 0;
}

bool ResultCache::find(const Key& key, Entry& entry) {
  const uint64_t tag = tags_[key.line].load(std::memory_order_relaxed);
  const bool tagged =
      (tag & 0xFFFF) == key.fingerprint || ((tag >> 16) & 0xFFFF) == key.fingerprint;
  uint64_t last = 0;
  const int way = tagged ? probe(key, entry, last) : -1;
  if (way >= 0 && useCount(last) < kMaxUse) {
    // Hot entries stop being written once at the top; a CAS that fails (the word changed) is
    // simply dropped.
    const unsigned raised = useCount(last) + kHitUse;
    const uint64_t updated = (last & ~kUseBits) | uint64_t{raised < kMaxUse ? raised : kMaxUse}
                                                      << kMetaShift;
    uint64_t expected = last;
    lines_[key.line].slots[way].host[2].compare_exchange_strong(expected, updated,
                                                                std::memory_order_relaxed);
  }
  if (isSampled(key)) noteProbe(way >= 0);
  return way >= 0;
}

void ResultCache::noteProbe(bool hit) {
  // A plain load and store: a lost update only blurs a running average. A rate that stays put
  // (all hits at the full rate) is not written again.
  std::atomic<uint32_t>& rate = gauge_.hitRate;
  const uint32_t old = rate.load(std::memory_order_relaxed);
  const uint32_t updated = old - (old >> kRateShift) + (hit ? kFullRate >> kRateShift : 0);
  if (updated == old) return;
  rate.store(updated, std::memory_order_relaxed);
  const uint32_t breakEven = costs_.breakEven.load(std::memory_order_relaxed);
  const bool serves = serving_.load(std::memory_order_relaxed);
  if (serves ? updated + kMargin < breakEven : updated >= breakEven + kMargin) {
    serving_.store(!serves, std::memory_order_relaxed);
  }
}

void ResultCache::noteCost(std::atomic<uint32_t>& average, std::atomic<uint32_t>& samples,
                           uint64_t ticks) {
  // Plain loads and stores, as for the rate. Once an average stands, one sample moves it at most
  // to four times its value, so a check preempted while it was timed does little.
  constexpr uint64_t kLongest = uint64_t{1} << 20;
  const uint32_t old = average.load(std::memory_order_relaxed);
  const uint32_t count = samples.load(std::memory_order_relaxed);
  uint64_t sample = (ticks < kLongest ? ticks : kLongest) << 4;
  if (count >= kCostSamplesNeeded && sample > uint64_t{old} * 4) sample = uint64_t{old} * 4;
  // Until it has enough samples, the average moves faster, so the first ones count fully.
  const unsigned shift = count < kCostSamplesNeeded ? 2 : kCostShift;
  const auto moved =
      static_cast<int64_t>(old) +
      ((static_cast<int64_t>(sample) - static_cast<int64_t>(old)) / (int64_t{1} << shift));
  average.store(count == 0 ? static_cast<uint32_t>(sample) : static_cast<uint32_t>(moved),
                std::memory_order_relaxed);
  if (count < kCostSamplesNeeded) samples.store(count + 1, std::memory_order_relaxed);
}

void ResultCache::updateBreakEven() {
  if (costs_.hitSamples.load(std::memory_order_relaxed) < kCostSamplesNeeded ||
      costs_.checkSamples.load(std::memory_order_relaxed) < kCostSamplesNeeded ||
      costs_.extraSamples.load(std::memory_order_relaxed) < kCostSamplesNeeded) {
    return;
  }
  const uint64_t hit = costs_.hit.load(std::memory_order_relaxed);
  const uint64_t check = costs_.check.load(std::memory_order_relaxed);
  const uint64_t extra = costs_.extra.load(std::memory_order_relaxed);
  // Serving pays when rate * (check - hit) > (1 - rate) * extra.
  const uint64_t saving = check > hit ? check - hit : 0;
  uint64_t rate = saving + extra == 0 ? kHighestBreakEven : (extra << 16) / (saving + extra);
  if (rate < kLowestBreakEven) rate = kLowestBreakEven;
  if (rate > kHighestBreakEven) rate = kHighestBreakEven;
  if (rate != costs_.breakEven.load(std::memory_order_relaxed)) {
    costs_.breakEven.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
  }
}

void ResultCache::noteHitCost(uint64_t ticks) {
  noteCost(costs_.hit, costs_.hitSamples, ticks);
  updateBreakEven();
}

void ResultCache::noteMissCosts(uint64_t checkTicks, uint64_t extraTicks) {
  noteCost(costs_.check, costs_.checkSamples, checkTicks);
  noteCost(costs_.extra, costs_.extraSamples, extraTicks);
  updateBreakEven();
}

void ResultCache::noteMissExtra(uint64_t extraTicks) {
  noteCost(costs_.extra, costs_.extraSamples, extraTicks);
  updateBreakEven();
}

bool ResultCache::admit(const Key& key) {
  // A plain load and store: a lost bit only delays a store.
  std::atomic<uint64_t>& tag = tags_[key.line];
  const uint64_t old = tag.load(std::memory_order_relaxed);
  const auto bits = static_cast<uint32_t>(old >> 32);
  if ((bits & key.admission) != 0) return true;
  const uint32_t kept = std::popcount(bits) >= kAdmissionWindow ? 0 : bits;
  tag.store((old & 0xFFFFFFFF) | uint64_t{kept | key.admission} << 32, std::memory_order_relaxed);
  return false;
}

void ResultCache::noteTag(const Key& key, int way) {
  std::atomic<uint64_t>& tag = tags_[key.line];
  const uint64_t old = tag.load(std::memory_order_relaxed);
  const unsigned shift = way == 0 ? 0 : 16;
  const uint64_t updated = (old & ~(uint64_t{0xFFFF} << shift)) | uint64_t{key.fingerprint}
                                                                      << shift;
  if (updated != old) tag.store(updated, std::memory_order_relaxed);
}

void ResultCache::store(const Key& key, const Entry& entry) {
  Line& line = lines_[key.line];
  Slot* victim = nullptr;
  uint64_t victimLast = 0;
  for (Slot& slot : line.slots) {
    const uint64_t first = slot.host[0].load(std::memory_order_relaxed);
    const uint64_t last = slot.host[2].load(std::memory_order_relaxed);
    if (first == 0) {  // empty: no stored host starts with a zero byte
      victim = &slot;
      victimLast = 0;
      break;
    }
    if (first == key.words[0] && slot.host[1].load(std::memory_order_relaxed) == key.words[1] &&
        ((last ^ key.words[2]) & kHostBits) == 0) {
      noteTag(key, static_cast<int>(&slot - line.slots));  // stored meanwhile: mend a lost tag
      return;
    }
    if (victim == nullptr || useCount(last) < useCount(victimLast)) {
      victim = &slot;
      victimLast = last;
    }
  }
  if (useCount(victimLast) != 0) {
    // Both entries are in use: the less used one loses a point instead of its place.
    uint64_t expected = victimLast;
    victim->host[2].compare_exchange_strong(expected, victimLast - kUseOne,
                                            std::memory_order_relaxed);
    return;
  }
  uint64_t sequence = victim->sequence.load(std::memory_order_relaxed);
  if ((sequence & 1) != 0 || !victim->sequence.compare_exchange_strong(sequence, sequence + 1,
                                                                       std::memory_order_relaxed)) {
    return;
  }
  // Release stores order the odd counter before each host word for any reader that sees it
  // (no fence: ThreadSanitizer does not model fences).
  const uint64_t meta = uint64_t{static_cast<uint8_t>(entry.outcome)} << kOutcomeShift |
                        (entry.countedTrackedDomain ? kCountedBit : 0) | kNewUse * kUseOne;
  victim->host[0].store(key.words[0], std::memory_order_release);
  victim->host[1].store(key.words[1], std::memory_order_release);
  victim->host[2].store(key.words[2] | meta, std::memory_order_release);
  const uint32_t next = static_cast<uint32_t>(sequence) + 2;  // wraps within the low half
  victim->sequence.store(uint64_t{entry.domainValue} << 32 | next, std::memory_order_release);
  noteTag(key, static_cast<int>(victim - line.slots));
}

}  // namespace urlskip
