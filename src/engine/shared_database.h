// The atomically replaceable shared reference to the current CategoryDatabase, and the shared
// block that holds each database.
//
// A SharedDatabase block holds, in this order: a strong count (counted references: the owning
// reference's, plus one for each reader registration a publisher converted), a weak count
// (starts at 1; no weak reference is ever taken, so it reaches 0 only when the block is freed),
// the immutable database, the database's result cache (src/engine/result_cache.h; null when it
// has none) and which suffix-table texts it lists (src/engine/listed_suffixes.h; null when not
// computed). The block comes from the core allocator; the cache and the bits are freed with it.
//
// Readers do not touch the strong count in the common case. They register the block they use
// in a reader slot:
//  - Fast slots: a process-wide, statically allocated array of kFastSlotCount words, each on a
//    cache line of its own. A reader starts probing at a slot picked from a hash of its stack
//    address, so concurrent readers on different threads write different lines. Nothing is
//    allocated and nothing is thread-local (a thread_local in a dynamically loaded library may make
//    the C runtime allocate behind the host allocator's back).
//  - Overflow slots: when every fast slot is busy, a reader takes a slot in a block of overflow
//    slots. These blocks come from the core allocator, are pushed onto a lock-free list, are
//    reused and never unlinked, and are freed when the last engine of the process is destroyed
//    (no reader can exist then, and the allocator may change at the next Init).
// A slot holds 0 (free), a block address (a registration), or the address with its low bit set
// (a registration that a publisher converted into a counted reference).
//
// Operations:
//  - acquire: load the current block; CAS a free slot from 0 to it; load the current block again
//    and retry (after releasing the slot) if it changed.
//  - publish: exchange the current block for the new one; then retire the old one: for every
//    slot that still holds the old block, increment its strong count and CAS the slot to the
//    converted value (undoing the increment when the CAS fails); finally drop the owning
//    reference (decrement, freeing at 0).
//  - release: CAS the slot from the block back to 0; if that fails the slot was converted, so
//    clear the slot and drop one counted reference (freeing at 0).
//
// Memory ordering. Every operation on the current-block word and on the slots is sequentially
// consistent, so they all lie in one total order S.
//  1. No block is freed while a validated reader uses it. Take a reader whose validating load L
//     returned block B, after its registration CAS R stored B (R before L in S). The publisher
//     that later replaces B performs its exchange X after L in S (otherwise L would have read
//     the new block or a later one: B's address cannot come back while B is alive, and the
//     publisher keeps B alive until its scan ends). Its scan loads of the reader's slot follow
//     X, hence follow R, so the scan sees B (or the reader has already released the slot) and
//     converts the registration before dropping its own reference. B's count therefore stays
//     above 0 until the reader releases.
//  2. A reader whose validation fails never dereferences the block it registered; it releases
//     the slot the ordinary way. A conversion that raced with it added exactly one count, which
//     that release drops again, so counts balance whatever address the slot held.
//  3. Overflow blocks: a reader registers in a block only after the block is linked (the push is
//     a seq_cst CAS on the list head); a publisher reads the head after its exchange. If the
//     publisher missed the block, the push follows the head load in S, so the reader's
//     validation follows the exchange and fails.
//  4. Freeing synchronises with every earlier use: the last decrement of the strong count is an
//     acq_rel RMW after every other holder's decrement (a release sequence), and a plain
//     registration's release CAS is read by the publisher's scan (load or failed CAS) before it
//     drops the owning reference.
#ifndef URLSKIP_SRC_ENGINE_SHARED_DATABASE_H_
#define URLSKIP_SRC_ENGINE_SHARED_DATABASE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "src/db/category_database.h"
#include "src/engine/listed_suffixes.h"
#include "src/engine/result_cache.h"

namespace urlskip {

struct SharedDatabase {
  std::atomic<uint64_t> strongCount;
  std::atomic<uint64_t> weakCount;
  CategoryDatabase database;
  ResultCache* resultCache;        // owned; null when the database has no cache
  ListedSuffixes* listedSuffixes;  // owned; null when not computed
};

inline constexpr size_t kFastSlotCount = 128;
inline constexpr size_t kOverflowSlotsPerBlock = 64;

// A new block with strong and weak count 1 holding `database` (moved in, not copied) and taking
// ownership of `resultCache` and `listedSuffixes` (either may be null).
SharedDatabase* newSharedDatabase(CategoryDatabase database, ResultCache* resultCache = nullptr,
                                  ListedSuffixes* listedSuffixes = nullptr);

// Drops one counted reference; at 0 frees the database's tables, then the block.
void releaseCountedReference(SharedDatabase* block);

// Converts every registration of `old` into a counted reference, then drops the caller's own
// counted reference. Used after `old` was taken out of the shared reference.
void retireSharedDatabase(SharedDatabase* old);

// A reader's hold on one database, from acquireDatabaseSnapshot to release() or destruction.
class DatabaseSnapshot {
 public:
  DatabaseSnapshot() = default;
  DatabaseSnapshot(DatabaseSnapshot&& other) noexcept : slot_(other.slot_), block_(other.block_) {
    other.slot_ = nullptr;
    other.block_ = nullptr;
  }
  DatabaseSnapshot& operator=(DatabaseSnapshot&& other) noexcept;
  DatabaseSnapshot(const DatabaseSnapshot&) = delete;
  DatabaseSnapshot& operator=(const DatabaseSnapshot&) = delete;
  ~DatabaseSnapshot() { release(); }

  bool held() const { return block_ != nullptr; }
  const CategoryDatabase& database() const { return block_->database; }
  const SharedDatabase* block() const { return block_; }

  // Gives the hold back; the database is freed here when this was its last reference.
  void release() {
    if (block_ == nullptr) return;
    uintptr_t registered = reinterpret_cast<uintptr_t>(block_);
    if (!slot_->compare_exchange_strong(registered, 0, std::memory_order_seq_cst)) {
      releaseConverted(*slot_, block_);
    }
    slot_ = nullptr;
    block_ = nullptr;
  }

 private:
  friend DatabaseSnapshot acquireDatabaseSnapshot(const std::atomic<SharedDatabase*>& current);
  friend DatabaseSnapshot acquireSnapshotSlowly(const std::atomic<SharedDatabase*>& current);
  DatabaseSnapshot(std::atomic<uintptr_t>* slot, SharedDatabase* block)
      : slot_(slot), block_(block) {}
  // The rest of a release whose slot a publisher converted: clears it, drops the reference.
  static void releaseConverted(std::atomic<uintptr_t>& slot, SharedDatabase* block);

  std::atomic<uintptr_t>* slot_ = nullptr;
  SharedDatabase* block_ = nullptr;
};

// The fast reader slots (see above), constant-initialised and never destroyed.
struct alignas(64) ReaderSlot {
  std::atomic<uintptr_t> word{0};
};
extern ReaderSlot fastReaderSlots[kFastSlotCount];

// The slot a reader tries first: from the address of the caller's stack. Threads' stacks lie at
// least tens of kilobytes apart, while one thread's checks stay within a few kilobytes of stack,
// so a thread keeps returning to the same slot. Fibonacci hashing spreads neighbouring stacks
// over the whole array. (The thread id would serve too, but hashing it costs more.)
inline size_t startingReaderSlot() {
  int marker = 0;
  const auto address = reinterpret_cast<uintptr_t>(&marker);
  return static_cast<size_t>(((address >> 16) * 0x9E3779B97F4A7C15ull) >> 57) &
         (kFastSlotCount - 1);
}

// acquireDatabaseSnapshot when its first slot was busy or a publish came in between.
DatabaseSnapshot acquireSnapshotSlowly(const std::atomic<SharedDatabase*>& current);

// A snapshot of the block that `current` designates at one instant. `current` must not be null
// and must stay a live shared reference during the call. Inline for the common case: the
// reader's first slot is free and no publish comes in between.
inline DatabaseSnapshot acquireDatabaseSnapshot(const std::atomic<SharedDatabase*>& current) {
  SharedDatabase* const block = current.load(std::memory_order_seq_cst);
  std::atomic<uintptr_t>& slot = fastReaderSlots[startingReaderSlot()].word;
  uintptr_t expected = 0;
  if (slot.load(std::memory_order_relaxed) == 0 &&
      slot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(block),
                                   std::memory_order_seq_cst)) {
    if (current.load(std::memory_order_seq_cst) == block) return DatabaseSnapshot(&slot, block);
    DatabaseSnapshot(&slot, block).release();  // may protect nothing: given back at once
  }
  return acquireSnapshotSlowly(current);
}

// Makes `fresh` current with one seq_cst exchange and retires the block it replaced.
void publishSharedDatabase(std::atomic<SharedDatabase*>& current, SharedDatabase* fresh);

// Process-wide lifetime of the overflow slots: every engine is counted from creation to
// destruction; when the count returns to 0 the overflow blocks are freed.
void noteEngineCreated();
void noteEngineDestroyed();

// For tests: the number of overflow blocks currently linked.
size_t overflowBlockCount();

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_SHARED_DATABASE_H_
