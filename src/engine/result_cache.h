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
// Replacement: each entry has a use count (0-7): a new entry starts at 3 and a hit adds 2 (so a
// hot entry is written a few times and then stays shared in the caches of all cores). A miss
// fills an empty entry of its line, else takes the entry with the lower use count when that
// count is 0; otherwise it lowers that count by one and does not store. One-off hosts thus wear
// a popular host's place down only slowly, while a host that comes back soon is kept.
//
// Traffic without skew (every host new) gains nothing and would pay a probe of a line that is
// rarely in cache on every check. So every check whose host falls in one of a fixed 1/128 of the
// lines (the sampled lines) always probes, and keeps a running hit rate of its group of lines;
// the other checks probe only while the cache serves: it stops serving when a group's rate falls
// below kStopRate (30%) and serves again when one climbs to kServeRate (40%). While it does not
// serve, a check takes the way it takes without a cache and only a sampled one probes (and
// stores) after it. The rates decide only whether a check looks, never what it answers; the
// flag they set is written only when it changes, so it stays shared in the caches of all cores.
//
// Memory: one block of kCacheBytes of lines (and 1 KiB of rates) from the core allocator (the
// host allocator in the module), requested fallibly: when it is refused the database simply has
// no cache. Lookups and stores allocate nothing. The block belongs to the database's shared block
// and is freed with it.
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
  };
  // Builds the key; false when the host is not cached (empty, too long, or holding a NUL byte,
  // which the zero padding could not tell apart). `host` must be readable up to `readable`
  // bytes past its start (at least its size); the key is built faster when that is 24 or more.
  static bool keyOf(std::string_view host, size_t readable, Key& key);
  static bool keyOf(std::string_view host, Key& key) { return keyOf(host, host.size(), key); }

  // Whether checks probe the cache first (see the running hit rates above).
  bool serving() const { return serving_.load(std::memory_order_relaxed); }
  // Whether the key's line is one of the sampled ones, which are probed even while the cache
  // does not serve.
  static bool isSampled(const Key& key) { return (key.line & 127) == 0; }

  // The stored check for the key's host, if its line holds it. A hit raises the entry's use
  // count; a probe of a sampled line updates its group's hit rate and may switch serving().
  bool find(const Key& key, Entry& entry);

  // Whether the key's line holds its host, changing nothing (for tests and measurements).
  bool holds(const Key& key) const;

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

  // Hit rates in units of 2^-16, as running averages over about the last 256 sampled probes of
  // a group: long enough that a group of traffic near kStopRate hardly ever drifts up to
  // kServeRate by chance (four groups try all the time), short enough to follow a change of traffic
  // within a few hundred thousand checks.
  static constexpr unsigned kRateShift = 8;
  static constexpr unsigned kGroupBits = 2;
  static constexpr uint32_t kFullRate = uint32_t{1} << 16;
  // Below about 20% a probe (one line, rarely in cache then) costs more than its hits save, and
  // the bound rises as checks get cheaper; the gap between the two keeps rates near the bound
  // from flipping the flag back and forth.
  static constexpr uint32_t kStopRate = kFullRate * 3 / 10;
  static constexpr uint32_t kServeRate = kFullRate * 4 / 10;
  struct alignas(64) Gauge {
    // A new cache serves, but a few misses in a row make it stop.
    std::atomic<uint32_t> hitRate{kStopRate + kFullRate / 50};
  };

  // Which entry of the key's line holds its host (its last host word in `last`), or -1.
  int probe(const Key& key, Entry& entry, uint64_t& last) const;
  void noteProbe(const Key& key, bool hit);
  static size_t groupOf(const Key& key) { return key.line >> (kLineBits - kGroupBits); }

  ResultCache() = default;
  ~ResultCache() = default;

  alignas(64) std::atomic<bool> serving_{true};
  Gauge gauges_[size_t{1} << kGroupBits];
  Line lines_[kLineCount];
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_RESULT_CACHE_H_
