// ResultCache: a bounded, lock-free cache of check results for one database.
//
// Proxy traffic is skewed: a few thousand hosts make most requests. A check's record depends on
// nothing but the lower-cased host and the database, so a database's block carries one cache
// that maps hosts to the finished record of a check. A reload publishes a new block with a new,
// empty cache, so every entry of the old database becomes unreachable at once; an entry can
// never be read against another database than the one it was computed from.
//
// What is stored: the record a check left in a freshly initialised LookupResult, and whether the
// check counted the tracked domain (a hit counts it again, so the counter stays exact). Checks
// that failed or wrote a log record (whether or not the level filter passed it) are never
// stored, so a hit never stands in for a log record. Hosts longer than kMaxHostLength bytes and
// the empty host are not cached.
//
// Layout: kCacheBytes of 64-byte entries, one cache line each, direct-mapped by a hash of the
// host. Each entry is guarded by a sequence word (odd while a writer fills it):
//  - a reader loads the word, the payload and the word again, and uses the payload only when
//    both loads saw the same even value;
//  - a writer claims the entry by moving the word from even to odd with one CAS (a writer that
//    loses the race simply does not store), writes the payload and publishes the next even value.
// Every field is an atomic word, so readers racing a writer are well defined (and clean under
// ThreadSanitizer); nothing blocks and nothing waits.
//
// Replacement: a miss overwrites the entry of its host's slot, except that an entry hit since it
// was stored (or last passed over) is passed over once instead: its mark is cleared and the new
// check is not stored. Popular hosts thus survive the one-off hosts that share their entry.
//
// Traffic without skew (every host new) gains nothing and would pay a probe of a line that is
// rarely in cache on every check. So every check whose host falls in one of a fixed 1/32 of
// the entries (the sampled entries) always probes, and keeps a running hit rate of its group of
// entries; the other checks probe only while their group's rate says that the cache serves. The
// rates decide only whether a check looks, never what it answers.
//
// Memory: one block of kCacheBytes from the core allocator (the host allocator in the module),
// requested fallibly: when it is refused the database simply has no cache. Lookups and stores
// allocate nothing. The block belongs to the database's shared block and is freed with it.
#ifndef URLSKIP_SRC_ENGINE_RESULT_CACHE_H_
#define URLSKIP_SRC_ENGINE_RESULT_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace urlskip {

struct LookupResult;

// Whether databases published from now on get a result cache (process-wide; on by default).
// Tests and benchmarks switch it off to compare checks with and without the cache.
void setResultCachesEnabled(bool enabled);
bool resultCachesEnabled();

class ResultCache {
 public:
  static constexpr size_t kCacheBytes = size_t{4} << 20;
  static constexpr size_t kMaxHostLength = 32;

  // A finished check: its record and whether it counted the tracked domain.
  struct Entry {
    uint64_t categoryMaskLow;
    uint64_t categoryMaskHigh;
    uint32_t domainValue;
    uint8_t resultKind;
    uint8_t valueFlag16;
    bool countedTrackedDomain;
  };

  // A new, empty cache, or null when the memory is refused.
  static ResultCache* create();
  static void destroy(ResultCache* cache);

  static bool cacheable(std::string_view host) {
    return !host.empty() && host.size() <= kMaxHostLength;
  }

  // The probe key of a cacheable host: its bytes lower-cased (A-Z), zero-padded to 32, and its
  // slot. A host as it stands in the URL and its lower-cased copy have the same key.
  struct Key {
    uint64_t words[4];
    uint64_t length;
    size_t slot;
  };
  static Key keyOf(std::string_view host);

  // Whether a check of this key should probe at all (see the running hit rates above).
  bool worthProbing(const Key& key) const {
    return isSampled(key) ||
           gauges_[groupOf(key)].hitRate.load(std::memory_order_relaxed) >= kProbeThreshold;
  }

  // The stored check for the key's host, if its entry holds it. A hit marks the entry; a probe
  // of a sampled entry updates its group's hit rate.
  bool find(const Key& key, Entry& entry);

  // Stores a finished check; gives up silently when another writer holds the entry or the
  // entry's current check earns its second chance (see Replacement above).
  void store(const Key& key, const Entry& entry);

  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

 private:
  struct alignas(64) Slot {
    std::atomic<uint64_t> sequence;
    std::atomic<uint64_t> meta;  // host length, result kind, flag, counted, domain value
    std::atomic<uint64_t> maskLow;
    std::atomic<uint64_t> maskHigh;
    std::atomic<uint64_t> host[4];
  };
  static_assert(sizeof(Slot) == 64);

  static constexpr size_t kSlotCount = kCacheBytes / sizeof(Slot);
  static constexpr unsigned kSlotBits = 16;
  static_assert(kSlotCount == size_t{1} << kSlotBits);

  // Hit rates in units of 2^-16, as running averages over about the last 64 sampled probes.
  static constexpr unsigned kGroupBits = 4;
  static constexpr uint32_t kFullRate = uint32_t{1} << 16;
  static constexpr uint32_t kProbeThreshold = kFullRate / 5;  // 20%: below, a probe costs more
  struct alignas(64) Gauge {
    std::atomic<uint32_t> hitRate{kFullRate};  // a new cache starts out trusted
  };

  bool probe(const Key& key, Entry& entry) const;
  static bool isSampled(const Key& key) { return (key.slot & 31) == 0; }
  static size_t groupOf(const Key& key) { return key.slot >> (kSlotBits - kGroupBits); }

  ResultCache() = default;
  ~ResultCache() = default;

  Gauge gauges_[size_t{1} << kGroupBits];
  Slot slots_[kSlotCount];
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_RESULT_CACHE_H_
