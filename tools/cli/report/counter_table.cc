/*
 * Counts per name through two arrays: slots_ maps a hash to an entry number, and entries_ holds
 * the counters in order of first use. find probes slots_ from the hash's low bits, and either
 * returns the matching entry or appends one and calls grow when more than half the slots are
 * taken. Growing rebuilds only slots_, so entry numbers never change.
 */
#include "tools/cli/report/counter_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "tools/cli/common/platform.h"

namespace urlskip::cli::report {
namespace {

// Must be a power of two: lookups use size - 1 as a bit mask, and grow only doubles it.
constexpr size_t kInitialSlots = 1024;

}  // namespace

// FNV-1a over 8-byte words, then a final mix so the low bits (the slot) depend on every byte.
uint64_t hashName(std::string_view name) {
  uint64_t hash = 1469598103934665603ull ^ name.size();
  size_t i = 0;
  // An 11-byte name is taken as one 8-byte word and three single bytes. The word is in the
  // machine's byte order, so hashes are not comparable between machines of different endianness.
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
    hash ^= hash >> 29;
  }
  for (; i < name.size(); ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

namespace {

// Blocks of at least 2 MiB (the grown tables) go to huge pages; the others are ordinary.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* allocateTableBlock(size_t bytes, size_t alignment) {
  if (bytes < kHugePage) return ::operator new(bytes, std::align_val_t(alignment));
  void* block = allocateHugePageBlock(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Chooses by the same size limit as allocateTableBlock, so bytes must be the size originally asked
// for; another value could hand the block to the wrong release function.
void freeTableBlock(void* block, size_t bytes, size_t alignment) {
  if (bytes < kHugePage) {
    ::operator delete(block, std::align_val_t(alignment));
    return;
  }
  releaseHugePageBlock(block);
}

CounterTable::CounterTable() : slots_(kInitialSlots, 0) {}

Counters& CounterTable::find(std::string_view name, uint64_t hash) {
  const size_t mask = slots_.size() - 1;
  // Ends because at least half the slots are empty between calls, so a probe meets either the name
  // or a 0.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t index = slots_[slot];
    if (index == 0) {
      Entry entry{};
      entry.tag = static_cast<uint32_t>(hash >> 32);
      entry.length = static_cast<uint16_t>(name.size());
      if (name.size() <= kInlineBytes) {
        std::memcpy(entry.name, name.data(), name.size());
      } else {
        // An offset rather than a pointer, since arena_ may move when it grows.
        const uint64_t offset = arena_.size();
        std::memcpy(entry.name, &offset, sizeof offset);
        arena_.insert(arena_.end(), name.begin(), name.end());
      }
      entries_.push_back(entry);
      slots_[slot] = static_cast<uint32_t>(entries_.size());
      // With 1024 slots the 513th name triggers the growth to 2048.
      if (entries_.size() * 2 > slots_.size()) grow();
      return entries_.back().counters;
    }
    Entry& entry = entries_[index - 1];
    // The tag rejects nearly all other names without reading their bytes; equal tags still need
    // the full comparison.
    if (entry.tag == static_cast<uint32_t>(hash >> 32) && nameOf(entry) == name) {
      return entry.counters;
    }
  }
}

void CounterTable::grow() {
  std::vector<uint32_t, TableAllocator<uint32_t>> slots(slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The entry keeps only the upper half of its hash, so the slot bits are computed again from
    // the name. Names in entries_ are distinct, so finding a free slot is enough.
    size_t slot = hashName(nameOf(entries_[i])) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(i + 1);
  }
  slots_.swap(slots);
}

}  // namespace urlskip::cli::report
