#include "src/engine/result_cache.h"

#include <cstring>
#include <new>

#include "src/base/allocation_hooks.h"

namespace urlskip {
namespace {

std::atomic<bool> cachesEnabled{true};

constexpr size_t kSlotAlignment = 64;

// Set in an entry's meta word once the entry has been hit since it was stored or last passed
// over; readers ignore it.
constexpr uint64_t kReferencedBit = uint64_t{1} << 25;

uint64_t packMeta(uint64_t hostLength, const ResultCache::Entry& entry) {
  return hostLength | uint64_t{entry.resultKind} << 8 | uint64_t{entry.valueFlag16} << 16 |
         uint64_t{entry.countedTrackedDomain} << 24 | uint64_t{entry.domainValue} << 32;
}

}  // namespace

void setResultCachesEnabled(bool enabled) {
  cachesEnabled.store(enabled, std::memory_order_relaxed);
}

bool resultCachesEnabled() { return cachesEnabled.load(std::memory_order_relaxed); }

ResultCache* ResultCache::create() {
  // The size is fixed, not taken from a file; still, a refusal only means no cache.
  void* block = rawAllocate(sizeof(ResultCache), kSlotAlignment);
  if (block == nullptr) return nullptr;
  return ::new (block) ResultCache();  // every word 0: every entry empty and stable
}

void ResultCache::destroy(ResultCache* cache) {
  if (cache == nullptr) return;
  cache->~ResultCache();
  rawRelease(cache, sizeof(ResultCache), kSlotAlignment);
}

ResultCache::Key ResultCache::keyOf(std::string_view host) {
  Key key{{0, 0, 0, 0}, host.size(), 0};
  std::memcpy(key.words, host.data(), host.size());
  // A-Z lower-cased eight bytes at a time: a byte gets 0x20 when its low seven bits are in
  // 'A'..'Z' and its high bit is clear. No sum carries into the next byte.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (uint64_t& word : key.words) {
    const uint64_t low7 = word & ~kHigh;
    const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    word |= ((atLeastA & ~aboveZ & ~word) & kHigh) >> 2;
  }
  // Multiply-xorshift over the words in use; the top bits pick the slot.
  uint64_t hash = 0x9E3779B97F4A7C15ull * (key.length + 1);
  const size_t words = (host.size() + 7) / 8;
  for (size_t i = 0; i < words; ++i) {
    hash = (hash ^ key.words[i]) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  hash *= 0x94D049BB133111EBull;
  key.slot = static_cast<size_t>(hash >> (64 - kSlotBits));
  return key;
}

bool ResultCache::find(const Key& key, Entry& entry) {
  const bool hit = probe(key, entry);
  if (hit) {
    // Written once per stored entry, not on every hit, so hot entries stay shared in the
    // caches of all cores. A bit that lands on an entry stored meanwhile only spares it once.
    std::atomic<uint64_t>& meta = slots_[key.slot].meta;
    if ((meta.load(std::memory_order_relaxed) & kReferencedBit) == 0) {
      meta.fetch_or(kReferencedBit, std::memory_order_relaxed);
    }
  }
  if (isSampled(key)) {
    // A plain load and store: a lost update only blurs a running average.
    std::atomic<uint32_t>& rate = gauges_[groupOf(key)].hitRate;
    const uint32_t old = rate.load(std::memory_order_relaxed);
    rate.store(old - (old >> 6) + (hit ? kFullRate >> 6 : 0), std::memory_order_relaxed);
  }
  return hit;
}

bool ResultCache::probe(const Key& key, Entry& entry) const {
  const Slot& slot = slots_[key.slot];
  const uint64_t before = slot.sequence.load(std::memory_order_acquire);
  if ((before & 1) != 0) return false;  // a writer is filling it
  // Acquire loads: a payload word from a writer that has begun since makes the second load of
  // the sequence see that writer's odd value (or a later one). On x86 these are plain loads.
  const uint64_t meta = slot.meta.load(std::memory_order_acquire);
  const uint64_t low = slot.maskLow.load(std::memory_order_acquire);
  const uint64_t high = slot.maskHigh.load(std::memory_order_acquire);
  uint64_t differs = (meta & 0xFF) ^ key.length;
  for (size_t i = 0; i < 4; ++i) {
    differs |= slot.host[i].load(std::memory_order_acquire) ^ key.words[i];
  }
  if (slot.sequence.load(std::memory_order_relaxed) != before || differs != 0) return false;
  // An empty entry has length 0, which no cacheable key has.
  entry.categoryMaskLow = low;
  entry.categoryMaskHigh = high;
  entry.domainValue = static_cast<uint32_t>(meta >> 32);
  entry.resultKind = static_cast<uint8_t>(meta >> 8);
  entry.valueFlag16 = static_cast<uint8_t>(meta >> 16);
  entry.countedTrackedDomain = ((meta >> 24) & 1) != 0;
  return true;
}

void ResultCache::store(const Key& key, const Entry& entry) {
  Slot& slot = slots_[key.slot];
  uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  if ((sequence & 1) != 0) return;
  // Second chance: an entry hit since it was stored is passed over once (its bit cleared), so a
  // host seen once does not push out a popular one that shares its entry.
  if ((slot.meta.load(std::memory_order_relaxed) & kReferencedBit) != 0) {
    slot.meta.fetch_and(~kReferencedBit, std::memory_order_relaxed);
    return;
  }
  if (!slot.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed)) {
    return;
  }
  // Release stores order the odd sequence before each payload word for any reader that sees it
  // (no fence: ThreadSanitizer does not model fences).
  slot.meta.store(packMeta(key.length, entry), std::memory_order_release);
  slot.maskLow.store(entry.categoryMaskLow, std::memory_order_release);
  slot.maskHigh.store(entry.categoryMaskHigh, std::memory_order_release);
  for (size_t i = 0; i < 4; ++i) slot.host[i].store(key.words[i], std::memory_order_release);
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace urlskip
