/*
 * Gives readers a hold on the current database block while publishers replace it, and frees a
 * block once its last holder lets go. A reader claims a slot, stores the block's address there and
 * checks that the block is still current. A publisher swaps the pointer first and only then scans
 * the slots, turning each registration of the old block into a counted reference before it drops
 * the owning one. Readers and publishers meet only in the slots and the strong count, so neither
 * waits for the other.
 */
#include "src/engine/shared_database.h"

#include <new>
#include <utility>

namespace urlskip {

// Constant-initialised: usable before any dynamic initialisation and never destroyed.
ReaderSlot fastReaderSlots[kFastSlotCount];

namespace {

constexpr uintptr_t kConvertedTag = 1;
constexpr size_t kCacheLine = 64;

// With 8-byte words the 64 slots fill eight cache lines, so readers here can share a line, unlike
// those in the fast slots.
struct OverflowBlock {
  std::atomic<uintptr_t> slots[kOverflowSlotsPerBlock];
  OverflowBlock* next;
};

std::atomic<OverflowBlock*> overflowHead{nullptr};
std::atomic<uint64_t> liveEngines{0};

static_assert(sizeof(ReaderSlot) == kCacheLine);
static_assert(alignof(SharedDatabase) >= 2, "the converted tag needs a free low bit");
static_assert((kFastSlotCount & (kFastSlotCount - 1)) == 0);

// The relaxed load is only a filter that spares a busy slot's cache line a write attempt; the CAS
// alone decides who owns the slot.
bool tryClaim(std::atomic<uintptr_t>& slot, uintptr_t value) {
  if (slot.load(std::memory_order_relaxed) != 0) return false;
  uintptr_t expected = 0;
  return slot.compare_exchange_strong(expected, value, std::memory_order_seq_cst);
}

std::atomic<uintptr_t>* claimOverflowSlot(uintptr_t value) {
  for (;;) {
    for (OverflowBlock* block = overflowHead.load(std::memory_order_seq_cst); block != nullptr;
         block = block->next) {
      for (auto& slot : block->slots) {
        if (tryClaim(slot, value)) return &slot;
      }
    }
    // Every slot is busy: link one more block. It is never unlinked while an engine lives.
    auto* fresh = static_cast<OverflowBlock*>(coreAllocate(sizeof(OverflowBlock), kCacheLine));
    for (auto& slot : fresh->slots) ::new (&slot) std::atomic<uintptr_t>(0);
    // Slot 0 is taken before the block is linked, so no other reader can claim it. Relaxed is
    // enough because the CAS that links the block publishes its contents.
    fresh->slots[0].store(value, std::memory_order_relaxed);
    OverflowBlock* head = overflowHead.load(std::memory_order_seq_cst);
    do {
      // A failed CAS reloads `head`, so `next` has to be set again on every round.
      fresh->next = head;
    } while (!overflowHead.compare_exchange_weak(head, fresh, std::memory_order_seq_cst));
    return &fresh->slots[0];
  }
}

std::atomic<uintptr_t>* claimSlot(uintptr_t value) {
  const size_t start = startingReaderSlot();
  for (size_t i = 0; i < kFastSlotCount; ++i) {
    // The mask wraps the scan round the array: from start 126, step 3 gives 129 & 127 = 1.
    std::atomic<uintptr_t>& slot = fastReaderSlots[(start + i) & (kFastSlotCount - 1)].word;
    if (tryClaim(slot, value)) return &slot;
  }
  return claimOverflowSlot(value);
}

// Withdraws a registration of `block`, or drops the counted reference it was converted into.
void releaseSlot(std::atomic<uintptr_t>& slot, SharedDatabase* block) {
  uintptr_t expected = reinterpret_cast<uintptr_t>(block);
  if (slot.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) return;
  // Only a publisher converts a slot, and only its owner clears it.
  slot.exchange(0, std::memory_order_seq_cst);
  releaseCountedReference(block);
}

// The count goes up before the tag is set, because a reader that finds its slot converted may drop
// its reference at once. With one registered reader the count goes 1 to 2, the publisher's drop
// makes it 1, and the reader's release makes it 0 and frees the block.
void convertRegistration(std::atomic<uintptr_t>& slot, SharedDatabase* old) {
  const uintptr_t registered = reinterpret_cast<uintptr_t>(old);
  if (slot.load(std::memory_order_seq_cst) != registered) return;
  // The caller still holds a counted reference, so the count cannot reach 0 here.
  old->strongCount.fetch_add(1, std::memory_order_relaxed);
  uintptr_t expected = registered;
  if (!slot.compare_exchange_strong(expected, registered | kConvertedTag,
                                    std::memory_order_seq_cst)) {
    old->strongCount.fetch_sub(1, std::memory_order_relaxed);  // the reader let go meanwhile
  }
}

// Runs once per block, after the strong count has reached 0. The members are destroyed by hand
// because the block was built with placement new in raw storage.
void freeSharedDatabase(SharedDatabase* block) {
  block->database.~CategoryDatabase();
  ResultCache::destroy(std::exchange(block->resultCache, nullptr));
  ListedSuffixes::destroy(std::exchange(block->listedSuffixes, nullptr));
  if (block->weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->strongCount.~atomic();
    block->weakCount.~atomic();
    coreRelease(block, sizeof(SharedDatabase), alignof(SharedDatabase));
  }
}

}  // namespace

// The initial strong count of 1 is the owning reference, which retireSharedDatabase later drops.
SharedDatabase* newSharedDatabase(CategoryDatabase database, ResultCache* resultCache,
                                  ListedSuffixes* listedSuffixes) {
  void* storage = coreAllocate(sizeof(SharedDatabase), alignof(SharedDatabase));
  auto* block = static_cast<SharedDatabase*>(storage);
  ::new (&block->strongCount) std::atomic<uint64_t>(1);
  ::new (&block->weakCount) std::atomic<uint64_t>(1);
  ::new (&block->database) CategoryDatabase(std::move(database));
  block->resultCache = resultCache;
  block->listedSuffixes = listedSuffixes;
  return block;
}

void releaseCountedReference(SharedDatabase* block) {
  // fetch_sub returns the value before the decrement, so 1 means this was the last reference.
  if (block->strongCount.fetch_sub(1, std::memory_order_acq_rel) == 1) freeSharedDatabase(block);
}

void retireSharedDatabase(SharedDatabase* old) {
  // Null arrives here when a publish replaced an empty reference.
  if (old == nullptr) return;
  for (auto& slot : fastReaderSlots) convertRegistration(slot.word, old);
  for (OverflowBlock* block = overflowHead.load(std::memory_order_seq_cst); block != nullptr;
       block = block->next) {
    for (auto& slot : block->slots) convertRegistration(slot, old);
  }
  releaseCountedReference(old);
}

DatabaseSnapshot& DatabaseSnapshot::operator=(DatabaseSnapshot&& other) noexcept {
  // Without this test a self-move would release the hold and leave the snapshot empty.
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, nullptr);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void DatabaseSnapshot::releaseConverted(std::atomic<uintptr_t>& slot, SharedDatabase* block) {
  // Only a publisher converts a slot, and only its owner clears it.
  slot.exchange(0, std::memory_order_seq_cst);
  releaseCountedReference(block);
}

DatabaseSnapshot acquireSnapshotSlowly(const std::atomic<SharedDatabase*>& current) {
  SharedDatabase* block = current.load(std::memory_order_seq_cst);
  for (;;) {
    std::atomic<uintptr_t>* slot = claimSlot(reinterpret_cast<uintptr_t>(block));
    SharedDatabase* now = current.load(std::memory_order_seq_cst);
    if (now == block) return DatabaseSnapshot(slot, block);
    // A publish came in between: the registration may protect nothing, so give it back.
    releaseSlot(*slot, block);
    // The block just seen becomes the next candidate, so a retry happens only after another
    // publish.
    block = now;
  }
}

void publishSharedDatabase(std::atomic<SharedDatabase*>& current, SharedDatabase* fresh) {
  retireSharedDatabase(current.exchange(fresh, std::memory_order_seq_cst));
}

void noteEngineCreated() { liveEngines.fetch_add(1, std::memory_order_relaxed); }

void noteEngineDestroyed() {
  if (liveEngines.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Detaching the list leaves a null head, so an engine created later starts with no overflow
  // blocks.
  OverflowBlock* block = overflowHead.exchange(nullptr, std::memory_order_seq_cst);
  while (block != nullptr) {
    // `next` is read first because the release ends the block's life.
    OverflowBlock* next = block->next;
    coreRelease(block, sizeof(OverflowBlock), kCacheLine);
    block = next;
  }
}

size_t overflowBlockCount() {
  size_t count = 0;
  for (OverflowBlock* block = overflowHead.load(std::memory_order_seq_cst); block != nullptr;
       block = block->next) {
    ++count;
  }
  return count;
}

}  // namespace urlskip
