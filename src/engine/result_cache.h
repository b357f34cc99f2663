// ResultCache: a bounded, lock-free cache of check results for one database.
//
// Proxy traffic is skewed: a few thousand hosts make most requests. A check's record depends on
// nothing but the lower-cased host and the database, so a database's block carries one cache
// that maps hosts to how their check ended. A reload publishes a new block with a new, empty
// cache, so every entry of the old database becomes unreachable at once; an entry can never be
// read against another database than the one it was computed from.
//
// What is stored: not the record itself but how the check that left it in a fresh LookupResult
// ended (an Entry): the record untouched, only the result kind 4, or the record the value
// assembly writes for one domain value. A hit rebuilds the record through that same assembly
// code, which reads only the database the value came from. Also stored is whether the check
// counted the tracked domain (a hit counts it again, so the counter stays exact). Checks that
// failed or wrote a log record (whether or not the level filter passed it) are never stored, so
// a hit never stands in for a log record, and rebuilding a stored value never writes one. Hosts
// longer than kMaxHostLength bytes, the empty host and hosts holding a NUL byte are not cached.
//
// Layout: kCacheBytes of 64-byte lines, each line a set of two 32-byte entries, the line chosen
// by a hash of the host: a probe reads one line. An entry is four atomic words: a sequence
// counter (low half) with the domain value (high half), then the host's bytes zero-padded to 23
// and, in the top byte, the outcome, the counted bit and a three-bit use count. Each entry is
// guarded by its own sequence counter (odd while a writer fills it):
//  - a reader loads the counter word, the host words and the counter word again, and uses the
//    entry only when both loads saw the same even value;
//  - a writer claims the entry by moving the counter from even to odd with one CAS (a writer that
//    loses the race simply does not store), writes the host words and publishes the next even
//    counter together with the new domain value.
// The use count lives outside what the counter guards: it is changed only by CAS on the last
// host word, touching nothing but its own three bits, and readers ignore it. Every field is an
// atomic word, so readers racing a writer are well defined (and clean under ThreadSanitizer);
// nothing blocks and nothing waits.
//
// Tags and admission. Beside the lines, a tag word per line (512 KiB in all, so mostly in the
// processor's L2 and L3 caches while the lines are not) holds a 16-bit fingerprint of the host in
// each of the line's entries and 32 admission bits. A probe reads the tag word first and reads
// the line only when a fingerprint matches, so a miss does not wait for a line from memory. A
// miss is stored only when its host's admission bit was already set (it was missed recently),
// otherwise it sets the bit: a host seen once never costs a line, a host that comes back soon is
// stored on its second check. A word with four admission bits set starts over with the new one,
// so the bits remember the last few hosts that missed in the line. Tags are hints: an entry is used
// only when the line itself holds its host under a stable sequence counter, so a stale or lost tag
// costs at most a miss.
//
// Replacement: each entry has a use count (0-7): a new entry starts at 3 and a hit adds 2 (so a
// hot entry is written a few times and then stays shared in the caches of all cores). A miss
// fills an empty entry of its line, else takes the entry with the lower use count when that
// count is 0; otherwise it lowers that count by one and does not store. One-off hosts thus wear
// a popular host's place down only slowly, while a host that comes back soon is kept.
//
// Serving. Traffic without skew (every host new) gains nothing and would pay a probe of a line
// that is rarely in cache on every check. So every check whose host falls in one of a fixed 1/32
// of the lines (the sampled lines) always probes and feeds one running hit rate of all sampled
// lines together; the other checks probe only while the cache serves. Whether it serves is
// decided by what the cache saves against what it costs, both measured on sampled checks with
// the cycle counter (src/port/cycle_clock.h): a hit saves the check's own cost minus the hit's,
// a miss adds the probe and the store. The cache pays for itself above the break-even hit rate
// extra / (extra + saving); it stops serving when the rate falls a margin below that and serves
// again a margin above it. Until enough costs are measured the break-even rate is the one
// measured on a reference machine. The rate pools all sampled lines, because with skew the few
// hot hosts that land in sampled lines make a small group's rate swing widely by chance; 1/32
// of the lines holds enough of them (about 30 of 1,000 hot hosts) for the pooled rate to follow
// the traffic. While it does not serve, a check takes the way it takes without a cache and only
// a sampled one probes (and stores) after it. Rates and costs decide only whether a check looks,
// never what it answers; the flag is written only when it changes, so it stays shared in the
// caches of all cores.
//
// Memory: one block of kCacheBytes of lines, their tags (an eighth of that) and a few lines of
// rates and costs, from the core allocator (the host allocator in the module), requested
// fallibly: when it is refused the database simply has no cache. Lookups and stores allocate
// nothing. The block belongs to the database's shared block and is freed with it.
#ifndef URLSKIP_SRC_ENGINE_RESULT_CACHE_H_
#define URLSKIP_SRC_ENGINE_RESULT_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace urlskip {

// Whether databases published from now on get a result cache (process-wide; on by default).
// Tests and benchmarks switch it off to compare checks with and without the cache.
void setResultCachesEnabled(bool enabled);
bool resultCachesEnabled();

class ResultCache {
 public:
  static constexpr size_t kCacheBytes = size_t{4} << 20;
  static constexpr size_t kMaxHostLength = 23;

  // How a stored check ended, starting from a fresh record.
  enum class Outcome : uint8_t {
    kUntouched = 0,  // the record stayed as it was
    kKind4 = 1,      // only the result kind was set, to 4
    kValue = 2,      // the value assembly wrote the record for `domainValue`
  };
  struct Entry {
    uint32_t domainValue;  // meaningful for Outcome::kValue only
    Outcome outcome;
    bool countedTrackedDomain;
  };

  // A new, empty cache, or null when the memory is refused.
  static ResultCache* create();
  static void destroy(ResultCache* cache);

  // The probe key of a host: its bytes lower-cased (A-Z) and zero-padded to 24, and its line.
  // A host as it stands in the URL and its lower-cased copy have the same key.
  struct Key {
    uint64_t words[3];
    size_t line;
    uint32_t fingerprint;  // 16 bits, never 0
    uint32_t admission;    // one of the tag word's 32 admission bits
  };
  // Builds the key (with the host's fingerprint and admission bit); false when the host is not
  // cached (empty, too long, or holding a NUL byte,
  // which the zero padding could not tell apart). `host` must be readable up to `readable`
  // bytes past its start (at least its size); the key is built faster when that is 24 or more.
  static bool keyOf(std::string_view host, size_t readable, Key& key);
  static bool keyOf(std::string_view host, Key& key) { return keyOf(host, host.size(), key); }

 private:
  // Fills in the line, fingerprint and admission bit of a key whose words are built.
  static bool finishKey(Key& key);

 public:
  // Whether checks probe the cache first (see the running hit rates above).
  bool serving() const { return serving_.load(std::memory_order_relaxed); }
  // Whether the key's line is one of the sampled ones, which are probed even while the cache
  // does not serve.
  static bool isSampled(const Key& key) { return (key.line & (kSampleStride - 1)) == 0; }

  // The stored check for the key's host, if its line holds it. A hit raises the entry's use
  // count; a probe of a sampled line updates its group's hit rate and may switch serving().
  bool find(const Key& key, Entry& entry);

  // Whether the key's line holds its host, changing nothing (for tests and measurements).
  bool holds(const Key& key) const;

  // Costs of sampled checks, in cycle-counter ticks: a hit (probe and rebuild); a miss, split into
  // the check's own work and what the cache added to it (the probe and the store).
  void noteHitCost(uint64_t ticks);
  void noteMissCosts(uint64_t checkTicks, uint64_t extraTicks);
  // Only what the cache added to a miss (a check beside a cache that does not serve).
  void noteMissExtra(uint64_t extraTicks);

  // The hit rate above which serving pays, in units of 2^-16 (for tests and measurements).
  uint32_t breakEvenRate() const { return costs_.breakEven.load(std::memory_order_relaxed); }
  uint32_t hitRate() const { return gauge_.hitRate.load(std::memory_order_relaxed); }
  // The running averages of the costs, in cycle-counter ticks (for measurements).
  struct CostAverages {
    double hit, check, extra;
  };
  CostAverages costAverages() const {
    return {costs_.hit.load(std::memory_order_relaxed) / 16.0,
            costs_.check.load(std::memory_order_relaxed) / 16.0,
            costs_.extra.load(std::memory_order_relaxed) / 16.0};
  }

  // Whether a missed check of the key's host should be stored: true when its admission bit was
  // set; otherwise sets it and answers false (see Tags and admission above).
  bool admit(const Key& key);

  // Asks for the key's line ahead of a store, so that the store does not wait for it.
  void prefetchLine(const Key& key) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&lines_[key.line], 1);
#endif
  }

  // Stores a finished check; gives up silently when another writer holds the entry or the line's
  // entries are both still in use (see Replacement above).
  void store(const Key& key, const Entry& entry);

  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

 private:
  struct Slot {
    std::atomic<uint64_t> sequence;  // counter in the low 32 bits, domain value in the high 32
    std::atomic<uint64_t> host[3];   // key words; the top byte of host[2] holds the metadata
  };
  struct alignas(64) Line {
    Slot slots[2];
  };
  static_assert(sizeof(Line) == 64);

  static constexpr size_t kLineCount = kCacheBytes / sizeof(Line);
  static constexpr unsigned kLineBits = 16;
  static_assert(kLineCount == size_t{1} << kLineBits);
  static constexpr size_t kSampleStride = 32;

 public:
  static constexpr uint32_t kFullRate = uint32_t{1} << 16;
  // The break-even rate until costs are measured: a hit of 85 ns, a check of 300 ns and a miss
  // that adds 150 ns, as measured on a reference machine, give 150 / (150 + 215).
  static constexpr uint32_t kDefaultBreakEven = kFullRate * 41 / 100;
  // The margin on either side of the break-even rate: the rate of a traffic near it drifts by
  // about 2% (512 probes), so the flag does not flip back and forth.
  static constexpr uint32_t kMargin = kFullRate / 20;
  // Whatever the costs say, a rate below 1/16 never serves and one above 3/4 always does: the
  // costs measured may be off (a check preempted while timed, a counter that jumped).
  static constexpr uint32_t kLowestBreakEven = kFullRate / 16;
  static constexpr uint32_t kHighestBreakEven = kFullRate * 3 / 4;

 private:
  // The hit rate in units of 2^-16, as a running average over about the last 512 sampled probes:
  // long enough that traffic near the break-even rate hardly ever drifts across the margin by
  // chance, short enough to follow a change of traffic within some 100,000 checks.
  static constexpr unsigned kRateShift = 9;
  struct alignas(64) Gauge {
    // A new cache serves, but a few misses in a row make it stop.
    std::atomic<uint32_t> hitRate{kDefaultBreakEven + kMargin + kFullRate / 50};
  };
  // Running averages of costs, in ticks times 16, over about the last 64 samples of each, and how
  // many samples each has had (saturating at kCostSamplesNeeded).
  static constexpr unsigned kCostShift = 6;
  static constexpr uint32_t kCostSamplesNeeded = 16;
  struct alignas(64) Costs {
    std::atomic<uint32_t> hit{0};
    std::atomic<uint32_t> check{0};
    std::atomic<uint32_t> extra{0};
    std::atomic<uint32_t> hitSamples{0};
    std::atomic<uint32_t> checkSamples{0};
    std::atomic<uint32_t> extraSamples{0};
    // Derived from the three averages (written beside them, away from the serving flag, which
    // every check reads).
    std::atomic<uint32_t> breakEven{kDefaultBreakEven};
  };

  // Which entry of the key's line holds its host (its last host word in `last`), or -1.
  int probe(const Key& key, Entry& entry, uint64_t& last) const;
  void noteProbe(bool hit);
  // Records the key's fingerprint as that of the entry in `way` of its line.
  void noteTag(const Key& key, int way);
  static void noteCost(std::atomic<uint32_t>& average, std::atomic<uint32_t>& samples,
                       uint64_t ticks);
  void updateBreakEven();

  ResultCache() = default;
  ~ResultCache() = default;

  alignas(64) std::atomic<bool> serving_{true};
  Gauge gauge_;
  Costs costs_;
  std::atomic<uint64_t> tags_[kLineCount];  // fingerprints of ways 0 and 1, admission bits
  Line lines_[kLineCount];
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_RESULT_CACHE_H_
